// Halcyra started again on the storage root of a running window (a file manager's "Open With", or `Halcyra
// game.nes` in a shell) hands its files to that window and ends, so two processes never write one library
// from two memories; a window killed with SIGKILL leaves nothing that keeps the next start from opening.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <filesystem>
#include <map>

#include "app/ScreenPixels.h"
#include "app/StorageRootInstance.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "views/archive/GameInspectorView.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"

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

// The folders a second start needs to reach `isolated`'s window.
std::map<std::string, std::string> foldersOf(IsolatedWindow& isolated) {
    return {
        {"HOME", isolated.home.path().string()},
        {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
        {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")},
        {"XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME")},
        {"VESTARI_APP_SUPPORT_DIRECTORY", isolated.storage.path().string()},
    };
}

// The game view's pixels on the X screen.
QImage gameOnScreen(EmulatorAppView& view) {
    const QRect area(view.frameView()->mapToGlobal(QPoint(0, 0)), view.frameView()->size());
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32).copy(area);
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

// A second start with a file that is not a game, while the window plays the counting cartridge: the game plays on
// (new frames, a changing picture on the X screen) and an alert names the file and says why it did not come in.
TEST(HalcyraSecondStart, AFileThatIsNotAGameLeavesTheRunningGamePlayingAndSaysSo) {
    qt_application(true);
    requireTheGameAndItsCore();
    IsolatedWindow isolated;
    VestariApp& app = isolated.app;
    ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
    ASSERT_TRUE(play_counting_cartridge(isolated));
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = app.session();
    const ROMItem playing = *session.selectedROM().get();
    const fs::path notes = isolated.home.path() / "Halcyra notes.txt";
    write_file(notes, std::string("Level codes: 1234\n"));

    auto second = startHalcyra(foldersOf(isolated), {notes.string()}, isolated.home.path() / "second.log");
    ASSERT_TRUE(endsWithSuccess(*second)) << read_text(isolated.home.path() / "second.log");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spin_until([&] {
        alert = view.findChild<QMessageBox*>("ImportFailureAlert");
        return alert && alert->isVisible();
    })) << session.status()->displayText();
    EXPECT_EQ(alert->text().toStdString(), "Could not import Halcyra notes.txt.");
    EXPECT_FALSE(alert->informativeText().isEmpty()) << "the alert says why";

    // The same game, still running, its frames still coming and its picture changing on the screen.
    ASSERT_TRUE(session.selectedROM()->has_value());
    EXPECT_EQ(session.selectedROM().get()->id, playing.id);
    EXPECT_TRUE(session.status()->isRunning()) << session.status()->displayText();
    EXPECT_FALSE(view.sessionControls().isLoading()) << "the import's indicator is gone";
    int frames = 0;
    auto counting = session.videoOutput().frameChanged.connect([&](const auto&) { ++frames; });
    const QImage before = gameOnScreen(view);
    EXPECT_TRUE(spin_until([&] { return frames > 30 && gameOnScreen(view) != before; }))
        << frames << " frames; the picture " << (gameOnScreen(view) == before ? "stood still" : "moved");
    expect_screen_shows_frame(view, session, "second-start-not-a-game");
    alert->accept();
    EXPECT_TRUE(session.status()->isRunning());
}

// `Halcyra game.zip` with a DOS game of two programs takes the picker's road: imported, and its start-program
// sheet asks which program to start, where the session could not start it without one.
TEST(HalcyraSecondStart, ADOSZipOnTheCommandLineAsksForItsStartProgram) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    IsolatedWindow isolated;
    VestariApp& app = isolated.app;
    ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    // In the user's "DOS" folder, which names the archive's platform.
    const fs::path archive = isolated.home.path() / "Games" / "DOS" / "Halcyra game.zip";
    write_file(archive, stored_zip({{"GAME.EXE", "MZ-game"}, {"SETUP.EXE", "MZ-setup"}, {"DATA/LEVEL1.DAT", "level"}}));

    auto second = startHalcyra(foldersOf(isolated), {archive.string()}, isolated.home.path() / "second.log");
    ASSERT_TRUE(endsWithSuccess(*second)) << read_text(isolated.home.path() / "second.log");
    DOSStartupProgramSheet* sheet = nullptr;
    ASSERT_TRUE(spin_until([&] {
        return (sheet = view.findChild<DOSStartupProgramSheet*>("DOSStartupProgramSheet")) && sheet->isVisible();
    })) << app.session().status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    EXPECT_EQ(app.library().items()[0].console, ConsoleKind::dos);
    EXPECT_EQ(sheet->model().item().id, app.library().items()[0].id);
    EXPECT_NE(app.session().status()->kind(), EmulatorStatus::Kind::failed) << app.session().status()->displayText();
    std::vector<std::string> rows;
    for (const auto& candidate : sheet->model().availableCandidates()) rows.push_back(candidate.path);
    EXPECT_EQ(rows, (std::vector<std::string>{"GAME.EXE", "SETUP.EXE"}));
    // On the X screen: the sheet's list is there, drawn as it draws itself.
    auto* list = sheet->findChild<QListWidget*>("DOSCandidateList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(spin_until([&] { return screen_match(list, "halcyra-dos-zip-command-line.png") > 0.9; }));
    sheet->reject();
}
