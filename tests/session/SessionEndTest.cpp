// How a game's last battery write goes when it leaves: the session destroyed with the game still loaded, and an
// unload (a quit ends the game so) after writes that failed.
#include <gtest/gtest.h>

#include "SessionInputFixture.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class SessionEndTest : public SessionInputFixture {};

} // namespace

TEST_F(SessionEndTest, aSessionThatGoesWithAGameLoadedWritesItsBatterySaveFirst) {
    start(ConsoleKind::gb, "end.gb");
    record->saveRAM = Bytes{0x42, 0x01};
    session.reset();
    ASSERT_EQ(batteries->saved.size(), 1u);
    EXPECT_EQ(batteries->saved[0], (Bytes{0x42, 0x01}));
}

TEST_F(SessionEndTest, theLastWriteOfALeavingGameTellsItsFailureEvenWhenAnEarlierOneToldTheSame) {
    start(ConsoleKind::gb, "full.gb");
    record->saveRAM = Bytes{1, 2, 3};
    batteries->failure = "No space left on device";
    ::testing::internal::CaptureStdout();
    loop.advance(session->framePeriod() * 299); // the periodic write (the run's first step came with the load)
    ASSERT_EQ(batteries->attempts, 1);
    session->unloadCurrentROM();
    EXPECT_EQ(batteries->attempts, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Battery save failed: No space left on device\n"
              "Battery save failed: No space left on device\n");
    EXPECT_EQ(session->core(), nullptr);
    EXPECT_TRUE(batteries->saved.empty());
}
