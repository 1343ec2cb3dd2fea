// A quit keeps what the game saved last: Halcyra itself, under openbox, plays a Game Boy cartridge with battery
// RAM that saves while Right is held; within a second of the save the window is closed or Halcyra is told to
// stop, long before the next periodic write. The next start reads back what the game wrote. Every way out counts:
// a terminal closed under it, signals that come together, a window whose thread no longer answers, and a last
// write that fails is told.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/GameBoyCartridges.h"
#include "app/OpenboxDisplay.h"
#include "app/QtTestApplication.h"
#include "app/QuitBatterySave.h"
#include "app/TerminationSignals.h"
#include "app/VestariApp.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "saves/SaveRoot.h"
#include "saves/SaveSyncHash.h"
#include "saves/SaveSyncManifestStore.h"
#include "session/BatterySaveStorage.h"
#include "session/EmulationSession.h"
#include "support/XServerScreen.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";

// The environment of a Halcyra with folders of its own under `dir`, the storage root (where the saves go too) at
// `storage`, starting `rom` at once.
std::map<std::string, std::string> halcyraEnvironment(const fs::path& dir, const fs::path& storage, const fs::path& rom) {
    std::map<std::string, std::string> env = {
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"XDG_RUNTIME_DIR", dir.string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", storage.string()},
        {"VESTARI_AUTORUN_ROM_PATH", rom.string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
    };
    // The test's display and malloc settings (test-home's overwritten freed memory).
    for (const char* name : {"XAUTHORITY", "GLIBC_TUNABLES", "TMPDIR"})
        if (auto value = qEnvironmentVariable(name); !value.isEmpty()) env[name] = value.toStdString();
    return env;
}

// That Halcyra, its output in "halcyra.log" under `dir`; `extra` adds to its environment.
std::unique_ptr<ChildProcess> startHalcyraPlaying(const fs::path& dir, const fs::path& storage, const fs::path& rom,
                                                  const std::map<std::string, std::string>& extra = {}) {
    auto env = halcyraEnvironment(dir, storage, rom);
    for (const auto& [name, value] : extra) env[name] = value;
    ProcessOptions options;
    options.executable = halcyra;
    options.environment = env;
    options.workingDirectory = dir;
    options.stdoutPath = dir / "halcyra.log";
    options.stderrPath = dir / "halcyra.log";
    return ChildProcess::spawn(options);
}

// The one colour (0xffRRGGBB) of nine tenths of the screen's square around the point; none while it is mixed.
std::optional<std::uint32_t> colourAround(XServerScreen& screen, int x, int y) {
    const auto pixels = screen.pixels(x - 20, y - 20, 40, 40);
    if (pixels.empty()) return std::nullopt;
    std::map<std::uint32_t, std::size_t> counts;
    for (std::uint32_t p : pixels) ++counts[p];
    for (const auto& [colour, count] : counts)
        if (count * 10 >= pixels.size() * 9) return colour;
    return std::nullopt;
}

std::optional<fs::path> batteryFile(const fs::path& storage) {
    std::error_code ec;
    for (fs::directory_iterator it(storage / "BatterySaves", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".sav") return it->path();
    return std::nullopt;
}

// The file is the one the save-sync manifest records: its size and digest.
::testing::AssertionResult recordedForSaveSync(const fs::path& storage, const fs::path& file) {
    const auto manifest = SaveSyncManifestStore(save_sync_manifest_path(storage)).load();
    const std::string relative = "BatterySaves/" + file.filename().string();
    const Bytes bytes = read_file(file);
    for (const auto& record : manifest.records) {
        if (record.relativePath != relative) continue;
        if (record.byteCount == std::int64_t(bytes.size()) && record.contentSHA256 == SaveSyncHash::sha256Hex(bytes))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << relative << " is recorded with " << record.byteCount << " bytes, digest "
                                             << record.contentSHA256.value_or("none") << "; the file has "
                                             << bytes.size() << ", " << SaveSyncHash::sha256Hex(bytes);
    }
    return ::testing::AssertionFailure() << "the manifest has no record of " << relative;
}

// While it lives the stop signals have their default handling here, and so in the Halcyras this process starts:
// Halcyra rightly keeps ignoring a signal it was started ignoring, as one started by nohup, or in the background
// of a shell without job control, is.
class DefaultStopSignals {
public:
    DefaultStopSignals() {
        for (int i = 0; i < 3; ++i) {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            ::sigaction(kinds_[i], &action, &earlier_[i]);
        }
    }
    ~DefaultStopSignals() {
        for (int i = 0; i < 3; ++i) ::sigaction(kinds_[i], &earlier_[i], nullptr);
    }

private:
    const int kinds_[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction earlier_[3] {};
};

// What the game saved, as the test saw it: the battery file, what the periodic write had put there before, and
// the screen's colour before and after the save.
struct GameSave {
    fs::path file;
    Bytes periodic;
    std::uint32_t before = 0, after = 0;
};

// With Halcyra (process `pid`) playing the cartridge in the full-screen player: waits for the periodic write, which
// puts down the RAM as it started, then holds Right until the screen shows that the game saved. `output` tells
// what Halcyra printed.
::testing::AssertionResult playUntilTheGameSaves(XServerScreen& screen, pid_t pid, const std::function<bool()>& running,
                                                 const fs::path& storage, const std::function<std::string()>& output,
                                                 GameSave& save) {
    const auto size = x11_main_screen_size();
    if (!size) return ::testing::AssertionFailure() << "no screen size";
    const auto [screenWidth, screenHeight] = *size;
    const auto fullScreen = [&] {
        const auto shown = x11_find_window([&](const X11WindowInfo& info) { return info.pid == pid; });
        return shown && shown->width == screenWidth && shown->height == screenHeight;
    };
    if (!spin_until([&] { return fullScreen() || !running(); }, 60000) || !running())
        return ::testing::AssertionFailure() << "the game never came up full screen: " << output();
    std::optional<fs::path> file;
    if (!spin_until([&] { return (file = batteryFile(storage)).has_value(); }, 60000))
        return ::testing::AssertionFailure() << "no periodic write: " << output();
    save.file = *file;
    save.periodic = read_file(*file);
    if (save.periodic.size() != 8192u || save.periodic[0] != 0xFF)
        return ::testing::AssertionFailure() << "the periodic write holds " << save.periodic.size() << " bytes";

    // The picture is the RAM's first byte: it changes once the game has saved.
    const int x = screenWidth / 2, y = screenHeight / 8;
    std::optional<std::uint32_t> before, after;
    if (!spin_until([&] { return (before = colourAround(screen, x, y)).has_value(); }))
        return ::testing::AssertionFailure() << "the screen is mixed";
    screen.keyDown("Right");
    const bool saved = spin_until([&] {
        after = colourAround(screen, x, y);
        return after && *after != *before;
    });
    screen.keyUp("Right");
    if (!saved) return ::testing::AssertionFailure() << "the game never saw Right: " << output();
    save.before = *before;
    save.after = *after;
    return ::testing::AssertionSuccess();
}

// What the quit kept: the game's byte, recorded for save sync, and read back by the game at the next start over
// the same folders.
void expectKeptAndReadBack(XServerScreen& screen, const fs::path& storage, const GameSave& save) {
    const Bytes kept = read_file(save.file);
    ASSERT_EQ(kept.size(), save.periodic.size());
    EXPECT_EQ(kept[0], 0x42) << "the file holds what the periodic write put there";
    EXPECT_TRUE(recordedForSaveSync(storage, save.file));

    FaultInjectingFileOperations files; // no faults: the window's own battery saves over this root
    IsolatedWindow again(files, storage);
    ASSERT_TRUE(again.open());
    ASSERT_EQ(again.app.library().items().size(), 1u);
    EmulationSession& session = again.app.session();
    again.view->loadLibraryItem(again.app.library().items()[0], false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    std::optional<std::uint32_t> shown;
    EXPECT_TRUE(spin_until([&] {
        QWidget* view = again.view->frameView();
        const QPoint top = view->mapToGlobal(QPoint(view->width() / 2, view->height() / 8));
        shown = colourAround(screen, top.x(), top.y());
        return shown == save.after;
    })) << std::hex << "shown " << shown.value_or(0) << ", saved " << save.after << ", before the save " << save.before;
}

// The cartridge played in the test's own window until its periodic write (`earlier`, recorded), then the disk
// made to fail the battery file's writes, then Right held until the game saved.
::testing::AssertionResult playUntilTheGameSavesOverAFailingDisk(GameBoyCartridgeWindow& cartridge, Bytes& earlier) {
    if (auto opened = cartridge.open(rightSavingGameBoyROM()); !opened) return opened;
    IsolatedWindow& isolated = cartridge.isolated;
    EmulationSession& session = cartridge.session();
    isolated.view->loadLibraryItem(cartridge.item, false);
    if (!spin_until([&] { return session.status()->isRunning(); }))
        return ::testing::AssertionFailure() << session.status()->displayText();
    const fs::path save = cartridge.save();
    if (!spin_until([&] { return fs::exists(save); }, 60000)) return ::testing::AssertionFailure() << "no periodic write";
    earlier = read_file(save);
    if (auto recorded = recordedForSaveSync(isolated.storage.path(), save); !recorded) return recorded;

    cartridge.files.failAlways("writeFileAtomically", save);
    const Bytes picture = session.videoOutput().frame().pixels();
    QTest::keyPress(isolated.window, Qt::Key_Right);
    const bool saved = spin_until([&] { return session.videoOutput().frame().pixels() != picture; });
    QTest::keyRelease(isolated.window, Qt::Key_Right);
    if (!saved) return ::testing::AssertionFailure() << "the game never saw Right";
    return ::testing::AssertionSuccess();
}

// The set-up every test with a Halcyra of its own needs.
#define START_HALCYRA_TEST()                                                                                    \
    OpenboxDisplay display;                                                                                     \
    ASSERT_TRUE(display.ready()) << "openbox never took the display";                                           \
    qt_application(true);                                                                                       \
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));                                           \
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";                                       \
    ASSERT_TRUE(fs::exists(mgbaCorePath)) << "the mGBA core is missing (tools/install-deps installs libretro-mgba)"; \
    XServerScreen screen;                                                                                       \
    DefaultStopSignals stopSignals

enum class Way { closeButton, windowManagerClose, signal };

struct WayOut {
    const char* name;
    Way way;
    int signal = 0;
};

// An interactive bash in a pseudo-terminal of the test's, as a terminal window runs one, its output read as it
// comes. Closing the master is closing that window: the kernel hangs the terminal up, and bash, hung up too,
// passes the hang-up on to its jobs.
class Terminal {
public:
    explicit Terminal(const std::map<std::string, std::string>& environment) {
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        entries.push_back("PS1=$ ");
        entries.push_back("HISTFILE=/dev/null");
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        shell_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (shell_ == 0) {
            ::execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr), envp.data());
            ::_exit(127);
        }
        if (shell_ > 0) reader_ = std::thread([this] { read(); });
    }
    ~Terminal() {
        close();
        if (shell_ > 0) {
            ::kill(shell_, SIGKILL);
            ::waitpid(shell_, nullptr, 0);
        }
    }
    bool started() const { return shell_ > 0; }
    pid_t shell() const { return shell_; }
    void type(const std::string& text) { [[maybe_unused]] const ssize_t n = ::write(master_, text.data(), text.size()); }
    std::string shown() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void close() {
        if (master_ < 0) return;
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(master_);
        master_ = -1;
    }

private:
    void read() {
        while (!stop_) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            char bytes[4096];
            const ssize_t count = ::read(master_, bytes, sizeof bytes);
            if (count <= 0) {
                if (count < 0 && errno == EIO) return; // the shell is gone
                continue;
            }
            std::lock_guard lock(mutex_);
            text_.append(bytes, static_cast<std::size_t>(count));
        }
    }

    int master_ = -1;
    pid_t shell_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
};

// /proc's line about a process; empty when it is gone.
std::string procStat(const fs::path& process) {
    std::ifstream in(process / "stat");
    std::string line;
    std::getline(in, line);
    return line;
}

// The process whose parent is `parent` and whose name is `name`; none yet.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string stat = procStat(it->path());
        const auto open = stat.find(" ("), close = stat.rfind(") ");
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 2, close - open - 2) != name) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent)
            return static_cast<pid_t>(std::stoi(it->path().filename().string()));
    }
    return std::nullopt;
}

// A process of the test's shell, not the test's own child: watched through /proc, and killed should the test
// leave it running.
class ShellJob {
public:
    ~ShellJob() {
        if (pid_ > 0 && isRunning()) ::kill(pid_, SIGKILL);
    }
    void watch(pid_t pid) { pid_ = pid; }
    // Ended and not yet waited for by its shell (a zombie), or gone, is not running.
    bool isRunning() const {
        const std::string stat = procStat("/proc/" + std::to_string(pid_));
        const auto close = stat.rfind(") ");
        return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
    }

private:
    pid_t pid_ = -1;
};

} // namespace

// One row per way out. The game saves right after a periodic write (they come 300 frames, 5 s and more, apart) and
// the quit follows within a second: only the quit can have written what the file then holds.
TEST(HalcyraQuitSave, EveryWayOutKeepsTheBatterySaveTheGameJustWrote) {
    START_HALCYRA_TEST();
    const auto size = x11_main_screen_size();
    ASSERT_TRUE(size);
    const auto [screenWidth, screenHeight] = *size;

    const WayOut rows[] = {
        {"the title bar's close button", Way::closeButton},
        {"Alt+F4 in system full screen", Way::windowManagerClose},
        {"SIGTERM", Way::signal, SIGTERM},
        {"SIGINT", Way::signal, SIGINT},
        {"SIGHUP", Way::signal, SIGHUP},
    };
    for (const WayOut& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path storage = dir.path() / "storage";
        const fs::path rom = dir.path() / "save on right.gb";
        write_file(rom, rightSavingGameBoyROM());
        auto child = startHalcyraPlaying(dir.path(), storage, rom);
        const fs::path log = dir.path() / "halcyra.log";
        const auto window = [&] {
            return x11_find_window([&](const X11WindowInfo& info) { return info.pid == child->pid(); });
        };
        const auto fullScreen = [&] {
            const auto shown = window();
            return shown && shown->width == screenWidth && shown->height == screenHeight;
        };
        GameSave save;
        ASSERT_TRUE(playUntilTheGameSaves(screen, child->pid(), [&] { return child->isRunning(); }, storage,
                                          [&] { return read_text(log); }, save));

        QElapsedTimer quit;
        quit.start();
        switch (row.way) {
        case Way::closeButton: {
            // Escape leaves the system's full screen; the window has its title bar again.
            screen.keyDown("Escape");
            screen.keyUp("Escape");
            std::optional<std::pair<int, int>> close;
            ASSERT_TRUE(spin_until([&] {
                const auto shown = window();
                return !fullScreen() && shown && (close = OpenboxDisplay::closeButtonCentre(shown->id)).has_value();
            })) << "no title bar came back";
            screen.click(close->first, close->second);
            break;
        }
        case Way::windowManagerClose:
            screen.keyDown("Alt_L");
            screen.keyDown("F4");
            screen.keyUp("F4");
            screen.keyUp("Alt_L");
            break;
        case Way::signal: ::kill(child->pid(), row.signal); break;
        }
        ASSERT_TRUE(spin_until([&] { return !child->isRunning(); }, 20000)) << "Halcyra still runs: " << read_text(log);
        std::printf("%s: the quit took %.2f s\n", row.name, quit.elapsed() / 1000.0);
        EXPECT_EQ(child->terminatingSignal(), std::nullopt);
        EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << read_text(log);
        expectKeptAndReadBack(screen, storage, save);
    }
}

// Requests that come while the quit runs are that same quit. A terminal closed under Halcyra hangs it up twice at
// once (the kernel, and bash passing its own hang-up on to its job); two signals sent back to back, and more of
// them while it quits (each 5 ms, for a second at most: well within the bound after which a request is not
// softened), end it once with the save written.
TEST(HalcyraQuitSave, RequestsThatComeTogetherAreOneQuitThatKeepsTheSave) {
    START_HALCYRA_TEST();
    struct Row {
        const char* name;
        int first = 0, then = 0; // the signals; none: the terminal is closed
    };
    const Row rows[] = {
        {"its terminal closed"},
        {"two SIGTERMs back to back", SIGTERM, SIGTERM},
        {"SIGTERM then SIGINT", SIGTERM, SIGINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path storage = dir.path() / "storage";
        const fs::path rom = dir.path() / "save on right.gb";
        write_file(rom, rightSavingGameBoyROM());
        const fs::path log = dir.path() / "halcyra.log";
        ShellJob job;
        std::unique_ptr<ChildProcess> child;
        std::unique_ptr<Terminal> terminal;
        std::function<bool()> running;
        std::function<std::string()> output;
        pid_t pid = -1;
        if (row.first == 0) {
            // As a user starts it from a terminal: typed at an interactive shell, in the foreground.
            terminal = std::make_unique<Terminal>(halcyraEnvironment(dir.path(), storage, rom));
            ASSERT_TRUE(terminal->started());
            terminal->type("'" + halcyra.string() + "'\n");
            std::optional<pid_t> found;
            ASSERT_TRUE(spin_until([&] { return (found = childNamed(terminal->shell(), "Halcyra")).has_value(); }, 20000))
                << terminal->shown();
            pid = *found;
            job.watch(pid);
            running = [&] { return job.isRunning(); };
            output = [&] { return terminal->shown(); };
        } else {
            child = startHalcyraPlaying(dir.path(), storage, rom);
            pid = child->pid();
            running = [&] { return child->isRunning(); };
            output = [&] { return read_text(log); };
        }
        GameSave save;
        ASSERT_TRUE(playUntilTheGameSaves(screen, pid, running, storage, output, save));

        QElapsedTimer quit;
        quit.start();
        if (terminal) {
            terminal->close();
        } else {
            ::kill(pid, row.first);
            ::kill(pid, row.then);
            while (running() && quit.elapsed() < 1000) {
                QTest::qSleep(5);
                ::kill(pid, row.then);
            }
        }
        ASSERT_TRUE(spin_until([&] { return !running(); }, 20000)) << "Halcyra still runs: " << output();
        std::printf("%s: the quit took %.2f s\n", row.name, quit.elapsed() / 1000.0);
        // A shell's job is its shell's to wait for: there only what it kept tells.
        if (child) {
            EXPECT_EQ(child->terminatingSignal(), std::nullopt) << read_text(log);
            EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << read_text(log);
        }
        expectKeptAndReadBack(screen, storage, save);
    }
}

// The window's thread held (a library of the test's, preloaded, stops it at its wait for events once asked): a
// SIGTERM is a byte in a pipe that nobody reads. Within the bound Halcyra writes the game's save from another
// thread and ends.
TEST(HalcyraQuitSave, AWindowWhoseThreadNoLongerAnswersStillEndsOnSIGTERMWithTheSave) {
    START_HALCYRA_TEST();
    ASSERT_TRUE(fs::exists(VESTARI_WINDOW_THREAD_HOLD)) << "build the window-thread hold library first";
    TempDir dir;
    const fs::path storage = dir.path() / "storage";
    const fs::path rom = dir.path() / "save on right.gb";
    const fs::path hold = dir.path() / "hold";
    write_file(rom, rightSavingGameBoyROM());
    auto child = startHalcyraPlaying(dir.path(), storage, rom,
                                     {{"LD_PRELOAD", VESTARI_WINDOW_THREAD_HOLD},
                                      {"VESTARI_TEST_HOLD_WINDOW_THREAD", hold.string()}});
    const fs::path log = dir.path() / "halcyra.log";
    GameSave save;
    ASSERT_TRUE(playUntilTheGameSaves(screen, child->pid(), [&] { return child->isRunning(); }, storage,
                                      [&] { return read_text(log); }, save));

    write_file(hold, Bytes{});
    ASSERT_TRUE(spin_until([&] { return read_text(log).find("Window thread held") != std::string::npos; }, 20000))
        << read_text(log);
    // Held before the next periodic write: only the quit can write what the game saved.
    ASSERT_EQ(read_file(save.file)[0], 0xFF) << "a periodic write came first";

    QElapsedTimer quit;
    quit.start();
    ::kill(child->pid(), SIGTERM);
    const int bound = static_cast<int>(std::chrono::milliseconds(TerminationSignals::unansweredBound).count());
    ASSERT_TRUE(spin_until([&] { return !child->isRunning(); }, bound + 20000))
        << "Halcyra still runs: " << read_text(log);
    std::printf("the held window's quit took %.2f s (bound %d s)\n", quit.elapsed() / 1000.0, bound / 1000);
    EXPECT_EQ(child->terminatingSignal(), std::nullopt);
    EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << read_text(log);
    EXPECT_NE(read_text(log).find("the window did not take the request to quit within " + std::to_string(bound / 1000) +
                                  " s; the game's battery save was written."),
              std::string::npos)
        << read_text(log);
    expectKeptAndReadBack(screen, storage, save);
}

// The last write fails at a quit from the window (the window manager's close: Alt+F4, openbox managing the test's
// window): the window stays, says why and offers both ways on. Trying again while the fault lasts asks again;
// once it clears, trying again writes the save. Quitting without it keeps the earlier save as it was.
TEST(HalcyraQuitSave, AFailedLastWriteAtAQuitFromTheWindowIsShownWithBothChoices) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    XServerScreen screen;
    // Here the window is one of the test's: its close must not end the test process's event loop.
    const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    struct Row {
        const char* name;
        bool tryAgain;
    };
    for (const Row row : {Row{"try again once the fault clears", true}, Row{"quit without it", false}}) {
        SCOPED_TRACE(row.name);
        GameBoyCartridgeWindow cartridge;
        Bytes earlier;
        ASSERT_TRUE(playUntilTheGameSavesOverAFailingDisk(cartridge, earlier));
        IsolatedWindow& isolated = cartridge.isolated;
        EmulationSession& session = cartridge.session();
        const fs::path save = cartridge.save();
        const fs::path storage = isolated.storage.path();
        isolated.window->activateWindow();

        QPointer<QMessageBox> alert;
        const auto alertShown = [&] {
            alert = isolated.window->findChild<QMessageBox*>("BatterySaveFailedAlert");
            return alert && alert->isVisible();
        };
        const auto click = [&](const char* name) {
            ASSERT_TRUE(alert);
            auto* button = alert->findChild<QPushButton*>(name);
            ASSERT_TRUE(button);
            const QPoint centre = button->mapToGlobal(button->rect().center());
            screen.click(centre.x(), centre.y());
        };
        const auto expectAsked = [&] {
            ASSERT_TRUE(spin_until(alertShown)) << "no word of the failed save";
            const std::string text = alert->text().toStdString();
            EXPECT_EQ(text.rfind("Battery save failed: ", 0), 0u) << text;
            EXPECT_NE(text.find("Injected failure."), std::string::npos) << text;
            EXPECT_NE(text.find(save.filename().string()), std::string::npos) << text;
            auto* again = alert->findChild<QPushButton*>("BatterySaveTryAgain");
            auto* without = alert->findChild<QPushButton*>("BatterySaveQuitWithout");
            ASSERT_TRUE(again && without);
            EXPECT_EQ(again->text(), QuitBatterySave::tryAgainTitle);
            EXPECT_EQ(without->text(), QuitBatterySave::quitWithoutTitle);
            EXPECT_TRUE(isolated.window->isVisible()) << "the window went before the user chose";
            EXPECT_EQ(read_file(save), earlier);
        };

        screen.keyDown("Alt_L");
        screen.keyDown("F4");
        screen.keyUp("F4");
        screen.keyUp("Alt_L");
        ASSERT_NO_FATAL_FAILURE(expectAsked());
        if (row.tryAgain) {
            // Still failing: asked again.
            QPointer<QMessageBox> first = alert;
            ASSERT_NO_FATAL_FAILURE(click("BatterySaveTryAgain"));
            ASSERT_TRUE(spin_until([&] { return !first && alertShown(); })) << "not asked again";
            ASSERT_NO_FATAL_FAILURE(expectAsked());
            cartridge.files.clearFaults();
            ASSERT_NO_FATAL_FAILURE(click("BatterySaveTryAgain"));
        } else {
            ASSERT_NO_FATAL_FAILURE(click("BatterySaveQuitWithout"));
        }
        ASSERT_TRUE(spin_until([&] { return !isolated.window->isVisible(); })) << "the window stayed";
        const Bytes kept = read_file(save);
        if (row.tryAgain) {
            EXPECT_EQ(kept[0], 0x42) << "the save was not written";
        } else {
            EXPECT_EQ(kept, earlier);
        }
        EXPECT_TRUE(recordedForSaveSync(storage, save));

        // The quit that follows writes nothing more: the user's choice stands.
        const auto writes = cartridge.files.callCount("writeFileAtomically");
        EXPECT_EQ(isolated.app.finishQuit(), 0);
        EXPECT_EQ(cartridge.files.callCount("writeFileAtomically"), writes);
        EXPECT_EQ(read_file(save), kept);
        EXPECT_EQ(session.core(), nullptr) << "the core is shut down all the same";
    }
    QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
}
// A quit by signal whose write fails (a full disk) says so on stderr and ends with a non-zero status; the earlier
// save and its record stay as they were, and the game still ends. The real SIGTERM reaches the window's event
// loop here, in the test's process.
TEST(HalcyraQuitSave, AWriteThatFailsAtTheQuitIsToldAndTheEarlierSaveStays) {
    DefaultStopSignals stopSignals;
    qt_application(true);
    GameBoyCartridgeWindow cartridge;
    Bytes earlier;
    ASSERT_TRUE(playUntilTheGameSavesOverAFailingDisk(cartridge, earlier));
    IsolatedWindow& isolated = cartridge.isolated;
    EmulationSession& session = cartridge.session();
    const fs::path save = cartridge.save();
    const fs::path storage = isolated.storage.path();

    QTimer stop, never;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [] { ::kill(::getpid(), SIGTERM); });
    stop.start(0);
    // Should the request never arrive, the test does not hang.
    never.setSingleShot(true);
    QObject::connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    never.start(60000);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = isolated.app.runEventLoop();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Battery save failed: "), std::string::npos) << printed;
    EXPECT_NE(errors.find("Battery save failed: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("Injected failure."), std::string::npos) << errors;
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 99) << "the SIGTERM never ended the event loop";
    EXPECT_EQ(read_file(save), earlier);
    EXPECT_TRUE(recordedForSaveSync(storage, save));
    EXPECT_EQ(isolated.app.mainWindow(), nullptr);
    EXPECT_EQ(session.core(), nullptr) << "the core is shut down all the same";
    EXPECT_FALSE(session.selectedROM()->has_value());
}
