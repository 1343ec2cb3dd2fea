/*
 * Builds the library column once and then keeps it in step with the model: refresh() takes a
 * snapshot into shown_, the update methods bring the strip, filters and empty panel up to date
 * from it, and spaceBlocks() sets the gaps between the blocks left visible. Clicks go straight to
 * the model. The blocks sit in a separate body widget, normally a sibling of the pane, so the pane
 * must pass on its own moves, resizes, visibility and parent changes, and must answer size
 * questions from the body's layout.
 */
#include "views/archive/ArchiveLibraryContent.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedGameCover.h"

namespace vestari {

using Grid = ArchiveGameGridModel;
using Content = ArchiveLibraryContentModel;

namespace {

// The gap above each visible block but the first; spaceBlocks() applies it as a top margin, since
// the column's own spacing is 0.
constexpr int blockSpacing = 22;
// These two widths appear twice: the body is widened by them past the pane's edges, and padded()
// insets the ordinary blocks by the same amounts. Both uses must agree, or the blocks no longer
// line up with the pane.
constexpr int leading = ArchiveGameListView::leadingRoom;
constexpr int trailing = ArchiveGameListView::trailingRoom;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Sets both roles so that one helper serves labels, which draw with WindowText, and push buttons,
// which draw with ButtonText. The colour is resolved at the time of the call.
void setColor(QWidget* widget, ArchiveColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, archive_style::color(color, widget));
    palette.setColor(QPalette::ButtonText, archive_style::color(color, widget));
    widget->setPalette(palette);
}

QLabel* label(const std::string& text, ArchiveTextStyle style, QFont::Weight weight, QWidget* parent) {
    auto* l = new QLabel(qs(text), parent);
    l->setFont(archive_style::font(style, weight));
    return l;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints its palette's Window colour only with this on; without it the line
    // would be invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, archive_style::color(ArchiveColor::separator, parent));
    line->setPalette(palette);
    return line;
}

} // namespace

// ---- Filter buttons ---------------------------------------------------------------------------------------

ArchivePlatformButton::ArchivePlatformButton(Content::FilterButton button, QWidget* parent)
    : QAbstractButton(parent), filter_(std::move(button)) {
    // Reads filter_, as the parameter has already been moved from. Title and weight are fixed here
    // for the button's lifetime, which is why a changed filter list gets new buttons in
    // updateFilters().
    setText(qs(filter_.title));
    setCursor(Qt::PointingHandCursor);
    setFont(archive_style::font(ArchiveTextStyle::callout, filter_.isCurrent ? QFont::DemiBold : QFont::Normal));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves 10 on the left and right and 6 above and below the centred text: a text 40 wide in a font
// 16 high gives 60 × 28.
QSize ArchivePlatformButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 12};
}

void ArchivePlatformButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, because a pen 1 wide straddles its path. In a button 60 wide
    // the path runs from 0.5 to 59.5 and the stroke covers 0 to 60, so no edge is cut off.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = archive_style::color(ArchiveColor::accent, this);
    QColor outline = accent;
    if (filter_.isCurrent) {
        QColor fill = accent;
        fill.setAlphaF(0.12f);
        painter.setBrush(fill);
    } else {
        outline = archive_style::color(ArchiveColor::secondary, this);
        // Scales the colour's own alpha instead of replacing it, so a colour that is already
        // translucent stays in proportion: 0.6 becomes 0.15.
        outline.setAlphaF(outline.alphaF() * 0.25f);
        painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(shape, 7, 7);
    painter.setPen(archive_style::color(ArchiveColor::primary, this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- Strip items ------------------------------------------------------------------------------------------

ArchiveStripItem::ArchiveStripItem(CuratedGameCoverLoader& covers, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    cover_ = new CuratedGameCoverView(covers, this);
    cover_->setFixedSize(52, static_cast<int>(std::round(Grid::coverHeight(52))));
    row->addWidget(cover_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(5);
    title_ = label("", ArchiveTextStyle::callout, QFont::DemiBold, this);
    detail_ = label("", ArchiveTextStyle::caption, QFont::Normal, this);
    setColor(detail_, ArchiveColor::secondary);
    auto* resume = label("继续", ArchiveTextStyle::caption, QFont::Medium, this);
    setColor(resume, ArchiveColor::accent);
    // With an ignored width hint a long title cannot widen the item; the layout decides the width
    // and elide() cuts the text to it. Mouse events pass through the labels, and through the cover
    // below, so the whole item acts as one button.
    for (QLabel* l : {title_, detail_, resume}) {
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(l);
    }
    cover_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addLayout(texts, 1);
}

// Can be called again on the same item, as updateStrip() reuses items. The full texts are stored
// apart from the labels, which may hold only a shortened form.
void ArchiveStripItem::setItem(const Content::StripItem& item, const std::string& serverURL,
                                  const std::string& accessToken) {
    game_ = item.game;
    fullTitle_ = qs(item.game.title());
    fullDetail_ = qs(item.detail);
    elide();
    setAccessibleName(qs(item.game.title()));
    cover_->setCover({item.game, serverURL, accessToken});
}

void ArchiveStripItem::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // Cuts again from the full texts, so a wider item gets back the words that a narrow one lost.
    elide();
}

void ArchiveStripItem::elide() {
    for (auto [label, text] : {std::pair{title_, &fullTitle_}, std::pair{detail_, &fullDetail_}}) {
        // A label without a width yet gets the whole text, since cutting to 0 would leave nothing
        // useful.
        const QString shown = label->width() > 0 ? label->fontMetrics().elidedText(*text, Qt::ElideRight, label->width()) : *text;
        if (label->text() != shown) label->setText(shown);
        // The full text appears as a tooltip only when something was cut; an empty string removes
        // an earlier tooltip.
        label->setToolTip(shown == *text ? QString() : *text);
    }
}

// ---- Loading grid -----------------------------------------------------------------------------------------

ArchiveLoadingGrid::ArchiveLoadingGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ArchiveLoadingGrid::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(qs(text));
    update();
}

namespace {
// The placeholder card: the 3:4 tile, a bar 12 high and a bar 54 × 10, 9 apart.
double placeholderHeight(double width) { return Grid::coverHeight(width) + 9 + 12 + 9 + 10; }
} // namespace

// Must use the same column count, card height and row gap as paintEvent(), or the last row would
// be clipped or leave a blank strip.
int ArchiveLoadingGrid::heightForWidth(int width) const {
    const int columns = Grid::columnCount(width);
    // The cast keeps the division from dropping a partly filled row: 12 cards in 5 columns make
    // 2.4, rounded up to 3 rows, with 2 gaps between them. Integer division would give 2 rows.
    const double rows = std::ceil(static_cast<double>(Grid::loadingPlaceholderCount) / columns);
    const double card = placeholderHeight(Grid::columnWidth(width));
    return static_cast<int>(std::ceil(rows * card + (rows - 1) * Grid::rowSpacing));
}

void ArchiveLoadingGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int columns = Grid::columnCount(width());
    const double column = Grid::columnWidth(width());
    // The columns plus the gaps between them. For example, two columns of 250 with a gap of 20 use
    // 520, so a width of 600 leaves 40 on the left; if the columns used more than the width, the
    // grid would start at 0.
    const double used = columns * column + (columns - 1) * Grid::columnSpacing;
    const double left = std::max(0.0, (width() - used) / 2); // the placeholder grid is centred
    QColor strong = archive_style::color(ArchiveColor::secondary, this);
    strong.setAlphaF(strong.alphaF() * 0.12f);
    QColor faint = archive_style::color(ArchiveColor::secondary, this);
    faint.setAlphaF(faint.alphaF() * 0.08f);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < Grid::loadingPlaceholderCount; ++i) {
        // The remainder gives the column and the integer quotient the row: with 3 columns, card 7
        // lands in column 1 of row 2, both counted from 0. This needs a column count of at least
        // 1.
        const double x = left + (i % columns) * (column + Grid::columnSpacing);
        const double y = (i / columns) * (placeholderHeight(column) + Grid::rowSpacing);
        const QRectF tile(x, y, column, Grid::coverHeight(column));
        painter.setBrush(strong);
        painter.drawRoundedRect(tile, 8, 8);
        // The offsets from here to the second bar add up to the 9 + 12 + 9 + 10 in
        // placeholderHeight(); a change to one needs the same change in the other.
        painter.drawRoundedRect(QRectF(x, tile.bottom() + 9, column, 12), 3, 3);
        painter.setBrush(faint);
        painter.drawRoundedRect(QRectF(x, tile.bottom() + 9 + 12 + 9, 54, 10), 3, 3);
    }
    // The capsule over the grid's top: a small spinner and the count.
    const QFont font = archive_style::font(ArchiveTextStyle::callout);
    const QFontMetricsF metrics(font);
    const double spinner = 12;
    const double textWidth = metrics.horizontalAdvance(qs(text_));
    // Spinner, a gap of 8, the text and 10 of padding at each end, centred across the width: a
    // text 100 wide gives a capsule 140 wide. It is drawn after the cards because it lies over the
    // first row.
    const QRectF capsule((width() - (spinner + 8 + textWidth + 20)) / 2, 0, spinner + 8 + textWidth + 20,
                         std::max(spinner, metrics.height()) + 20);
    QColor material = archive_style::color(ArchiveColor::windowBackground, this);
    material.setAlphaF(0.92f);
    painter.setBrush(material);
    painter.drawRoundedRect(capsule, 8, 8);
    const QRectF ring(capsule.left() + 10, capsule.center().y() - spinner / 2, spinner, spinner);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(archive_style::color(ArchiveColor::secondary, this), 1.5));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The ring
    // starts at the top and runs 270 degrees, which leaves the upper right quarter open; it does
    // not turn.
    painter.drawArc(ring, 90 * 16, 270 * 16);
    painter.setFont(font);
    painter.setPen(archive_style::color(ArchiveColor::secondary, this));
    // The extra 1 is slack for fractional text widths.
    painter.drawText(QRectF(ring.right() + 8, capsule.top(), textWidth + 1, capsule.height()), Qt::AlignVCenter,
                     qs(text_));
}

// ---- The pane ---------------------------------------------------------------------------------------------

ArchiveLibraryContent::ArchiveLibraryContent(ArchiveViewContext context, QWidget* parent)
    : ArchivePane(context, parent) {
    setObjectName("ArchiveLibraryContent");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The blocks live in a body beside the pane, so the cards' rings may reach into the frame's margins;
    // the pane holds the body's place in the frame's column.
    body_ = new QWidget(parent ? parent : this);
    body_->setObjectName("ArchiveLibraryBody");
    // The filter lets eventFilter() see the body's layout requests, which would otherwise not
    // reach the pane.
    body_->installEventFilter(this);
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    buildStrip();
    stripBlock_ = padded(strip_);

    filterScroll_ = new QScrollArea(body_);
    filterScroll_->setFrameShape(QFrame::NoFrame);
    filterScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterScroll_->setWidgetResizable(true);
    filterScroll_->viewport()->setAutoFillBackground(false);
    filterScroll_->setAutoFillBackground(false);
    // Needs no parent, as the scroll area takes ownership in setWidget().
    filterRow_ = new QWidget();
    filterRow_->setAutoFillBackground(false);
    auto* filterLayout = new QHBoxLayout(filterRow_);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(6);
    // This stretch must stay the last item; updateFilters() inserts the buttons in front of it, so
    // they keep to the left.
    filterLayout->addStretch(1);
    filterScroll_->setWidget(filterRow_);
    filterBlock_ = padded(filterScroll_);

    buildCallout();
    calloutBlock_ = padded(callout_);

    loading_ = new ArchiveLoadingGrid(body_);
    loadingBlock_ = padded(loading_);

    // An empty holder: updateEmptyState() creates and removes the panel inside it.
    emptyBlock_ = padded(nullptr);

    games_ = new ArchiveGameListView(context_.covers, body_);
    games_->onActivate = [this](const ArchiveGame& game) { context_.model.selectGame(game); };
    games_->menuItems = [this](const ArchiveGame& game) { return context_.model.contextMenu(game); };
    // Not built with padded(): the list spans the full widened body and so gets the room at both
    // sides for its cards.
    gamesBlock_ = new QWidget(body_);
    auto* gamesLayout = new QVBoxLayout(gamesBlock_);
    gamesLayout->setContentsMargins(0, 0, 0, 0);
    gamesLayout->addWidget(games_);

    for (QWidget* block : {stripBlock_, filterBlock_, calloutBlock_, loadingBlock_, emptyBlock_, gamesBlock_})
        column_->addWidget(block);
    // Takes up spare height, so that the blocks stay together at the top.
    column_->addStretch(1);
    // Comes last because it touches the widgets of all the blocks. The class is final, so the call
    // made during construction runs this class's own refresh().
    refresh();
}

ArchiveLibraryContent::~ArchiveLibraryContent() {
    // A body beside the pane belongs to the pane's parent and would outlive it, along with list
    // callbacks that capture this. A body inside the pane is left to the normal deletion of
    // children. The QPointer is null if the parent has already deleted the body.
    if (body_ && body_->parent() != this) delete body_;
}

// The side margins cancel the body's overhang, so a block in a sibling body lines up with the
// pane's edges. The spacing above the block is written later into the holder's top margin.
QWidget* ArchiveLibraryContent::padded(QWidget* block) {
    auto* holder = new QWidget(body_);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(leading, 0, trailing, 0);
    layout->setSpacing(0);
    // Adding the block to this layout also makes it a child of the holder, so hiding the holder
    // hides the block and its margin together.
    if (block) layout->addWidget(block);
    return holder;
}

// Builds the fixed parts only; updateStrip() fills stripRow_ with items.
void ArchiveLibraryContent::buildStrip() {
    strip_ = new QWidget(body_);
    auto* stack = new QVBoxLayout(strip_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto* header = new QHBoxLayout();
    header->addWidget(label(Content::stripTitle, ArchiveTextStyle::title3, QFont::DemiBold, strip_), 0, Qt::AlignVCenter);
    header->addStretch(1);
    showAll_ = new QPushButton(Content::stripShowAllTitle, strip_);
    showAll_->setFlat(true);
    showAll_->setCursor(Qt::PointingHandCursor);
    setColor(showAll_, ArchiveColor::accent);
    connect(showAll_, &QPushButton::clicked, this, [this] { context_.model.showAllContinuePlaying(); });
    header->addWidget(showAll_, 0, Qt::AlignVCenter);
    stack->addLayout(header);
    auto* items = new QWidget(strip_);
    stripRow_ = new QHBoxLayout(items);
    stripRow_->setContentsMargins(0, 0, 0, 2);
    stripRow_->setSpacing(28);
    stack->addWidget(items);
    stack->addWidget(divider(strip_));
}

void ArchiveLibraryContent::buildCallout() {
    callout_ = new QWidget(body_);
    callout_->setObjectName("ArchiveConnectionCallout");
    auto* row = new QHBoxLayout(callout_);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    auto* symbol = new QLabel(callout_);
    symbol->setPixmap(archive_style::symbolPixmap("exclamationmark.triangle.fill",
                                                  archive_style::color(ArchiveColor::orange, this), 16,
                                                  devicePixelRatioF()));
    symbol->setContentsMargins(0, 2, 0, 0);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(5);
    texts->addWidget(label(Content::calloutHeading, ArchiveTextStyle::headline, QFont::DemiBold, callout_));
    calloutMessage_ = label("", ArchiveTextStyle::callout, QFont::Normal, callout_);
    // Wrapping makes the callout's height depend on its width, one of the reasons the pane reports
    // a height for a width.
    calloutMessage_->setWordWrap(true);
    calloutMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColor(calloutMessage_, ArchiveColor::secondary);
    texts->addWidget(calloutMessage_);
    row->addLayout(texts, 1);
    privacy_ = new QPushButton(Content::calloutPrivacyTitle, callout_);
    connect(privacy_, &QPushButton::clicked, this, [this] { context_.model.openLocalNetworkSettings(); });
    row->addWidget(privacy_, 0, Qt::AlignTop);
    retry_ = new QPushButton(Content::calloutRetryTitle, callout_);
    connect(retry_, &QPushButton::clicked, this, [this] { context_.model.refresh(); });
    row->addWidget(retry_, 0, Qt::AlignTop);
}

// The order matters: the snapshot comes first because the update methods read shown_, and the
// visibility is set before spaceBlocks(), which looks at what is hidden.
void ArchiveLibraryContent::refresh() {
    CuratedArchiveModel& model = context_.model;
    shown_ = Content::make(model);
    const CuratedArchiveInputs& in = model.inputs();

    updateStrip();
    updateFilters();

    calloutMessage_->setText(qs(shown_.calloutMessage));
    privacy_->setVisible(shown_.showsPrivacyButton);
    retry_->setEnabled(shown_.isRetryEnabled);

    loading_->setText(shown_.loadingText);
    updateEmptyState();

    const bool listing = shown_.result == Content::Result::grid || shown_.result == Content::Result::list;
    ArchiveGameListView::Content games;
    // Handed over, not copied: the pane's list is the grid's from here on.
    if (listing) games.games = std::move(shown_.games);
    games.selectedID = model.state().selectedGameID;
    games.layout = model.state().layout;
    games.serverURL = in.serverURL;
    games.accessToken = in.accessToken;
    // Also called when nothing is listed, with a games list that was never filled, so cards from
    // an earlier result do not stay behind.
    games_->setContent(std::move(games));

    // The filter block is missing here on purpose of layout: it stays visible in each result
    // state.
    stripBlock_->setVisible(shown_.showsStrip);
    calloutBlock_->setVisible(shown_.showsCallout);
    loadingBlock_->setVisible(shown_.result == Content::Result::loading);
    emptyBlock_->setVisible(shown_.result == Content::Result::empty);
    gamesBlock_->setVisible(listing);
    spaceBlocks();
}

// Reuses the items instead of rebuilding the row. Going from 4 entries to 2 deletes the last two;
// going from 2 to 3 appends one. stripItems_ therefore keeps the same order as the row.
void ArchiveLibraryContent::updateStrip() {
    const CuratedArchiveInputs& in = context_.model.inputs();
    while (stripItems_.size() > shown_.stripItems.size()) {
        delete stripItems_.back();
        stripItems_.pop_back();
    }
    while (stripItems_.size() < shown_.stripItems.size()) {
        auto* item = new ArchiveStripItem(context_.covers, strip_);
        connect(item, &QAbstractButton::clicked, this, [this, item] {
            // A copy, because game() returns a reference into the item, and setItem() can
            // overwrite that game or updateStrip() delete the item while the model still works
            // with it.
            const ArchiveGame game = item->game();
            context_.model.selectGame(game);
        });
        stripRow_->addWidget(item, 1);
        stripItems_.push_back(item);
    }
    // The two loops above have made both lists equally long, so one index serves both.
    for (std::size_t i = 0; i < stripItems_.size(); ++i) stripItems_[i]->setItem(shown_.stripItems[i], in.serverURL, in.accessToken);
}

void ArchiveLibraryContent::updateFilters() {
    // Refreshes that leave the filters alone keep the existing buttons, and with them focus and
    // pressed state.
    if (shown_.filters == filters_) return;
    filters_ = shown_.filters;
    auto* layout = static_cast<QHBoxLayout*>(filterRow_->layout());
    // platformButtons() returns its own vector, so deleting a button, which also takes it out of
    // the layout, does not disturb the loop.
    for (ArchivePlatformButton* button : platformButtons()) delete button;
    int position = 0;
    for (const Content::FilterButton& filter : filters_) {
        auto* button = new ArchivePlatformButton(filter, filterRow_);
        // The platform is copied into the handler, since filter refers to an element of filters_,
        // which is replaced at the next change.
        connect(button, &QAbstractButton::clicked, this, [this, key = filter.platform] { context_.model.choosePlatform(key); });
        layout->insertWidget(position++, button, 0, Qt::AlignVCenter);
    }
    // The buttons' own height: new buttons are shown only on the next pass of the event loop, and until then
    // the row's layout leaves them out of its size hint (a bar rebuilt while shown would get no height).
    int height = 0;
    // Without filters the height stays 0 and the bar collapses.
    for (ArchivePlatformButton* button : platformButtons()) height = std::max(height, button->sizeHint().height());
    const QMargins margins = layout->contentsMargins();
    filterScroll_->setFixedHeight(height + margins.top() + margins.bottom());
}

void ArchiveLibraryContent::updateEmptyState() {
    if (shown_.result != Content::Result::empty) {
        // Deleting the panel also clears the QPointer, so emptyState() then returns null. The
        // stored title is reset with it.
        if (empty_) delete empty_;
        emptyTitle_.clear();
        return;
    }
    const ArchiveEmptyStateContent& state = shown_.emptyState;
    if (empty_ && emptyTitle_ == state.title) return;
    if (empty_) delete empty_;
    empty_ = new ArchiveEmptyState(state.systemImage, state.title, state.detail, state.actionTitle, state.action,
                                      emptyBlock_);
    empty_->setMinimumHeight(420);
    emptyBlock_->layout()->addWidget(empty_);
    emptyTitle_ = state.title;
}

// Gives each visible block its gap as the top margin of its holder. The first visible one gets 0,
// whichever block that is; the list gets less than the full gap, so an inset of 6 would leave 22 -
// 6 = 16. The loop must follow the column's order for first to be right.
void ArchiveLibraryContent::spaceBlocks() {
    bool first = true;
    for (QWidget* block : {stripBlock_, filterBlock_, calloutBlock_, loadingBlock_, emptyBlock_, gamesBlock_}) {
        // Asks isHidden() and not isVisible(), which would be false for all blocks while the pane
        // itself is not on screen, as during construction.
        if (block->isHidden()) continue;
        // The list keeps room above its cards for the rings.
        const int gap = first ? 0 : blockSpacing - (block == gamesBlock_ ? static_cast<int>(Grid::cellInset) : 0);
        const QMargins margins = block->layout()->contentsMargins();
        // Writing only changed margins avoids needless layout passes, each of which would make the
        // pane announce a new geometry through eventFilter().
        if (margins.top() != gap) block->layout()->setContentsMargins(margins.left(), gap, margins.right(), margins.bottom());
        first = false;
    }
}

ArchiveEmptyState* ArchiveLibraryContent::emptyState() const { return empty_; }

std::vector<ArchiveStripItem*> ArchiveLibraryContent::stripItems() const { return stripItems_; }

std::vector<ArchivePlatformButton*> ArchiveLibraryContent::platformButtons() const {
    std::vector<ArchivePlatformButton*> buttons;
    // Reads the buttons from the layout, so they come in display order. The trailing stretch has
    // no widget; the cast of its null pointer gives null and it is skipped.
    for (int i = 0; i < filterRow_->layout()->count(); ++i)
        if (auto* button = dynamic_cast<ArchivePlatformButton*>(filterRow_->layout()->itemAt(i)->widget()))
            buttons.push_back(button);
    return buttons;
}

// ---- The body's place -------------------------------------------------------------------------------------

QRect ArchiveLibraryContent::bodyGeometry() const {
    // Inside the pane the body uses local coordinates and fills it. As a sibling it shares the
    // parent's coordinates: a pane at x 40, 700 wide, with rooms of 10 and 12 would give a body at
    // x 30, 722 wide.
    if (body_->parentWidget() == this) return rect();
    return geometry().adjusted(-leading, 0, trailing, 0);
}

// Must widen by the same amounts as bodyGeometry(); otherwise the height would be worked out for a
// width the body never has.
int ArchiveLibraryContent::bodyWidth(int width) const {
    return body_->parentWidget() == this ? width : width + leading + trailing;
}

int ArchiveLibraryContent::heightForWidth(int width) const { return column_->totalHeightForWidth(bodyWidth(width)); }

QSize ArchiveLibraryContent::sizeHint() const {
    const QSize hint = column_->totalSizeHint();
    // The height is taken at the pane's present width if that exceeds the hint, as wrapped text
    // and card rows need a different height at another width.
    return {hint.width(), heightForWidth(std::max(width(), hint.width()))};
}

QSize ArchiveLibraryContent::minimumSizeHint() const { return {column_->totalMinimumSize().width() - leading - trailing, 0}; }

void ArchiveLibraryContent::placeBody() {
    const QRect target = bodyGeometry();
    if (body_->geometry() != target) body_->setGeometry(target);
    // Pane and sibling body overlap, so the body is kept on top, where its blocks receive the
    // mouse.
    body_->raise();
}

void ArchiveLibraryContent::moveEvent(QMoveEvent* event) {
    // A sibling does not travel with the pane as a child would, so each move has to be passed on.
    ArchivePane::moveEvent(event);
    placeBody();
}

void ArchiveLibraryContent::resizeEvent(QResizeEvent* event) {
    ArchivePane::resizeEvent(event);
    placeBody();
}

// Passes on what a child would get by itself. The base class still handles the event afterwards.
bool ArchiveLibraryContent::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show: body_->show(); placeBody(); break;
    case QEvent::Hide: body_->hide(); break;
    case QEvent::ParentChange:
        // A sibling body follows the pane to its new parent, or moves into the pane if there is
        // none. A body already inside the pane stays there and fills it.
        if (body_->parentWidget() != this) {
            // Read before setParent(), which hides the widget; the state is put back afterwards.
            const bool shown = body_->isVisible();
            body_->setParent(parentWidget() ? parentWidget() : this);
            body_->setVisible(shown);
            placeBody();
        }
        break;
    default: break;
    }
    return ArchivePane::event(event);
}

// The body is not in the pane's own layout, so its layout requests end at the body unless they are
// turned into updateGeometry() here. The event is only observed, and the base class decides the
// result.
bool ArchiveLibraryContent::eventFilter(QObject* watched, QEvent* event) {
    // The body's blocks changed their heights: the frame asks the pane again.
    if (watched == body_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    return ArchivePane::eventFilter(watched, event);
}

} // namespace vestari
