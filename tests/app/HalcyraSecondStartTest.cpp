// Halcyra started again on the storage root of a running window (a file manager's "Open With", or `Halcyra
// game.nes` in a shell) hands its files to that window and ends, so two processes never write one library
// from two memories; a window killed with SIGKILL leaves nothing that keeps the next start from opening.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <QLabel>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "app/OpenboxDisplay.h"
#include "app/ScreenPixels.h"
#include "app/SessionControls.h"
#include "app/StorageRootInstance.h"
#include "app/GameBoyCartridges.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "views/game-screen/RuntimeControlsBar.h"
#include "views/archive/GameInspectorView.h"
#include "views/game-screen/LibraryLoadFailureOverlay.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";

// Halcyra on the test's display with these folders, asked to open `files` (names in the ROM's folder).
std::unique_ptr<ChildProcess> startHalcyra(const std::map<std::string, std::string>& folders,
                                           const std::vector<std::string>& files, const fs::path& log,
                                           std::vector<std::pair<int, int>> descriptors = {}) {
    std::map<std::string, std::string> env = folders;
    env["DISPLAY"] = qEnvironmentVariable("DISPLAY").toStdString();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["SDL_AUDIODRIVER"] = "dummy";
    env["PATH"] = "/usr/bin:/bin";
    // xvfb-run hands out an authority file; the child's own HOME would hide the default one.
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"})
        if (!env.count(name) && std::getenv(name)) env[name] = std::getenv(name);
    // A blank value stands for a start without the variable.
    for (auto it = env.begin(); it != env.end();) it = it->second.empty() ? env.erase(it) : std::next(it);
    ProcessOptions options;
    options.executable = halcyra;
    options.arguments = files;
    options.environment = env;
    options.workingDirectory = rom.parent_path();
    options.stdoutPath = log;
    options.stderrPath = log;
    options.passDescriptors = std::move(descriptors);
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

// The window a second start reaches (it holds the storage root), playing the counting cartridge.
::testing::AssertionResult playsAsTheRootsWindow(IsolatedWindow& isolated) {
    if (isolated.app.claimStorageRoot({}).outcome != StorageRootInstance::Outcome::running)
        return ::testing::AssertionFailure() << "the window did not claim its storage root";
    return play_counting_cartridge(isolated);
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

namespace {

// The failure the window's card shows; "" while none is on screen.
std::string shownFailure(EmulatorAppView& view) {
    auto* overlay = view.findChild<LibraryLoadFailureOverlay*>("LoadFailureOverlay");
    if (!overlay || !overlay->isVisible()) return {};
    return overlay->panel()->message();
}

// Frees a reader stuck in opening the pipe (a window's thread in `open`) once `after` has passed, so that the
// fault fails the test instead of hanging the suite.
class PipeWatchdog {
public:
    PipeWatchdog(const fs::path& fifo, std::chrono::milliseconds after)
        : thread_([this, fifo, after] {
              const auto start = std::chrono::steady_clock::now();
              while (!stop_) {
                  if (std::chrono::steady_clock::now() - start > after)
                      if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~PipeWatchdog() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The alert a start shows before it ends, found on the display by its process.
bool showsItsAlert(ChildProcess& child) {
    return spin_until([&] {
        return x11_find_window([&](const X11WindowInfo& info) { return info.pid == child.pid() && info.title == "Halcyra"; })
            .has_value();
    });
}

// A listener on a local socket that is no Halcyra window: it greets nobody and appends what it receives to a
// file. Under root it binds as root and listens as `uid`, so that its peer is another user.
std::unique_ptr<ChildProcess> startForeignListener(const fs::path& socket, const fs::path& received,
                                                   std::optional<uid_t> uid, const fs::path& log) {
    static const char* script = R"(
import os, socket, sys
path, received, uid = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = open(received, 'ab', buffering=0)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
if uid >= 0:
    os.setgroups([]); os.setgid(uid); os.setuid(uid)
s.listen(8)
print('listening', flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(10)
    try:
        while True:
            d = c.recv(65536)
            if not d: break
            out.write(d)
    except Exception:
        pass
    c.close()
)";
    ProcessOptions options;
    options.executable = "/usr/bin/python3";
    options.arguments = {"-c", script, socket.string(), received.string(), std::to_string(uid ? int(*uid) : -1)};
    options.stdoutPath = log;
    options.stderrPath = log;
    return ChildProcess::spawn(options);
}

} // namespace

// A named pipe given as a game (on the window's own command line, or handed over by a second start) is refused
// before anything opens it: the window says so at once, and the game of the start after it plays.
TEST(HalcyraSecondStart, ANamedPipeIsRefusedAtOnceAndTheNextStartsGameIsTaken) {
    qt_application(true);
    requireTheGameAndItsCore();
    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver ? "handed over by a second start" : "on the window's command line");
        IsolatedWindow isolated;
        const fs::path& home = isolated.home.path();
        const std::map<std::string, std::string> folders = foldersOf(isolated);
        VestariApp& app = isolated.app;
        ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
        ASSERT_TRUE(isolated.open());
        EmulatorAppView& view = *isolated.view;
        EmulationSession& session = app.session();
        const fs::path fifo = home / "Pipe Dream.nes";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        PipeWatchdog watchdog(fifo, std::chrono::seconds(15));

        if (handedOver) {
            auto second = startHalcyra(folders, {fifo.string()}, home / "pipe.log");
            ASSERT_TRUE(endsWithSuccess(*second)) << read_text(home / "pipe.log");
        } else {
            app.openCommandLineFiles(*isolated.window, {fifo});
        }
        EXPECT_TRUE(spin_until([&] { return !shownFailure(view).empty(); }, 10000))
            << "the window's thread is held by the pipe: " << session.status()->displayText();
        EXPECT_EQ(shownFailure(view), "Pipe Dream.nes is not a game: it is a named pipe, not a file.");

        auto next = startHalcyra(folders, {rom.filename().string()}, home / "next.log");
        ASSERT_TRUE(endsWithSuccess(*next)) << read_text(home / "next.log");
        EXPECT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
        ASSERT_EQ(app.library().items().size(), 1u);
        EXPECT_EQ(read_file(isolated.storage / "ROMs" / app.library().items()[0].fileName), read_file(rom));
    }
}

// Where a second start looks for its window depends on the library and the user, not on the start's runtime
// folder: missing, unwritable, someone else's, or a shared one where a stranger listens on the old name first.
TEST(HalcyraSecondStart, EveryStartReachesItsWindowWhateverItsRuntimeFolder) {
    qt_application(true);
    requireTheGameAndItsCore();
    TempDir scratch;
    const fs::path privateRun = scratch / "run", shared = scratch / "shared";
    fs::create_directories(privateRun);
    fs::permissions(privateRun, fs::perms::owner_all);
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    ::chmod(scratch.path().c_str(), 0755);
    struct Case {
        const char* name;
        std::string windowRuntime, startRuntime; // "" = unset
        bool strangerOnTheOldName;
    };
    const std::vector<Case> cases = {
        {"the start has no runtime folder", privateRun.string(), "", false},
        {"the window has none, the start an unwritable one", "", "/proc", false},
        {"the start's runtime folder is missing", privateRun.string(), (scratch / "missing").string(), false},
        {"a shared folder with a stranger first on the old name", shared.string(), shared.string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv windowRuntime("XDG_RUNTIME_DIR", c.windowRuntime.empty() ? std::nullopt : std::optional(c.windowRuntime));
        IsolatedWindow isolated;
        const fs::path& home = isolated.home.path();
        const fs::path storage = fs::canonical(isolated.storage.path());
        const std::map<std::string, std::string> folders = {
            {"HOME", home.string()},
            {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
            {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")},
            {"XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME")},
            {"VESTARI_APP_SUPPORT_DIRECTORY", storage.string()},
            {"XDG_RUNTIME_DIR", c.startRuntime},
        };
        std::unique_ptr<ChildProcess> stranger;
        const fs::path received = shared / "received";
        if (c.strangerOnTheOldName) {
            const fs::path oldName = shared / ("halcyra-" + sha256_hex(std::string_view(storage.native())).substr(0, 32) + ".socket");
            const std::optional<uid_t> nobody = ::getuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
            stranger = startForeignListener(oldName, received, nobody, home / "stranger.log");
            ASSERT_TRUE(spin_until([&] { return read_text(home / "stranger.log").find("listening") != std::string::npos; }))
                << read_text(home / "stranger.log");
        }
        VestariApp& app = isolated.app;
        ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
        ASSERT_TRUE(isolated.open());
        EmulationSession& session = app.session();

        auto second = startHalcyra(folders, {rom.filename().string()}, home / "second.log");
        ASSERT_TRUE(endsWithSuccess(*second)) << read_text(home / "second.log");
        EXPECT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << read_text(home / "second.log");
        EXPECT_EQ(app.library().items().size(), 1u);
        if (stranger) {
            EXPECT_EQ(fs::exists(received) ? read_text(received) : "", "") << "the stranger was sent the start's files";
            stranger->terminate();
        }
    }
}

// What listens where the window should is not always the window: another user's listener (under root), or one
// of this user's that does not greet as a window. The start sends it nothing and says so in an alert.
TEST(HalcyraSecondStart, AListenerThatIsNotTheWindowIsSentNothingAndTheStartSaysSo) {
    qt_application(true);
    requireTheGameAndItsCore();
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    IsolatedWindow isolated;
    const fs::path& home = isolated.home.path();
    const fs::path storage = fs::canonical(isolated.storage.path());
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
    const auto socket = StorageRootInstance::socketPath(storage);
    ASSERT_TRUE(socket && fs::exists(*socket));

    // The window's socket file gives way to the listener's, bound at the same name.
    TempDir shared;
    ::chmod(shared.path().c_str(), 01777);
    const fs::path received = shared / "received";
    const std::optional<uid_t> otherUser = ::getuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
    fs::remove(*socket);
    auto listener = startForeignListener(*socket, received, otherUser, home / "listener.log");
    ASSERT_TRUE(spin_until([&] { return read_text(home / "listener.log").find("listening") != std::string::npos; }))
        << read_text(home / "listener.log");

    auto second = startHalcyra(folders, {rom.filename().string()}, home / "second.log");
    EXPECT_TRUE(showsItsAlert(*second)) << read_text(home / "second.log");
    EXPECT_NE(read_text(home / "second.log").find("is not its window, so nothing was sent to it"), std::string::npos)
        << read_text(home / "second.log");
    EXPECT_EQ(fs::exists(received) ? read_text(received) : "", "");
    EXPECT_TRUE(app.library().items().empty());
    second->terminate();
    listener->terminate();
}

// `Halcyra <(cat game.nes)` names a descriptor of that start alone: a pipe is refused plainly (the running window
// could never open it), while a descriptor of a real file goes over as that file.
TEST(HalcyraSecondStart, ADescriptorOfTheStartItselfGoesOverAsItsFileOrIsRefusedPlainly) {
    qt_application(true);
    requireTheGameAndItsCore();
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "an open file");
        IsolatedWindow isolated;
        const fs::path& home = isolated.home.path();
        const std::map<std::string, std::string> folders = foldersOf(isolated);
        VestariApp& app = isolated.app;
        ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
        ASSERT_TRUE(isolated.open());
        EmulationSession& session = app.session();

        int ends[2] = {-1, -1};
        if (pipe) {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            const Bytes game = read_file(rom);
            ASSERT_LT(game.size(), 65536u) << "the cartridge fits the pipe's buffer";
            ASSERT_EQ(::write(ends[1], game.data(), game.size()), ssize_t(game.size()));
            ::close(ends[1]);
        } else {
            ends[0] = ::open(rom.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(ends[0], 0);
        }
        const int number = pipe ? 63 : 3;
        auto second = startHalcyra(folders, {"/dev/fd/" + std::to_string(number)}, home / "second.log",
                                   {{ends[0], number}});
        ::close(ends[0]);
        if (pipe) {
            EXPECT_TRUE(showsItsAlert(*second)) << read_text(home / "second.log");
            EXPECT_NE(read_text(home / "second.log")
                          .find("/dev/fd/63 is open only in this start of Halcyra (a pipe or a descriptor of its own)"),
                      std::string::npos)
                << read_text(home / "second.log");
            EXPECT_TRUE(app.library().items().empty());
            second->terminate();
        } else {
            ASSERT_TRUE(endsWithSuccess(*second)) << read_text(home / "second.log");
            EXPECT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
            ASSERT_EQ(app.library().items().size(), 1u);
            EXPECT_EQ(read_file(isolated.storage / "ROMs" / app.library().items()[0].fileName), read_file(rom));
        }
    }
}

// A start that cannot have its library folder (here one nobody may write in) says why in an alert, not only on
// the terminal it may not have.
TEST(HalcyraSecondStart, ALibraryFolderThatCannotBeLockedIsToldInAnAlert) {
    qt_application(true);
    requireTheGameAndItsCore();
    TempDir home;
    const std::map<std::string, std::string> folders = {
        {"HOME", home.path().string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", "/sys/kernel"},
    };
    auto start = startHalcyra(folders, {}, home / "start.log");
    EXPECT_TRUE(showsItsAlert(*start)) << read_text(home / "start.log");
    EXPECT_NE(read_text(home / "start.log").find("The library folder /sys/kernel cannot be locked"), std::string::npos)
        << read_text(home / "start.log");
    start->terminate();
}

// A second start with a file that is not a game, while the window plays the counting cartridge: the game plays on
// (new frames, a changing picture on the X screen) and an alert names the file and says why it did not come in.
TEST(HalcyraSecondStart, AFileThatIsNotAGameLeavesTheRunningGamePlayingAndSaysSo) {
    qt_application(true);
    requireTheGameAndItsCore();
    IsolatedWindow isolated;
    VestariApp& app = isolated.app;
    ASSERT_TRUE(playsAsTheRootsWindow(isolated));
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

// `Halcyra "Pokémon Zip.zip"`, whose one member is named in CP437 (é as 0x82, no UTF-8 flag) as Windows' built-in
// zipper stores it: the real start hands it over and the running window imports the Game Boy game inside it under
// the name its maker gave it, and starts it.
TEST(HalcyraSecondStart, AZipOnTheCommandLineWhoseMemberIsNamedInCP437StartsThatGame) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    ASSERT_TRUE(fs::exists(mgbaCorePath)) << "no mGBA: tools/install-deps installs libretro-mgba";
    IsolatedWindow isolated;
    VestariApp& app = isolated.app;
    ASSERT_EQ(app.claimStorageRoot({}).outcome, StorageRootInstance::Outcome::running);
    ASSERT_TRUE(isolated.open());
    const Bytes game = batteryWritingGameBoyROM();
    const fs::path archive = isolated.home.path() / "Downloads" / "Pokémon Zip.zip";
    write_file(archive, stored_zip({{"Pok\x82mon Zip.gb", std::string(game.begin(), game.end())}}));

    auto second = startHalcyra(foldersOf(isolated), {archive.string()}, isolated.home.path() / "second.log");
    ASSERT_TRUE(endsWithSuccess(*second)) << read_text(isolated.home.path() / "second.log");
    ASSERT_TRUE(spin_until([&] { return app.session().status()->isRunning(); })) << app.session().status()->displayText();
    ASSERT_EQ(app.library().items().size(), 1u);
    const ROMItem imported = app.library().items()[0];
    EXPECT_EQ(imported.title, "Pokémon Zip");
    EXPECT_EQ(imported.console, ConsoleKind::gb);
    EXPECT_EQ(app.session().selectedROM()->value().id, imported.id);
    EXPECT_EQ(read_file(isolated.storage.path() / "ROMs" / imported.fileName), game);
    ASSERT_EQ(storedItems(isolated.storage.path()).size(), 1u);
    EXPECT_EQ(storedItems(isolated.storage.path())[0].title, "Pokémon Zip");
}

namespace {

std::string describeWindow(QWidget& window) {
    std::string text = "WM_STATE " + std::to_string(int(wm_state(window.winId()))) + ", active " +
                       std::to_string(active_window()) + " (the window is " + std::to_string(window.winId()) + "),";
    for (const std::string& state : net_wm_state(window.winId())) text += " " + state;
    return text + "; Qt's state " + std::to_string(int(window.windowState()));
}

bool has(const std::vector<std::string>& states, const std::string& state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

// The user minimised the window (its title bar's button, here WM_CHANGE_STATE to openbox) and starts Halcyra
// again, with a game or without: the window comes back (WM_STATE Normal), active, full screen or maximised as
// it was left, and a game handed over plays there in front.
TEST(HalcyraSecondStart, AMinimisedWindowComesBackInFrontAsItWasLeft) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    requireTheGameAndItsCore();
    IsolatedWindow isolated;
    VestariApp& app = isolated.app;
    ASSERT_TRUE(playsAsTheRootsWindow(isolated));
    VestariMainWindow& window = *isolated.window;
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = app.session();
    const std::uint64_t id = window.winId();
    ASSERT_TRUE(spin_until([&] { return window.isFullScreen(); })) << "a game that starts plays in full screen";

    enum class Shape { fullScreen, maximised, normal };
    struct Case {
        const char* name;
        Shape shape;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"full screen, a start with another game", Shape::fullScreen, {rom.string()}},
        {"full screen, a start with no file", Shape::fullScreen, {}},
        {"maximised, a start with no file", Shape::maximised, {}},
        {"a plain window, a start with no file", Shape::normal, {}},
    };
    // The window as the window manager shows it and as Qt knows it, agreeing.
    const auto shows = [&](Shape shape) {
        const auto states = net_wm_state(id);
        const bool full = shape == Shape::fullScreen, maximised = shape == Shape::maximised;
        return wm_state(id) == WMState::normal && !has(states, "_NET_WM_STATE_HIDDEN") &&
               has(states, "_NET_WM_STATE_FULLSCREEN") == full && has(states, "_NET_WM_STATE_MAXIMIZED_VERT") == maximised &&
               has(states, "_NET_WM_STATE_MAXIMIZED_HORZ") == maximised && !window.isMinimized() &&
               window.isFullScreen() == full && window.isMaximized() == maximised;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shape != Shape::fullScreen && window.isFullScreen()) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
            ASSERT_TRUE(spin_until([&] { return shows(Shape::normal) && !view.state().isNativeGameFullScreen; }))
                << describeWindow(window);
        }
        if (c.shape == Shape::maximised) window.showMaximized();
        if (c.shape == Shape::normal) window.showNormal();
        ASSERT_TRUE(spin_until([&] { return shows(c.shape); })) << describeWindow(window);

        ASSERT_TRUE(iconify(id));
        ASSERT_TRUE(spin_until([&] { return wm_state(id) == WMState::iconic && window.isMinimized(); }))
            << describeWindow(window);
        const fs::path log = isolated.home.path() / "second.log";
        auto second = startHalcyra(foldersOf(isolated), c.files, log);
        ASSERT_TRUE(endsWithSuccess(*second)) << read_text(log);
        EXPECT_TRUE(spin_until([&] { return shows(c.shape) && active_window() == id; })) << describeWindow(window);
        if (!c.files.empty()) {
            EXPECT_TRUE(spin_until([&] {
                const auto& selected = session.selectedROM().get();
                return selected && selected->title == "tone" && session.status()->isRunning();
            })) << session.status()->displayText();
            expect_screen_shows_frame(view, session, "second-start-minimised");
        }
    }
}

// The game that plays, handed over again (the file it came from, or the library's own copy of it; running or
// paused), is the same run: no load begins, its lastPlayedAt stays, it runs on or stays paused. The same game
// after its runtime failed, and another game, are loaded.
TEST(HalcyraSecondStart, TheGameThatPlaysOpenedAgainPlaysOnInTheSameRun) {
    qt_application(true);
    requireTheGameAndItsCore();
    IsolatedWindow isolated;
    VestariApp& app = isolated.app;
    ASSERT_TRUE(playsAsTheRootsWindow(isolated));
    EmulatorAppView& view = *isolated.view;
    EmulationSession& session = app.session();
    const ROMItem playing = *session.selectedROM().get();
    const fs::path counter = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    const auto storedPlayedAt = [&](const UUID& id) -> std::optional<Date> {
        for (const ROMItem& item : storedItems(isolated.storage.path()))
            if (item.id == id) return item.lastPlayedAt;
        return std::nullopt;
    };
    ASSERT_TRUE(spin_until([&] { return storedPlayedAt(playing.id).has_value(); }));
    // The runtime controls' Pause / Resume, as the user clicks it.
    const auto pauseResume = [&] {
        QCoreApplication::processEvents();
        QAbstractButton* cell = view.runtimeControls()->cellButton(RuntimeControlID::pauseResume);
        if (cell) cell->click();
        return cell != nullptr;
    };

    // What the window does with each hand-over: its import's indicator shown and taken down, the loads it begins.
    int importsDone = 0, loads = 0;
    bool importing = false, wasLoading = session.isLoading();
    auto& controls = dynamic_cast<EmulationSessionControls&>(view.sessionControls());
    auto imports = controls.importIndicator().connect([&](const auto& indicator) {
        if (importing && !indicator) ++importsDone;
        importing = indicator.has_value();
    });
    auto loading = session.loadingState().connect([&](const auto& state) {
        if (state && !wasLoading) ++loads;
        wasLoading = state.has_value();
    });

    enum class Before { playing, paused, failed };
    struct Case {
        const char* name;
        fs::path file;
        Before before;
        const char* loadedTitle; // the game loaded anew; none where the run goes on
    };
    const std::vector<Case> cases = {
        {"the file it was imported from", counter, Before::playing, nullptr},
        {"the library's own copy", isolated.storage / "ROMs" / playing.fileName, Before::playing, nullptr},
        {"the file, the game paused", counter, Before::paused, nullptr},
        {"the file, the game's runtime failed", counter, Before::failed, "counter"},
        {"another game", rom, Before::playing, "tone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(c.file));
        ASSERT_TRUE(session.status()->isRunning()) << session.status()->displayText();
        if (c.before == Before::paused) {
            ASSERT_TRUE(pauseResume());
            ASSERT_EQ(session.status()->kind(), EmulatorStatus::Kind::paused);
        }
        if (c.before == Before::failed) session.report(Error("The game stopped: the test broke it"));
        const auto playedAt = storedPlayedAt(playing.id);
        const int importsBefore = importsDone, loadsBefore = loads;
        const fs::path log = isolated.home.path() / "again.log";
        auto second = startHalcyra(foldersOf(isolated), {c.file.string()}, log);
        ASSERT_TRUE(endsWithSuccess(*second)) << read_text(log);
        ASSERT_TRUE(spin_until([&] { return importsDone > importsBefore; })) << session.status()->displayText();
        if (c.loadedTitle) {
            EXPECT_TRUE(spin_until([&] {
                const auto& selected = session.selectedROM().get();
                return loads == loadsBefore + 1 && !session.isLoading() && selected && selected->title == c.loadedTitle &&
                       session.status()->isRunning();
            })) << loads - loadsBefore << " loads; " << session.status()->displayText();
            continue;
        }
        EXPECT_EQ(loads, loadsBefore) << "the game was loaded again";
        EXPECT_FALSE(session.isLoading());
        EXPECT_FALSE(view.sessionControls().isLoading()) << "the import's indicator is gone";
        ASSERT_TRUE(session.selectedROM()->has_value());
        EXPECT_EQ(session.selectedROM().get()->id, playing.id);
        EXPECT_EQ(app.library().items().size(), 1u);
        if (c.before == Before::paused) {
            EXPECT_EQ(session.status()->kind(), EmulatorStatus::Kind::paused) << session.status()->displayText();
            ASSERT_TRUE(pauseResume());
        }
        EXPECT_TRUE(session.status()->isRunning()) << session.status()->displayText();
        int frames = 0;
        auto counting = session.videoOutput().frameChanged.connect([&](const auto&) { ++frames; });
        EXPECT_TRUE(spin_until([&] { return frames > 30; })) << "the game stood still";
        EXPECT_EQ(loads, loadsBefore);
        EXPECT_EQ(storedPlayedAt(playing.id), playedAt);
    }
}
