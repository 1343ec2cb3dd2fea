/*
 * Builds the full-screen player's controls bar, failure card and notice, and keeps them in step
 * with one stored snapshot of values. Values come in through present(), which copies them to the
 * controls and ends in relayout(); choices made in the pickers go out through the optional action
 * callbacks. Most pickers also write their choice into the stored snapshot, so the view's answers
 * about style, output height and picture position follow at once. The overlays sit in native
 * layers outside any Qt layout, so relayout() places and stacks them by hand, on every resize as
 * well.
 */
#include "views/game-screen/FullScreenGameView.h"

#include <QHBoxLayout>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

#include "views/game-screen/GameScreenGeometry.h"
#include "views/game-screen/NativeLayer.h"
#include "views/game-screen/PresentationGeometry.h"

namespace vestari {

namespace {

// The position of the value in its case list, which is also its segment number in a picker. A
// value that is not in the list gives N, one past the last segment: in a list of four, the third
// case gives 2 and a missing one gives 4.
template <typename T, std::size_t N>
int index_of(const std::array<T, N>& cases, T value) {
    return static_cast<int>(std::find(cases.begin(), cases.end(), value) - cases.begin());
}

// Takes a share of the view's width, raises it to the least width, then cuts it to the most. With
// a share of 0.34 and bounds of 300 and 420, a width of 800 gives 272 and so 300, 1000 gives 340,
// and 1920 gives 652.8 and so 420.
int clamp_width(double W, double share, double least, double most) {
    return static_cast<int>(std::lround(std::min(std::max(share * W, least), most)));
}

} // namespace

// Each picker callback turns a segment number into a case by indexing the same list that present()
// searches with index_of(). The labels must therefore stay in the order and number of those cases,
// or a click would store a different setting from the one it names.
FullScreenGameView::FullScreenGameView(FullScreenGameActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("FullScreenGameView");
    setAutoFillBackground(true);
    // Auto-fill paints with the palette's Window colour, so this is what makes the area around the
    // picture black.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setFocusPolicy(Qt::StrongFocus);

    // The error panel and the bar lie over the picture, which is a native window: each is a layer of its own.
    errorPanel_ = new GameErrorPanel("", std::nullopt);
    errorLayer_ = new NativeLayer(errorPanel_, this);
    errorLayer_->hide();

    // A notice of its own, at the foot: it shows in native full screen too, where the bar is hidden.
    notice_ = new QLabel();
    notice_->setObjectName("FullScreenNoticeLabel");
    notice_->setStyleSheet("#FullScreenNoticeLabel { color: white; background: rgba(160, 30, 24, 220); "
                           "font-weight: 600; padding: 8px 14px; }");
    notice_->setWordWrap(true);
    noticeLayer_ = new NativeLayer(notice_, this);
    noticeLayer_->hide();

    bar_ = new QWidget();
    barLayer_ = new NativeLayer(bar_, this);
    bar_->setObjectName("FullScreenControlsBar");
    bar_->setAttribute(Qt::WA_StyledBackground);
    bar_->setStyleSheet("#FullScreenControlsBar { background: rgba(28, 28, 32, 190); }");
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    // The mode is also stored here, so once the action has returned pictureRect() uses the new
    // mode without waiting for the next present().
    mode_ = new SegmentedPicker("Display", {"Fit", "Fill", "Stretch", "Integer"}, [this](int i) {
        const auto mode = allCases<GameFullScreenDisplayMode>()[static_cast<std::size_t>(i)];
        if (actions_.setMode) actions_.setMode(mode);
        values_.mode = mode;
        relayout();
    }, bar_);
    mode_->setObjectName("FullScreenModePicker");
    row->addWidget(mode_, 0, Qt::AlignVCenter);

    // One picker serves three consoles, each with a style of its own, so the current console
    // decides which value is written and which action is told. No console counts as nes and ends
    // in the default case, where nothing is stored or reported. The value is stored before the
    // action runs, so an action that asks for frameDisplayStyle() gets the new one.
    filter_ = new SegmentedPicker("Display", {"Sharp", "Smooth HD", "CRT"}, [this](int i) {
        const auto style = pcfx_display_style::allCases()[static_cast<std::size_t>(i)];
        switch (values_.console.value_or(ConsoleKind::nes)) {
        case ConsoleKind::pcfx:
            values_.pcfxDisplayStyle = style;
            if (actions_.setPCFXDisplayStyle) actions_.setPCFXDisplayStyle(style);
            break;
        case ConsoleKind::n64:
            values_.n64DisplayStyle = style;
            if (actions_.setN64DisplayStyle) actions_.setN64DisplayStyle(style);
            break;
        case ConsoleKind::model2:
            values_.model2DisplayStyle = style;
            if (actions_.setModel2DisplayStyle) actions_.setModel2DisplayStyle(style);
            break;
        default: break;
        }
    }, bar_);
    filter_->setObjectName("FullScreenFilterPicker");
    row->addWidget(filter_, 0, Qt::AlignVCenter);

    outputRow_ = new QWidget(bar_);
    auto* output = new QHBoxLayout(outputRow_);
    output->setContentsMargins(0, 0, 0, 0);
    output->setSpacing(6);
    output_ = new SegmentedPicker("Model 2 output", {"1080p", "1440p", "4K"}, [this](int i) {
        const auto resolution = model2_output_resolution::allCases()[static_cast<std::size_t>(i)];
        values_.model2OutputResolution = resolution;
        if (actions_.setModel2OutputResolution) actions_.setModel2OutputResolution(resolution);
        relayout();
    }, outputRow_);
    output_->setObjectName("FullScreenModel2OutputPicker");
    output_->setToolTip("Model 2 output");
    testing_ = new QLabel(QString::fromUtf8("测试"), outputRow_);
    testing_->setObjectName("FullScreenModel2TestingLabel");
    testing_->setStyleSheet("color: #ff3b30; font-size: 11px; font-weight: 600;");
    output->addWidget(output_, 1);
    output->addWidget(testing_);
    row->addWidget(outputRow_, 0, Qt::AlignVCenter);

    // The choice is only reported, not stored: the next present() sets the picker from
    // isMouseCaptured, so it then shows the state the owner passes in.
    mouse_ = new PC98MouseModePicker(false, [this](bool on) {
        if (actions_.onMouseCaptureChange) actions_.onMouseCaptureChange(on);
    }, bar_);
    row->addWidget(mouse_, 0, Qt::AlignVCenter);
    // Takes up the spare width, which keeps the two buttons at the far end of the bar.
    row->addStretch(1);

    exit_ = new QPushButton(symbol_icon("arrow.down.right.and.arrow.up.left"), "Exit", bar_);
    exit_->setObjectName("FullScreenExitButton");
    exit_->setMinimumHeight(34);
    library_ = new QPushButton(symbol_icon("sidebar.left"), "Library", bar_);
    library_->setObjectName("FullScreenLibraryButton");
    library_->setDefault(true);
    library_->setMinimumHeight(34);
    connect(exit_, &QPushButton::clicked, this, [this] { if (actions_.onExit) actions_.onExit(); });
    connect(library_, &QPushButton::clicked, this, [this] { if (actions_.onLibrary) actions_.onLibrary(); });
    row->addWidget(exit_, 0, Qt::AlignVCenter);
    row->addWidget(library_, 0, Qt::AlignVCenter);
    // Applies the default values once. They name no console, so the filter, output and mouse
    // controls start hidden.
    present(values_);
}

// Brings every control in line with the given values. They are stored first because
// frameDisplayStyle() and relayout() read values_, not the argument.
void FullScreenGameView::present(const FullScreenGameValues& values) {
    values_ = values;
    const auto console = values_.console;
    mode_->setSelected(index_of(allCases<GameFullScreenDisplayMode>(), values_.mode));
    const bool filter = console == ConsoleKind::pcfx || console == ConsoleKind::n64 || console == ConsoleKind::model2;
    filter_->setVisible(filter);
    if (filter) {
        filter_->setToolTip(console == ConsoleKind::pcfx ? "PC-FX display"
                            : console == ConsoleKind::n64 ? "N64 display"
                                                          : "Model 2 display");
        filter_->setSelected(index_of(pcfx_display_style::allCases(), frameDisplayStyle()));
    }
    outputRow_->setVisible(console == ConsoleKind::model2);
    output_->setSelected(index_of(model2_output_resolution::allCases(), values_.model2OutputResolution));
    // The label is a child of outputRow_, so it shows only when the console is model2 as well.
    testing_->setVisible(values_.model2OutputResolution == Model2OutputResolution::ultraHD);
    mouse_->setVisible(console == ConsoleKind::pc98);
    const QString notice = values_.notice ? QString::fromStdString(*values_.notice) : QString();
    if (notice_->text() != notice) notice_->setText(notice);
    // Visibility follows the optional, not the text: a notice that is present but empty still
    // shows its layer.
    noticeLayer_->setVisible(values_.notice.has_value());
    mouse_->setGameMode(values_.isMouseCaptured);
    // A failure without a text shows no panel. The panel's message is replaced only on a failure
    // with text, so while hidden it keeps the previous one.
    const bool failed = values_.status.kind() == EmulatorStatus::Kind::failed && !values_.status.text().empty();
    if (failed) errorPanel_->setMessage(values_.status.text(), console);
    errorLayer_->setVisible(failed);
    barLayer_->setVisible(values_.showsControls);
    // Has to come after the visibility changes, since relayout() skips an error or notice layer
    // that is hidden.
    relayout();
}

// The style for the current console's picture; a console without a filter picker, or no console,
// gets sharp whatever the three stored styles are.
PCFXDisplayStyle FullScreenGameView::frameDisplayStyle() const {
    switch (values_.console.value_or(ConsoleKind::nes)) {
    case ConsoleKind::model2: return values_.model2DisplayStyle;
    case ConsoleKind::n64: return values_.n64DisplayStyle;
    case ConsoleKind::pcfx: return values_.pcfxDisplayStyle;
    default: return PCFXDisplayStyle::sharp;
    }
}

std::optional<int> FullScreenGameView::preferredDrawableHeight() const {
    return preferred_drawable_height(values_.console, values_.model2OutputResolution);
}

// Position and size are rounded separately, so the right or bottom edge can differ by a pixel from
// the exact one: x 10.5 with width 99.5 ends at 110, but rounds to 11 and 100, ending at 111.
QRect FullScreenGameView::pictureRect(const EmulatorFrame& frame) const {
    const double ratio = emulationDisplayAspectRatio(values_.console, frame);
    const auto r = full_screen_picture_rect(values_.mode, ratio, frame.height(), width(), height());
    return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

// Sets the picker widths before asking the bar for its height hint, then places the overlays that
// are in use.
void FullScreenGameView::relayout() {
    const double W = width();
    mode_->setFixedWidth(clamp_width(W, 0.34, 300, 420));
    // The filter gives up width to make room for the output row. At a width of 1280 it gets 307
    // beside an output row of 256; for other consoles it gets 358.
    if (values_.console == ConsoleKind::model2) {
        filter_->setFixedWidth(clamp_width(W, 0.24, 270, 330));
        outputRow_->setFixedWidth(clamp_width(W, 0.2, 240, 300));
    } else {
        filter_->setFixedWidth(clamp_width(W, 0.28, 300, 360));
    }
    barLayer_->setGeometry(0, 0, width(), bar_->sizeHint().height());
    // isHidden() tells whether the layer itself was hidden. isVisible() would also be false while
    // this view is not shown yet, and the layer would miss its placement.
    if (!errorLayer_->isHidden()) {
        // The panel's own maximum of 420 is usually the limit: a view 1280 wide gives 420, one 400
        // wide gives 336. The bound at 0 keeps a view narrower than both margins from giving a
        // negative size.
        const int w = std::min({errorPanelMaximumWidth, errorPanel_->maximumWidth(), std::max(0, width() - 2 * errorPanelPadding)});
        // heightForWidth() is not positive when the widget has no height that depends on its
        // width; the size hint is used then.
        const int h = std::min(errorPanel_->heightForWidth(w) > 0 ? errorPanel_->heightForWidth(w)
                                                                  : errorPanel_->sizeHint().height(),
                               std::max(0, height() - 2 * errorPanelPadding));
        errorLayer_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
        errorLayer_->raise();
    }
    if (!noticeLayer_->isHidden()) {
        const int w = std::min(errorPanelMaximumWidth, std::max(0, width() - 2 * errorPanelPadding));
        const int h = notice_->heightForWidth(w) > 0 ? notice_->heightForWidth(w) : notice_->sizeHint().height();
        // Keeps the notice 32 above the lower edge: in a view 800 high, a notice of 50 starts at
        // 718. One too tall for the view starts at 0 and runs over the lower edge instead of
        // losing its first lines.
        noticeLayer_->setGeometry((width() - w) / 2, std::max(0, height() - errorPanelPadding - h), w, h);
        noticeLayer_->raise();
    }
    // Raised last, so the bar stays above the error panel and the notice where they overlap.
    barLayer_->raise();
}

void FullScreenGameView::keyPressEvent(QKeyEvent* event) {
    // The exit command. The window's keyboard bridge takes Escape first (EmulatorAppView's escape chain: the
    // failure overlay, leaving the system's full screen, pure mode); only a key it leaves reaches this view.
    if (event->key() == Qt::Key_Escape) {
        if (actions_.onExit) actions_.onExit();
        // Accepted even when no exit action is set, so Escape does not travel on to the parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FullScreenGameView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

} // namespace vestari
