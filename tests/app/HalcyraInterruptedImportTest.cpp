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
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/EmulatorAppView.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "support/ZipTestFiles.h"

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

// A ZIP of deflated members, each of `size` bytes (above 0) that `fill` writes block by block into zeros (the
// block's offset, the block): small on the disk, `size` bytes once unpacked.
struct DeflatedMember {
    std::string name;
    std::uint64_t size;
    std::function<void(std::uint64_t, std::vector<unsigned char>&)> fill;
};

void writeDeflatedZip(const fs::path& path, const std::vector<DeflatedMember>& members) {
    std::string zip, central;
    for (const DeflatedMember& member : members) {
        z_stream stream{};
        ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<unsigned char> block(1 << 20), buffer(1 << 16);
        std::string compressed;
        uLong crc = ::crc32(0L, Z_NULL, 0);
        for (std::uint64_t done = 0; done < member.size;) {
            const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(member.size - done, block.size()));
            block.assign(chunk, 0);
            member.fill(done, block);
            crc = ::crc32(crc, block.data(), chunk);
            done += chunk;
            stream.next_in = block.data();
            stream.avail_in = chunk;
            const int flush = done == member.size ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = buffer.data();
                stream.avail_out = static_cast<uInt>(buffer.size());
                deflate(&stream, flush);
                compressed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        const std::size_t offset = zip.size();
        const auto header = [&](std::string& out, bool isCentral) {
            put_le(out, isCentral ? 0x02014b50 : 0x04034b50, 4);
            if (isCentral) put_le(out, 20, 2);
            put_le(out, 20, 2), put_le(out, 0, 2), put_le(out, 8, 2), put_le(out, 0, 2), put_le(out, 0x21, 2);
            put_le(out, crc, 4), put_le(out, compressed.size(), 4), put_le(out, member.size, 4);
            put_le(out, member.name.size(), 2), put_le(out, 0, 2);
            if (isCentral) put_le(out, 0, 2), put_le(out, 0, 2), put_le(out, 0, 2), put_le(out, 0, 4), put_le(out, offset, 4);
            out += member.name;
        };
        header(zip, false);
        zip += compressed;
        header(central, true);
    }
    const std::size_t centralOffset = zip.size();
    zip += central;
    put_le(zip, 0x06054b50, 4), put_le(zip, 0, 2), put_le(zip, 0, 2), put_le(zip, members.size(), 2);
    put_le(zip, members.size(), 2), put_le(zip, central.size(), 4), put_le(zip, centralOffset, 4), put_le(zip, 0, 2);
    std::ofstream(path, std::ios::binary) << zip;
}

// A ZIP of one deflated member of `size` zero bytes: under a megabyte on the disk, `size` bytes once unpacked.
void writeDeflatedZerosZip(const fs::path& path, const std::string& member, std::uint64_t size) {
    writeDeflatedZip(path, {{member, size, [](std::uint64_t, std::vector<unsigned char>&) {}}});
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

// Starts `Halcyra FILE` over dir's root and kills it with SIGKILL the moment `underWay` holds, before the import
// records a game beside the `seeded` ones; false when the import ended, or the deadline passed, first.
bool killedWhileUnderWay(const fs::path& dir, const fs::path& file, std::size_t seeded,
                         const std::function<bool()>& underWay) {
    auto importing = startHalcyra(dir, {file.string()}, dir / "import.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool caught = false;
    while (importing->isRunning() && std::chrono::steady_clock::now() < deadline &&
           storedItems(dir / "root").size() == seeded) {
        if (underWay()) {
            ::kill(importing->pid(), SIGKILL);
            caught = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    importing->terminate();
    if (caught) {
        EXPECT_TRUE(importing->terminatingSignal() == SIGKILL) << read_text(dir / "import.log");
    }
    return caught;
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

            caught = killedWhileUnderWay(dir.path(), sources / picked, seeded.size(),
                                         [&] { return importCaughtMidWrite(root / "ROMs", seeded); });
            if (!caught) continue;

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

// `Halcyra "Big Disc.zip"`, a zipped PS1 disc whose track is 400 MB, killed with SIGKILL while the unpacked track
// is copied into the disc's package (its temporary file seen growing there): the next start removes the half-made
// package folder with its temporary file, and the library's games (one of them a disc package) keep their files
// as they were.
TEST(HalcyraInterruptedImport, AKillWhileAZippedDiscIsCopiedIntoItsPackageLeavesNoHalfMadePackage) {
    qt_application(true);
    requireHalcyraAndTheGame();
    constexpr std::uint64_t trackSize = 400ull << 20;
    const std::string cue = "FILE \"Big Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    TempDir sources;
    // Zeros with a little noise in each block: well under the unpack's 500:1 ratio, a few megabytes zipped.
    std::uint32_t seed = 2463534242u;
    writeDeflatedZip(sources / "Big Disc.zip",
                     {{"Big Disc.cue", cue.size(),
                       [&](std::uint64_t, std::vector<unsigned char>& block) { std::copy(cue.begin(), cue.end(), block.begin()); }},
                      {"Big Disc (Track 1).bin", trackSize, [&](std::uint64_t, std::vector<unsigned char>& block) {
                           for (std::size_t at = 0; at < block.size(); at += 256) {
                               seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                               block[at] = static_cast<unsigned char>(seed);
                               block[at + 1] = static_cast<unsigned char>(seed >> 8);
                           }
                       }}});
    write_file(sources / "Small Disc" / "Small Disc.cue",
               std::string("FILE \"Small Disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    write_file(sources / "Small Disc" / "Small Disc.bin", std::string(2352 * 4, '\x05'));

    bool caught = false;
    // The kill has to land while the track is copied; a machine too fast for the watch gets another go.
    for (int attempt = 0; attempt < 4 && !caught; ++attempt) {
        TempDir dir;
        const fs::path root = dir / "root", roms = root / "ROMs";
        {
            ScopedEnv storage("VESTARI_APP_SUPPORT_DIRECTORY", root.string());
            ROMLibraryStore seed(FileOperations::real());
            seed.importROM(rom);
            seed.importROM(sources / "Small Disc" / "Small Disc.cue");
        }
        const auto seeded = storedItems(root);
        ASSERT_EQ(seeded.size(), 2u);
        std::map<std::string, Bytes> seededFiles;
        for (const std::string& file : files_under(roms)) seededFiles[file] = read_file(roms / file);
        std::set<std::string> seededEntries;
        for (const auto& entry : fs::directory_iterator(roms)) seededEntries.insert(entry.path().filename().string());

        // The track's copy under its temporary name in the package folder the import makes: a folder of "ROMs"
        // that none of the seeded games has.
        const auto copyUnderWay = [&] {
            std::error_code ec;
            for (fs::directory_iterator it(roms, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.front() == '.' || seededEntries.contains(name) || !it->is_directory(ec)) continue;
                for (fs::directory_iterator inside(it->path(), ec); !ec && inside != end; inside.increment(ec))
                    if (inside->path().filename().string().starts_with(".Big Disc (Track 1).bin.tmp-") &&
                        inside->file_size(ec) > 0)
                        return true;
            }
            return false;
        };
        caught = killedWhileUnderWay(dir.path(), sources / "Big Disc.zip", seeded.size(), copyUnderWay);
        if (!caught) continue;

        auto next = startHalcyra(dir.path(), {}, dir / "next.log");
        ASSERT_TRUE(opensItsWindow(*next, dir / "next.log"));
        const auto entries = [&] {
            std::set<std::string> found;
            for (const auto& entry : fs::directory_iterator(roms)) found.insert(entry.path().filename().string());
            return found;
        };
        EXPECT_TRUE(spin_until([&] { return unownedFiles(root).empty() && entries() == seededEntries; }))
            << "left behind: " << ::testing::PrintToString(unownedFiles(root)) << " in " << ::testing::PrintToString(entries());
        next->terminate();
        EXPECT_EQ(storedItems(root), seeded);
        std::map<std::string, Bytes> files;
        for (const std::string& file : files_under(roms)) files[file] = read_file(roms / file);
        EXPECT_TRUE(files == seededFiles) << "the library's files changed";
    }
    EXPECT_TRUE(caught) << "the copy into the package was never seen under way";
}
