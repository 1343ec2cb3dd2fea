/*
 * Tests the loading overlay in two layers: the plain functions that turn an error, a progress
 * value or a start time into text, and then the widgets that show it. The widget test hands the
 * overlay its own clock, so elapsed time moves only when the test changes a variable and calls
 * tick(). The failure overlay is driven with real mouse and key events, and a running count of
 * dismissals shows which of them got through.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/QtTestApplication.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/game-screen/LoadingOverlayModel.h"
#include "views/game-screen/LibraryLoadFailureOverlay.h"

using namespace vestari;

// Platform and message decide the title together, and order matters: a PC-98 message naming both
// firmware and the DOS disk gets the firmware title. Matching ignores case, and the same BIOS text
// gives a PC-FX title on that platform but the general one on another. "Flycast stopped" inside a
// longer message about the ROM format does not count as a game that stopped.
TEST(LoadingOverlayModelTest, errorTitlesFromPlatformAndMessage) {
    struct Case {
        const char* message;
        std::optional<ConsoleKind> console;
        const char* title;
    };
    const Case cases[] = {
        {"", ConsoleKind::cps, "FBNeo ROM issue"},
        {"missing firmware and DOS system disk", ConsoleKind::pc98, "PC-98 firmware required"},
        {"needs a dos SYSTEM disk", ConsoleKind::pc98, "PC-98 DOS system disk required"},
        {"pcfx bios missing", ConsoleKind::pcfx, "PC-FX BIOS required"},
        {"pcfx bios missing", ConsoleKind::nes, "Load failed"},
        {"firmware", std::nullopt, "Load failed"},
        // A runtime that went in play, whatever the platform: the game had loaded.
        {"Flycast stopped unexpectedly (signal 9)", ConsoleKind::dreamcast, "Game stopped"},
        {"Flycast stopped producing frames", std::nullopt, "Game stopped"},
        {"Unsupported ROM format: Flycast stopped", ConsoleKind::dreamcast, "Load failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(game_error_panel_title(c.message, c.console), c.title) << c.message;
}

TEST(LoadingOverlayModelTest, percentElapsedAndHint) {
    struct Case {
        double progress;
        const char* text;
        double bar;
    };
    // Halves round up, so 12.5 gives 13% and 0.5 gives 1%, while 0.4 gives 0%. The bar keeps the
    // unrounded value, and both are held to the range 0 to 1.
    const Case cases[] = {{0.125, "13%", 0.125}, {0.42, "42%", 0.42}, {1.7, "100%", 1}, {-0.2, "0%", 0},
                          {0.005, "1%", 0.005}, {0.004, "0%", 0.004}};
    for (const auto& c : cases) {
        EXPECT_EQ(LoadingOverlayModel::percentText(c.progress), c.text) << c.progress;
        EXPECT_DOUBLE_EQ(LoadingOverlayModel::clampedProgress(c.progress), c.bar);
    }
    const Date start{1000};
    // Whole seconds, rounded down: 5.9 gives 5, so the slow-load hint waits until a full 6 seconds
    // have passed.
    EXPECT_EQ(LoadingOverlayModel::elapsedSeconds(start, Date{1005.9}), 5);
    EXPECT_FALSE(LoadingOverlayModel::showsSlowLoadHint(5));
    EXPECT_EQ(LoadingOverlayModel::elapsedSeconds(start, Date{1006}), 6);
    EXPECT_TRUE(LoadingOverlayModel::showsSlowLoadHint(6));
    // A start later than now would give -10; it counts as 0.
    EXPECT_EQ(LoadingOverlayModel::elapsedSeconds(start, Date{990}), 0);
    EXPECT_EQ(LoadingOverlayModel::elapsedSeconds(Date{}, Date::now()), 0) << "no start given yet";
    EXPECT_EQ(LoadingOverlayModel::elapsedText(7), "Elapsed 7s");
}

TEST(LoadingOverlayTest, showsTheStateAndTicksFromItsStart) {
    vestari::testing::qt_application();
    Date now{2000};
    int cancels = 0;
    // The last argument is the clock. It captures now by reference, so assigning to now moves the
    // overlay's time. At first 2000 - 1994.5 = 5.5 seconds, shown as 5.
    LoadingOverlay overlay({"Loading ROM", "Reading file", 0.125, Date{1994.5}}, [&] { ++cancels; }, nullptr,
                           [&] { return now; });
    overlay.resize(800, 600);
    overlay.show();
    EXPECT_EQ(overlay.titleLabel()->text().toStdString(), "Loading ROM");
    EXPECT_EQ(overlay.percentLabel()->text().toStdString(), "13%");
    EXPECT_EQ(overlay.elapsedLabel()->text().toStdString(), "Elapsed 5s");
    EXPECT_FALSE(overlay.hintLabel()->isVisible());
    // Half a second more makes exactly 6, which is where the hint appears.
    now = Date{2000.5};
    overlay.tick();
    EXPECT_EQ(overlay.elapsedLabel()->text().toStdString(), "Elapsed 6s");
    EXPECT_TRUE(overlay.hintLabel()->isVisible());
    // A new load starts the count again; no progress: no percentage.
    overlay.setState({"Loading ROM", "Starting", std::nullopt, Date{2000.5}});
    EXPECT_EQ(overlay.elapsedLabel()->text().toStdString(), "Elapsed 0s");
    EXPECT_FALSE(overlay.hintLabel()->isVisible());
    EXPECT_FALSE(overlay.percentLabel()->isVisible());
    EXPECT_EQ(overlay.card()->width(), LoadingOverlay::cardWidth);
    QTest::mouseClick(overlay.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

TEST(LoadingOverlayTest, failureOverlayDismissesByButtonBackdropAndEscape) {
    vestari::testing::qt_application();
    int dismissals = 0;
    LibraryLoadFailureOverlay overlay("PC-FX BIOS missing", [&] { ++dismissals; });
    overlay.resize(900, 700);
    overlay.show();
    EXPECT_EQ(overlay.panel()->title(), "Load failed"); // no platform here
    EXPECT_EQ(overlay.closeButton()->text().toStdString(), "关闭");
    QTest::mouseClick(overlay.closeButton(), Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
    // The corner lies outside the card, so the overlay itself gets the click.
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(5, 5)); // the backdrop
    EXPECT_EQ(dismissals, 2);
    // Qt passes a mouse press that a child ignores on to its parent, so the card has to keep its
    // clicks or they would dismiss the overlay too.
    QTest::mouseClick(overlay.card(), Qt::LeftButton, {}, QPoint(5, 5)); // the card itself: nothing
    EXPECT_EQ(dismissals, 2);
    overlay.setFocus();
    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_EQ(dismissals, 3);
}
