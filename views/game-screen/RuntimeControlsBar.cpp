/*
 * Builds and updates the strip of runtime controls: an optional PC-98 row, a grid of cells and a
 * status row. The constructor makes the fixed parts, while the cells first appear when present()
 * brings a grid. present() is the one way in for new values; it rebuilds the cells if their ids or
 * order changed and otherwise updates them in place. User input goes out through the actions, each
 * of which may be empty. The grid has no layout, so applyColumnWidth() places its cells after each
 * rebuild and each resize.
 */
#include "views/game-screen/RuntimeControlsBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "views/game-screen/ElidedLabel.h"
#include "views/game-screen/PC98Controls.h"
#include "views/sidebar/StatusWidgets.h"

namespace vestari {

namespace {

// Indexed by the enum's value, so the names must stay in the enum's order and a new id needs its
// name here.
const char* cellName(RuntimeControlID id) {
    static const char* names[] = {"Pause",   "Reset", "Slot",      "Save",     "Load",      "Pure",     "Size",
                                  "Skin",    "Mask",  "Art",       "Buttons",  "M2Filter",  "M2Output", "Float",
                                  "PureSize", "AutoPure", "FullScreen"};
    return names[static_cast<int>(id)];
}
} // namespace

RuntimeControlsBar::RuntimeControlsBar(RuntimeControlsActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("RuntimeControlsBar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    pc98Row_ = new QWidget(this);
    pc98Row_->setObjectName("PC98ControlsRow");
    auto* pc98 = new QHBoxLayout(pc98Row_);
    pc98->setContentsMargins(0, 0, 0, 0);
    mousePicker_ = new PC98MouseModePicker(false, [this](bool on) {
        if (actions_.setMouseCapture) actions_.setMouseCapture(on);
    }, pc98Row_);
    diskControls_ = new PC98DiskControls([this](std::int64_t i) {
        if (actions_.selectDisk) actions_.selectDisk(i);
    }, [this](RemovableMediaDrive d) {
        if (actions_.setTargetDrive) actions_.setTargetDrive(d);
    }, pc98Row_);
    pc98->addWidget(mousePicker_);
    pc98->addWidget(diskControls_);
    pc98->addStretch();
    column->addWidget(pc98Row_);

    // The cells are placed by applyColumnWidth(): seven to a row where they fit, wrapping into more rows where not.
    gridArea_ = new QWidget(this);
    gridArea_->setObjectName("RuntimeControlGrid");
    // Only a starting height; applyColumnWidth() replaces it with one that suits the number of
    // cells and the width.
    gridArea_->setFixedHeight(static_cast<int>(RuntimeControlGridModel::height));
    column->addWidget(gridArea_);

    auto* scroll = new QScrollArea(this);
    statusScroll_ = scroll;
    scroll->setObjectName("RuntimeStatusRow");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow with the viewport; the stretch at its end then keeps the pills to the
    // left.
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(40);
    scroll->setStyleSheet("QScrollArea { background: transparent; }");
    scroll->viewport()->setAutoFillBackground(false);
    statusRow_ = new QWidget();
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(10);
    compatibility_ = new CompatibilityPicker([this](ROMCompatibilityStatus s) {
        if (actions_.setCompatibility) actions_.setCompatibility(s);
    }, statusRow_);
    batteryPill_ = new ROMStatusPill(statusRow_);
    batteryPill_->setObjectName("BatterySavePill");
    statePill_ = new ROMStatusPill(statusRow_);
    statePill_->setObjectName("SaveStatePill");
    // The save-sync buttons' place; they come with the server panel.
    saveSyncSlot_ = new QWidget(statusRow_);
    saveSyncSlot_->setObjectName("SaveSyncControls");
    lastSave_ = new ElidedLabel(statusRow_);
    lastSave_->setObjectName("LastSaveStateLabel");
    lastSave_->setTextFormat(Qt::PlainText);
    lastSave_->setStyleSheet("color: #9a9aa6; font-size: 11px;");
    // The casts give the list one element type, since its members are pointers to different widget
    // classes.
    for (QWidget* w : {static_cast<QWidget*>(compatibility_), static_cast<QWidget*>(batteryPill_),
                       static_cast<QWidget*>(statePill_), saveSyncSlot_.data(), static_cast<QWidget*>(lastSave_)})
        status->addWidget(w);
    status->addStretch();
    // The scroll area takes ownership of the row here and turns on its background filling, so the
    // call that turns it off must come afterwards.
    scroll->setWidget(statusRow_);
    // The scroll area fills its content with the palette's window colour, a pale strip on the dark workspace
    // under the pills' light text: the row shows what lies behind it.
    statusRow_->setAutoFillBackground(false);
    column->addWidget(scroll);
}

// Deletes the old cells and makes new ones in the grid's order. cells_ finds a widget by id and
// shownIDs_ keeps the order for placing, so the two must change together. Ids must be distinct, as
// cells_ holds one widget for each. Pointers got earlier from cellWidget() are no longer valid
// after this.
void RuntimeControlsBar::rebuildCells(const RuntimeControlGridModel& grid) {
    for (auto& [id, widget] : cells_) delete widget;
    cells_.clear();
    shownIDs_.clear();
    for (const auto& cell : grid.cells) {
        QWidget* widget = nullptr;
        const RuntimeControlID id = cell.id;
        switch (cell.kind) {
        case RuntimeControlCell::Kind::button:
        // A toggle is a plain push button as well: it is not checkable, and its look comes from
        // the title and symbol that present() sets.
        case RuntimeControlCell::Kind::toggle: {
            auto* button = new QPushButton(gridArea_);
            // The id is captured by value because the cell is gone by the time of the click.
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (actions_.activate) actions_.activate(id);
            });
            widget = button;
            break;
        }
        case RuntimeControlCell::Kind::picker: {
            auto* picker = new QComboBox(gridArea_);
            for (const auto& option : cell.options) picker->addItem(QString::fromStdString(option));
            // The activated signal comes from a user's choice and not from setCurrentIndex(), so
            // presenting a new selection is not reported as a pick.
            connect(picker, &QComboBox::activated, this, [this, id](int row) {
                if (!updating_ && actions_.pick) actions_.pick(id, row);
            });
            widget = picker;
            break;
        }
        // An empty widget holds the place, so the cells after it keep their columns.
        case RuntimeControlCell::Kind::blank: widget = new QWidget(gridArea_); break;
        }
        widget->setObjectName(QString("RuntimeCell") + cellName(id));
        // A child added to a parent that is already on screen stays hidden until it is shown.
        widget->show();
        cells_[id] = widget;
        shownIDs_.push_back(id);
    }
    applyColumnWidth();
}

void RuntimeControlsBar::applyColumnWidth() {
    const int w = static_cast<int>(RuntimeControlGridModel::columnWidth(width()));
    const int perRow = RuntimeControlGridModel::columnCount(width());
    const int step = static_cast<int>(RuntimeControlGridModel::spacing);
    const int h = static_cast<int>(RuntimeControlGridModel::cellHeight);
    gridArea_->setFixedHeight(static_cast<int>(RuntimeControlGridModel::heightFor(shownIDs_.size(), width())));
    // Left to right and row by row, in the cells' order.
    for (std::size_t i = 0; i < shownIDs_.size(); ++i) {
        // With seven to a row, index 9 goes to row 1, column 2. The column count divides here, so
        // it must be at least 1.
        const int row = static_cast<int>(i) / perRow, column = static_cast<int>(i) % perRow;
        cells_[shownIDs_[i]]->setGeometry(column * (w + step), row * (h + step), w, h);
    }
}

// A narrower bar wraps its cells into more rows and so needs more height.
bool RuntimeControlsBar::hasHeightForWidth() const { return true; }

// Adds up the rows and the gaps between them: a grid of 120, a PC-98 row of 30, gaps of 12 and the
// status row's 40 make 120 + 42 + 12 + 40 = 214.
int RuntimeControlsBar::heightForWidth(int width) const {
    const int gap = layout()->spacing();
    int height = static_cast<int>(RuntimeControlGridModel::heightFor(shownIDs_.size(), width));
    // isHidden() tells whether the row itself was switched off. isVisible() would also be false
    // while the whole bar is not yet on screen, and the row would be left out of the sum.
    if (!pc98Row_->isHidden()) height += pc98Row_->sizeHint().height() + gap;
    return height + gap + statusScroll_->minimumHeight();
}

int RuntimeControlsBar::minimumColumnWidth() const {
    // The status row has no scroll bar: its pills and buttons need their room, as does the PC-98 row when shown.
    int width = std::max(static_cast<int>(RuntimeControlGridModel::minimumColumnWidth), statusRow_->minimumSizeHint().width());
    if (!pc98Row_->isHidden()) width = std::max(width, pc98Row_->minimumSizeHint().width());
    return width;
}

void RuntimeControlsBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyColumnWidth();
}

// Brings all the controls in line with the given values. updating_ stays set throughout and
// silences the pickers' reports, so a return added in between would have to clear it, or later
// picks would be ignored.
void RuntimeControlsBar::present(const RuntimeControlGridModel& grid, const RuntimeControlsBarModel& bar,
                              const PC98Values& pc98) {
    updating_ = true;
    pc98Row_->setVisible(bar.showsPC98Row);
    if (bar.showsPC98Row) {
        mousePicker_->setGameMode(pc98.isMouseCaptured);
        diskControls_->setVisible(bar.showsPC98DiskControls);
        // The disk values are passed on only while the controls show; hidden ones keep their old
        // values until then.
        if (bar.showsPC98DiskControls) diskControls_->setValues(pc98.mediaFiles, pc98.selectedIndex, pc98.targetDrive);
    }

    std::vector<RuntimeControlID> ids;
    for (const auto& c : grid.cells) ids.push_back(c.id);
    // Cells are made again only when the set of cells changes; otherwise each is updated in place.
    bool sameKinds = ids == shownIDs_;
    // With equal ids each cell has a widget, but one that turned blank, or stopped being blank,
    // needs a widget of another class.
    for (const auto& c : grid.cells) {
        if (!sameKinds) break;
        const bool isBlank = c.kind == RuntimeControlCell::Kind::blank;
        const bool wasBlank = !qobject_cast<QPushButton*>(cells_[c.id]) && !qobject_cast<QComboBox*>(cells_[c.id]);
        if (isBlank != wasBlank) sameKinds = false;
    }
    if (!sameKinds) rebuildCells(grid);
    for (const auto& c : grid.cells) {
        QWidget* widget = cells_[c.id];
        widget->setEnabled(c.enabled);
        widget->setToolTip(QString::fromStdString(c.help));
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const QString title = QString::fromStdString(c.title);
            if (button->text() != title) button->setText(title);
            const QString symbol = QString::fromStdString(c.symbol);
            // An icon does not tell which symbol it was made from, so the name is kept as a
            // property on the button and the icon is looked up again only when that name changes.
            if (button->property("symbol").toString() != symbol) {
                button->setProperty("symbol", symbol);
                button->setIcon(symbol_icon(c.symbol));
            }
        } else if (auto* picker = qobject_cast<QComboBox*>(widget)) {
            picker->setAccessibleName(QString::fromStdString(c.title));
            if (picker->count() != static_cast<int>(c.options.size())) {
                picker->clear();
                for (const auto& option : c.options) picker->addItem(QString::fromStdString(option));
            }
            // Must follow the refill, because clearing and adding items moves the current index by
            // itself.
            if (picker->currentIndex() != static_cast<int>(c.selected)) picker->setCurrentIndex(static_cast<int>(c.selected));
        }
    }

    // The compatibility value stands for a loaded game. When it is set, batterySave and saveState
    // must be set too, as they are read below without a check.
    const bool hasGame = bar.compatibility.has_value();
    compatibility_->setVisible(hasGame);
    batteryPill_->setVisible(hasGame);
    statePill_->setVisible(hasGame);
    saveSyncSlot_->setVisible(hasGame);
    if (hasGame) {
        compatibility_->setStatus(*bar.compatibility);
        compatibility_->setEnabled(!bar.compatibilityDisabled);
        batteryPill_->set(bar.batterySave->label, bar.batterySave->symbol, bar.batterySave->isActive);
        statePill_->set(bar.saveState->label, bar.saveState->symbol, bar.saveState->isActive);
    }
    // Depends on the file name alone and not on hasGame. Without a name the label is hidden and
    // keeps its old text.
    lastSave_->setVisible(bar.lastSaveStateFileName.has_value());
    if (bar.lastSaveStateFileName) lastSave_->setText(QString::fromStdString(*bar.lastSaveStateFileName));
    updating_ = false;
}

QWidget* RuntimeControlsBar::cellWidget(RuntimeControlID id) const {
    auto it = cells_.find(id);
    // Null for an id that the grid last presented does not have.
    return it == cells_.end() ? nullptr : it->second;
}

// Also null when the cell exists but is a picker or a blank, so callers must check the result.
QAbstractButton* RuntimeControlsBar::cellButton(RuntimeControlID id) const { return qobject_cast<QPushButton*>(cellWidget(id)); }

QComboBox* RuntimeControlsBar::cellPicker(RuntimeControlID id) const { return qobject_cast<QComboBox*>(cellWidget(id)); }

} // namespace vestari
