// The 32X core over a fake ares child, and the settings file it writes.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "external-apps/Ares32XCore.h"
#include "platform/UserDefaults.h"
#include "session/NESCoreError.h"
#include "extapps/ExternalAppTestSupport.h"
#include "support/TestSupport.h"

using namespace vestari;
namespace fs = std::filesystem;
using vestari::testing::ScopedEnv;
using Settings = Ares32XInputSettings;

namespace {

std::vector<std::string> lines(const std::string& text) { return vestari::testing::text_lines(text); }
char processState(pid_t pid) { return vestari::testing::process_state(pid); }

// Builds the pad part of a golden, 13 lines in all. Only the device number and the numbers for
// Select and Start vary: padLines("54c0ce6", 6, 7) gives "Select: 0x1/0/34;0x54c0ce6/3/6". The
// last line has no line feed, because the written settings must not end in one either.
std::string padLines(const std::string& d, int select, int start) {
    const std::string dev = "0x" + d + "/";
    return "VirtualPad1\n"
           "  Pad.Up: 0x1/0/92;" + dev + "1/1/Lo;" + dev + "0/1/Lo\n"
           "  Pad.Down: 0x1/0/93;" + dev + "1/1/Hi;" + dev + "0/1/Hi\n"
           "  Pad.Left: 0x1/0/94;" + dev + "1/0/Lo;" + dev + "0/0/Lo\n"
           "  Pad.Right: 0x1/0/95;" + dev + "1/0/Hi;" + dev + "0/0/Hi\n"
           "  Select: 0x1/0/34;" + dev + "3/" + std::to_string(select) + "\n"
           "  Start: 0x1/0/97;" + dev + "3/" + std::to_string(start) + "\n"
           "  A..South: 0x1/0/65;" + dev + "3/0\n"
           "  B..East: 0x1/0/63;" + dev + "3/1\n"
           "  X..West: 0x1/0/40;" + dev + "3/2\n"
           "  Y..North: 0x1/0/58;" + dev + "3/3\n"
           "  L-Bumper: 0x1/0/56;" + dev + "3/4\n"
           "  R-Bumper: 0x1/0/62;" + dev + "3/5";
}

// The 19 lines before the pad part. The text ends in a line feed, so that padLines can be appended
// to it directly.
std::string head(int width, int height) {
    return "Video\n  Driver: Metal\n  NativeFullScreen: false\n  ThreadedRenderer: true\n  Output: Scale\n"
           "  AspectCorrectionMode: Standard\n  WindowWidth: " + std::to_string(width) + "\n  WindowHeight: " +
           std::to_string(height) + "\n  AdaptiveSizing: false\nAudio\n  Driver: SDL\n  Frequency: 48000\n"
           "  Latency: 40\n  Blocking: true\nInput\n  Driver: Quartz\n  Defocus: Allow\nGeneral\n  NoFilePrompt: true\n";
}

// Whole texts are compared, so a changed key, its order or its indent shows here. The controller
// rows pin how the pad is picked: an unknown name is skipped, the first known name in the list
// wins, and an empty list falls back to the same device as "Pro Controller".
TEST(Ares32XSettingsTest, Goldens) {
    using Screen = std::optional<std::pair<double, double>>;
    // The screen counts only in full screen: the windowed row passes 1440 x 900 and still expects
    // 800 x 576. In full screen the size is rounded (1279.5 x 800.4 gives 1280 x 800), raised to
    // at least 800 x 576, and taken as 1920 x 1080 when there is no screen.
    struct Case {
        const char* name;
        std::vector<std::string> controllers;
        bool fullscreen;
        Screen screen;
        std::string golden;
    } cases[] = {
        {"no controller, windowed", {}, false, Screen({1440, 900}), head(800, 576) + padLines("57e2009", 8, 9)},
        {"DualSense", {"DualSense Wireless Controller"}, false, std::nullopt, head(800, 576) + padLines("54c0ce6", 6, 7)},
        {"unmatched, then Xbox", {"Generic USB Pad", "XBOX Wireless Controller"}, false, std::nullopt,
         head(800, 576) + padLines("45e0b13", 6, 7)},
        {"Pro Controller before Xbox", {"Pro Controller", "Xbox"}, false, std::nullopt,
         head(800, 576) + padLines("57e2009", 8, 9)},
        {"full screen 1440 x 900", {}, true, Screen({1440, 900}), head(1440, 900) + padLines("57e2009", 8, 9)},
        {"full screen 640 x 480 is raised", {}, true, Screen({640, 480}), head(800, 576) + padLines("57e2009", 8, 9)},
        {"full screen, halves rounded up", {}, true, Screen({1279.5, 800.4}), head(1280, 800) + padLines("57e2009", 8, 9)},
        {"full screen without a screen", {}, true, std::nullopt, head(1920, 1080) + padLines("57e2009", 8, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Settings::text(Settings::preferredControllerMapping(c.controllers), c.fullscreen, c.screen);
        EXPECT_EQ(text, c.golden);
        // 19 lines of head and 13 of pad.
        EXPECT_EQ(lines(text).size(), 32u);
        // The line count cannot show this: std::getline gives 32 lines with or without a final
        // line feed.
        EXPECT_NE(text.back(), '\n');
    }
}

// The variable outranks the stored default, and letter case does not matter in it: "False" beats a
// stored true. A stored value counts only when it is a boolean, so the string "no" leaves full
// screen on, just as an absent value does.
TEST(Ares32XSettingsTest, FullScreenSwitchOverridesTheDefault) {
    vestari::testing::ScopedHome home;
    struct Case { std::optional<std::string> env; std::optional<Json> stored; bool expected; } cases[] = {
        {"NO", Json(true), false},  {"False", Json(true), false}, {"0", Json(true), false},
        {"off", Json(false), true}, {"1", Json(false), true},     {"", Json(false), true},
        {std::nullopt, Json(false), false}, {std::nullopt, Json("no"), true}, {std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        ScopedEnv env("VESTARI_ARES_FULLSCREEN", c.env);
        // The defaults are one shared store, so a row without a value must remove what the row
        // before it left, or it would test that one instead.
        if (c.stored) UserDefaults::standard().set("vestari.ares.fullscreen", *c.stored);
        else UserDefaults::standard().remove("vestari.ares.fullscreen");
        EXPECT_EQ(AresLaunchPreferences::launchesFullscreen(), c.expected) << c.env.value_or("(unset)");
    }
}

// Member order matters. The folders come first because later members build paths from them, and
// the core comes last, so it is destroyed first, while its folders and variables still exist.
class Ares32XCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so a missing fake is reported once, here,
        // and not as a string of odd load errors.
        ASSERT_EQ(::access(fake.c_str(), X_OK), 0) << "the fake child is built with the tests: " << fake;
        fs::create_directories(dir / "games");
        std::ofstream(rom) << "32x";
    }
    // Gives the failure's full description, or an empty string when the load succeeds. The
    // description carries the "Unsupported ROM format: " prefix that text() leaves out, so the two
    // need different expected strings.
    std::string loadFailure(const fs::path& url) {
        try {
            core.load({}, url);
        } catch (const Error& error) {
            return error.description();
        }
        return "";
    }
    // A signal file that does not exist means that the child has recorded no signal yet, so it
    // reads as an empty list and tests can poll it from the start.
    std::vector<std::string> signalLog() const {
        return fs::exists(dir / "signals.txt") ? lines(vestari::testing::read_text(dir / "signals.txt"))
                                               : std::vector<std::string>{};
    }
    fs::path runtime() const { return home.path() / ".local/share/Vestari/Ares32X"; }

    vestari::testing::ScopedHome home;
    vestari::testing::TempDir dir;
    // The upper-case extension is deliberate input: every load of this file also shows that the
    // extension check ignores case.
    const fs::path rom = dir / "games" / "Game.32X";
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_external_app" / "fake_external_app";
    ScopedEnv app{"VESTARI_ARES_APP", fake.string()};
    ScopedEnv windowed{"VESTARI_ARES_FULLSCREEN", "no"};
    // This and the next variable reach the fake child through the environment it inherits, so they
    // must be set before a load starts it.
    ScopedEnv recordFile{"FAKE_EXTAPP_RECORD", (dir / "record.txt").string()};
    ScopedEnv signalFile{"FAKE_EXTAPP_SIGNALS", (dir / "signals.txt").string()};
    Ares32XCore core;
};

TEST_F(Ares32XCoreTest, ArgumentsFolderAndSettingsOfAStart) {
    core.load({}, rom);
    const fs::path settings = runtime() / "settings.bml";
    // The whole record is compared, so an extra, missing or reordered argument fails. The child
    // runs in the ROM's folder but keeps the user's HOME. The file is read without waiting, which
    // relies on the child having written it by the time load returns.
    EXPECT_EQ(lines(vestari::testing::read_text(dir / "record.txt")),
              (std::vector<std::string>{"arg=--kiosk", "arg=--system", "arg=Mega 32X", "arg=--no-file-prompt",
                                        "arg=--settings-file", "arg=" + settings.string(), "arg=" + rom.string(),
                                        "cwd=" + (dir / "games").string(), "HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home.path() / ".config").string()}));
    EXPECT_EQ(lines(vestari::testing::read_text(settings)).size(), 32u);
    auto frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 320);
    EXPECT_EQ(frame.height(), 224);
    EXPECT_EQ(frame.audioChannelCount, 2);
    // An exact comparison: the core has to give the same double quotient, not a rounded 1.333.
    EXPECT_EQ(frame.displayAspectRatio, 4.0 / 3.0);
    // The second step since the load, hence 2.
    EXPECT_EQ(core.stepFrame().sourceFrameID, 2u);
}

// A 32X load checks its ROM before it touches the child, so a refused load must leave the running
// game as it was. The DOS core does the opposite and ends its child first.
TEST_F(Ares32XCoreTest, RefusalsBeforeAnyChildEnds) {
    core.load({}, rom);
    const pid_t running = core.process()->pid();
    // The .bin file exists, so its refusal can only come from the extension. The other row has a
    // good extension and no file.
    std::ofstream(dir / "games/game.bin") << "x";
    struct Case { fs::path url; std::string message; } cases[] = {
        {dir / "games/game.bin", "Unsupported ROM format: Unsupported SEGA 32X ROM file: game.bin. Expected a .32x image."},
        {dir / "games/none.32x", "Unsupported ROM format: Missing SEGA 32X ROM at " + (dir / "games/none.32x").string() + "."},
    };
    for (const auto& c : cases) EXPECT_EQ(loadFailure(c.url), c.message);
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
    // nobody has waited for would still answer, so the empty signal log is checked as well.
    EXPECT_EQ(::kill(running, 0), 0) << "a refused load leaves the running game alone";
    EXPECT_TRUE(signalLog().empty());
    core.shutdown();
    // A core that has never loaded anything. A step on it throws, whereas a fresh DOS core hands
    // out blank frames.
    Ares32XCore fresh;
    try {
        fresh.load({}, std::nullopt);
        ADD_FAILURE();
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.text(), "Missing SEGA 32X ROM cache path.");
    }
    try {
        fresh.stepFrame();
        ADD_FAILURE();
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.text(), "SEGA 32X runtime is not running.");
    }
}

TEST_F(Ares32XCoreTest, EarlyExitGivesSixLinesOfEachLog) {
    // Each stream gets eight lines, and the last six of each are kept: 3 to 8 of the output, then
    // 3 to 8 of the errors. The variables must be set before the load, which starts the child. The
    // local name lines hides the helper of that name in this test.
    ScopedEnv lines("FAKE_EXTAPP_LINES", "8"), status("FAKE_EXTAPP_EXIT", "2");
    EXPECT_EQ(loadFailure(rom), "Unsupported ROM format: ares exited with status 2.\nout 3\nout 4\nout 5\nout 6\nout 7\n"
                                "out 8\nerr 3\nerr 4\nerr 5\nerr 6\nerr 7\nerr 8");
    // A child that fails its start is dropped here, yet the path of its log stays readable.
    EXPECT_EQ(core.process(), nullptr);
    EXPECT_EQ(core.stderrURL(), runtime() / "ares-stderr.log");
}

TEST_F(Ares32XCoreTest, PauseTwiceResumeTwiceSendsOneOfEach) {
    core.load({}, rom);
    const pid_t pid = core.process()->pid();
    core.setRuntimePaused(true);
    core.setRuntimePaused(true);
    // A signal takes effect some time after it is sent, so the state has to be polled. The result
    // is ignored because the next line reports a timeout together with the state found.
    vestari::testing::wait_until([&] { return processState(pid) == 'T'; });
    EXPECT_EQ(processState(pid), 'T');
    EXPECT_TRUE(core.isRuntimePaused());
    core.setRuntimePaused(false);
    core.setRuntimePaused(false);
    vestari::testing::wait_until([&] { return !signalLog().empty(); });
    // The wait above ends at the first log line. This pause gives a second SIGCONT, if one was
    // sent, time to reach the log before the exact comparison. The stop itself leaves no line, as
    // SIGSTOP cannot be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(signalLog(), std::vector<std::string>{"SIGCONT"});
    EXPECT_FALSE(core.isRuntimePaused());
}

TEST_F(Ares32XCoreTest, ShutdownKillsAChildThatIgnoresTheTerminateRequest) {
    // Set before the load, because the child gets its environment when it starts.
    ScopedEnv ignore("FAKE_EXTAPP_IGNORE_TERM", "1");
    core.load({}, rom);
    const pid_t pid = core.process()->pid();
    core.setRuntimePaused(true);
    core.shutdown();
    EXPECT_EQ(core.process(), nullptr);
    // ESRCH means that the process is gone and has been waited for; a zombie would still make kill
    // return 0. So shutdown must not return before it has collected the child.
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
    // The stopped child was continued, so it saw the request. Both signals can be pending when it wakes, and
    // the kernel then runs the lower-numbered SIGTERM handler first: the order is not ours to promise.
    auto log = signalLog();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"SIGCONT", "SIGTERM"}));
    // Shutdown clears the pause by itself, so the next game does not start out as paused.
    EXPECT_FALSE(core.isRuntimePaused());
}

TEST_F(Ares32XCoreTest, MissingRuntimeIsNamed) {
    // Hides the fixture's value for this test, so the override names a file that does not exist.
    // PATH is narrowed to a folder without ares, so a copy installed on the machine cannot matter.
    ScopedEnv none("VESTARI_ARES_APP", (dir / "none").string());
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(loadFailure(rom),
              "Unsupported ROM format: SEGA 32X runtime is missing. Set VESTARI_ARES_APP to the ares executable.");
}

} // namespace
