// The DOS core over a fake DOSBox Staging child: what it writes, how it starts the child, and how the
// child's life shows in loads, steps, pauses and shut-downs.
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

#include "external-apps/DOSBoxStagingRuntimeResolver.h"
#include "external-apps/DOSCore.h"
#include "library/store/DOSArchiveExtractor.h"
#include "platform/UserDefaults.h"
#include "session/NESCoreError.h"
#include "extapps/ExternalAppTestSupport.h"
#include "support/TestSupport.h"

using namespace vestari;
namespace fs = std::filesystem;
using vestari::testing::ScopedEnv;

namespace {

// The search goes on behind the inserted value, so a value that contains the token is not replaced
// again: with $W as /x, "$W/a $W" becomes "/x/a /x", the second search starting at index 2. The
// token must not be empty, since it would match at every position and the loop would not end.
std::string replaced(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

std::vector<std::string> lines(const std::string& text) { return vestari::testing::text_lines(text); }
char processState(pid_t pid) { return vestari::testing::process_state(pid); }

// True only once the child has ended and been waited for, because kill still succeeds on a zombie.
// Testing errno keeps a refused permission from passing as an ended process.
bool processGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// The core is the last member, so it is built after the environment is set and destroyed before
// the folders and variables go. SetUp makes the workspace but not the runtime folder, which a load
// has to create itself.
class DOSCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(fake.c_str(), X_OK), 0) << "the fake child is built with the tests: " << fake;
        fs::create_directories(workspace);
    }
    // Runs after a failed assertion too, so no test leaves a child behind. Tests may shut the core
    // down themselves first, since a second shutdown does nothing.
    void TearDown() override { core.shutdown(); }

    void file(const std::string& relative) {
        fs::create_directories((workspace / relative).parent_path());
        std::ofstream(workspace / relative) << "x";
    }
    void folder(const std::string& relative) { fs::create_directories(workspace / relative); }
    static DOSLaunchProfile profile(std::optional<std::string> entry) {
        DOSLaunchProfile p;
        p.entryFile = std::move(entry);
        return p;
    }
    void load(const DOSLaunchProfile& p) {
        core.setDOSLaunchProfile(p);
        // The archive is never created. Its path only tells the core where the package lies, and
        // the game is started from the workspace folder beside it.
        core.load({}, package / "game.zip");
    }
    // The load's failure text, or "" when it succeeded.
    std::string loadFailure(const std::optional<DOSLaunchProfile>& p, bool withURL = true) {
        // The profile stays in the core between loads, so it is set every time, also to nullopt,
        // or a row without a profile would run with the one before it.
        core.setDOSLaunchProfile(p);
        try {
            core.load({}, withURL ? std::optional<fs::path>(package / "game.zip") : std::nullopt);
        } catch (const Error& error) {
            return error.description();
        }
        return "";
    }
    std::string config() const { return vestari::testing::read_text(runtime / "Halcyra-DOSBox.conf"); }
    // Holds the latest start only: tests that load several times compare it exactly after each
    // load.
    std::vector<std::string> record() const { return lines(vestari::testing::read_text(dir / "record.txt")); }
    std::vector<std::string> signalLog() const {
        return fs::exists(dir / "signals.txt") ? lines(vestari::testing::read_text(dir / "signals.txt"))
                                               : std::vector<std::string>{};
    }

    vestari::testing::ScopedHome home;
    vestari::testing::TempDir dir;
    const fs::path package = dir / "pkg";
    const fs::path workspace = package / "workspace";
    const fs::path runtime = package / "runtime";
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_external_app" / "fake_external_app";
    ScopedEnv app{"VESTARI_DOSBOX_STAGING_APP", fake.string()};
    ScopedEnv recordFile{"FAKE_EXTAPP_RECORD", (dir / "record.txt").string()};
    ScopedEnv signalFile{"FAKE_EXTAPP_SIGNALS", (dir / "signals.txt").string()};
    DOSCore core;
};

// Each row is a full load and a comparison of the whole configuration file. Folders are written
// with backslashes in the cd line, and the program is then named without its folder:
// "GAME\START.BAT" becomes "cd \GAME" and "START.BAT".
TEST_F(DOSCoreTest, ConfigurationGoldens) {
    // A batch file is started with call, because DOS would otherwise not come back to run the exit
    // line. An install directory goes before the working directory, so GAMES/QUEST and BIN give
    // "cd \GAMES\QUEST\BIN", and the mount then names CDrive instead of the workspace. A program
    // in the root gets no cd line, and an argument with a space is put in quotes.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string entry;
        std::optional<std::string> workingDirectory, installDirectory;
        std::vector<std::string> arguments;
        std::string golden; // $W workspace, $R runtime folder
    } cases[] = {
        {"batch file in a folder", {"GAME/START.BAT"}, "GAME\\START.BAT", std::nullopt, std::nullopt, {},
         "[sdl]\nfullscreen = true\nmapperfile = $R/Halcyra-DOSBox-0.82.2.map\n\n[render]\naspect = true\n\n"
         "[autoexec]\n@echo off\nmount c \"$W\"\nc:\ncd \\GAME\ncall START.BAT\nexit"},
        {"install directory with a working directory", {"BIN/QUEST.EXE"}, "BIN/QUEST.EXE", "BIN", "GAMES/QUEST", {},
         "[sdl]\nfullscreen = true\nmapperfile = $R/Halcyra-DOSBox-0.82.2.map\n\n[render]\naspect = true\n\n"
         "[autoexec]\n@echo off\nmount c \"$R/CDrive\"\nc:\ncd \\GAMES\\QUEST\\BIN\nQUEST.EXE\nexit"},
        {"root program with arguments", {"GAME.EXE"}, "GAME.EXE", std::nullopt, std::nullopt, {"-fast", "two words"},
         "[sdl]\nfullscreen = true\nmapperfile = $R/Halcyra-DOSBox-0.82.2.map\n\n[render]\naspect = true\n\n"
         "[autoexec]\n@echo off\nmount c \"$W\"\nc:\nGAME.EXE -fast \"two words\"\nexit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : c.files) file(f);
        auto p = profile(c.entry);
        p.workingDirectory = c.workingDirectory;
        p.installDirectory = c.installDirectory;
        p.arguments = c.arguments;
        load(p);
        // The goldens cannot hold the temporary folder's name, so both tokens are filled in only
        // here.
        EXPECT_EQ(config(), replaced(replaced(c.golden, "$W", workspace.string()), "$R", runtime.string()));
        // Ends this row's child before the next row writes its own configuration.
        core.shutdown();
    }
    // The install directory is a link to the workspace inside a drive folder made afresh.
    std::ofstream(runtime / "CDrive/stale") << "x";
    file("QUEST.EXE");
    auto p = profile("QUEST.EXE");
    p.installDirectory = "GAMES/QUEST";
    load(p);
    // The file was planted in the CDrive that the second row made, so its absence shows that the
    // load cleared the folder. Clearing must remove links without following them: they lead into
    // the workspace, where the game's own files are.
    EXPECT_FALSE(fs::exists(runtime / "CDrive/stale"));
    EXPECT_TRUE(fs::is_symlink(runtime / "CDrive/GAMES/QUEST"));
    EXPECT_EQ(fs::read_symlink(runtime / "CDrive/GAMES/QUEST"), workspace);
    // Index 11 follows "[autoexec]" at 7, "@echo off" at 8, the mount at 9 and "c:" at 10.
    EXPECT_EQ(lines(config())[11], "cd \\GAMES\\QUEST");
}

// A blank working directory is not the same as an absent one: blank, "." or a lone slash means the
// root even when the entry file is in A/B, while nullopt means the entry file's own folder.
TEST_F(DOSCoreTest, BlankWorkingDirectoriesMeanTheRoot) {
    file("A/B/GAME.EXE");
    for (const char* value : {"", "  ", ".", "/", "\\", " \n"}) {
        SCOPED_TRACE(std::string("[") + value + "]");
        EXPECT_EQ(DOSCore::workingDirectory(std::string(value), "A/B/GAME.EXE"), "");
    }
    struct Case { std::optional<std::string> value; const char* entry; const char* expected; } cases[] = {
        {std::nullopt, "A/B/GAME.EXE", "A/B"}, {std::nullopt, "A\\B\\GAME.EXE", "A/B"},
        {std::nullopt, "GAME.EXE", ""},        {std::nullopt, "./GAME.EXE", ""},
        {std::string(" A\\B\\ "), "GAME.EXE", "A/B"},
    };
    for (const auto& c : cases) EXPECT_EQ(DOSCore::workingDirectory(c.value, c.entry), c.expected) << c.entry;
}

// A blank dosboxConfig counts as none. A named one is resolved inside the workspace and passed
// before the generated file; DOSBox lets a later --conf override an earlier one, so the generated
// settings win.
TEST_F(DOSCoreTest, ChildArgumentsFolderAndEnvironment) {
    file("GAME.EXE");
    file("extra/game.conf");
    const std::string conf = (runtime / "Halcyra-DOSBox.conf").string();
    struct Case { std::optional<std::string> dosboxConfig; std::vector<std::string> argv; } cases[] = {
        {std::nullopt, {"--noprimaryconf", "--nolocalconf", "--conf", conf, "--working-dir", workspace.string()}},
        {std::string(" \n"), {"--noprimaryconf", "--nolocalconf", "--conf", conf, "--working-dir", workspace.string()}},
        {std::string("extra/game.conf"),
         {"--noprimaryconf", "--nolocalconf", "--conf", (workspace / "extra/game.conf").string(), "--conf", conf,
          "--working-dir", workspace.string()}},
    };
    for (const auto& c : cases) {
        auto p = profile("GAME.EXE");
        p.dosboxConfig = c.dosboxConfig;
        load(p);
        std::vector<std::string> expected;
        // The fake child records each argument with this prefix, followed by its folder and the
        // two variables. HOME points into the runtime folder, so the child does not use the
        // player's own settings.
        for (const auto& a : c.argv) expected.push_back("arg=" + a);
        expected.push_back("cwd=" + workspace.string());
        expected.push_back("HOME=" + (runtime / "home").string());
        expected.push_back("XDG_CONFIG_HOME=" + (runtime / "home/.config").string());
        EXPECT_EQ(record(), expected);
        EXPECT_TRUE(fs::is_directory(runtime / "home/Library/Preferences/DOSBox"));
        // XDG_CONFIG_HOME names this folder, but the load does not create it, unlike the
        // preferences folder above.
        EXPECT_FALSE(fs::exists(runtime / "home/.config"));
        core.shutdown();
    }
}

// Each row breaks one thing, except the first, which lacks both path and profile and so proves
// that the path is checked first. configWritten shows how far a load came: the check of the extra
// configuration is the only failure here that comes after the generated file is written.
TEST_F(DOSCoreTest, LoadFailuresInTheirOrder) {
    file("GAME.EXE");
    // This file and the folder with the double quote really exist, so those rows pass the checks
    // for missing files and fail on the characters. Both names would otherwise end up in the
    // generated command lines.
    file("GAME\nDEL.EXE");
    folder("A\"B");
    folder("plain");
    const fs::path conf = runtime / "Halcyra-DOSBox.conf";
    // Makes a profile and lets the row change one field, so that a row shows only what makes it
    // differ from the valid one.
    auto with = [](std::string entry, auto change) {
        auto p = profile(std::move(entry));
        change(p);
        return p;
    };
    auto same = [](DOSLaunchProfile&) {};
    struct Case {
        const char* name;
        std::optional<DOSLaunchProfile> profile;
        bool noURL;
        std::string message;
        bool configWritten;
    } cases[] = {
        {"no archive path comes first", std::nullopt, true, "Unsupported ROM format: Missing DOS archive cache path.", false},
        {"no profile", std::nullopt, false,
         "Unsupported ROM format: Choose a DOS startup program before launching this game.", false},
        {"no entry file", profile(std::nullopt), false,
         "Unsupported ROM format: Choose a DOS startup program before launching this game.", false},
        {"entry outside the workspace", profile("../GAME.EXE"), false, "Unsafe path in DOS archive: ../GAME.EXE", false},
        {"entry missing", profile("NONE.EXE"), false, "Unsupported ROM format: DOS startup program is missing: NONE.EXE",
         false},
        {"working directory missing", with("GAME.EXE", [](auto& p) { p.workingDirectory = "NOPE"; }), false,
         "Unsupported ROM format: DOS working directory is missing: NOPE", false},
        {"percent argument", with("GAME.EXE", [](auto& p) { p.arguments = {"ok", "50%"}; }), false,
         "Unsupported ROM format: DOS launch argument contains unsupported command characters.", false},
        {"line feed in the program name", profile("GAME\nDEL.EXE"), false,
         "Unsupported ROM format: DOS runtime path contains unsupported characters.", false},
        {"double quote in the working directory", with("GAME.EXE", [](auto& p) { p.workingDirectory = "A\"B"; }),
         false, "Unsupported ROM format: DOS runtime path contains unsupported characters.", false},
        {"configuration missing", with("GAME.EXE", [](auto& p) { p.dosboxConfig = "none.conf"; }), false,
         "Unsupported ROM format: DOSBox configuration is missing: none.conf", true},
        {"valid", with("GAME.EXE", same), false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a configuration left by an earlier row would make configWritten look true.
        fs::remove_all(runtime);
        EXPECT_EQ(loadFailure(c.profile, !c.noURL), c.message);
        EXPECT_EQ(fs::exists(conf), c.configWritten);
        // Needed for the valid row, whose child is running at this point.
        core.shutdown();
    }
}

// Pins the error's type and its bare text; the table above sees only the description with its
// prefix.
TEST_F(DOSCoreTest, MissingArchivePathIsReportedWithoutAnyProfile) {
    core.setDOSLaunchProfile(std::nullopt);
    try {
        core.load({}, std::nullopt);
        FAIL() << "a load without its archive path must fail";
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.text(), "Missing DOS archive cache path.");
    }
}

// The limit of eight covers both streams together, output first. With five lines each there are
// ten, so "out 1" and "out 2" drop away and all five error lines stay. A child that ends during
// the start is a failure even with status 0, and with no log lines the message ends at the status.
TEST_F(DOSCoreTest, ChildExitDescriptionsCarryTheLastEightLogLines) {
    file("GAME.EXE");
    struct Case { const char* lines; const char* status; std::string message; } cases[] = {
        {"5", "3", "Unsupported ROM format: DOSBox Staging exited with status 3.\nout 3\nout 4\nout 5\nerr 1\nerr 2\nerr 3\nerr 4\nerr 5"},
        {"0", "0", "Unsupported ROM format: DOSBox Staging exited with status 0."},
    };
    for (const auto& c : cases) {
        ScopedEnv lines("FAKE_EXTAPP_LINES", c.lines), status("FAKE_EXTAPP_EXIT", c.status);
        EXPECT_EQ(loadFailure(profile("GAME.EXE")), c.message);
        // A child that failed its start stays stored with its log.
        ASSERT_NE(core.process(), nullptr);
        // The log's path outlives the failed start, so its text can still be read. A failed 32X
        // start drops its process instead.
        EXPECT_EQ(core.logURL(), runtime / "dosbox-staging.log");
        core.shutdown();
    }
}

// The child outlives the load and exits by itself about 600 ms after its start. The core notices
// this in stepFrame, and status 0 is reported as an error like any other, since the game is over
// either way.
TEST_F(DOSCoreTest, ChildThatExitsLaterFailsTheNextStepEvenWithStatusZero) {
    file("GAME.EXE");
    ScopedEnv status("FAKE_EXTAPP_EXIT", "0"), after("FAKE_EXTAPP_EXIT_AFTER_MS", "600");
    load(profile("GAME.EXE"));
    // The child must still be running here, so this step has to come right after the load.
    EXPECT_EQ(core.stepFrame().sourceFrameID, 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string failure;
    // The exit happens in real time, so the steps are repeated until one throws. The deadline only
    // ends a test in which none does; the comparison below then fails on an empty text.
    while (failure.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            core.stepFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const NESCoreError& error) {
            failure = error.description();
        }
    }
    EXPECT_EQ(failure, "Unsupported ROM format: DOSBox Staging exited with status 0.");
    core.shutdown();
    EXPECT_EQ(core.process(), nullptr);
    EXPECT_TRUE(signalLog().empty()) << "an exited child gets no signal";
    // A second shutdown with no process left must do no harm.
    core.shutdown();
}

// Without a load the core still steps: the frames are empty placeholders, because the game draws
// in its own window, and their numbers start at 1.
TEST_F(DOSCoreTest, FreshCoreStepsNumberedBlankFrames) {
    for (std::uint64_t expected : {1u, 2u, 3u}) {
        EmulatorFrame frame = core.stepFrame();
        EXPECT_EQ(frame.width(), 640);
        EXPECT_EQ(frame.height(), 480);
        // Fatal, because the count of zero bytes below means something only for a buffer of 640 x
        // 480 pixels at 4 bytes each.
        ASSERT_EQ(frame.pixels().size(), 640u * 480u * 4u);
        EXPECT_EQ(std::count(frame.pixels().begin(), frame.pixels().end(), 0), 640 * 480 * 4);
        EXPECT_EQ(frame.sourceFrameID, expected);
        EXPECT_EQ(frame.audioChannelCount, 1);
        EXPECT_TRUE(frame.audioSamples().empty());
    }
    EXPECT_EQ(core.audioSampleRate(), 48000.0);
    EXPECT_EQ(core.nominalFrameRate(), 60.0);
    // The game's state lives in another process, so the core refuses to save it.
    EXPECT_THROW(core.serializeState(), NESCoreError);
}

TEST_F(DOSCoreTest, PauseStopsTheChildAndResumeContinuesItOnce) {
    file("GAME.EXE");
    load(profile("GAME.EXE"));
    const pid_t pid = core.process()->pid();
    core.setRuntimePaused(true);
    core.setRuntimePaused(true);
    vestari::testing::wait_until([&] { return processState(pid) == 'T'; });
    EXPECT_EQ(processState(pid), 'T');
    // A step fails only once the child has exited; being stopped is not an exit.
    EXPECT_EQ(core.stepFrame().sourceFrameID, 1u) << "a stopped child still runs";
    core.setRuntimePaused(false);
    // The child writes this line itself, so its arrival also shows that it is running again.
    vestari::testing::wait_until([&] { return !signalLog().empty(); });
    EXPECT_EQ(signalLog(), std::vector<std::string>{"SIGCONT"});
    EXPECT_NE(processState(pid), 'T');
}

TEST_F(DOSCoreTest, ShutdownKillsAChildThatIgnoresTheTerminateRequest) {
    file("GAME.EXE");
    ScopedEnv ignore("FAKE_EXTAPP_IGNORE_TERM", "1");
    load(profile("GAME.EXE"));
    const pid_t pid = core.process()->pid();
    core.shutdown();
    EXPECT_EQ(core.process(), nullptr);
    EXPECT_TRUE(processGone(pid));
    // SIGKILL cannot be caught and so leaves no line. There is no SIGCONT either, because this
    // child was never paused; the 32X test, which pauses first, expects both.
    EXPECT_EQ(signalLog(), std::vector<std::string>{"SIGTERM"});
    EXPECT_EQ(core.logURL(), runtime / "dosbox-staging.log");
    // After a shutdown the core steps as a fresh one does, with no child to ask.
    EXPECT_EQ(core.stepFrame().sourceFrameID, 1u);
}

// A DOS load ends the old child before it checks the new profile, so even a refused load leaves no
// game running. The percent sign in the argument is what gets this one refused.
TEST_F(DOSCoreTest, SecondLoadEndsTheRunningChildFirst) {
    file("GAME.EXE");
    load(profile("GAME.EXE"));
    const pid_t first = core.process()->pid();
    auto refused = profile("GAME.EXE");
    refused.arguments = {"100%"};
    EXPECT_NE(loadFailure(refused), "");
    EXPECT_TRUE(processGone(first)) << "the first child must not outlive a second load";
    // The refusal came before a new child was started, so nothing is stored.
    EXPECT_EQ(core.process(), nullptr);
    EXPECT_EQ(signalLog(), std::vector<std::string>{"SIGTERM"});
}

// Only a stored boolean is obeyed. The string "false" and the number 0 both leave full screen on,
// as no value at all does.
TEST_F(DOSCoreTest, FullScreenFollowsABooleanDefaultOnly) {
    file("GAME.EXE");
    struct Case { std::optional<Json> value; const char* line; } cases[] = {
        {std::nullopt, "fullscreen = true"},
        {Json(false), "fullscreen = false"},
        {Json(true), "fullscreen = true"},
        {Json("false"), "fullscreen = true"},
        {Json(0), "fullscreen = true"},
    };
    for (const auto& c : cases) {
        // Each row sets or removes the value, because the store keeps what the row before it
        // wrote.
        if (c.value) UserDefaults::standard().set("vestari.dosbox.fullscreen", *c.value);
        else UserDefaults::standard().remove("vestari.dosbox.fullscreen");
        load(profile("GAME.EXE"));
        EXPECT_EQ(lines(config())[1], c.line);
        core.shutdown();
    }
}

} // namespace
