#pragma once
#include "views/archive/ArchivePane.h"
#include "views/archive/ArchiveRecentContentModel.h"

namespace vestari {

class MacArchiveGameListView;

// The continue-playing pane: every recently played game, newest first, as the library's cards (same
// selection and context menu), or the empty state.
class MacArchiveRecentContent final : public MacArchivePane {
public:
    MacArchiveRecentContent(MacArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    MacArchiveGameListView* gameView() const { return games_; }
    QWidget* emptyState() const { return empty_; }

private:
    MacArchiveRecentContentModel pane_;
    MacArchiveGameListView* games_;
    QWidget* empty_;
};

} // namespace vestari
