// How a game's last battery write goes when it leaves: the session destroyed with the game still loaded, and an
// unload (a quit ends the game so) after writes that failed.
#include <gtest/gtest.h>

#include <future>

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

// A quit whose window no longer answers writes the save from another thread: never while the game is being stepped,
// and afterwards the game neither steps nor writes again, so nothing comes over that save.
TEST_F(SessionEndTest, aWriteFromAnotherThreadWaitsOutTheStepAndStopsTheGameForGood) {
    using Outcome = EmulationSession::OffThreadBatteryWrite::Outcome;
    start(ConsoleKind::gb, "held.gb");
    record->saveRAM = Bytes{0x42, 0x07};
    std::optional<Outcome> duringStep;
    record->onStep = [&] {
        duringStep = std::async(std::launch::async, [&] {
                         return session->writeBatterySaveFromAnotherThread(std::chrono::milliseconds(0)).outcome;
                     }).get();
    };
    session->stepOneFrame();
    ASSERT_EQ(duringStep, Outcome::busy) << "written while the core was stepped";
    EXPECT_TRUE(batteries->saved.empty());

    record->onStep = nullptr;
    const int steps = record->steps;
    const auto written = std::async(std::launch::async, [&] {
                             return session->writeBatterySaveFromAnotherThread(std::chrono::seconds(10));
                         }).get();
    EXPECT_EQ(written.outcome, Outcome::written) << written.failure;
    ASSERT_EQ(batteries->saved, (std::vector<Bytes>{Bytes{0x42, 0x07}}));

    // Should the main thread come back: no step, and the quit's own write leaves that save alone.
    record->saveRAM = Bytes{0x00};
    session->stepOneFrame();
    loop.advance(session->framePeriod() * 400);
    EXPECT_EQ(record->steps, steps);
    EXPECT_EQ(session->unloadForQuit(true), std::nullopt);
    EXPECT_EQ(batteries->attempts, 1);
    EXPECT_EQ(session->core(), nullptr);
}

// Another thread's write tells what it met: a failed write, or no game with battery memory.
TEST_F(SessionEndTest, aWriteFromAnotherThreadTellsItsFailureAndWhenThereIsNothingToWrite) {
    using Outcome = EmulationSession::OffThreadBatteryWrite::Outcome;
    const auto fromAnotherThread = [&] {
        return std::async(std::launch::async, [&] {
                   return session->writeBatterySaveFromAnotherThread(std::chrono::seconds(10));
               }).get();
    };
    start(ConsoleKind::snes, "no battery.sfc");
    record->saveRAM = Bytes{1};
    EXPECT_EQ(fromAnotherThread().outcome, Outcome::nothingToWrite);
    EXPECT_EQ(record->saveRAMReads, 0);

    session.reset();
    start(ConsoleKind::gb, "full.gb");
    record->saveRAM = Bytes{1, 2};
    batteries->failure = "No space left on device";
    const auto failed = fromAnotherThread();
    EXPECT_EQ(failed.outcome, Outcome::failed);
    EXPECT_EQ(failed.failure, "No space left on device");
}

// A quit from the window writes while the window still shows: the game is paused first, the failure is given
// back (and told, though a periodic write told the same), and a write that then succeeds is the game as it ended.
// Quitting without it ends the game with no further write.
TEST_F(SessionEndTest, aQuitsWriteFromTheWindowPausesTheGameAndGivesBackItsFailure) {
    start(ConsoleKind::gb, "window.gb");
    record->saveRAM = Bytes{9};
    batteries->failure = "No space left on device";
    ::testing::internal::CaptureStdout();
    loop.advance(session->framePeriod() * 299); // the periodic write fails
    EXPECT_EQ(session->pauseAndWriteBatterySave(), std::optional<std::string>("No space left on device"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Battery save failed: No space left on device\n"
              "Battery save failed: No space left on device\n");
    EXPECT_FALSE(session->isFrameLoopActive());
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::paused);
    const int steps = record->steps;
    loop.advance(session->framePeriod() * 10);
    EXPECT_EQ(record->steps, steps);

    batteries->failure.reset();
    EXPECT_EQ(session->pauseAndWriteBatterySave(), std::nullopt);
    EXPECT_EQ(batteries->saved, (std::vector<Bytes>{Bytes{9}}));
    const int attempts = batteries->attempts;
    EXPECT_EQ(session->unloadForQuit(false), std::nullopt);
    EXPECT_EQ(batteries->attempts, attempts);
    EXPECT_EQ(session->core(), nullptr);
}
