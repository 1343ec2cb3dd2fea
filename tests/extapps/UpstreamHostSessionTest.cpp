// PPSSPP and Dolphin sessions over the fake emulator: command lines, environment, configuration, stale files,
// the first-frame wait and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "extapps/UpstreamTestSupport.h"
#include "external-apps/UpstreamHostSession.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = UpstreamHostSessionError::Kind;

namespace {

// The members are initialised in the order they are declared, and work and rom are built from
// home.path(), so home must stay first. It is also destroyed last. The work folder is only named
// here, which lets tests check who creates it.
struct Fixture {
    ScopedHome home;
    fs::path work = home.path() / "work";
    fs::path rom = home.path() / "games/game.iso";
    Fixture() {
        fs::create_directories(rom.parent_path());
        std::ofstream(rom) << "disc";
    }
    PPSSPPRuntimeDirectories ppssppFolders() const { return PPSSPPRuntimeDirectories::resolve({{"VESTARI_PSP_CORE_WORK_DIR", work.string()}}); }
    DolphinRuntimeDirectories dolphinFolders() const { return DolphinRuntimeDirectories::resolve({{"VESTARI_NGC_CORE_WORK_DIR", work.string()}}); }
    // Builds a session without starting it. The double scale is what the expected values elsewhere
    // rest on: 960 by 544 for PPSSPP, twice the PSP's 480 by 272, and an internal resolution of 2
    // for Dolphin.
    std::unique_ptr<UpstreamHostSession> make(bool ppsspp, Clock& clock = SteadyClock::shared(),
                                              std::optional<fs::path> executable = {}) const {
        const fs::path exe = executable.value_or(fake_upstream_emulator());
        if (ppsspp)
            return std::make_unique<PPSSPPHostSession>(exe, rom, ppssppFolders(), PPSSPPDisplayScale::double_, clock);
        return std::make_unique<DolphinHostSession>(exe, rom, dolphinFolders(), DolphinDisplayScale::double_, clock);
    }
};

// The fake emulator prints its arguments and environment to standard output, and the session sends
// that to a log file, so the test reads there what the child really received.
TEST(UpstreamHostSessionTest, ChildGetsTheCommandLineAndTheSessionsEntries) {
    ASSERT_TRUE(fs::exists(fake_upstream_emulator())) << "the build makes tests/fixtures/fake_upstream_emulator";
    Fixture f;
    const fs::path w = f.work, fake = fake_upstream_emulator(), rom = f.rom;
    // Inherited values of the same names give way to the session's.
    ScopedEnv home("HOME", "/inherited/home"), frame("VESTARI_UPSTREAM_FRAME_PATH", "/inherited/frame.raw");
    struct Case {
        bool ppsspp;
        std::vector<std::string> argv, env;
    };
    // The env lists are written in sorted order, since the entries read from the log are sorted
    // before the comparison. HOME differs by design: PPSSPP gets a home inside the work folder,
    // Dolphin keeps the inherited one and gets its folder through --user.
    const Case cases[] = {
        {true,
         {fake.string(), "--windowed", "--escape-exit", "--xres", "960", "--yres", "544",
          "--appendconfig=" + (w / "Halcyra-PPSSPP.ini").string(), rom.string()},
         {"HOME=" + (w / "home").string(), "SDL_VIDEO_HIGHDPI_DISABLED=1", "VESTARI_UPSTREAM_EMBEDDED=1",
          "VESTARI_UPSTREAM_FRAME_METADATA_PATH=" + (w / "shared-memory/ppsspp-frame-bgra8.json").string(),
          "VESTARI_UPSTREAM_FRAME_PATH=" + (w / "shared-memory/ppsspp-frame-bgra8.raw").string(),
          "VESTARI_UPSTREAM_INPUT_PATH=" + (w / "shared-memory/ppsspp-input-state.bin").string()}},
        {false,
         {fake.string(), "--user=" + (w / "User").string(), "--video_backend=Metal",
          "--config=GFX.Settings.InternalResolution=2", "--config=Main.Display.RenderWindowWidth=1280",
          "--config=Main.Display.RenderWindowHeight=960", "--exec=" + rom.string()},
         {"HOME=/inherited/home", "VESTARI_DOLPHIN_ASYNC_METAL_FRAME=1", "VESTARI_UPSTREAM_EMBEDDED=1",
          "VESTARI_UPSTREAM_FRAME_METADATA_PATH=" + (w / "shared-memory/dolphin-frame-bgra8.json").string(),
          "VESTARI_UPSTREAM_FRAME_PATH=" + (w / "shared-memory/dolphin-frame-bgra8.raw").string(),
          "VESTARI_UPSTREAM_INPUT_PATH=" + (w / "shared-memory/dolphin-input-state.bin").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppsspp ? "PPSSPP" : "Dolphin");
        auto session = f.make(c.ppsspp);
        // Returns once the first frame was accepted, so the fake's opening lines can be read from
        // the log straight away.
        session->start();
        ASSERT_NE(session->process(), nullptr);
        EXPECT_TRUE(session->process()->isRunning());
        std::vector<std::string> argv, env;
        for (const auto& line : text_lines(read_text(session->stdoutURL()))) {
            // Cut at the first equals sign only: "argv[7]=--appendconfig=/w/x.ini" must keep the
            // second one.
            if (line.starts_with("argv[")) argv.push_back(line.substr(line.find('=') + 1));
            // The VESTARI_UPSTREAM_ prefix takes in every entry that begins so, which means an
            // extra or doubled one fails the comparison as well as a missing one. Dropping four
            // characters removes "env ".
            for (const char* name : {"env HOME=", "env SDL_VIDEO_HIGHDPI_DISABLED=", "env VESTARI_UPSTREAM_",
                                     "env VESTARI_DOLPHIN_ASYNC_METAL_FRAME="})
                if (line.starts_with(name)) env.push_back(line.substr(4));
        }
        // Compared unsorted, because the order of arguments matters: --xres has to be followed by
        // its number.
        EXPECT_EQ(argv, c.argv);
        std::sort(env.begin(), env.end());
        EXPECT_EQ(env, c.env);
        session->stop();
        EXPECT_EQ(session->process(), nullptr);
        EXPECT_EQ(session->inputWriter(), nullptr);
        session->stop(); // twice is harmless
    }
    // Read after both sessions have stopped, so the file outlives its session and the Dolphin run
    // in the same work folder leaves it alone.
    EXPECT_EQ(read_text(w / "Halcyra-PPSSPP.ini"), PPSSPPHostSession::configurationText(2));
}

TEST(UpstreamHostSessionTest, ConfigurationFileForEachScale) {
    const std::string expected = "[General]\nPauseWhenMinimized = False\n\n"
                                 "[CPU]\nCPUCore = 1\nFastMemoryAccess = False\n\n"
                                 "[Graphics]\nGraphicsBackend = 3\nInternalResolution = K\nFrameSkip = 0\n"
                                 "AutoFrameSkip = False\nFullScreen = False\n\n"
                                 "[Sound]\nEnable = True\nExtraAudioBuffering = False\nAudioBufferSize = 512\n"
                                 "FillAudioGaps = True\nAudioSyncMode = 1\n\n"
                                 "[Control]\nShowTouchControls = False";
    // K marks the one value that changes. It is the first capital K in the text, so find lands on
    // it, and each turn starts from a fresh copy.
    for (int k : {1, 2, 3}) {
        std::string text = expected;
        text.replace(text.find('K'), 1, std::to_string(k));
        EXPECT_EQ(PPSSPPHostSession::configurationText(k), text);
    }
}

TEST(UpstreamHostSessionTest, ChildThatExitsFirstGivesBothLogs) {
    Fixture f;
    // Set in the test's own environment, which the child inherits; the session has no part in
    // choosing the mode.
    ScopedEnv mode("FAKE_UPSTREAM_MODE", "boom");
    for (bool ppsspp : {true, false}) {
        auto session = f.make(ppsspp);
        std::string text;
        try {
            session->start();
        } catch (const UpstreamHostSessionError& error) {
            EXPECT_EQ(error.kind(), Kind::exitedBeforeFirstFrame);
            EXPECT_EQ(error.stderrText(), "boom");
            text = error.description();
            // Standard output (the fake's start lines) comes first, then one line feed and "boom".
            EXPECT_EQ(text, std::string(ppsspp ? "PPSSPP" : "Dolphin") + " exited before the first shared frame. " +
                                error.text() + "\nboom");
        }
        // A start that wrongly succeeded would still hold its child, so this also fails when
        // nothing was thrown.
        EXPECT_EQ(session->process(), nullptr);
    }
    // With nothing on standard output the text follows the space directly.
    EXPECT_EQ(PPSSPPHostSessionError(Kind::exitedBeforeFirstFrame, "", "boom").description(),
              "PPSSPP exited before the first shared frame. boom");
    // With both logs empty the sentence keeps its trailing space.
    EXPECT_EQ(DolphinHostSessionError(Kind::exitedBeforeFirstFrame, "", "").description(),
              "Dolphin exited before the first shared frame. ");
}

TEST(UpstreamHostSessionTest, BlackFramesRunIntoTheTimeOutOnTheSessionClock) {
    Fixture f;
    ScopedEnv mode("FAKE_UPSTREAM_MODE", "black");
    for (bool ppsspp : {true, false}) {
        SCOPED_TRACE(ppsspp ? "PPSSPP" : "Dolphin");
        // One clock for each session, so the time spent by the PPSSPP run does not count against
        // Dolphin's deadline.
        ManualClock clock;
        auto session = f.make(ppsspp, clock);
        // Atomic because the test thread sets it while the advancing thread reads it.
        std::atomic<bool> done{false};
        // The clock moves on until the start gives up, whenever its deadline was taken.
        std::thread advance([&] {
            // start blocks this test's thread, so time has to move from another one. A second is
            // added about every 5 ms: a wait of ten session seconds is over in roughly 50 ms.
            while (!done) {
                clock.advance(1s);
                std::this_thread::sleep_for(5ms);
            }
        });
        const auto text = describe([&] { session->start(); });
        // Set and joined before any assertion can leave the loop body; destroying a thread that is
        // still joinable ends the whole program.
        done = true;
        advance.join();
        const std::string name = ppsspp ? "PPSSPP" : "Dolphin";
        EXPECT_EQ(text, "Timed out waiting for the " + name + " shared frame at " + session->metadataURL().string() + ".");
        EXPECT_EQ(session->metadataURL().extension(), ".json");
        EXPECT_EQ(session->process(), nullptr);
        // The failed start has already dropped its process object, so the pid can only come from
        // what the child logged.
        auto pid = logged_pid(session->stdoutURL());
        ASSERT_TRUE(pid);
        EXPECT_TRUE(process_is_gone(*pid));
    }
}

TEST(UpstreamHostSessionTest, StaleFilesAreGoneBeforeTheChildStarts) {
    Fixture f;
    for (bool ppsspp : {true, false}) {
        SCOPED_TRACE(ppsspp ? "PPSSPP" : "Dolphin");
        auto session = f.make(ppsspp);
        // The paths are known before start, which is what allows the leftovers to be planted
        // first.
        const fs::path frame = session->frameURL(), metadata = session->metadataURL();
        // What a crashed run leaves: a complete coloured frame would pass the first-frame wait at once.
        fs::create_directories(frame.parent_path());
        for (const fs::path& stale : {frame, fs::path(frame.string() + ".0"), fs::path(frame.string() + ".1"),
                                      fs::path(frame.string() + ".2"), fs::path(metadata.string() + ".tmp")})
            write_file(stale, std::string(4, '\x7f'));
        // Matches the four 0x7f bytes in the frame files: one pixel of four bytes, not black. Left
        // in place, it would let start succeed without any frame from the new child.
        write_file(metadata, std::string("{\"width\":1,\"height\":1,\"bytesPerRow\":4,\"byteCount\":4,"
                                         "\"pixelFormat\":\"BGRA8\",\"frameIndex\":99}"));
        write_file(session->inputURL(), std::string(64, 'i'));
        session->start();
        // The fake prints a "stale " line for a leftover it finds when it starts, so an empty list
        // shows the removal came before the launch.
        EXPECT_EQ(lines_starting(session->stdoutURL(), "stale "), std::vector<std::string>{});
        // The input file is there again after the start, but with a new header in place of the 64
        // letters.
        EXPECT_EQ(read_text(session->inputURL()).substr(0, 4), "NIMV");
        session->stop();
    }
}

TEST(UpstreamHostSessionTest, StartChecksComeBeforeAnEarlierChildIsStopped) {
    Fixture f;
    auto session = f.make(true);
    session->start();
    const pid_t pid = session->process()->pid();
    // Removed while the first child runs, so the second start fails in its checks. The same pid
    // still running afterwards shows that a refused restart does not cost the user the current
    // session.
    fs::remove(f.rom);
    EXPECT_EQ(describe([&] { session->start(); }), "Missing PSP image at " + f.rom.string() + ".");
    ASSERT_NE(session->process(), nullptr);
    EXPECT_EQ(session->process()->pid(), pid);
    EXPECT_TRUE(session->process()->isRunning());
    session->stop();

    // Put back so that the next two failures are about the executable and not the image.
    std::ofstream(f.rom) << "disc";
    const fs::path missing = f.home.path() / "none/PPSSPPSDL.app/Contents/MacOS/PPSSPPSDL";
    EXPECT_EQ(describe([&] { f.make(true, SteadyClock::shared(), missing)->start(); }),
              "PPSSPP is not executable at " + missing.string() + ".");
    // The disc image serves as a file that exists but has no execute permission; the case above
    // covers one that does not exist.
    EXPECT_EQ(describe([&] { f.make(false, SteadyClock::shared(), f.rom)->start(); }),
              "Dolphin is not executable at " + f.rom.string() + ".");
    // The first fixture's work folder was made by its successful start, so the check that nothing
    // is created needs an untouched one.
    Fixture fresh;
    fs::remove(fresh.rom);
    EXPECT_EQ(describe([&] { fresh.make(false)->start(); }), "Missing GameCube image at " + fresh.rom.string() + ".");
    EXPECT_FALSE(fs::exists(fresh.work)) << "nothing is made before the checks pass";
}

TEST(UpstreamHostSessionTest, StopEndsAChildThatIgnoresTerminate) {
    Fixture f;
    ScopedEnv mode("FAKE_UPSTREAM_MODE", "ignore-term");
    auto session = f.make(false);
    session->start();
    // Taken before stop, which clears process().
    const pid_t pid = session->process()->pid();
    const auto before = std::chrono::steady_clock::now();
    session->stop();
    // The bound lies a little under the full second to allow for differences in timing; a stop
    // that killed at once would return far sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms) << "a second of grace before SIGKILL";
    EXPECT_TRUE(process_is_gone(pid));
    EXPECT_EQ(session->process(), nullptr);
    // The pool lets go of its mappings; the run's files stay on disk until the next start.
    EXPECT_TRUE(session->mappedFramePool().storageByPath.empty());
    EXPECT_TRUE(fs::exists(session->metadataURL()));
}

TEST(UpstreamHostSessionTest, StopBeforeAnyStartChangesNothing) {
    Fixture f;
    auto session = f.make(true);
    session->stop();
    session->stop();
    // stop must not create folders or files for a session that never ran.
    EXPECT_FALSE(fs::exists(f.work));
}

} // namespace
