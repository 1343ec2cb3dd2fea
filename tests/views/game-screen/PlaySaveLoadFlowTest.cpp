// The play, save, quit, come back and load road through the session and the real Nestopia core, headless.
#include <gtest/gtest.h>

#include <chrono>

#include "cores/LibretroCoreFactory.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

// One start of the program: it owns a session built on a loop and a pool that belong to the test
// and must outlive it.
struct SessionRun {
    SessionRun(ManualMainLoop& loop, WorkerPool& pool) {
        SessionServices services;
        services.audioOutput = std::make_shared<SessionAudioOutput>();
        session = std::make_unique<EmulationSession>(loop, pool, services);
    }
    std::unique_ptr<EmulationSession> session;
};

// Loads the item and drives the loop by hand until the session runs. Work posted to the loop gets
// done only in runPending(), so a plain wait would never finish. The limit of 20 seconds uses the
// real steady clock, because the manual clock stands still unless advanced. False means the time
// ran out.
bool load(ManualMainLoop& loop, EmulationSession& session, const ROMItem& item, SessionLibrary& library) {
    session.load(item, library);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limit) {
        loop.runPending();
        if (!session.isLoading() && session.status()->isRunning()) return true;
        loop.waitForPosted(5ms);
    }
    return false;
}

} // namespace

TEST(PlaySaveLoadFlowTest, aKeyChangesThePictureAndSlotOneComesBackAfterAQuit) {
    register_libretro_cores();
    // Comes first, as the library folder and the save-state path checked below both lie under it.
    ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop(clock);
    WorkerPool pool(2);
    FolderSessionLibrary library(home.path() / "ROMs");
    const Bytes rom = read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes");
    write_file(home.path() / "ROMs" / "tone.nes", rom);
    const ROMItem item = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", static_cast<std::int64_t>(rom.size()));
    library.add(item);

    // Declared outside the block so that it outlives the first session.
    EmulatorFrame restoredFirst;
    {
        SessionRun run(loop, pool);
        ASSERT_TRUE(load(loop, *run.session, item, library)) << run.session->status()->displayText();
        auto& session = *run.session;
        const auto period = session.framePeriod();
        // One frame period per step, so ten frames run without real waiting.
        for (int i = 0; i < 10; ++i) loop.advance(period);
        const Bytes striped = session.videoOutput().frame().pixels();
        // "A" on the keyboard is the pad's A, which switches the cartridge's background off.
        session.setHardwareKeyboardKeys({KeyboardKey::keyA});
        for (int i = 0; i < 10; ++i) loop.advance(period);
        EXPECT_NE(session.videoOutput().frame().pixels(), striped);
        session.setHardwareKeyboardKeys({});
        for (int i = 0; i < 10; ++i) loop.advance(period);
        // The very same bytes come back once the key is up, so the change above came from the key
        // and not from the frames that passed.
        EXPECT_EQ(session.videoOutput().frame().pixels(), striped);

        session.saveState(1);
        ASSERT_TRUE(session.lastSaveStateURL()->has_value()) << session.status()->displayText();
        // One star opens the observed value and the other the optional, which the line above has
        // checked. The slot number goes into the file name unchanged.
        EXPECT_EQ(**session.lastSaveStateURL(), home.path() / ".local/share" / "Vestari" / "SaveStates" /
                                                    (item.id.text() + "-slot-1.savestate"));
        // Loading leaves the session paused, so the picture read next is the restored one with no
        // further frame run.
        session.loadState(1);
        EXPECT_EQ(session.status().get(), EmulatorStatus::paused(ConsoleKind::nes));
        restoredFirst = session.videoOutput().frame();
        session.unloadCurrentROM();
    }
    // Quit and start again.
    SessionRun again(loop, pool);
    ASSERT_TRUE(load(loop, *again.session, item, library));
    again.session->loadState(1);
    EXPECT_EQ(again.session->status().get(), EmulatorStatus::paused(ConsoleKind::nes));
    const EmulatorFrame restored = again.session->videoOutput().frame();
    EXPECT_EQ(restored.width(), 256);
    // The new session can know this picture only from the file, since the first one is gone.
    EXPECT_EQ(restored.pixels(), restoredFirst.pixels());
    EXPECT_TRUE(EmulationSession::isVisibleFrame(restored));
}
