// A quit keeps what the game saved last: Halcyra itself, under openbox, plays a Game Boy cartridge with battery
// RAM that saves while Right is held; within a second of the save the window is closed or Halcyra is told to
// stop, long before the next periodic write. The next start reads back what the game wrote.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "app/GameBoyCartridges.h"
#include "app/OpenboxDisplay.h"
#include "app/QtTestApplication.h"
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

// Halcyra with folders of its own under `dir`, the storage root (where the saves go too) at `storage`, starting
// `rom` at once.
std::unique_ptr<ChildProcess> startHalcyraPlaying(const fs::path& dir, const fs::path& storage, const fs::path& rom) {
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

enum class Way { closeButton, windowManagerClose, signal };

struct WayOut {
    const char* name;
    Way way;
    int signal = 0;
};

} // namespace

// One row per way out. The game saves right after a periodic write (they come 300 frames, 5 s and more, apart) and
// the quit follows within a second: only the quit can have written what the file then holds.
TEST(HalcyraQuitSave, EveryWayOutKeepsTheBatterySaveTheGameJustWrote) {
    OpenboxDisplay display;
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    qt_application(true);
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    ASSERT_TRUE(fs::exists(mgbaCorePath)) << "the mGBA core is missing (tools/install-deps installs libretro-mgba)";
    XServerScreen screen;
    const auto size = x11_main_screen_size();
    ASSERT_TRUE(size);
    const auto [screenWidth, screenHeight] = *size;
    DefaultStopSignals stopSignals;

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
        // The game runs in the full-screen player; its first periodic write puts down the RAM as it started.
        ASSERT_TRUE(spin_until([&] { return fullScreen() || !child->isRunning(); }, 60000) && child->isRunning())
            << read_text(log);
        std::optional<fs::path> save;
        ASSERT_TRUE(spin_until([&] { return (save = batteryFile(storage)).has_value(); }, 60000)) << read_text(log);
        const Bytes periodic = read_file(*save);
        ASSERT_EQ(periodic.size(), 8192u);
        ASSERT_EQ(periodic[0], 0xFF);

        // The picture is the RAM's first byte: it changes once the game has saved.
        const int x = screenWidth / 2, y = screenHeight / 8;
        std::optional<std::uint32_t> before, after;
        ASSERT_TRUE(spin_until([&] { return (before = colourAround(screen, x, y)).has_value(); }));
        screen.keyDown("Right");
        const bool saved = spin_until([&] {
            after = colourAround(screen, x, y);
            return after && *after != *before;
        });
        screen.keyUp("Right");
        ASSERT_TRUE(saved) << "the game never saw Right: " << read_text(log);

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

        const Bytes kept = read_file(*save);
        ASSERT_EQ(kept.size(), periodic.size());
        EXPECT_EQ(kept[0], 0x42) << "the file holds what the periodic write put there";
        EXPECT_TRUE(recordedForSaveSync(storage, *save));

        // The next start over the same folders: the game reads its save back and shows it.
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
            return shown == after;
        })) << std::hex << "shown " << shown.value_or(0) << ", saved " << *after << ", before the save " << *before;
    }
}

// A quit whose write fails (a full disk) says so, leaves the earlier save and its record as they were, and still
// ends the game.
TEST(HalcyraQuitSave, AWriteThatFailsAtTheQuitIsToldAndTheEarlierSaveStays) {
    qt_application(true);
    GameBoyCartridgeWindow cartridge;
    ASSERT_TRUE(cartridge.open(rightSavingGameBoyROM()));
    IsolatedWindow& isolated = cartridge.isolated;
    EmulationSession& session = cartridge.session();
    isolated.view->loadLibraryItem(cartridge.item, false);
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    const fs::path save = cartridge.save();
    ASSERT_TRUE(spin_until([&] { return fs::exists(save); }, 60000)) << "no periodic write";
    const Bytes earlier = read_file(save);
    const fs::path storage = isolated.storage.path();
    ASSERT_TRUE(recordedForSaveSync(storage, save));

    cartridge.files.failAlways("writeFileAtomically", save);
    const Bytes picture = session.videoOutput().frame().pixels();
    QTest::keyPress(isolated.window, Qt::Key_Right);
    const bool saved = spin_until([&] { return session.videoOutput().frame().pixels() != picture; });
    QTest::keyRelease(isolated.window, Qt::Key_Right);
    ASSERT_TRUE(saved) << "the game never saw Right";

    ::testing::internal::CaptureStdout();
    isolated.app.finishQuit();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Battery save failed: "), std::string::npos) << printed;
    EXPECT_EQ(read_file(save), earlier);
    EXPECT_TRUE(recordedForSaveSync(storage, save));
    EXPECT_EQ(isolated.app.mainWindow(), nullptr);
    EXPECT_EQ(session.core(), nullptr) << "the core is shut down all the same";
    EXPECT_FALSE(session.selectedROM()->has_value());
}
