// A NES game with a battery keeps what it saved across a quit and a new start of the real Halcyra, and reads it
// back; a NES game without one leaves no battery file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "saves/SaveRoot.h"
#include "saves/SaveSyncManifestStore.h"
#include "session/BatterySaveStorage.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";

// Halcyra with folders of its own in `dir`, asked to open `game` (a file in dir/games) as `Halcyra game.nes` in
// a shell does.
std::unique_ptr<ChildProcess> startHalcyra(const TempDir& dir, const std::string& game, const std::string& logName) {
    std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
    };
    // xvfb-run hands out an authority file; the child's own HOME would hide the default one.
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    ProcessOptions options;
    options.executable = halcyra;
    options.arguments = {game};
    options.environment = env;
    options.workingDirectory = dir / "games";
    options.stdoutPath = dir / (logName + ".log");
    options.stderrPath = dir / (logName + ".log");
    return ChildProcess::spawn(options);
}

// The library's record of the game imported from `title`.nes.
std::optional<ROMItem> storedItem(const fs::path& root, const std::string& title) {
    const fs::path index = root / ROMLibraryStore::indexFileName;
    if (!fs::exists(index)) return std::nullopt;
    for (const ROMItem& item : decode_rom_items(read_file(index)))
        if (item.title == title) return item;
    return std::nullopt;
}

// The cartridge's save as the battery file holds it: the count after its "NESB" signature; none without one.
std::optional<int> savedCount(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    const Bytes bytes = read_file(file);
    if (bytes.size() < 5 || std::string(bytes.begin(), bytes.begin() + 4) != "NESB") return std::nullopt;
    return bytes[4];
}

// Pixels of the process's window on the screen whose colour is mostly the channel's (0 red, 1 green, 2 blue):
// the cartridge paints its background blue when it read no save and green when it read a count of 1.
int windowPixelsOf(pid_t pid, int channel) {
    const auto window = x11_find_window([&](const X11WindowInfo& info) { return info.pid == pid; });
    if (!window) return 0;
    const auto image = x11_capture_window(window->id);
    if (!image) return 0;
    int count = 0;
    for (std::size_t i = 0; i + 3 < image->bgra.size(); i += 4) {
        const int rgb[3] = {image->bgra[i + 2], image->bgra[i + 1], image->bgra[i]};
        const int others = std::max(rgb[(channel + 1) % 3], rgb[(channel + 2) % 3]);
        count += rgb[channel] >= 80 && rgb[channel] > 2 * others;
    }
    return count;
}

// Well above the window's own colours, well below the game's background at its smallest.
constexpr int gamePicturePixels = 20000;

::testing::AssertionResult endsWithSuccessOnSIGTERM(ChildProcess& child, const fs::path& log) {
    ::kill(child.pid(), SIGTERM);
    if (!spin_until([&] { return !child.isRunning(); }, 30000))
        return ::testing::AssertionFailure() << "still running after SIGTERM: " << read_text(log);
    if (child.exitStatus() != std::optional<int>(0))
        return ::testing::AssertionFailure() << "ended with " << child.exitStatus().value_or(-1) << ": " << read_text(log);
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(HalcyraNESBattery, ASavingCartridgeReadsItsSaveBackAfterARestartAndOneWithoutABatteryKeepsNone) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    const fs::path fixtures = fs::path(VESTARI_FIXTURES_DIR) / "nes";
    for (const char* name : {"battery.nes", "nobattery.nes"})
        ASSERT_TRUE(fs::exists(fixtures / name)) << "the cc65 cartridge " << name << " was not built";
    TempDir dir;
    fs::create_directories(dir / "games");
    fs::copy_file(fixtures / "battery.nes", dir / "games" / "battery.nes");
    fs::copy_file(fixtures / "nobattery.nes", dir / "games" / "nobattery.nes");
    const fs::path root = dir / "data" / "Vestari";
    const auto batteryFile = [&](const ROMItem& item) { return root / "BatterySaves" / BatterySaveStorage::fileName(item); };

    // The cartridge without a battery plays first; starting the other one (handed to the running window) ends it
    // as a switch of games does, with its battery save written first.
    auto first = startHalcyra(dir, "nobattery.nes", "first");
    ASSERT_TRUE(spin_until([&] { return windowPixelsOf(first->pid(), 2) > gamePicturePixels || !first->isRunning(); },
                           60000) && first->isRunning())
        << "the cartridge never showed its fresh picture: " << read_text(dir / "first.log");
    auto handOver = startHalcyra(dir, "battery.nes", "hand-over");
    ASSERT_TRUE(spin_until([&] { return !handOver->isRunning(); }, 60000) &&
                handOver->exitStatus() == std::optional<int>(0))
        << read_text(dir / "hand-over.log");
    ASSERT_TRUE(spin_until([&] { return storedItem(root, "nobattery").has_value(); })) << read_text(dir / "first.log");
    const ROMItem plain = *storedItem(root, "nobattery");

    // The battery cartridge read no save (blue) and writes a count of 1, which the periodic battery write
    // (every 300 frames) puts in its battery file before the quit.
    ASSERT_TRUE(spin_until([&] { return storedItem(root, "battery").has_value(); })) << read_text(dir / "first.log");
    const ROMItem game = *storedItem(root, "battery");
    ASSERT_TRUE(spin_until([&] { return savedCount(batteryFile(game)) == std::optional<int>(1); }, 60000))
        << "no battery save of the cartridge: " << read_text(dir / "first.log");
    EXPECT_GT(windowPixelsOf(first->pid(), 2), gamePicturePixels);
    EXPECT_EQ(read_file(batteryFile(game)).size(), 8192u);
    ASSERT_TRUE(endsWithSuccessOnSIGTERM(*first, dir / "first.log"));

    // A new start of the same game reads the save back: it paints green and saves a count of 2.
    auto second = startHalcyra(dir, "battery.nes", "second");
    EXPECT_TRUE(spin_until([&] { return windowPixelsOf(second->pid(), 1) > gamePicturePixels || !second->isRunning(); },
                           60000))
        << "the game did not show the save it read back: " << read_text(dir / "second.log");
    EXPECT_TRUE(spin_until([&] { return savedCount(batteryFile(game)) == std::optional<int>(2); }, 60000))
        << read_text(dir / "second.log");
    EXPECT_EQ(decode_rom_items(read_file(root / ROMLibraryStore::indexFileName)).size(), 2u)
        << "the start played the library's game, not a new copy";
    ASSERT_TRUE(endsWithSuccessOnSIGTERM(*second, dir / "second.log"));

    // The battery file is recorded for save sync with its digest; the cartridge without a battery has neither.
    const SaveSyncManifest manifest = SaveSyncManifestStore(save_sync_manifest_path(root)).load();
    const auto recordOf = [&](const ROMItem& item) {
        const std::string path = "BatterySaves/" + BatterySaveStorage::fileName(item);
        const auto found = std::find_if(manifest.records.begin(), manifest.records.end(),
                                        [&](const SaveSyncRecord& record) { return record.relativePath == path; });
        return found == manifest.records.end() ? nullptr : &*found;
    };
    const SaveSyncRecord* record = recordOf(game);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->contentSHA256, std::optional<std::string>(sha256_hex(read_file(batteryFile(game)))));
    EXPECT_FALSE(fs::exists(batteryFile(plain)));
    EXPECT_EQ(recordOf(plain), nullptr);
}
