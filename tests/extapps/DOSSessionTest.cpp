// A DOS game played by the session through the factory's row: the child's own exit ends the run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cores/RuntimeCoreRegistration.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/SessionAudioOutput.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vestari::testing::ScopedEnv;

namespace {

// No step is called directly here: the session drives the core, and the core's error from a step
// has to arrive as the session's failed status with its text unchanged.
TEST(DOSSessionTest, ChildThatExitsWithStatusZeroEndsTheRunWithItsDescription) {
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_external_app" / "fake_external_app";
    vestari::testing::ScopedHome home;
    ScopedEnv app("VESTARI_DOSBOX_STAGING_APP", fake.string());
    // Long enough for the session to be seen running before the child exits.
    ScopedEnv status("FAKE_EXTAPP_EXIT", "0"), after("FAKE_EXTAPP_EXIT_AFTER_MS", "1500");
    // Must come before the load, which gets its DOS core from the registered rows.
    register_runtime_cores();

    const fs::path roms = home.path() / "ROMs";
    fs::create_directories(roms / "quest/workspace");
    // Not a real archive; the workspace beside it is already filled.
    std::ofstream(roms / "quest/game.zip") << "zip";
    std::ofstream(roms / "quest/workspace/GAME.EXE") << "x";
    FolderSessionLibrary library(roms);
    ROMItem item = ROMItem::make("Quest", ConsoleKind::dos, "quest/game.zip", 3);
    DOSLaunchProfile profile;
    profile.entryFile = "GAME.EXE";
    profile.entrySource = DOSLaunchProfile::entrySourceUser;
    item.dosLaunchProfile = profile;
    library.add(item);

    // The session's time moves only by the 16 ms steps below, while the child and the 30 s limit
    // follow real time.
    ManualClock clock;
    ManualMainLoop loop(clock);
    WorkerPool pool{2};
    SessionServices services;
    services.audioOutput = std::make_shared<SessionAudioOutput>();
    EmulationSession session(loop, pool, services);
    session.load(item, library);

    bool ran = false;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (session.status()->kind() != EmulatorStatus::Kind::failed && std::chrono::steady_clock::now() < limit) {
        loop.runPending();
        // Running is a passing state, so it is noted on every turn. Without it, a child that
        // failed at once would end with the same text and pass.
        ran = ran || session.status()->kind() == EmulatorStatus::Kind::running;
        clock.advance(16ms);
        loop.waitForPosted(5ms);
    }
    EXPECT_TRUE(ran) << "the game ran before its child exited";
    EXPECT_EQ(session.status()->text(), "Unsupported ROM format: DOSBox Staging exited with status 0.");
}

} // namespace
