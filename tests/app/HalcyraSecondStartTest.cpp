// Halcyra started again on the storage root of a running window (a file manager's "Open With", or `Halcyra
// game.nes` in a shell) hands its files to that window and ends, so two processes never write one library
// from two memories; a window killed with SIGKILL leaves nothing that keeps the next start from opening.
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include <csignal>
#include <filesystem>
#include <map>

#include "app/StorageRootInstance.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "views/archive/GameInspectorView.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";

// Halcyra on the test's display with these folders, asked to open `files` (names in the ROM's folder).
std::unique_ptr<ChildProcess> startHalcyra(const std::map<std::string, std::string>& folders,
                                           const std::vector<std::string>& files, const fs::path& log) {
    std::map<std::string, std::string> env = folders;
    env["DISPLAY"] = qEnvironmentVariable("DISPLAY").toStdString();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["SDL_AUDIODRIVER"] = "dummy";
    env["PATH"] = "/usr/bin:/bin";
    // xvfb-run hands out an authority file; the child's own HOME would hide the default one.
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"})
        if (!env.count(name) && std::getenv(name)) env[name] = std::getenv(name);
    ProcessOptions options;
    options.executable = halcyra;
    options.arguments = files;
    options.environment = env;
    options.workingDirectory = rom.parent_path();
    options.stdoutPath = log;
    options.stderrPath = log;
    return ChildProcess::spawn(options);
}

// Ended by itself with status 0; the window's event loop runs meanwhile (it may be this process's).
bool endsWithSuccess(ChildProcess& child) {
    if (!spin_until([&] { return !child.isRunning(); })) return false;
    return child.exitStatus() == std::optional<int>(0);
}

// Running, with a window of its own on the display.
::testing::AssertionResult opensItsWindow(ChildProcess& child, const fs::path& log) {
    const auto hasWindow = [&] {
        return x11_find_window([&](const X11WindowInfo& info) { return info.pid == child.pid(); }).has_value();
    };
    if (spin_until([&] { return hasWindow() || !child.isRunning(); }) && child.isRunning()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no window: " << read_text(log);
}

bool plays(pid_t pid) {
    const auto names = thread_names(pid);
    return std::find(names.begin(), names.end(), "frame-present") != names.end();
}

std::vector<ROMItem> storedItems(const fs::path& root) {
    const fs::path index = root / ROMLibraryStore::indexFileName;
    return fs::exists(index) ? decode_rom_items(read_file(index)) : std::vector<ROMItem>{};
}

void requireTheGameAndItsCore() {
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
}

} // namespace

// The running window is this test's own (the real application object and window); the second start is the
// real Halcyra. The game it names plays in the running window, and a favourite set there keeps it in the index.
TEST(HalcyraSecondStart, ASecondStartHandsItsGameToTheRunningWindowWhichKeepsItInTheLibrary) {
    qt_application(true);
    requireTheGameAndItsCore();
    IsolatedWindow isolated;
    const fs::path& home = isolated.home.path();
    const fs::path& storage = isolated.storage.path();
    const std::map<std::string, std::string> folders = {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
        {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")},
        {"XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME")},
        {"VESTARI_APP_SUPPORT_DIRECTORY", storage.string()},
    };
    VestariApp& app = isolated.app;
    ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = app.session();

    auto second = startHalcyra(folders, {rom.filename().string()}, home / "second.log");
    ASSERT_TRUE(endsWithSuccess(*second)) << "the second start did not hand its game over and end\n"
                                          << read_text(home / "second.log");
    ASSERT_TRUE(spin_until([&] {
        return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
    })) << session.status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    const ROMItem game = app.library().items()[0];
    EXPECT_TRUE(fs::exists(storage / "ROMs" / game.fileName));
    expect_screen_shows_frame(view, session, "second-start");

    // Back in the library the user stars the game: the index the window writes still holds it.
    QTest::mouseClick(view.findChild<QPushButton*>("ReturnToLibraryButton"), Qt::LeftButton);
    QToolButton* star = nullptr;
    ASSERT_TRUE(spin_until([&] {
        auto* inspector = view.findChild<GameInspectorView*>("GameInspectorView");
        star = inspector ? inspector->findChild<QToolButton*>("favorite") : nullptr;
        return star && star->isVisible() && star->isEnabled();
    }));
    QTest::mouseClick(star, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] {
        const auto items = storedItems(storage);
        return items.size() == 1 && items[0].isFavorite;
    })) << read_text(storage / ROMLibraryStore::indexFileName);
    EXPECT_EQ(storedItems(storage)[0].id, game.id);

    // A start with no file brings the window forward and ends; the library is as it was.
    auto third = startHalcyra(folders, {}, home / "third.log");
    EXPECT_TRUE(endsWithSuccess(*third)) << read_text(home / "third.log");
    EXPECT_EQ(app.library().items().size(), 1u);
}

// Two real windows' worth of starts on one root: the second hands its game to the first; after the first is
// killed (its lock gone with it, its socket file left behind) the next start opens its own window, which the
// start after it reaches.
TEST(HalcyraSecondStart, AStartAfterTheWindowWasKilledOpensNormally) {
    qt_application(true);
    requireTheGameAndItsCore();
    TempDir dir;
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::map<std::string, std::string> folders = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
    };
    const fs::path storage = dir / "data" / "Vestari";
    const auto log = [&](const std::string& name) { return dir / (name + ".log"); };

    auto first = startHalcyra(folders, {}, log("first"));
    ASSERT_TRUE(opensItsWindow(*first, log("first")));
    auto second = startHalcyra(folders, {rom.filename().string()}, log("second"));
    ASSERT_TRUE(endsWithSuccess(*second)) << read_text(log("second"));
    ASSERT_TRUE(spin_until([&] { return plays(first->pid()); })) << read_text(log("first"));
    ASSERT_EQ(storedItems(storage).size(), 1u);

    ::kill(first->pid(), SIGKILL);
    ASSERT_TRUE(spin_until([&] { return !first->isRunning(); }));
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const auto socket = StorageRootInstance::socketPath(fs::canonical(storage));
    ASSERT_TRUE(socket && fs::exists(*socket)) << "the killed window's socket file is what the next start meets";

    auto third = startHalcyra(folders, {}, log("third"));
    ASSERT_TRUE(opensItsWindow(*third, log("third")));
    auto fourth = startHalcyra(folders, {rom.filename().string()}, log("fourth"));
    EXPECT_TRUE(endsWithSuccess(*fourth)) << read_text(log("fourth"));
    EXPECT_TRUE(spin_until([&] { return plays(third->pid()); })) << read_text(log("third"));
    third->terminate();
}
