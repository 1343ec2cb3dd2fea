// Real `Halcyra FILE` starts on a storage root of their own: an import killed while it copies or unpacks leaves
// nothing behind once the next start has run, and games keep the platform their import gave them from one start
// to the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/EmulatorAppView.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
constexpr std::uint64_t bigSize = 600ull << 20;

// Halcyra on the test's display with its storage root, its home and its settings under `dir`.
std::unique_ptr<ChildProcess> startHalcyra(const fs::path& dir, const std::vector<std::string>& files,
                                           const fs::path& log) {
    std::map<std::string, std::string> env = {
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", (dir / "root").string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
    };
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    if (const char* tmp = std::getenv("TMPDIR")) env["TMPDIR"] = tmp;
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    ProcessOptions options;
    options.executable = halcyra;
    options.arguments = files;
    options.environment = env;
    options.workingDirectory = dir;
    options.stdoutPath = log;
    options.stderrPath = log;
    return ChildProcess::spawn(options);
}

::testing::AssertionResult opensItsWindow(ChildProcess& child, const fs::path& log) {
    const auto hasWindow = [&] {
        return x11_find_window([&](const X11WindowInfo& info) { return info.pid == child.pid(); }).has_value();
    };
    if (spin_until([&] { return hasWindow() || !child.isRunning(); }) && child.isRunning())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no window: " << read_text(log);
}

std::vector<ROMItem> storedItems(const fs::path& root) {
    const fs::path index = root / ROMLibraryStore::indexFileName;
    return fs::exists(index) ? decode_rom_items(read_file(index)) : std::vector<ROMItem>{};
}

// Every file under "ROMs" that no item of the index stores, and every temporary file anywhere under the root.
std::vector<std::string> unownedFiles(const fs::path& root) {
    const auto items = storedItems(root);
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string relative = it->path().lexically_relative(root).string();
        const std::string name = it->path().filename().string();
        if (name.find(".tmp-") != std::string::npos) {
            found.push_back(relative);
            continue;
        }
        if (!relative.starts_with("ROMs/")) continue;
        const std::string stored = relative.substr(5);
        const bool owned = std::any_of(items.begin(), items.end(), [&](const ROMItem& item) {
            const auto slash = item.fileName.find('/');
            return stored == item.fileName ||
                   (slash != std::string::npos && stored.starts_with(item.fileName.substr(0, slash + 1)));
        });
        if (!owned) found.push_back(relative);
    }
    return found;
}

// A file of `size` zero bytes that takes no room on the disk.
void writeSparseFile(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A ZIP of one deflated member of `size` zero bytes: under a megabyte on the disk, `size` bytes once unpacked.
void writeDeflatedZerosZip(const fs::path& path, const std::string& member, std::uint64_t size) {
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> buffer(1 << 16);
    std::string compressed;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (std::uint64_t left = size; left > 0;) {
        const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        crc = ::crc32(crc, zeros.data(), chunk);
        left -= chunk;
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = chunk;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    std::string zip;
    const auto header = [&](bool central) {
        put_le(zip, central ? 0x02014b50 : 0x04034b50, 4);
        if (central) put_le(zip, 20, 2);
        put_le(zip, 20, 2), put_le(zip, 0, 2), put_le(zip, 8, 2), put_le(zip, 0, 2), put_le(zip, 0x21, 2);
        put_le(zip, crc, 4), put_le(zip, compressed.size(), 4), put_le(zip, size, 4);
        put_le(zip, member.size(), 2), put_le(zip, 0, 2);
        if (central) put_le(zip, 0, 2), put_le(zip, 0, 2), put_le(zip, 0, 2), put_le(zip, 0, 4), put_le(zip, 0, 4);
        zip += member;
    };
    header(false);
    zip += compressed;
    const std::size_t centralOffset = zip.size();
    header(true);
    const std::size_t centralSize = zip.size() - centralOffset;
    put_le(zip, 0x06054b50, 4), put_le(zip, 0, 2), put_le(zip, 0, 2), put_le(zip, 1, 2), put_le(zip, 1, 2);
    put_le(zip, centralSize, 4), put_le(zip, centralOffset, 4), put_le(zip, 0, 2);
    std::ofstream(path, std::ios::binary) << zip;
}

// A file under "ROMs" that the import is writing and has not finished: none of the seeded library's.
bool importCaughtMidWrite(const fs::path& roms, const std::vector<ROMItem>& seeded) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(roms, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string stored = it->path().lexically_relative(roms).string();
        if (std::any_of(seeded.begin(), seeded.end(), [&](const ROMItem& item) { return item.fileName == stored; }))
            continue;
        const auto size = it->file_size(ec);
        if (!ec && size > 0 && size < bigSize) return true;
    }
    return false;
}

void requireHalcyraAndTheGame() {
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
}

} // namespace

// `Halcyra big.gba` (600 MB) and `Halcyra big.zip` (600 MB once unpacked) killed with SIGKILL while the copy or
// the unpacked game is being written: the start after it leaves no file under the root that no game owns, and
// the library is the one from before the kill.
TEST(HalcyraInterruptedImport, AKillMidCopyOrMidUnpackLeavesNoFileThatNoGameOwns) {
    qt_application(true);
    requireHalcyraAndTheGame();
    TempDir sources;
    writeSparseFile(sources / "big.gba", bigSize);
    writeDeflatedZerosZip(sources / "big.zip", "Big (USA).gba", bigSize);

    for (const char* picked : {"big.gba", "big.zip"}) {
        SCOPED_TRACE(picked);
        bool caught = false;
        // The kill has to land while the file is written; a machine that writes it too fast for the watch gets
        // another go on a fresh root.
        for (int attempt = 0; attempt < 4 && !caught; ++attempt) {
            TempDir dir;
            const fs::path root = dir / "root";
            {
                ScopedEnv storage("VESTARI_APP_SUPPORT_DIRECTORY", root.string());
                ROMLibraryStore seed(FileOperations::real());
                seed.importROM(rom);
            }
            const auto seeded = storedItems(root);
            ASSERT_EQ(seeded.size(), 1u);

            auto importing = startHalcyra(dir.path(), {(sources / picked).string()}, dir / "import.log");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (importing->isRunning() && std::chrono::steady_clock::now() < deadline && storedItems(root).size() == 1) {
                if (importCaughtMidWrite(root / "ROMs", seeded)) {
                    ::kill(importing->pid(), SIGKILL);
                    caught = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            importing->terminate();
            if (!caught) continue;
            ASSERT_TRUE(importing->terminatingSignal() == SIGKILL) << read_text(dir / "import.log");

            auto next = startHalcyra(dir.path(), {}, dir / "next.log");
            ASSERT_TRUE(opensItsWindow(*next, dir / "next.log"));
            EXPECT_TRUE(spin_until([&] { return unownedFiles(root).empty(); }))
                << "left behind: " << ::testing::PrintToString(unownedFiles(root));
            next->terminate();
            EXPECT_EQ(storedItems(root), seeded);
        }
        EXPECT_TRUE(caught) << "the import was never seen mid-write";
    }
}

// Console games whose names MAME, NAOMI or Model 2 sets also have, imported by a real `Halcyra FILE...`: the
// next real start keeps each one's platform in the index, and the real window over that root lists each under
// the platform its import gave it.
TEST(HalcyraInterruptedImport, ConsoleGamesNamedLikeArcadeSetsKeepTheirPlatformAcrossStarts) {
    qt_application(true);
    requireHalcyraAndTheGame();
    TempDir dir, picked;
    const fs::path root = dir / "root";
    const Bytes cartridge = read_file(rom);
    const struct {
        std::string file;
        ConsoleKind console;
    } games[] = {
        {"spawn.sfc", ConsoleKind::snes},
        {"doa2.cdi", ConsoleKind::dreamcast},
        {"strider2.cue", ConsoleKind::ps1},
        {"raystorm.bin", ConsoleKind::md},
        {"Mega Man (USA).nes", ConsoleKind::nes},
    };
    write_file(picked / "spawn.sfc", std::string(512 * 1024, 'S'));
    write_file(picked / "doa2.cdi", std::string(64 * 1024, 'D'));
    write_file(picked / "strider2.cue", std::string("FILE \"strider2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    write_file(picked / "strider2.bin", std::string(2352 * 16, 'P'));
    write_file(picked / "raystorm.bin", std::string(1024 * 1024, 'M'));
    write_file(picked / "Mega Man (USA).nes", cartridge);
    std::vector<std::string> files;
    for (const auto& game : games) files.push_back((picked / game.file).string());

    auto importing = startHalcyra(dir.path(), files, dir / "import.log");
    ASSERT_TRUE(spin_until([&] { return storedItems(root).size() == std::size(games) || !importing->isRunning(); }))
        << read_text(dir / "import.log");
    importing->terminate();
    const auto imported = storedItems(root);
    ASSERT_EQ(imported.size(), std::size(games)) << read_text(dir / "import.log");
    std::map<std::string, ConsoleKind> platformOf;
    for (const ROMItem& item : imported) platformOf[item.title] = item.console;
    for (const auto& game : games)
        EXPECT_EQ(platformOf[fs::path(game.file).stem().string()], game.console) << game.file << " as imported";

    // The next start reads, migrates and keeps the index.
    auto next = startHalcyra(dir.path(), {}, dir / "next.log");
    ASSERT_TRUE(opensItsWindow(*next, dir / "next.log"));
    next->terminate();
    EXPECT_EQ(storedItems(root), imported);

    // And the window over that root lists each game under its platform.
    IsolatedWindow isolated(root);
    ASSERT_TRUE(isolated.open());
    CuratedArchiveModel& browser = isolated.view->archiveBrowser();
    ASSERT_TRUE(spin_until([&] { return browser.isShown() && browser.filteredGames().size() == std::size(games); }));
    std::map<std::string, std::string> listed;
    for (const auto& game : browser.filteredGames()) listed[game.id()] = game.platformTitle();
    for (const ROMItem& item : imported)
        EXPECT_EQ(listed["local:" + item.id.text()], console_kind::displayName(item.console)) << item.title;
}
