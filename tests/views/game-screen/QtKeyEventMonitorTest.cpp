/*
 * Sends Qt key events through the monitor and the keyboard bridge and checks what the game would
 * see held, what reaches a focused text field and which shortcuts fire. The monitor translates a
 * Qt event into the bridge's own form, and the bridge reports the set of held keys through
 * callbacks. Those arrive by way of the loop, so each test runs the pending work before looking at
 * the result. Scan codes tell which key was physically used even when its character changes.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "app/QtTestApplication.h"
#include "input/EscapeChain.h"
#include "input/KeyboardInputBridge.h"
#include "platform/MainLoop.h"
#include "views/game-screen/QtKeyEventMonitor.h"

using namespace vestari;

namespace {

// The bridge works with a loop and a monitor that are declared before it, and the Qt application
// comes before the field, because a widget cannot be built without one. Keep the members in this
// order.
class KeyboardThroughQt : public ::testing::Test {
protected:
    KeyboardThroughQt() : loop(clock), bridge(loop, monitor) {
        field.show();
        field.setFocus();
    }
    // Each callback records what it was given. An empty handlesEscape leaves the bridge without an
    // answer on whether anything would take Escape.
    void startBridge(std::function<bool()> handlesEscape = {}) {
        bridge.start([this](const std::set<KeyboardKey>& keys) { held = keys; }, [this] { ++escapes; },
                     [] { return false; }, {}, [this] { ++previousDisks; }, {}, std::move(handlesEscape));
    }
    // A key event with the X11 key code the real keyboard would give.
    void send(QEvent::Type type, int key, quint32 scanCode, const QString& text,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The X11 code goes in as the native scan code, with the other two native values left at
        // 0.
        QKeyEvent event(type, key, modifiers, scanCode, 0, 0, text);
        QCoreApplication::sendEvent(&field, &event);
        loop.runPending();
    }

    QApplication& app = vestari::testing::qt_application(); // before any widget
    ManualClock clock;
    ManualMainLoop loop;
    QtKeyEventMonitor monitor;
    KeyboardInputBridge bridge;
    QLineEdit field;
    std::set<KeyboardKey> held;
    int escapes = 0, previousDisks = 0;
};

} // namespace

TEST(QtKeyEventTranslationTest, qtKeysBecomeTheBridgesEvents) {
    vestari::testing::qt_application();
    // With Control down, the text Qt delivers for A is the character U+0001, so the translation
    // has to take the letter from the key.
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 38, 0, 0, QString(QChar(1)));
    const KeyEvent ta = QtKeyEventMonitor::translate(a);
    EXPECT_EQ(ta.characters, "A"); // not the control character Control turns it into
    EXPECT_TRUE(ta.modifiers.command);
    EXPECT_EQ(ta.scanCode, 38u);
    EXPECT_EQ(KeyboardInputBridge::keyboardKey(ta), KeyboardKey::keyA);
    // Shift turns the bracket into a brace, but the code must still name the bracket key or
    // shortcuts with Shift would not match.
    QKeyEvent brace(QEvent::KeyPress, Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier, 34, 0, 0, "{");
    EXPECT_EQ(QtKeyEventMonitor::translate(brace).code, KeyCode::bracketLeft);
    // No scan code here, so the key has to be found from the Qt key alone.
    QKeyEvent f11(QEvent::KeyRelease, Qt::Key_F11, Qt::NoModifier);
    EXPECT_EQ(QtKeyEventMonitor::translate(f11).type, KeyEventType::keyUp);
    EXPECT_EQ(KeyboardInputBridge::keyboardKey(QtKeyEventMonitor::translate(f11)), KeyboardKey::f11);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(KeyboardInputBridge::keyboardKey(QtKeyEventMonitor::translate(enter)), KeyboardKey::returnKey);
    // A modifier pressed on its own arrives from Qt as an ordinary key press but becomes its own
    // kind of event.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0, 0);
    EXPECT_EQ(QtKeyEventMonitor::translate(shift).type, KeyEventType::modifierChange);
}

TEST_F(KeyboardThroughQt, typedKeysStillReachTheFieldAndAreHeld) {
    startBridge();
    QTest::keyPress(&field, Qt::Key_D);
    loop.runPending();
    EXPECT_EQ(held, std::set<KeyboardKey>{KeyboardKey::keyD});
    QTest::keyRelease(&field, Qt::Key_D);
    loop.runPending();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(field.text().toStdString(), "d");
}

TEST_F(KeyboardThroughQt, aKeyReleasedAfterShiftChangedItsCharacterDoesNotStick) {
    startBridge();
    send(QEvent::KeyPress, Qt::Key_1, 10, "1");
    EXPECT_EQ(held, std::set<KeyboardKey>{KeyboardKey::digit1});
    send(QEvent::KeyPress, Qt::Key_Shift, 50, "", Qt::ShiftModifier);
    // Qt now calls the key "!", but the scan code is still 10, which ties the release to the
    // earlier press. Shift is still down, yet the set must be empty, so Shift itself is not
    // reported as held.
    send(QEvent::KeyRelease, Qt::Key_Exclam, 10, "!", Qt::ShiftModifier);
    EXPECT_TRUE(held.empty());
}

TEST_F(KeyboardThroughQt, shiftWithADigitHoldsTheDigit) {
    startBridge();
    // From the keyboard (X key code) and synthetic (no key code, US symbols).
    struct Case {
        int key;
        quint32 scanCode;
        const char* text;
        KeyboardKey digit;
    } cases[] = {
        {Qt::Key_Exclam, 10, "!", KeyboardKey::digit1},
        {Qt::Key_ParenRight, 19, ")", KeyboardKey::digit0},
        {Qt::Key_Exclam, 0, "!", KeyboardKey::digit1},
        {Qt::Key_Asterisk, 0, "*", KeyboardKey::digit8},
    };
    for (const auto& c : cases) {
        send(QEvent::KeyPress, Qt::Key_Shift, 50, "", Qt::ShiftModifier);
        send(QEvent::KeyPress, c.key, c.scanCode, c.text, Qt::ShiftModifier);
        EXPECT_TRUE(held.contains(c.digit)) << c.text << " " << c.scanCode;
        send(QEvent::KeyRelease, c.key, c.scanCode, c.text, Qt::ShiftModifier);
        EXPECT_FALSE(held.contains(c.digit)) << c.text << " " << c.scanCode;
        // Lets go of Shift so the next case starts afresh.
        send(QEvent::KeyRelease, Qt::Key_Shift, 50, "", Qt::NoModifier);
    }
}

TEST_F(KeyboardThroughQt, losingTheApplicationsFocusReleasesHeldKeys) {
    startBridge();
    send(QEvent::KeyPress, Qt::Key_Left, 113, "");
    EXPECT_EQ(held, std::set<KeyboardKey>{KeyboardKey::arrowLeft});
    // Once another program has the focus, the release of the arrow key never arrives here, so the
    // bridge has to let go of it by itself.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivate);
    loop.runPending();
    EXPECT_TRUE(held.empty());
}

TEST_F(KeyboardThroughQt, shortcutsAreSwallowedAndEscapeFallsThroughWhenNothingTakesIt) {
    bool overlayShown = false;
    EscapeChain chain;
    // A single link, able to act only while overlayShown is true. The bridge asks canHandle()
    // through the callback below, so a later change of the variable counts.
    chain.append({"dismissFailure", [&] { return overlayShown; }, [&] { overlayShown = false; }});
    startBridge([&] { return chain.canHandle(); });
    field.setText("abc");
    send(QEvent::KeyPress, Qt::Key_BracketLeft, 34, "[", Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(previousDisks, 1);
    EXPECT_EQ(field.text().toStdString(), "abc"); // swallowed before the field saw it

    // With nothing to take Escape, it is passed on (the bridge's own callback is not called).
    send(QEvent::KeyPress, Qt::Key_Escape, 9, "\x1b");
    send(QEvent::KeyRelease, Qt::Key_Escape, 9, "\x1b");
    EXPECT_EQ(escapes, 0);
    overlayShown = true;
    send(QEvent::KeyPress, Qt::Key_Escape, 9, "\x1b");
    // The callback only counts and does not run the chain, so overlayShown is still true
    // afterwards.
    EXPECT_EQ(escapes, 1);
}
