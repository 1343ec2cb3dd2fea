/*
 * Shows the recent games as a grid of clickable cards, or an empty state when there are none.
 * refresh() reads the list, rebuilds the cards only if it changed, and then passes selection and
 * cover data to each card. Both refresh() and resizeEvent() reach placeCards(), which sizes the
 * cards and assigns grid cells. Clicks and menu choices go to the shared model; a card's ring
 * changes in refresh(), not in the click handler.
 */
#include "views/archive/MacArchiveRecentContent.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "views/archive/MacCuratedArchiveModel.h"
#include "views/archive/MacCuratedGameCover.h"

namespace vestari {

namespace {

// Builds the menu on the stack and blocks in exec() until it closes, so the menu and its actions
// live just for this call. Each handler holds its own copy of the item's action, and an empty one
// is skipped when chosen.
void show_menu(const std::vector<MacArchiveMenuItem>& items, const QPoint& where, QWidget* parent) {
    QMenu menu(parent);
    for (const MacArchiveMenuItem& item : items) {
        if (item.isDivider) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        if (item.isDestructive) action->setProperty("destructive", true);
        auto run = item.action;
        QObject::connect(action, &QAction::triggered, parent, [run] {
            if (run) run();
        });
    }
    menu.exec(where);
}

} // namespace

MacArchiveRecentCard::MacArchiveRecentCard(MacArchiveViewContext context, const MacArchiveGame& game, QWidget* parent)
    : MacArchivePlainButton(parent), context_(context), game_(game), cover_(new MacCuratedGameCoverView(context.covers, this)) {
    setObjectName("RecentCard");
    setAccessibleName(QString::fromStdString(game.title()));
    auto* layout = new QVBoxLayout(this);
    // Room for the selection ring outside the cover.
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(8);
    layout->addWidget(cover_);
    auto* title = mac_archive_label(game.title(), ArchiveTextStyle::callout, QFont::DemiBold, ArchiveColor::primary, this);
    title->setObjectName("RecentCardTitle");
    layout->addWidget(title);
    auto* platform = mac_archive_label(game.platformTitle(), ArchiveTextStyle::caption, QFont::Normal, ArchiveColor::secondary, this);
    platform->setObjectName("RecentCardPlatform");
    layout->addWidget(platform);
    // Lets clicks on the cover and labels reach the button itself. This must come after all
    // children are created, since findChildren() sees just those that exist now.
    for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    updateCover();

    // The handlers capture a pointer to the model because the context parameter is gone once the
    // constructor returns.
    MacCuratedArchiveModel* model = &context.model;
    QObject::connect(this, &QAbstractButton::clicked, this, [model, game] { model->selectGame(game); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(this, &QWidget::customContextMenuRequested, this, [this, model, game](const QPoint& at) {
        show_menu(model->contextMenu(game), mapToGlobal(at), this);
    });
}

// The cover gets the width minus the two 5-point side margins: a 190-point card has a 180-point
// cover.
void MacArchiveRecentCard::setCardWidth(int width) {
    setFixedWidth(width);
    const int coverWidth = width - 10;
    cover_->setFixedSize(coverWidth, cover_->heightForWidth(coverWidth));
}

void MacArchiveRecentCard::updateCover() {
    const auto& inputs = context_.model.inputs();
    cover_->setCover(MacCuratedGameCover{game_, inputs.serverURL, inputs.accessToken});
}

void MacArchiveRecentCard::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    setAccessibleDescription(selected ? "selected" : QString());
    update();
}

void MacArchiveRecentCard::paintEvent(QPaintEvent* event) {
    MacArchivePlainButton::paintEvent(event);
    if (!selected_) return;
    // 2 points of accent, 3 outside the cover.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(archive_style::color(ArchiveColor::accent, this), 2));
    painter.setBrush(Qt::NoBrush);
    // The rectangle lies 4 outside the cover and the 2-wide pen is centred on it, so the ring
    // covers 3 to 5 outside. That just fits the layout's margin of 5; a wider ring needs a larger
    // margin.
    const QRectF ring = QRectF(cover_->geometry()).adjusted(-4, -4, 4, 4);
    painter.drawRoundedRect(ring, 11, 11);
}

MacArchiveRecentContent::MacArchiveRecentContent(MacArchiveViewContext context, QWidget* parent)
    : MacArchivePane(context, parent), pane_(context.model) {
    auto* layout = mac_archive_pane_layout(this, 22);
    grid_ = new QWidget(this);
    grid_->setObjectName("RecentGrid");
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setHorizontalSpacing(MacArchiveRecentContentModel::columnSpacing);
    gridLayout_->setVerticalSpacing(MacArchiveRecentContentModel::rowSpacing);
    gridLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The columns follow the pane's width, never the other way round: the cards must not hold a narrowing
    // pane at its old width.
    gridLayout_->setSizeConstraint(QLayout::SetNoConstraint);
    grid_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(grid_);
    empty_ = mac_archive_pane_empty_state(pane_.emptyState(), this);
    layout->addWidget(empty_);
    // Runs last because refresh() uses the grid, its layout and the empty state.
    refresh();
}

void MacArchiveRecentContent::refresh() {
    auto games = pane_.games();
    // Comparing with the list last shown keeps the existing cards when just the selection or the
    // cover inputs changed.
    if (games != shown_) {
        mac_archive_clear_layout(gridLayout_);
        cards_.clear();
        for (const MacArchiveGame& game : games) cards_.push_back(new MacArchiveRecentCard(context_, game, grid_));
        shown_ = std::move(games);
        // columnCount() is at least 1, so 0 never matches it and placeCards() cannot return before
        // adding the new cards to the grid.
        columns_ = 0;
        placeCards();
    }
    for (MacArchiveRecentCard* card : cards_) {
        card->setSelected(pane_.isSelected(card->game()));
        card->updateCover();
    }
    grid_->setVisible(!cards_.empty());
    empty_->setVisible(cards_.empty());
}

void MacArchiveRecentContent::resizeEvent(QResizeEvent* event) {
    MacArchivePane::resizeEvent(event);
    placeCards();
}

// Card widths are set on every call, but cells are reassigned only when the column count changes.
// Going from 700 to 720 points keeps 4 columns while the cards grow from 160 to 165.
void MacArchiveRecentContent::placeCards() {
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max(0, this->width() - margins.left() - margins.right());
    const int columns = MacArchiveRecentContentModel::columnCount(width);
    const int cardWidth = MacArchiveRecentContentModel::columnWidth(width);
    for (MacArchiveRecentCard* card : cards_) card->setCardWidth(cardWidth);
    if (columns == columns_) return;
    columns_ = columns;
    // removeWidget() takes a card out of the layout without deleting it, so the same cards can be
    // added again below.
    for (MacArchiveRecentCard* card : cards_) gridLayout_->removeWidget(card);
    // Fills row by row: with 4 columns, index 5 lands in row 1, column 1.
    for (std::size_t i = 0; i < cards_.size(); ++i)
        gridLayout_->addWidget(cards_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns,
                               Qt::AlignLeft | Qt::AlignTop);
}

} // namespace vestari
