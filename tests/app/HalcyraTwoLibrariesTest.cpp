// Two windows on two libraries (the default one, and one that VESTARI_APP_SUPPORT_DIRECTORY names) are two
// processes over one settings file: a change in one keeps the other's, and each keeps its saves by its library.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/EmulatorAppSettings.h"
#include "app/WindowTestSupport.h"
#include "platform/Json.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"

// POSIX leaves the declaration of environ to the program; startWindow reads it to copy this
// process's environment.
extern char** environ;

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* windowRole = "VESTARI_TEST_LIBRARY_WINDOW"; // the control folder of a window process
constexpr const char* windowControl = "VESTARI_TEST_LIBRARY_CONTROL"; // the runtime control it clicks

// Both windows play this same cartridge, so the library is what separates where their states go.
const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";

// One of the two windows, in a process of its own: it plays the game, waits for its turn, then the user clicks
// `control` and saves slot 1; it writes where the state went.
void runOneWindow(const fs::path& control, RuntimeControlID id) {
    qt_application(true);
    BramblecastCredentialStore::resetForTesting();
    UserDefaults defaults(UserDefaults::defaultFilePath()); // read now, as a window's start does
    VestariApp app;
    VestariMainWindow* window = app.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    view.loadLibraryItem(view.importPlayableROM(rom), false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    // Written only once the settings are read and the game runs. The parent waits for this file
    // from both windows before it lets either change anything, so each change is made over
    // settings read before the other's.
    write_file(control / "ready", std::string("ready"));
    ASSERT_TRUE(spin_until([&] { return fs::exists(control / "go"); }, 120000));
    // Handles pending events, then looks the button up afresh, so no button pointer is kept across
    // event handling. The result may be null, which the waits below check before they ask whether
    // it is enabled.
    const auto cell = [&](RuntimeControlID which) {
        QCoreApplication::processEvents();
        return view.runtimeControls()->cellButton(which);
    };
    ASSERT_TRUE(spin_until([&] { return cell(id) && cell(id)->isEnabled(); }));
    cell(id)->click();
    ASSERT_TRUE(spin_until([&] { return cell(RuntimeControlID::save) && cell(RuntimeControlID::save)->isEnabled(); }));
    cell(RuntimeControlID::save)->click();
    // The click alone does not show that a state was written; the session's URL does, and its path
    // becomes the text of "done".
    ASSERT_TRUE(spin_until([&] { return session.lastSaveStateURL()->has_value(); })) << session.status()->displayText();
    write_file(control / "done", (*session.lastSaveStateURL())->string());
    app.closeMainWindow();
}

// Starts this test binary again with the running test's filter, so the child enters the same test
// body and turns off into runOneWindow. Changes are laid over the inherited environment: a value
// sets a variable, nullopt removes it.
std::unique_ptr<ChildProcess> startWindow(const std::map<std::string, std::optional<std::string>>& changes,
                                          const fs::path& log) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        // Splits at the first '=' only, so a value may hold more of them: "A=unix:path=/x" gives
        // the name "A" and the value "unix:path=/x".
        const std::string text = *entry;
        if (const auto equals = text.find('='); equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    ProcessOptions options;
    // The link names the running executable whatever the working directory or the way it was
    // started.
    options.executable = fs::read_symlink("/proc/self/exe");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    options.arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    options.environment = env;
    // Both streams share one log, which the parent quotes when a window fails.
    options.stdoutPath = log;
    options.stderrPath = log;
    return ChildProcess::spawn(options);
}

} // namespace

TEST(HalcyraTwoLibraries, BothWindowsChangesSurviveAndTheirSavesStayWithTheirLibraries) {
    // Must come before everything else: a child that went past it would start two windows of its
    // own. The control variable has to be set along with the role, since a std::string cannot be
    // built from null.
    if (const char* control = std::getenv(windowRole)) {
        runOneWindow(control, std::string(std::getenv(windowControl)) == "autoPure" ? RuntimeControlID::autoPure
                                                                                  : RuntimeControlID::floating);
        return;
    }
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    TempDir dir;
    const fs::path second = dir / "second-library";
    // Shared by both windows, so they meet in one settings file below "config". The nullopt entry
    // drops a variable that the test run may have inherited.
    const std::map<std::string, std::optional<std::string>> common = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"SDL_AUDIODRIVER", "dummy"},
        {"VESTARI_AUTORUN_ROM_PATH", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
    };
    // The folder carries the exchange with the child: "ready", "go", "done" and its log. A library
    // of nullopt removes the directory variable, which leaves that window on the default library.
    struct Window {
        std::string name, control;
        std::optional<std::string> library;
        std::unique_ptr<ChildProcess> process;
        fs::path folder;
    };
    std::vector<Window> windows;
    windows.push_back({"default", "autoPure", std::nullopt, nullptr, dir / "default"});
    windows.push_back({"second", "floating", second.string(), nullptr, dir / "second"});
    for (auto& window : windows) {
        fs::create_directories(window.folder);
        auto env = common;
        env[windowRole] = window.folder.string();
        env[windowControl] = window.control;
        env["VESTARI_APP_SUPPORT_DIRECTORY"] = window.library;
        window.process = startWindow(env, window.folder / "log");
    }
    const auto log = [](const Window& window) { return read_text(window.folder / "log"); };
    // The wait also ends when the process exits, so an early failure shows its log at once instead
    // of after two minutes; the second isRunning turns that exit into a failure.
    for (auto& window : windows)
        ASSERT_TRUE(spin_until([&] { return fs::exists(window.folder / "ready") || !window.process->isRunning(); }, 120000) &&
                    window.process->isRunning())
            << window.name << ": " << log(window);
    // One after the other, each over the settings it read at its start.
    for (auto& window : windows) {
        write_file(window.folder / "go", std::string("go"));
        // Unlike the wait for "ready", an exit is fine here as long as "done" exists, because the
        // child closes right after writing it.
        ASSERT_TRUE(spin_until([&] { return fs::exists(window.folder / "done") || !window.process->isRunning(); }, 60000) &&
                    fs::exists(window.folder / "done"))
            << window.name << ": " << log(window);
    }
    for (auto& window : windows) {
        // "done" can exist before its text is complete, and closing the window still follows it,
        // so the settings and paths are read only after both processes have ended.
        ASSERT_TRUE(spin_until([&] { return !window.process->isRunning(); }, 60000)) << log(window);
        EXPECT_EQ(window.process->exitStatus(), std::optional<int>(0)) << window.name << ": " << log(window);
    }

    const Json settings = json_parse(read_file(dir / "config" / "Vestari" / "defaults.json"));
    // The first window switched this on and the second wrote later from older settings; a save of
    // its whole stale copy would lose it. A missing key yields null, which fails the comparison.
    EXPECT_EQ(settings.value(EmulatorAppSettings::Keys::autoEnterPureMode, Json()), Json(true)) << settings.dump();
    EXPECT_EQ(settings.value(EmulatorAppSettings::Keys::isScreenFloating, Json()), Json(true)) << settings.dump();

    const fs::path defaultState = read_text(windows[0].folder / "done"), secondState = read_text(windows[1].folder / "done");
    // The default library lies in "Vestari" under the data folder, while the named directory is
    // itself the library, with SaveStates directly inside.
    EXPECT_EQ(defaultState.parent_path(), dir / "data" / "Vestari" / "SaveStates");
    EXPECT_EQ(secondState.parent_path(), second / "SaveStates");
    EXPECT_TRUE(fs::exists(defaultState) && fs::exists(secondState));
}
