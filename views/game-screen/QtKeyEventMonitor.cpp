/*
 * Feeds the application's key events to the registered monitors before widgets get them. The first
 * addLocalMonitor() installs the filter; from then on eventFilter() translates each press or
 * release, offers it to the monitors and swallows it if one of them says so. An event that comes
 * round again for a parent widget gets the remembered answer instead of a second run. Shortcut
 * overrides are claimed for three key combinations, and deactivation calls the focus-lost
 * callbacks.
 */
#include "views/game-screen/QtKeyEventMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

namespace vestari {

namespace {

// Shift turns the digit row into symbols; the game wants the key that was pressed. The X key code says which
// key it was on any layout (10 to 19 are "1" to "0"); events without one (synthetic ones) fall back to the
// symbols Shift gives on a US keyboard.
char unshiftedDigit(int key, std::uint32_t scanCode, bool shift) {
    // Code 11 gives '1' + 1 = '2'. Code 19 is handled apart because the 0 key sits after the 9.
    if (scanCode >= 10 && scanCode <= 19) return scanCode == 19 ? '0' : static_cast<char>('1' + (scanCode - 10));
    // 0 means no digit. A real scan code outside the row ends here, so a "!" that has its own key
    // on some layout is not taken for a 1.
    if (scanCode != 0 || !shift) return 0;
    static constexpr std::pair<int, char> usShifted[] = {
        {Qt::Key_Exclam, '1'},    {Qt::Key_At, '2'},        {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},   {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'}, {Qt::Key_ParenRight, '0'},
    };
    for (const auto& [symbol, digit] : usShifted)
        if (symbol == key) return digit;
    return 0;
}

} // namespace

QtKeyEventMonitor::QtKeyEventMonitor(QObject* parent) : QObject(parent) {}

QtKeyEventMonitor::~QtKeyEventMonitor() {
    // The application may already be gone when the monitor is destroyed, and then there is nothing
    // to remove the filter from.
    if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void QtKeyEventMonitor::installIfNeeded() {
    if (installed_ || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

std::optional<std::uint64_t> QtKeyEventMonitor::addLocalMonitor(Handler handler, std::function<void()> onFocusLost) {
    // Without an application there is nothing to filter, so the caller gets no token and the
    // handler is not kept.
    if (!QCoreApplication::instance()) return std::nullopt;
    installIfNeeded();
    // Tokens count up from 1 and are not reused, so removing an old token cannot hit a newer
    // monitor.
    const std::uint64_t token = nextToken_++;
    monitors_[token] = {std::move(handler), std::move(onFocusLost)};
    return token;
}

void QtKeyEventMonitor::removeMonitor(std::uint64_t token) { monitors_.erase(token); }

KeyEvent QtKeyEventMonitor::translate(const QKeyEvent& qt) {
    KeyEvent event;
    event.type = qt.type() == QEvent::KeyRelease ? KeyEventType::keyUp : KeyEventType::keyDown;
    event.scanCode = qt.nativeScanCode();
    event.isRepeat = qt.isAutoRepeat();
    const auto mods = qt.modifiers();
    event.modifiers.command = mods.testFlag(Qt::ControlModifier);
    event.modifiers.shift = mods.testFlag(Qt::ShiftModifier);
    event.modifiers.option = mods.testFlag(Qt::AltModifier);
    event.modifiers.control = mods.testFlag(Qt::MetaModifier);
    const int key = qt.key();
    switch (key) {
    case Qt::Key_Return: event.code = KeyCode::returnKey; break;
    case Qt::Key_Enter: event.code = KeyCode::keypadEnter; break;
    case Qt::Key_Tab:
    // Qt reports Shift-Tab as Backtab; the shift flag set above still tells the two apart.
    case Qt::Key_Backtab: event.code = KeyCode::tab; break;
    case Qt::Key_Space: event.code = KeyCode::space; break;
    case Qt::Key_Backspace: event.code = KeyCode::deleteBackward; break;
    case Qt::Key_Escape: event.code = KeyCode::escape; break;
    case Qt::Key_Left: event.code = KeyCode::arrowLeft; break;
    case Qt::Key_Right: event.code = KeyCode::arrowRight; break;
    case Qt::Key_Down: event.code = KeyCode::arrowDown; break;
    case Qt::Key_Up: event.code = KeyCode::arrowUp; break;
    case Qt::Key_BracketLeft:
    // With Shift held a US layout reports the brace, and the Shift shortcuts checked in
    // eventFilter() need the bracket's code.
    case Qt::Key_BraceLeft: event.code = KeyCode::bracketLeft; break;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: event.code = KeyCode::bracketRight; break;
    case Qt::Key_M: event.code = KeyCode::keyM; break;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    // Replaces the type set above, for the press and the release alike.
    case Qt::Key_Super_R: event.type = KeyEventType::modifierChange; break;
    default:
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
            // Needs f1 to f12 to be consecutive in KeyCode: F3 becomes f1 + 2.
            event.code = static_cast<KeyCode>(static_cast<int>(KeyCode::f1) + (key - Qt::Key_F1));
        }
        break;
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        // Qt's values for these keys equal their ASCII codes, so the cast gives the character.
        // Letters come out in upper case whether or not Shift is held.
        event.characters = std::string(1, static_cast<char>(key));
    } else if (const char digit = unshiftedDigit(key, qt.nativeScanCode(), event.modifiers.shift)) {
        event.characters = std::string(1, digit);
    } else {
        event.characters = qt.text().toStdString();
    }
    return event;
}

bool QtKeyEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::ApplicationDeactivate) {
        // The loop runs over a copy, so a callback may add or remove monitors without breaking the
        // iteration. One removed during the loop is still called this time.
        auto monitors = monitors_;
        for (auto& [token, monitor] : monitors) {
            if (monitor.second) monitor.second();
        }
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::ShortcutOverride) {
        // A menu shortcut would take the key before the key press reaches the filter: claim our own keys.
        auto* key = static_cast<QKeyEvent*>(event);
        const KeyEvent translated = translate(*key);
        const bool commandShift = translated.modifiers.command && translated.modifiers.shift;
        if (commandShift && (translated.code == KeyCode::bracketLeft || translated.code == KeyCode::bracketRight ||
                             translated.code == KeyCode::keyM)) {
            // An accepted override makes Qt send the combination as an ordinary key press, which
            // then reaches the monitors through this filter.
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Delivery delivery{event, static_cast<int>(type), key->key(), key->nativeScanCode(),
                            static_cast<int>(key->modifiers().toInt())};
    // The same event offered to a parent widget: the monitors have already seen it, so one press
    // does not act twice.
    if (lastDelivery_ == delivery) return lastSwallowed_;
    // One timer is enough while a delivery is remembered. Clearing matters because a later event
    // may reuse the same address with the same key. The timer is tied to this object and does not
    // fire after its destruction.
    if (!lastDelivery_) QTimer::singleShot(0, this, [this] { lastDelivery_.reset(); });
    lastDelivery_ = delivery;
    const KeyEvent translated = translate(*key);
    bool swallowed = false;
    auto monitors = monitors_;
    for (auto& [token, monitor] : monitors) {
        // A swallowed event still goes to the remaining monitors, in the order they were added.
        if (monitor.first && monitor.first(translated)) swallowed = true;
    }
    lastSwallowed_ = swallowed;
    return swallowed;
}

} // namespace vestari
