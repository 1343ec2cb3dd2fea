/*
 * Shows the recently played games as cards, or an empty-state panel when there are none. Both
 * widgets are built once and stay in the layout; refresh() hands the list new content and makes
 * exactly one of the two visible. Selection and context menus go back to the shared model through
 * the list's callbacks.
 */
#include "views/archive/ArchiveRecentContent.h"

#include <QVBoxLayout>

#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchivePaneWidgets.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

ArchiveRecentContent::ArchiveRecentContent(ArchiveViewContext context, QWidget* parent)
    : ArchivePane(context, parent), pane_(context.model) {
    auto* layout = archive_pane_layout(this, 22);
    games_ = new ArchiveGameListView(context_.covers, this);
    games_->setObjectName("RecentGrid");
    games_->onActivate = [this](const ArchiveGame& game) { context_.model.selectGame(game); };
    games_->menuItems = [this](const ArchiveGame& game) { return context_.model.contextMenu(game); };
    layout->addWidget(games_);
    empty_ = archive_pane_empty_state(pane_.emptyState(), this);
    layout->addWidget(empty_);
    layout->addStretch(1);
    // Must come after both widgets exist, since it sets their first content and visibility.
    refresh();
}

void ArchiveRecentContent::refresh() {
    const auto& model = context_.model;
    ArchiveGameListView::Content content;
    content.games = pane_.games();
    content.selectedID = model.state().selectedGameID;
    content.layout = ArchiveLayout::grid; // the pane has no list layout of its own
    content.serverURL = model.inputs().serverURL;
    content.accessToken = model.inputs().accessToken;
    // Read before the move below, after which content.games can no longer be relied on.
    const bool none = content.games.empty();
    games_->setContent(std::move(content));
    games_->setVisible(!none);
    empty_->setVisible(none);
}

} // namespace vestari
