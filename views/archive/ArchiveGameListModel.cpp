/*
 * Feeds one flat list of game entries to a Qt view and keeps one of them marked as selected.
 * setGames compares the new entries with the old: the same records are ignored, the same ids in
 * the same places give one dataChanged over the changed span, and anything else resets the model.
 * The selection is held both as an id, which outlives a reset, and as the row found from it, so
 * isSelected only compares two numbers. The id strings lie in a cache parallel to games_.
 */
#include "views/archive/ArchiveGameListModel.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/UUID.h"

#include "views/archive/ArchiveGameGridModel.h"

namespace vestari {

ArchiveGameListModel::ArchiveGameListModel(QObject* parent) : QAbstractListModel(parent) {}

namespace {

// Whether two entries have the same id, without building either.
bool sameID(const ArchiveGame& a, const ArchiveGame& b) {
    // The remote game decides the id even beside a local item, so an entry that gains a remote
    // game counts as a different one and leads to a reset.
    if (a.remoteGame || b.remoteGame) return a.remoteGame && b.remoteGame && a.remoteGame->id == b.remoteGame->id;
    if (a.localItem || b.localItem) return a.localItem && b.localItem && a.localItem->id == b.localItem->id;
    return true;
}

} // namespace

void ArchiveGameListModel::setGames(std::vector<ArchiveGame> games) {
    // The browser hands the same shared records again after most changes: nothing to do.
    if (games.size() == games_.size() &&
        std::equal(games.begin(), games.end(), games_.begin(),
                   [](const ArchiveGame& a, const ArchiveGame& b) { return a.isSameRecord(b); }))
        return;
    const bool sameIDs = games.size() == games_.size() && std::equal(games.begin(), games.end(), games_.begin(), sameID);
    if (!sameIDs) {
        beginResetModel();
        games_ = std::move(games);
        // Each id is made when first asked for: a list of many entries shows few of them.
        ids_.assign(games_.size(), std::string());
        // Searches the new games_, so it must follow the move; it stays inside the reset so that
        // views reading the model afterwards find the right row.
        selectedRow_ = findRow(selectedID_);
        endResetModel();
        return;
    }
    // Same entries in the same places: repaint the span of those whose records changed.
    int first = -1, last = -1;
    // Changes at rows 2 and 5 give one signal for 2 to 5, unchanged rows between them included.
    // ids_ and selectedRow_ stay valid, since no id has moved.
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (games[i] == games_[i]) continue;
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    games_ = std::move(games);
    if (first >= 0) Q_EMIT dataChanged(index(first), index(last));
}

// The reference points into the cache and lasts until setGames resets the model. A row out of
// range, negative ones included, throws from at().
const std::string& ArchiveGameListModel::id(int row) const {
    std::string& id = ids_.at(static_cast<std::size_t>(row));
    if (id.empty()) id = games_[static_cast<std::size_t>(row)].id();
    return id;
}

void ArchiveGameListModel::setSelectedID(const std::optional<std::string>& id) {
    if (id == selectedID_) return;
    // Kept even if no entry has this id yet: the next reset looks for it again.
    selectedID_ = id;
    const int before = selectedRow_;
    selectedRow_ = findRow(id);
    for (int row : {before, selectedRow_}) {
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

int ArchiveGameListModel::findRow(const std::optional<std::string>& id) const {
    if (!id) return -1;
    // The id read back into what it names, so that the search builds no id per entry.
    const std::string_view text = *id;
    // Only a UUID that reads back as exactly the same text is compared by value; another spelling
    // falls through to the comparison of whole ids below.
    const std::optional<UUID> uuid = text.starts_with("local:") ? UUID::parse(text.substr(6)) : std::nullopt;
    std::function<bool(const ArchiveGame&)> names;
    if (text.starts_with("remote:")) {
        const std::string_view gameID = text.substr(7);
        names = [gameID](const ArchiveGame& g) { return g.remoteGame && g.remoteGame->id == gameID; };
    } else if (text == "local:missing") {
        names = [](const ArchiveGame& g) { return !g.remoteGame && !g.localItem; };
    } else if (uuid && uuid->text() == text.substr(6)) {
        names = [&uuid](const ArchiveGame& g) { return !g.remoteGame && g.localItem && g.localItem->id == *uuid; };
    } else {
        names = [text](const ArchiveGame& g) { return g.id() == text; };
    }
    // Among entries with equal ids the first one wins.
    const auto it = std::find_if(games_.begin(), games_.end(), names);
    return it == games_.end() ? -1 : static_cast<int>(it - games_.begin());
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
    // Entries are not selectable for Qt; the selection travels through SelectedRole instead.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace vestari
