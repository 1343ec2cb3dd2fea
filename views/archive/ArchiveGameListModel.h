#pragma once
#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

#include "views/archive/ArchiveGame.h"

namespace vestari {

// The entries a grid or list shows, for one QListView. The view reads everything it draws from here; the
// roles also carry what assistive technology reads: the label "<title>, <platform>" and the value.
class ArchiveGameListModel final : public QAbstractListModel {
public:
    enum Role {
        GameIDRole = Qt::UserRole + 1,
        SelectedRole,
        // "本地内容已就绪" or "需要下载"; also given as the accessible description.
        AccessibleValueRole,
    };

    explicit ArchiveGameListModel(QObject* parent = nullptr);

    // A list with the same ids in the same order keeps the view's layout: only the changed rows repaint.
    void setGames(std::vector<ArchiveGame> games);
    void setSelectedID(const std::optional<std::string>& id);

    const std::vector<ArchiveGame>& games() const { return games_; }
    const ArchiveGame& game(int row) const { return games_.at(static_cast<std::size_t>(row)); }
    const std::string& id(int row) const;
    bool isSelected(int row) const { return row >= 0 && row == selectedRow_; }
    int selectedRow() const { return selectedRow_; }
    std::optional<int> rowOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int findRow(const std::optional<std::string>& id) const;

    std::vector<ArchiveGame> games_;
    mutable std::vector<std::string> ids_; // empty until asked for
    std::optional<std::string> selectedID_;
    int selectedRow_ = -1;
};

} // namespace vestari
