#pragma once
#include "views/archive/ArchivePane.h"
#include "views/archive/ArchiveRecentContentModel.h"

namespace vestari {

class ArchiveGameListView;

// The continue-playing pane: every recently played game, newest first, as the library's cards (same
// selection and context menu), or the empty state.
class ArchiveRecentContent final : public ArchivePane {
public:
    ArchiveRecentContent(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    ArchiveGameListView* gameView() const { return games_; }
    QWidget* emptyState() const { return empty_; }

private:
    ArchiveRecentContentModel pane_;
    ArchiveGameListView* games_;
    QWidget* empty_;
};

} // namespace vestari
