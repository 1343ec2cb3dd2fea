// A PSP game played by the session through the factory's row, over the fake emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cores/RuntimeCoreRegistration.h"
#include "extapps/UpstreamTestSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/SessionAudioOutput.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"

using namespace vestari;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vestari::testing::ScopedEnv;

namespace {

// Runs the whole path from registration to the view: the session starts the fake as a real
// process, while its own clock and main loop are moved by hand in this test.
TEST(UpstreamSessionTest, PSPGameRunsAndPresentsTheEmulatorsFrames) {
    vestari::testing::ScopedHome home;
    ScopedEnv app("VESTARI_PPSSPP_HOST_APP", vestari::testing::fake_upstream_emulator().string());
    ScopedEnv scale("VESTARI_PPSSPP_DISPLAY_SCALE", "Native");
    register_runtime_cores();

    const fs::path roms = home.path() / "ROMs";
    fs::create_directories(roms / "psp");
    std::ofstream(roms / "psp/game.iso") << "disc";
    FolderSessionLibrary library(roms);
    // The 4 is the size in bytes of "disc".
    ROMItem item = ROMItem::make("Quest", ConsoleKind::psp, "psp/game.iso", 4);
    library.add(item);

    ManualClock clock;
    ManualMainLoop loop(clock);
    WorkerPool pool{2};
    SessionServices services;
    services.audioOutput = std::make_shared<SessionAudioOutput>();
    EmulationSession session(loop, pool, services);
    session.load(item, library);

    std::optional<std::uint64_t> firstShown;
    bool newerShown = false;
    // Measured in real time, because the child does not follow the manual clock and a hang has to
    // end somewhere.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!newerShown && session.status()->kind() != EmulatorStatus::Kind::failed &&
           std::chrono::steady_clock::now() < limit) {
        loop.runPending();
        if (session.status()->kind() == EmulatorStatus::Kind::running) {
            // The frame the view draws: the store the presentations go to.
            const auto shown = session.videoOutput().liveFrameStore()->current()->sourceFrameID;
            if (shown && !firstShown) firstShown = shown;
            // The first frame seen only sets the mark, as it is not greater than itself. A
            // strictly higher number is needed, so one frame shown again and again does not pass.
            newerShown = shown && firstShown && *shown > *firstShown;
        }
        // Each turn moves session time by 8 ms and then waits up to 5 ms for work posted from
        // other threads.
        clock.advance(8ms);
        loop.waitForPosted(5ms);
    }
    EXPECT_EQ(session.status()->kind(), EmulatorStatus::Kind::running) << session.status()->text();
    EXPECT_TRUE(newerShown) << "the emulator's later frames reach the view";
    const fs::path work = home.path() / ".local/share/Vestari/PSPCore";
    EXPECT_TRUE(fs::exists(work / "Halcyra-PPSSPP.ini"));
    // Read while the game is still loaded, to have a pid to watch after the unload.
    const auto pid = vestari::testing::logged_pid(work / "logs/ppsspp-stdout.log");
    ASSERT_TRUE(pid);
    session.unloadCurrentROM();
    // Polled, since the child may end some time after unloadCurrentROM has returned.
    EXPECT_TRUE(vestari::testing::wait_until([&] { return vestari::testing::process_is_gone(*pid); }));
}

} // namespace
