/*
 * Shows an on-screen pad for the selected game and keeps it in step with the session. A change in
 * an observed session value runs refresh(), which works out the layout anew, updates the labels
 * and rebuilds the buttons if the controller family or the preset differs from what was last
 * built. A button sends its presses to the session through a sink and asks the session's
 * controller state whether the same control is held elsewhere. Changes in that state merely
 * repaint the buttons.
 */
#include "views/game-screen/InputPadView.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "session/EmulationSession.h"
#include "views/game-screen/PC98Controls.h"

namespace vestari {

namespace {
// Wraps a connection of whatever type in shared_ptr<void>, so that one list can own them all;
// dropping the entry destroys the connection as its real type.
template <class C> std::shared_ptr<void> keep(C connection) { return std::make_shared<C>(std::move(connection)); }

// Takes up the same 40 of height as a button, so a gap in a row keeps the grid aligned.
QWidget* emptyCell(int width, QWidget* parent) {
    auto* cell = new QWidget(parent);
    cell->setFixedSize(width, 40);
    return cell;
}

QLabel* plainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Keeps Qt from reading status or diagnostic text that contains tags as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

// The sink receives changes of this button's own press, while mergedHolds reports holds from
// elsewhere. The width is truncated to whole pixels and the height is fixed at 40.
PadButtonView::PadButtonView(std::string label, std::optional<std::string> shortcut, double width,
                             PadButtonPress::Sink sink, std::function<bool()> mergedHolds, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), shortcut_(std::move(shortcut)), press_(std::move(sink)),
      mergedHolds_(std::move(mergedHolds)) {
    setFixedSize(static_cast<int>(width), 40);
    setAccessibleName(QString::fromStdString(label_));
    // Unaccepted mouse events stop at this button and do not reach the pad's parents. That
    // includes the wheel, which event() therefore passes on by hand.
    setAttribute(Qt::WA_NoMousePropagation);
}

// A button can be destroyed while it is held, since rebuildButtons deletes the whole pad; this
// ends the hold.
PadButtonView::~PadButtonView() { press_.release(); }

void PadButtonView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = isActive();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    const QColor primary(232, 232, 238);
    QColor idle = primary;
    idle.setAlphaF(0.12);
    painter.fillPath(shape, active ? QColor(Qt::white) : idle);
    painter.setPen(active ? QColor(Qt::black) : primary);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    QRect text = rect();
    // Makes room for the shortcut. In a height of 40 the centre is 19, so the label is centred
    // between 0 and 23, and the shortcut line starts at 20.
    if (shortcut_) text.setBottom(text.center().y() + 4);
    painter.drawText(text, Qt::AlignCenter, QString::fromStdString(label_));
    if (shortcut_) {
        QFont small = font;
        small.setBold(false);
        // Seven tenths of the label size but at least 6: 13 points become 9.1, while 8 points
        // would give 5.6 and become 6. A font sized in pixels reports -1 and also ends up at 6.
        small.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.7));
        small.setFamily("monospace");
        painter.setFont(small);
        QColor hint = active ? QColor(0, 0, 0, 184) : QColor(154, 154, 166);
        painter.setPen(hint);
        painter.drawText(rect().adjusted(0, 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(*shortcut_));
    }
}

void PadButtonView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    press_.setPressed(true);
    update();
}

void PadButtonView::mouseMoveEvent(QMouseEvent* event) {
    event->accept(); // further drag changes: still held, nothing new for the session
    press_.setPressed(true);
}

// Qt delivers the release to the widget that took the press, even when the pointer has left it, so
// a drag off the button still ends here.
void PadButtonView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    press_.setPressed(false);
    update();
}

// A hidden button cannot count on seeing the mouse release, so the hold ends now.
void PadButtonView::hideEvent(QHideEvent* event) {
    press_.release();
    QWidget::hideEvent(event);
}

bool PadButtonView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Wheel:
        // Presses stay with the button, the wheel does not: it goes up to what scrolls the pad. (Qt hands a
        // wheel event on no further than a widget that keeps its presses, and a sent one no further at all.)
        for (QWidget* up = parentWidget(); up; up = up->isWindow() ? nullptr : up->parentWidget()) {
            // The flag is set again for each ancestor, because one that ignored the event has
            // cleared it. The walk ends at the first ancestor that leaves it accepted, or after
            // the window itself.
            event->accept();
            QCoreApplication::sendEvent(up, event);
            if (event->isAccepted()) break;
        }
        // The wheel does not go on to QWidget::event, as it has already been offered to the
        // ancestors.
        return true;
    // Three ways to lose the end of a press: the mouse grab is taken away, the window loses
    // activation, or the button is disabled. EnabledChange also arrives when the button is enabled
    // again, and then nothing is released.
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::EnabledChange:
        // The lift will not come here any more.
        if (event->type() != QEvent::EnabledChange || !isEnabled()) press_.release();
        update();
        break;
    default: break;
    }
    // The base class still has to see these events; it is what dispatches paint, mouse and hide
    // events to the handlers above.
    return QWidget::event(event);
}

// Builds the fixed rows first, connects to the session next, and calls refresh() last, because
// refresh writes to the labels and the picker and creates the first set of buttons. The session is
// held by reference and must outlive this view.
InputPadView::InputPadView(EmulationSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName("InputPadView");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#InputPadView { background: rgba(40,42,50,0.72); border-radius: 8px; } QLabel { color: #e8e8ee; }");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(10);
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(12);
    auto* title = new QLabel(OnScreenPadLayout::title, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    statusRow->addWidget(title);
    statusRow->addStretch();
    status_ = plainLabel(this, "PadControllerStatus");
    statusRow->addWidget(status_);
    marker_ = plainLabel(this, "PadFamilyMarker");
    marker_->setFont(bold);
    statusRow->addWidget(marker_);
    std::vector<QString> presets;
    for (auto preset : cps_button_preset::allCases()) presets.push_back(QString::fromUtf8(preset_label(preset).data()));
    // The picker reports a position, which is looked up in the same allCases() list that supplied
    // the titles; both must keep the same order.
    presetPicker_ = new SegmentedPicker(OnScreenPadLayout::presetPickerTitle, presets, [this](int index) {
        session_.setCPSButtonPreset(cps_button_preset::allCases()[static_cast<std::size_t>(index)]);
    }, this);
    presetPicker_->setObjectName("PadPresetPicker");
    presetPicker_->setFixedWidth(220);
    statusRow->addWidget(presetPicker_);
    column->addLayout(statusRow);
    debug_ = plainLabel(this, "PadDiagnostics");
    debug_->setWordWrap(true);
    debug_->setStyleSheet("color: #9a9aa6; font-family: monospace; font-size: 10px;");
    column->addWidget(debug_);
    hint_ = plainLabel(this, "PadCabinetHint");
    hint_->setWordWrap(true);
    hint_->setStyleSheet("color: #9a9aa6; font-size: 10px;");
    column->addWidget(hint_);

    // Despite its name it refreshes directly, within the notification. The generic parameter lets
    // one lambda serve values of different types.
    auto refreshSoon = [this](const auto&) { refresh(); };
    observers_.push_back(keep(session_.selectedROM().connect(refreshSoon)));
    observers_.push_back(keep(session_.cpsButtonPreset().connect(refreshSoon)));
    observers_.push_back(keep(session_.externalControllerStatus().connect(refreshSoon)));
    observers_.push_back(keep(session_.externalControllerDebug().connect(refreshSoon)));
    observers_.push_back(keep(session_.lastTouchInputLabel().connect(refreshSoon)));
    observers_.push_back(keep(session_.loadingState().connect(refreshSoon)));
    // The merged state lights buttons held on a controller or the keyboard.
    observers_.push_back(keep(session_.controllerState().connect([this](const auto&) {
        // pad_ is null until the first refresh has built the buttons. This path repaints and does
        // not rebuild, so a press in progress survives a change of the controller state.
        if (pad_) pad_->update();
        for (auto& [b, view] : buttons_) view->update();
        for (auto& [k, view] : keys_) view->update();
    })));
    refresh();
}

// Drops the connections while the labels and button lists that their callbacks touch still exist.
InputPadView::~InputPadView() { observers_.clear(); }

// May run often, as controller diagnostics and touch labels also trigger it, so texts and styles
// are compared before they are set, which spares needless layout work.
void InputPadView::refresh() {
    layout_ = OnScreenPadLayout::make(session_.selectedROM().get(), session_.cpsButtonPreset().get());
    const auto status = OnScreenPadStatus::make(session_.lastTouchInputLabel().get(), session_.externalControllerStatus().get());
    const QString statusText = QString::fromStdString(status.text);
    if (status_->text() != statusText) status_->setText(statusText);
    // The property remembers which colour was last applied. Before the first call it is an invalid
    // variant, different from both true and false, so the style is set at least once.
    if (status_->property("green") != QVariant(status.isGreen)) {
        status_->setProperty("green", status.isGreen);
        status_->setStyleSheet(status.isGreen ? "color: #34c759; font-weight: 500;" : "color: #9a9aa6; font-weight: 500;");
    }
    marker_->setVisible(layout_.marker.has_value());
    if (layout_.marker) marker_->setText(QString::fromStdString(*layout_.marker));
    presetPicker_->setVisible(layout_.showsPresetPicker);
    // The preset cannot be changed while the session is loading; the loadingState observer brings
    // this up to date when loading starts or ends.
    presetPicker_->setEnabled(!session_.isLoading());
    const auto& presets = cps_button_preset::allCases();
    // Turns the preset into its position in the list. For a preset missing from the list the
    // result would be the list's length, one past the last segment.
    presetPicker_->setSelected(static_cast<int>(std::find(presets.begin(), presets.end(), session_.cpsButtonPreset().get()) -
                                                presets.begin()));
    const QString debugText = QString::fromStdString(session_.externalControllerDebug().get());
    if (debug_->text() != debugText) debug_->setText(debugText);
    hint_->setVisible(layout_.cabinetHint.has_value());
    if (layout_.cabinetHint) hint_->setText(QString::fromStdString(*layout_.cabinetHint));
    // Buttons depend on this pair. Rebuilding for a mere status change would delete a button while
    // it is being held, so equal pairs keep the existing widgets.
    const std::pair key{layout_.family, session_.cpsButtonPreset().get()};
    if (builtFor_ != key) rebuildButtons();
    builtFor_ = key;
}

void InputPadView::rebuildButtons() {
    // The old buttons go, and with them any hold they had.
    buttons_.clear();
    // Both lists hold plain pointers to children of pad_, so they are emptied before the widgets
    // are deleted. The controllerState observer walks these lists and must not meet a deleted
    // button.
    keys_.clear();
    // On the first call pad_ is null, and deleting null does nothing.
    delete pad_.data();
    pad_ = new QWidget(this);
    pad_->setObjectName("PadButtons");
    auto* row = new QHBoxLayout(pad_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    // Creates a button, wires it in both directions and records it in buttons_, where button() and
    // the repaint loop find it. The control is captured by value because the callbacks live on in
    // the view after this function returns.
    auto makeButton = [this](ControllerButton button, double width, std::optional<std::string> shortcut, QWidget* parent) {
        auto* view = new PadButtonView(
            layout_.label(button), std::move(shortcut), width,
            [this, button](bool pressed) { session_.setTouchButton(button, pressed); },
            [this, button] { return session_.controllerState()->isPressed(button); }, parent);
        buttons_.emplace_back(button, view);
        return view;
    };
    auto* system = new QVBoxLayout();
    system->setSpacing(8);
    system->addWidget(makeButton(ControllerButton::select, 76, layout_.selectShortcut, pad_));
    system->addWidget(makeButton(ControllerButton::start, 76, layout_.startShortcut, pad_));
    row->addLayout(system);
    if (layout_.usesMahjongControls) {
        auto* grid = new QGridLayout();
        grid->setSpacing(7);
        int r = 0;
        for (const auto& cells : OnScreenPadLayout::mahjongRows()) {
            int c = 0;
            for (const auto& cell : cells) {
                if (!cell) {
                    // Gaps advance the column too: in a row of key, gap, key the second key lands
                    // in column 2.
                    grid->addWidget(emptyCell(50, pad_), r, c++);
                    continue;
                }
                const MAMEMahjongButton key = *cell;
                auto* view = new PadButtonView(
                    std::string(mame_mahjong_button::label(key)), std::string(mame_mahjong_button::keyboardShortcut(key)), 50,
                    [this, key](bool pressed) { session_.set(key, pressed); },
                    [this, key] { return mahjong_key_active(false, session_.controllerState().get(), key); }, pad_);
                // Mahjong keys go into their own list, since they are a different type from
                // controller buttons. Select and start are in buttons_ on this pad as well.
                keys_.emplace_back(key, view);
                grid->addWidget(view, r, c++);
            }
            ++r;
        }
        row->addLayout(grid);
    } else {
        // Three columns of 48 with two gaps of 6 make the cross 156 wide; its three rows of 40
        // make it 132 high. Cells without a direction are filled with blanks of the same size.
        auto* dpad = new QGridLayout();
        dpad->setSpacing(6);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const auto& cell = OnScreenPadLayout::dPadRows()[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                dpad->addWidget(cell ? static_cast<QWidget*>(makeButton(*cell, 48, std::nullopt, pad_)) : emptyCell(48, pad_), r, c);
            }
        row->addLayout(dpad);
        auto* actions = new QGridLayout();
        actions->setSpacing(8);
        // Each row is walked by its own length, so rows may differ in how many cells they have.
        for (std::size_t r = 0; r < layout_.actionRows.size(); ++r)
            for (std::size_t c = 0; c < layout_.actionRows[r].size(); ++c) {
                const auto& cell = layout_.actionRows[r][c];
                actions->addWidget(cell ? static_cast<QWidget*>(makeButton(*cell, 48, std::nullopt, pad_)) : emptyCell(48, pad_),
                                   static_cast<int>(r), static_cast<int>(c));
            }
        row->addLayout(actions);
    }
    row->addStretch();
    // The qualified call asks for the widget's layout manager, which is the column installed in
    // the constructor; the cast depends on it staying a QVBoxLayout. The pad is added at the
    // bottom.
    static_cast<QVBoxLayout*>(this->QWidget::layout())->addWidget(pad_);
    // A child created after its parent has been shown starts out hidden, so a rebuilt pad has to
    // be shown explicitly.
    pad_->show();
}

// Returns null when the current pad has no such control. The pointer is good until the next
// rebuild, which deletes the buttons.
PadButtonView* InputPadView::button(ControllerButton button) const {
    for (const auto& [b, view] : buttons_)
        if (b == button) return view;
    return nullptr;
}

// Null for every key unless a mahjong pad is built, because other layouts leave keys_ empty.
PadButtonView* InputPadView::key(MAMEMahjongButton key) const {
    for (const auto& [k, view] : keys_)
        if (k == key) return view;
    return nullptr;
}

} // namespace vestari
