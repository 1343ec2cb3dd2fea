#include "views/archive/ArchiveGameListModel.h"

#include <algorithm>

#include "views/archive/ArchiveGameGridModel.h"

namespace vestari {

ArchiveGameListModel::ArchiveGameListModel(QObject* parent) : QAbstractListModel(parent) {}

void ArchiveGameListModel::setGames(std::vector<ArchiveGame> games) {
    std::vector<std::string> ids;
    ids.reserve(games.size());
    for (const ArchiveGame& game : games) ids.push_back(game.id());
    if (ids != ids_) {
        beginResetModel();
        games_ = std::move(games);
        ids_ = std::move(ids);
        selectedRow_ = findRow(selectedID_);
        endResetModel();
        return;
    }
    // Same entries in the same places: repaint the span of those whose records changed.
    int first = -1, last = -1;
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (games[i] == games_[i]) continue;
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    games_ = std::move(games);
    if (first >= 0) Q_EMIT dataChanged(index(first), index(last));
}

void ArchiveGameListModel::setSelectedID(const std::optional<std::string>& id) {
    if (id == selectedID_) return;
    selectedID_ = id;
    const int before = selectedRow_;
    selectedRow_ = findRow(id);
    for (int row : {before, selectedRow_}) {
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

int ArchiveGameListModel::findRow(const std::optional<std::string>& id) const {
    if (!id) return -1;
    const auto it = std::find(ids_.begin(), ids_.end(), *id);
    return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

std::optional<int> ArchiveGameListModel::rowOf(const std::string& id) const {
    const int row = findRow(id);
    return row < 0 ? std::nullopt : std::optional<int>(row);
}

int ArchiveGameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(games_.size());
}

QVariant ArchiveGameListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ArchiveGame& entry = game(index.row());
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(entry.title());
    case Qt::AccessibleTextRole: return QString::fromStdString(ArchiveGameCellText::accessibleLabel(entry));
    case Qt::AccessibleDescriptionRole:
    case AccessibleValueRole: return QString::fromStdString(ArchiveGameCellText::accessibleValue(entry));
    case GameIDRole: return QString::fromStdString(id(index.row()));
    case SelectedRole: return isSelected(index.row());
    default: return {};
    }
}

Qt::ItemFlags ArchiveGameListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace vestari
