/*
 * Shows the entries of its model as a grid of cards or a list of rows, at full height inside the
 * scroll areas around it. setContent passes entries and selection to the model, sets the layout
 * and queues a cover pass; resizing, showing, painting a new band and scrolling an outer area
 * queue one too. The pass works out which entries lie in the visible band, loads their covers
 * through board_ and drops the others. Hover states are kept by entry id and animated by one
 * shared timer, which repaints their cells. The cell size given to Qt and the geometry used for
 * painting, hit tests and height all come from ArchiveGameGridModel, so they have to change
 * together.
 */
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveWidgets.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "platform/Log.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveGameDelegate.h"
#include "views/archive/CuratedArchiveModel.h"

namespace vestari {

using Grid = ArchiveGameGridModel;

ArchiveGameListView::ArchiveGameListView(CuratedGameCoverLoader& covers, QWidget* parent)
    : QListView(parent), cardMetrics_(archive_card_metrics()), rowMetrics_(archive_row_metrics()),
      board_(covers, [this](const std::string& id) { repaintEntry(id); }) {
    // Every hover time is read from this clock, so it starts before any event can arrive.
    clock_.start();
    setModel(&model_);
    delegate_ = new ArchiveGameDelegate(*this);
    setItemDelegate(delegate_);
    setFrameShape(QFrame::NoFrame);
    // The view is as tall as its entries, so it has nothing to scroll; the areas around it do
    // that.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAutoScroll(false);
    setUniformItemSizes(true);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height follows from the width through the number of columns, so layouts have to ask
    // heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // QListView wraps a cell that ends exactly on the viewport's right edge: cards that fill the width
    // exactly would lose their last column. A viewport one point wider than the view keeps them on one row.
    setViewportMargins(0, 0, -overhang, 0);
    applyLayoutMode();

    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { activate(index); });
    // Entries that come and go change what is in view.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        updateGeometry();
        scheduleCoverUpdate();
    });
    animation_.setInterval(16);
    connect(&animation_, &QTimer::timeout, this, [this] {
        const double now = seconds();
        bool running = false;
        for (const auto& [id, hover] : hover_) {
            if (!hover.isAnimating(now + 0.02)) continue; // one more frame lands on the end value
            running = true;
        }
        for (const auto& [id, hover] : hover_) repaintEntry(id);
        // An entry goes once it is neither hovered nor moving, and hoverScale then answers 1.0 for
        // it. A hovered card at rest keeps its entry, or it would drop back to its normal size.
        std::erase_if(hover_, [now](const auto& entry) {
            return !entry.second.isHovering() && !entry.second.isAnimating(now);
        });
        if (!running) animation_.stop();
    });
}

ArchiveGameListView::~ArchiveGameListView() { cancelAllCovers(); }

void ArchiveGameListView::setContent(Content content) {
    // Both comparisons need the old content_, so they come before it is overwritten.
    const bool layoutChanged = content.layout != content_.layout;
    const bool coversChanged = content.serverURL != content_.serverURL || content.accessToken != content_.accessToken;
    content_.layout = content.layout;
    content_.serverURL = std::move(content.serverURL);
    content_.accessToken = std::move(content.accessToken);
    content_.selectedID = content.selectedID;
    // The entries live in the model alone; content_.games stays empty.
    model_.setGames(std::move(content.games));
    // Follows setGames so that the id is looked up among the new entries.
    model_.setSelectedID(content_.selectedID);
    // A huge library is laid out in batches, the first screenful first: a keystroke's results show at once while
    // Qt places the rest between events.
    constexpr int kLayoutBatch = 4096;
    // 4096 entries are still laid out in one pass; 4097 go in batches.
    setLayoutMode(model_.rowCount() > kLayoutBatch ? QListView::Batched : QListView::SinglePass);
    setBatchSize(kLayoutBatch);
    if (layoutChanged) {
        // The list layout has no hover scale, so states left from the grid would only keep the
        // timer busy.
        hover_.clear();
        hovered_.reset();
        applyLayoutMode();
    }
    if (coversChanged) viewport()->update();
    updateGeometry();
    scheduleCoverUpdate();
}

void ArchiveGameListView::applyLayoutMode() {
    // The grid is a wrapping list, not Qt's icon mode: icon mode places each item in a tree of its own, which a
    // 100,000-game library pays for on every search; cells of one size in rows cost a step each.
    if (content_.layout == ArchiveLayout::grid) {
        setViewMode(QListView::ListMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
    } else {
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
    }
    setMovement(QListView::Static);
    setResizeMode(QListView::Fixed);
    setSpacing(0);
    updateCellSize();
    // updateCellSize may find the size unchanged and so start no layout, yet flow and wrapping may
    // have changed.
    scheduleDelayedItemsLayout();
}

// ---- Geometry ---------------------------------------------------------------------------------------------

int ArchiveGameListView::viewWidth() const { return viewport()->width() - overhang; }
double ArchiveGameListView::contentWidth() const { return Grid::contentWidth(viewWidth()); }
double ArchiveGameListView::columnWidth() const { return std::floor(Grid::columnWidth(contentWidth())); }
int ArchiveGameListView::columnCount() const {
    return content_.layout == ArchiveLayout::grid ? Grid::columnCount(contentWidth()) : 1;
}
const ArchiveTextMetrics& ArchiveGameListView::metrics() const {
    return content_.layout == ArchiveLayout::grid ? cardMetrics_ : rowMetrics_;
}

double ArchiveGameListView::cellHeight() const {
    return content_.layout == ArchiveLayout::grid ? Grid::gridCellHeight(contentWidth(), cardMetrics_)
                                                     : Grid::listCellHeight(rowMetrics_);
}

void ArchiveGameListView::updateCellSize() {
    if (content_.layout == ArchiveLayout::grid) {
        // The casts only round down, so a line of cells never becomes wider than the computed
        // widths add up to.
        const QSize cell(static_cast<int>(Grid::gridCellWidth(contentWidth())), static_cast<int>(cellHeight()));
        // Setting the grid size lays out all entries again, so an equal size is left alone.
        if (gridSize() != cell) setGridSize(cell);
    } else if (gridSize().isValid()) {
        // An invalid size switches Qt's grid off; the rows then take their size from the delegate.
        setGridSize(QSize());
    }
}

// Derived from the cell Qt has placed, so it follows the layout. A grid cell at (180, 0) holds its
// card at (186, 6), as cellInset is 6; a row starts at leadingRoom and leaves out the divider
// below it.
QRectF ArchiveGameListView::entryRect(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const QRect cell = visualRect(index);
    if (content_.layout == ArchiveLayout::grid) {
        const ArchiveCardLayout card = Grid::card(columnWidth(), cardMetrics_);
        return {cell.left() + Grid::cellInset, cell.top() + Grid::cellInset, card.card.width, card.card.height};
    }
    const double height = Grid::row(contentWidth(), rowMetrics_).row.height;
    return {static_cast<double>(leadingRoom), static_cast<double>(cell.top()), contentWidth(), height};
}

QRectF ArchiveGameListView::entryRect(int row) const { return entryRect(model_.index(row)); }

QModelIndex ArchiveGameListView::indexAt(const QPoint& point) const {
    const QModelIndex index = QListView::indexAt(point);
    // The spacing between cards and the room for the rings take no clicks.
    if (!index.isValid() || !entryRect(index).contains(QPointF(point) + QPointF(0.5, 0.5))) return {};
    return index;
}

// Works from the width asked about, not the current viewport, since layouts try widths the view
// does not have yet.
int ArchiveGameListView::heightForWidth(int width) const {
    const double content = Grid::contentWidth(width);
    const std::size_t count = model_.games().size();
    if (content_.layout == ArchiveLayout::grid)
        return static_cast<int>(Grid::contentHeight(count, Grid::columnCount(content), Grid::gridCellHeight(content, cardMetrics_)));
    return static_cast<int>(Grid::contentHeight(count, 1, Grid::listCellHeight(rowMetrics_)));
}

QSize ArchiveGameListView::sizeHint() const {
    // Before the first layout the view may be very narrow; 300 keeps the hint from describing one
    // tall column.
    const int width = std::max(viewWidth(), 300);
    return {width, heightForWidth(width)};
}

QSize ArchiveGameListView::minimumSizeHint() const { return {0, 0}; }

void ArchiveGameListView::resizeEvent(QResizeEvent* event) {
    const QSize before = gridSize();
    QListView::resizeEvent(event);
    updateCellSize();
    // A new cell size already causes a layout. With the size unchanged, as while cards stay at
    // their maximum width, Fixed resize mode would leave the cells wrapped for the old width.
    if (content_.layout == ArchiveLayout::grid && gridSize() == before) scheduleDelayedItemsLayout();
    scheduleCoverUpdate();
}

// ---- Covers in view ---------------------------------------------------------------------------------------

void ArchiveGameListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // The start-up benchmark's marker: once a process, the first paint that shows games. Its count of the
    // start's instructions ends the process right there, so that nothing after the start is counted.
    static const bool quitAfterFirstPaint = std::getenv("VESTARI_QUIT_AFTER_FIRST_GRID_PAINT") != nullptr;
    static const bool markFirstPaint = quitAfterFirstPaint || std::getenv("VESTARI_LOG_FIRST_GRID_PAINT") != nullptr;
    static bool firstPainted = false;
    if (markFirstPaint && !firstPainted && model() && model()->rowCount() > 0) {
        firstPainted = true;
        log_line("Halcyra", "startup", "first grid painted: " + std::to_string(model()->rowCount()) + " games");
        if (quitAfterFirstPaint) {
            // _Exit runs no destructors and flushes no streams, so buffered output is written out
            // first.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    // Whatever comes into view is painted first.
    if (viewport()->visibleRegion().boundingRect() != coveredBand_) scheduleCoverUpdate();
}

void ArchiveGameListView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Done on showing because the view may have been given new parents since it was built; bars
    // already watched are skipped.
    watchScrollAreas();
    scheduleCoverUpdate();
}

void ArchiveGameListView::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    // A hidden view keeps no covers; showEvent queues the pass that loads them again.
    cancelAllCovers();
    setHovered(std::nullopt);
}

void ArchiveGameListView::scrollTo(const QModelIndex& index, ScrollHint) {
    if (!index.isValid() || !isVisible()) return;
    // The hint is ignored, and the base class is not called, since the scrolling belongs to the
    // areas outside.
    archive_bring_into_view(viewport(), entryRect(index).toAlignedRect());
}

void ArchiveGameListView::watchScrollAreas() {
    // Leaving view brings no event of our own: the scroll areas around us say when the band moves.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        if (!area) continue;
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            // The watched bars are QPointers: a destroyed one reads as null, so a new bar at the
            // same address is not mistaken for it.
            if (std::find(watched_.begin(), watched_.end(), bar) != watched_.end()) continue;
            watched_.push_back(bar);
            connect(bar, &QScrollBar::valueChanged, this, [this] { scheduleCoverUpdate(); });
        }
    }
}

void ArchiveGameListView::scheduleCoverUpdate() {
    if (coverUpdatePending_) return;
    coverUpdatePending_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            // Cleared before the pass, so that a request made during it queues another instead of
            // being lost.
            coverUpdatePending_ = false;
            updateVisibleCovers();
        },
        Qt::QueuedConnection);
}

void ArchiveGameListView::updateVisibleCovers() {
    if (!isVisible()) {
        cancelAllCovers();
        return;
    }
    // The visible region is already clipped by the parents, so the band is the part of this tall
    // view that shows through the scroll areas.
    const QRect band = viewport()->visibleRegion().boundingRect();
    coveredBand_ = band;
    // QRect::bottom() is the last pixel inside: a band from 0 with height 100 has bottom 99, and
    // visibleRange needs the open end, 100. An empty band gives an empty range, so no cover is
    // kept.
    const auto range = band.isEmpty() ? Grid::Range{}
                                      : Grid::visibleRange(band.top(), band.bottom() + 1, model_.games().size(),
                                                           columnCount(), cellHeight());
    std::unordered_set<std::string> inView;
    for (std::size_t row = range.first; row < range.last; ++row) {
        const int r = static_cast<int>(row);
        // The range goes by whole cells; an entry with only its spacing or divider in the band
        // needs no cover.
        if (!band.intersects(entryRect(r).toAlignedRect())) continue;
        const std::string& id = model_.id(r);
        inView.insert(id);
        board_.load(id, CuratedGameCover{model_.game(r), content_.serverURL, content_.accessToken});
    }
    board_.forgetExcept([&inView](const std::string& id) { return inView.count(id) > 0; });
}

void ArchiveGameListView::cancelAllCovers() {
    board_.clear();
    // An empty band differs from whatever is visible at the next paint, which therefore queues a
    // new pass.
    coveredBand_ = {};
}

std::vector<std::string> ArchiveGameListView::coverIDs() const { return board_.ids(); }

const CuratedGameCoverState* ArchiveGameListView::coverState(int row) const {
    if (row < 0 || row >= model_.rowCount()) return nullptr;
    return board_.find(model_.id(row));
}

void ArchiveGameListView::repaintEntry(const std::string& id) {
    // Updates the whole cell, not just entryRect, because the ring and the hover growth reach
    // beyond the card. An id no longer in the list is ignored, so a cover that arrives late does
    // no harm.
    if (const auto row = model_.rowOf(id)) viewport()->update(visualRect(model_.index(*row)));
}

// ---- Hover, clicks, keys and the context menu -------------------------------------------------------------

double ArchiveGameListView::hoverScale(int row) const {
    // The range check comes first because model_.id throws for a row that does not exist.
    if (content_.layout != ArchiveLayout::grid || row < 0 || row >= model_.rowCount()) return 1.0;
    const auto it = hover_.find(model_.id(row));
    return it == hover_.end() ? 1.0 : it->second.scale(seconds());
}

void ArchiveGameListView::setHovered(std::optional<std::string> id) {
    if (id == hovered_) return;
    // Rows keep no hover of their own.
    if (content_.layout != ArchiveLayout::grid) id.reset();
    const double now = seconds();
    // The card left and the card entered change at the same moment. A card entered again while it
    // shrinks still has its state and grows from its present scale; a new one starts at 1.0.
    if (hovered_) hover_[*hovered_].setHovering(false, now);
    hovered_ = std::move(id);
    if (hovered_) hover_[*hovered_].setHovering(true, now);
    if (!hover_.empty() && !animation_.isActive()) animation_.start();
}

void ArchiveGameListView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    // Uses the narrowed indexAt, so the pointer between two cards hovers neither.
    const QModelIndex index = indexAt(event->position().toPoint());
    setHovered(index.isValid() ? std::optional<std::string>(model_.id(index.row())) : std::nullopt);
}

bool ArchiveGameListView::viewportEvent(QEvent* event) {
    // Leaving brings no further mouse move, so the last card would stay enlarged without this.
    if (event->type() == QEvent::Leave) setHovered(std::nullopt);
    return QListView::viewportEvent(event);
}

void ArchiveGameListView::activate(const QModelIndex& index) {
    if (!index.isValid() || !onActivate) return;
    // The handler may replace the entries; act on a copy.
    const ArchiveGame game = model_.game(index.row());
    onActivate(game);
}

void ArchiveGameListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without a current entry the key goes on to QListView; otherwise it stops here, so the
        // base class does not act on it as well.
        if (currentIndex().isValid()) {
            activate(currentIndex());
            event->accept();
            return;
        }
        break;
    default: break;
    }
    QListView::keyPressEvent(event);
}

void ArchiveGameListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid() || !menuItems) return;
    const std::vector<ArchiveMenuItem> items = menuItems(model_.game(index.row()));
    if (items.empty()) return;
    // Closing also deletes the old menu, and the QPointer menu_ then reads null by itself.
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ArchiveMenuItem& item : items) {
        if (item.isDivider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.title));
        if (item.isDestructive) {
            const QColor red = archive_style::color(ArchiveColor::red, this);
            action->setIcon(archive_style::symbolIcon("trash", red));
            action->setProperty("destructive", true);
        }
        // The action is copied into the handler: items ends with this function, while popup
        // returns at once and the choice comes later.
        connect(action, &QAction::triggered, this, [run = item.action] {
            if (run) run();
        });
    }
    menu_ = menu;
    menu->popup(event->globalPos());
    event->accept();
}

} // namespace vestari
