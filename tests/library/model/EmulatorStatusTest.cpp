/*
 * Fixes the display text of the statuses and the rule of equality: two statuses match when their
 * kind, console and text match. The loading state is compared in the same field-by-field way.
 */
#include <gtest/gtest.h>

#include "library/model/EmulatorStatus.h"

using namespace vestari;

TEST(EmulatorStatusTest, DisplayTextAndEquality) {
    EXPECT_EQ(EmulatorStatus::running(ConsoleKind::nes).displayText(), "NES running");
    EXPECT_EQ(EmulatorStatus::loaded(ConsoleKind::cps).displayText(), "Arcade loaded");
    EXPECT_EQ(EmulatorStatus::paused(ConsoleKind::naomi2).displayText(), "NAOMI 2 paused");
    // An empty failure text stays empty and does not fall back to the idle wording.
    EXPECT_EQ(EmulatorStatus::failed("").displayText(), "");
    EXPECT_EQ(EmulatorStatus::message("Saved to slot 1").displayText(), "Saved to slot 1");
    EXPECT_EQ(EmulatorStatus().displayText(), "No ROM loaded");
    EXPECT_EQ(EmulatorStatus(), EmulatorStatus::idle());

    EXPECT_EQ(EmulatorStatus::failed("x"), EmulatorStatus::failed("x"));
    // Both carry the text x, so the kind alone must tell them apart.
    EXPECT_NE(EmulatorStatus::failed("x"), EmulatorStatus::message("x"));
    EXPECT_NE(EmulatorStatus::failed("x"), EmulatorStatus::failed("y"));
    EXPECT_NE(EmulatorStatus::loaded(ConsoleKind::nes), EmulatorStatus::running(ConsoleKind::nes));
    EXPECT_NE(EmulatorStatus::running(ConsoleKind::nes), EmulatorStatus::running(ConsoleKind::snes));
    EXPECT_TRUE(EmulatorStatus::running(ConsoleKind::md).isRunning());
    EXPECT_EQ(EmulatorStatus::paused(ConsoleKind::md).console(), ConsoleKind::md);
}

TEST(EmulatorStatusTest, LoadingStatesCompareEveryField) {
    LoadingIndicatorState a{std::string(LoadingIndicatorState::romLoadingTitle), "Reading file", 0.15, Date{100}};
    auto b = a;
    EXPECT_EQ(a, b);
    b.startedAt = Date{101};
    EXPECT_NE(a, b);
    b = a;
    // b was copied from a again, so the missing progress is the one difference: an empty optional
    // is not equal to 0.15.
    b.progress.reset();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.title, "Loading ROM");
}
