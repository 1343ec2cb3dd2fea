/*
 * Checks save states, pausing and battery saves, from the call on the session to the file, the
 * core and the status. A game has to be loaded first; without one, or during a load, saving and
 * loading states do nothing. saveState leaves the game running, loadState and pause stop the frame
 * loop, and run resumes it. A failed save or load of a state ends in the status and keeps the game
 * loaded, while a failing battery write is printed and tried again later.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "SessionInputFixture.h"
#include "platform/FileOperations.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class SessionSaveStateTest : public SessionInputFixture {};

// The first byte of the picture is enough to tell frames apart here. An empty frame gives 0, so a
// missing picture cannot pass for marker 1.
std::uint8_t marker_of(const EmulatorFrame& frame) { return frame.pixels().empty() ? 0 : frame.pixels()[0]; }

} // namespace

TEST_F(SessionSaveStateTest, slotOneIsWrittenUnderTheDataFolderAndLoadsBackPaused) {
    start(ConsoleKind::nes, "saved.nes");
    session->saveState(1);
    ASSERT_TRUE(session->lastSaveStateURL()->has_value());
    EXPECT_EQ(**session->lastSaveStateURL(), std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Vestari" /
                                                 "SaveStates" / (item.id.text() + "-slot-1.savestate"));
    EXPECT_EQ(read_file(**session->lastSaveStateURL()), (Bytes{7, 7, 7, 1}));
    // The upper-case form of the id names the file.
    const std::string name = (*session->lastSaveStateURL())->filename().string();
    EXPECT_EQ(name.substr(0, 36), item.id.text());
    EXPECT_EQ(name.substr(0, 36).find_first_of("abcdef"), std::string::npos);
    EXPECT_TRUE(session->isFrameLoopActive()); // saving keeps the game running

    const int steps = record->steps;
    session->loadState(1);
    EXPECT_EQ(session->status().get(), EmulatorStatus::paused(ConsoleKind::nes));
    EXPECT_FALSE(session->isFrameLoopActive());
    ASSERT_EQ(record->restored.size(), 1u);
    EXPECT_EQ(record->restored[0], (Bytes{7, 7, 7, 1}));
    // One step runs even though the session ends up paused: the picture comes from stepping the
    // core, so without it the screen would still show the moment before the load.
    EXPECT_EQ(record->steps, steps + 1);
    EXPECT_EQ(marker_of(session->videoOutput().frame()), 1);
    // Resuming is run().
    session->run();
    EXPECT_TRUE(session->status()->isRunning());
}

TEST_F(SessionSaveStateTest, aSlotNeverWrittenFailsWithoutUnloadingTheGame) {
    start(ConsoleKind::nes, "missing.nes");
    session->loadState(4);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::failed);
    EXPECT_NE(session->status()->text().find("slot-4.savestate"), std::string::npos) << session->status()->text();
    EXPECT_FALSE(session->isFrameLoopActive());
    EXPECT_TRUE(session->selectedROM()->has_value());
    // Failed means that the last action failed, not that the game is gone: ROM and core stay, so
    // run can go on below.
    EXPECT_NE(session->core(), nullptr);

    // A state the core refuses fails the same way.
    session->run();
    // Slot 2 is written while the core still accepts states. refuseRestore is set after that, so
    // the load finds its file and fails in the core.
    session->saveState(2);
    record->refuseRestore = true;
    session->loadState(2);
    EXPECT_EQ(session->status().get(), EmulatorStatus::failed("Save state does not match the loaded NES cartridge."));
}

TEST_F(SessionSaveStateTest, nothingHappensWithoutAGameOrDuringALoad) {
    makeSession();
    session->saveState(3);
    session->loadState(3);
    EXPECT_FALSE(session->lastSaveStateURL()->has_value());
    EXPECT_EQ(session->status().get(), EmulatorStatus::idle());
    EXPECT_FALSE(session->canControlRuntime());

    start(ConsoleKind::nes, "first.nes");
    EXPECT_TRUE(session->canControlRuntime());
    session->saveState(0);
    // Kept to show later that a refused save leaves the result of slot 0 in place.
    const auto saved = session->lastSaveStateURL().get();
    // A second load is in progress while the first game's core still exists.
    session->load(makeItem(ConsoleKind::nes, "second.nes"), library);
    EXPECT_FALSE(session->canControlRuntime());
    session->saveState(3);
    EXPECT_EQ(session->lastSaveStateURL().get(), saved);
    EXPECT_FALSE(std::filesystem::exists(saved->parent_path() / (item.id.text() + "-slot-3.savestate")));
    ASSERT_TRUE(drive([&] { return !session->isLoading() && session->status()->isRunning(); }));
    // Only an unload clears the last save.
    EXPECT_EQ(session->lastSaveStateURL().get(), saved);
    session->unloadCurrentROM();
    EXPECT_FALSE(session->lastSaveStateURL()->has_value());
}

TEST_F(SessionSaveStateTest, aFailedWriteGoesToTheStatus) {
    FaultInjectingFileOperations faults;
    faults.failAlways("writeFileAtomically");
    makeSession();
    // This start also provides the item, which is loaded again into the second session below.
    start(ConsoleKind::nes, "full.nes");
    auto storage = std::make_shared<SaveStateStorage>(faults);
    // The store is chosen when the session is made: swap in a session over the failing one.
    session.reset();
    SessionServices services;
    services.saveStates = storage;
    services.audioOutput = std::make_shared<SessionAudioOutput>();
    services.makeCore = [this](ConsoleKind console) -> std::unique_ptr<EmulatorCore> {
        // nextRecord is read under the fixture's mutex, so the factory works on whichever thread
        // calls it.
        std::lock_guard<std::mutex> guard(mutex);
        return std::make_unique<RecordingInputCore>(console, nextRecord);
    };
    session = std::make_unique<EmulationSession>(loop, pool, services);
    start(item);
    session->saveState(1);
    EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::failed);
    EXPECT_FALSE(session->lastSaveStateURL()->has_value());
    EXPECT_TRUE(session->selectedROM()->has_value());
}

TEST_F(SessionSaveStateTest, pauseStopsTheLoopAndPausesTheCore) {
    makeSession();
    int statuses = 0;
    auto connection = session->status().connect([&](const auto&) { ++statuses; });
    // Nothing is loaded yet, so pause must leave the status alone; a single notification would
    // fail the check.
    session->pause();
    EXPECT_EQ(statuses, 0);

    start(ConsoleKind::gb, "pause.gb");
    // Set before pause so that there is battery data to flush.
    record->saveRAM = Bytes{9};
    session->pause();
    EXPECT_EQ(session->status().get(), EmulatorStatus::paused(ConsoleKind::gb));
    EXPECT_FALSE(session->isFrameLoopActive());
    ASSERT_FALSE(record->paused.empty());
    EXPECT_TRUE(record->paused.back());
    EXPECT_EQ(batteries->saved.size(), 1u); // flushed on pause
    session->run();
    EXPECT_FALSE(record->paused.back());
}

// The item guards the flush: a call for another game must not write this core's data under that
// game's name. Only the second call, with the loaded item, saves.
TEST_F(SessionSaveStateTest, flushForAnotherItemWritesNothing) {
    start(ConsoleKind::gba, "flush.gba");
    record->saveRAM = Bytes{1, 2};
    session->flushCurrentBatterySave(makeItem(ConsoleKind::gba, "other.gba"));
    EXPECT_TRUE(batteries->saved.empty());
    session->flushCurrentBatterySave(item);
    EXPECT_EQ(batteries->saved.size(), 1u);
}

// Frames are counted from the last successful write. The 1 from the load plus 299 makes 300 and
// attempt 1; at 599 there is still one attempt, at 600 comes the second and at 900 the third.
TEST_F(SessionSaveStateTest, aFailingBatteryWriteIsToldOncePerErrorAndTriedEvery300Frames) {
    start(ConsoleKind::gb, "failing.gb");
    record->saveRAM = Bytes{1, 2, 3};
    batteries->failure = "No space left on device";
    const auto period = session->framePeriod();
    ::testing::internal::CaptureStdout();
    loop.advance(period * 299); // the run's first step came with the load
    EXPECT_EQ(batteries->attempts, 1);
    loop.advance(period * 299);
    EXPECT_EQ(batteries->attempts, 1); // not on every frame
    loop.advance(period);
    EXPECT_EQ(batteries->attempts, 2);
    // A changed error text is printed again, whereas attempts 1 and 2 failed with the same text
    // and gave a single line.
    batteries->failure = "Input/output error";
    loop.advance(period * 300);
    EXPECT_EQ(batteries->attempts, 3);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Battery save failed: No space left on device\n"
              "Battery save failed: Input/output error\n");
    // Only success restarts the count.
    EXPECT_EQ(session->framesSinceBatterySaveFlush(), 900);
    // The next attempt is due at frame 1200. It succeeds, and the count starts over, hence the
    // value below 300.
    batteries->failure.reset();
    loop.advance(period * 300);
    EXPECT_EQ(batteries->saved.size(), 1u);
    EXPECT_LT(session->framesSinceBatterySaveFlush(), 300);
}
