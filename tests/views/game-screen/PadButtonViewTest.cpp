/*
 * Checks when an on-screen pad button tells its owner that it is pressed or released, and how that
 * differs from being lit. The callback gets true on press and false on release, and a held button
 * that is hidden, destroyed, disabled or loses the mouse must still send its false. Otherwise the
 * game would go on seeing the key down.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>

#include "app/QtTestApplication.h"
#include "views/game-screen/InputPadView.h"

using namespace vestari;

// A button held when it goes away in any of these ways is released once; nothing else reaches the session.
TEST(PadButtonView, AHoldEndsWhenTheButtonGoesAway) {
    vestari::testing::qt_application();
    struct Case {
        const char* name;
        // Takes the owning pointer by reference so that the "destroyed" case can delete the button
        // itself.
        std::function<void(std::unique_ptr<PadButtonView>&)> goAway;
    } cases[] = {
        {"hidden", [](auto& b) { b->hide(); }},
        {"destroyed", [](auto& b) { b.reset(); }},
        {"grab lost", [](auto& b) {
             QEvent ungrab(QEvent::UngrabMouse);
             QCoreApplication::sendEvent(b.get(), &ungrab);
         }},
        {"window deactivated", [](auto& b) {
             QEvent deactivate(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(b.get(), &deactivate);
         }},
        {"disabled", [](auto& b) { b->setEnabled(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> calls;
        QWidget host;
        auto button = std::make_unique<PadButtonView>("A", std::nullopt, 48, [&](bool p) { calls.push_back(p); },
                                                      [] { return false; }, &host);
        host.show();
        QTest::mousePress(button.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // Moving while held must add no call of its own.
        QTest::mouseMove(button.get(), QPoint(40, 30));
        c.goAway(button);
        // Destroys the button again in effect: after the release already sent, this must not send
        // a second false. It does nothing where the case has deleted it.
        button.reset();
        EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    }
}

TEST(PadButtonView, MergedStateLightsAButtonThatIsNotPressed) {
    vestari::testing::qt_application();
    bool held = true;
    // The last callback is asked at each isActive() call, so changing held is enough; isPressed()
    // stays false because no mouse press took place.
    PadButtonView button("B", std::string("Enter"), 76, [](bool) {}, [&] { return held; });
    EXPECT_TRUE(button.isActive());
    EXPECT_FALSE(button.isPressed());
    held = false;
    EXPECT_FALSE(button.isActive());
}
