/*
 * Exercises how the library store takes in games downloaded from a server: finding a copy it
 * already holds, importing a single file or a package, replacing an earlier copy, and cleaning up
 * at construction after an interrupted swap. The helpers describe game 7 of one server, which
 * fixes the stem that stored names are built on. A test prepares its download under the home
 * folder, hands it to a store, then compares the returned item, the store's list and the files on
 * disk. Where saving matters, a second store is built over the same root, because it knows only
 * what was written there.
 */
#include <functional>

#include "StoreTestSupport.h"

#include "library/model/ROMImportError.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"
#include "platform/UUID.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "http://10.0.0.5:81";
// The server address and game id as they appear in stored names: the scheme is dropped, dots and
// the colon become hyphens, and the id 7 set by game_facts() comes last. Changing kServer or that
// id means changing this too.
constexpr const char* kStem = "bramblecast-10-0-0-5-81-7";

// Two calls with the default digest compare equal, so a cached item and a lookup agree unless a
// test passes another digest to one of them.
BramblecastLaunchCacheIdentity identity(const std::string& digest = std::string(64, 'a')) {
    BramblecastLaunchCacheIdentity id;
    id.launchProfileId = "default";
    id.manifestDigest = digest;
    return id;
}

// Size and SHA-1 stay at their defaults here; a test that wants them compared sets them itself.
BramblecastGameFacts game_facts(ConsoleKind console, std::string format) {
    BramblecastGameFacts game;
    game.sourceGameID = 7;
    game.format = std::move(format);
    game.importConsole = console;
    game.title = "Game";
    game.coverURL = "/covers/7.png";
    return game;
}

// The 16-byte header sits at offset 0 and the rest is zero, in sectors of 2048 bytes. At least one
// sector is needed, or copying the header would run past the end of the buffer.
Bytes saturn_image(std::size_t sectors = 2, const std::string& header = "SEGA SEGASATURN ") {
    Bytes image(2048 * sectors, 0);
    std::copy(header.begin(), header.end(), image.begin());
    return image;
}

// Staging and backup folders of a package swap have names starting with a dot, so an empty result
// means that a swap left nothing behind. The folder must exist, since the iterator throws
// otherwise, and only its direct children are looked at.
std::set<std::string> hidden_entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() == '.') names.insert(entry.path().filename().string());
    return names;
}

// Every file under a folder with its bytes, so two trees compare as a whole.
std::map<std::string, Bytes> tree(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    // Keys are paths relative to the folder, so trees can be compared wherever they lie.
    // Directories are not recorded, which is why an empty leftover folder needs the separate check
    // through hidden_entries().
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

// Fails the move of a staging folder into place, as a full disk or a dead mount would.
class FailingStagingMove : public FaultInjectingFileOperations {
public:
    // The choice rests on the source name: a folder ending in ".import" is refused before anything
    // moves, while other moves reach the base class and really happen. An import therefore gets as
    // far as a finished staging folder and fails at the step that would put it in place.
    void moveItem(const fs::path& from, const fs::path& to) override {
        if (from.filename().string().ends_with(".import")) throw FileOperationError("moveItem", from, "Injected failure.");
        FaultInjectingFileOperations::moveItem(from, to);
    }
};

class ServerImportTest : public StoreTest {
protected:
    // Writes each file under "download" in the home folder and describes it with its real size.
    // The entry name is not checked against the files, so a test can name one that is absent.
    // Packages share that folder: a later call with the same file name overwrites the earlier
    // package's local copy.
    BramblecastDownloadedPackageFacts package(BramblecastGameFacts game, const std::string& entry,
                                              const std::vector<std::pair<std::string, std::string>>& files) {
        BramblecastDownloadedPackageFacts result;
        result.game = std::move(game);
        result.entryFileName = entry;
        for (const auto& [name, content] : files) {
            fs::path local = home_.path() / "download" / name;
            write_file(local, content);
            result.files.push_back({name, "disk", std::nullopt, std::nullopt, std::nullopt, local,
                                    static_cast<std::int64_t>(content.size())});
            result.totalSize += static_cast<std::int64_t>(content.size());
        }
        return result;
    }
};

// Cache match

class CacheMatchTest : public ServerImportTest {
protected:
    // Gives an item that passes the whole match for game 7 when the game has size 100 and a SHA-1
    // of forty "b"s. The server is stored without its scheme, so a match also shows that addresses
    // are normalised before comparing. The remote size of 100 is deliberately independent of the
    // stored byte count: "first" has 5 bytes and still matches.
    ROMItem cached(const std::string& fileName, const std::string& content, ConsoleKind console = ConsoleKind::nes) {
        write_file(roms() / fileName, content);
        ROMItem item = ROMItem::make("Game", console, fileName, static_cast<std::int64_t>(content.size()));
        item.sourceKind = ROMSourceKind::bramblecast;
        item.sourceServerURL = "10.0.0.5:81";
        item.sourceGameID = 7;
        item.remoteFileSize = 100;
        item.remoteSHA1 = std::string(40, 'b');
        item.bramblecastLaunchCacheIdentity = identity();
        return item;
    }
};

// Each case starts from two items that both match and spoils one condition. An expected 1
// therefore means the first item was passed over and the search went on, while no value means that
// nothing was returned.
TEST_F(CacheMatchTest, TheFirstItemPassingIdentitySizeDigestAndPresenceDecides) {
    using Edit = std::function<void(std::vector<ROMItem>&, BramblecastGameFacts&, std::string&)>;
    struct Case {
        const char* name;
        Edit edit;
        // Index into the case's items, or nothing when the lookup must come back empty.
        std::optional<std::size_t> expected;
    };
    const std::string cue = "FILE \"Track 01.bin\" BINARY\n";
    std::vector<Case> cases = {
        {"first of two", [](auto&, auto&, auto&) {}, 0},
        {"second copy behind another identity",
         [](auto& items, auto&, auto&) { items[0].bramblecastLaunchCacheIdentity = identity(std::string(64, 'c')); }, 1},
        {"no identity never matches",
         [](auto& items, auto&, auto&) {
             items[0].bramblecastLaunchCacheIdentity.reset();
             items[1].bramblecastLaunchCacheIdentity.reset();
         },
         std::nullopt},
        {"game size 0 takes any remote size", [](auto& items, auto& game, auto&) {
             // A remote size of 5 would rule this item out against the game's usual 100. With a
             // game size of 0 the sizes are not compared, so item 0 still wins.
             items[0].remoteFileSize = 5;
             game.size = 0;
         }, 0},
        {"remote size differs", [](auto& items, auto&, auto&) { items[0].remoteFileSize = 5; }, 1},
        {"digest differs only in case", [](auto&, auto& game, auto&) { game.sha1 = std::string(40, 'B'); }, 0},
        {"digest differs", [](auto& items, auto&, auto&) { items[0].remoteSHA1 = std::string(40, 'e'); }, 1},
        {"stored file gone", [this](auto&, auto&, auto&) { fs::remove(roms() / "a.nes"); }, 1},
        {"trailing slash and spaces name the same server",
         [](auto&, auto&, auto& server) { server = " http://10.0.0.5:81/ "; }, 0},
        {"another server", [](auto&, auto&, auto& server) { server = "http://10.0.0.5:82"; }, std::nullopt},
        {"another platform", [](auto&, auto& game, auto&) { game.importConsole = ConsoleKind::snes; }, std::nullopt},
        {"no import platform", [](auto&, auto& game, auto&) { game.importConsole.reset(); }, std::nullopt},
        {"a broken first match gives none",
         [&, this](auto& items, auto& game, auto&) {
             // Both replacements pass identity, size, digest and presence, because their cue
             // sheets exist. Item 0 lacks the track its sheet names, and the lookup ends there
             // with no result instead of moving on to item 1. That differs from a missing stored
             // file, which only makes the search continue.
             game.importConsole = ConsoleKind::ps1;
             items[0] = cached("a.ps1/Game.cue", cue, ConsoleKind::ps1);
             items[1] = cached("b.ps1/Game.cue", cue, ConsoleKind::ps1);
             // Gives item 1 its track, spelt in another case than the sheet's "Track 01.bin". It
             // is thus a usable copy, and the empty result can only come from stopping at item 0.
             write_file(roms() / "b.ps1/TRACK 01.BIN", std::string(10, 't'));
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Cases reuse the names a.nes and b.nes, and one of them deletes a file, so the folder is
        // cleared before cached() writes both again.
        fs::remove_all(roms());
        std::vector<ROMItem> items = {cached("a.nes", "first"), cached("b.nes", "second")};
        BramblecastGameFacts game = game_facts(ConsoleKind::nes, "nes");
        game.size = 100;
        game.sha1 = std::string(40, 'b');
        std::string server = kServer;
        // The edit runs before the items reach the store, so its changes to the list, the game,
        // the server text and the files are all in place for the lookup.
        c.edit(items, game, server);
        auto store = makeStore();
        store->setItems(items);
        auto found = store->cachedBramblecastItem(game, server, identity(), {});
        if (c.expected) {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->id, items[*c.expected].id) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name;
        }
    }
}

// The lookup itself does the conversion: it finds the raw image, builds the package folder with a
// generated cue sheet, removes the loose image and updates the existing item, so the id and the
// favourite mark survive.
TEST_F(CacheMatchTest, ARawSaturnImageIsConvertedIntoADiscPackage) {
    Bytes image = saturn_image();
    write_file(roms() / (std::string(kStem) + ".iso"), image);
    ROMItem raw = cached(std::string(kStem) + ".iso", std::string(image.begin(), image.end()), ConsoleKind::saturn);
    raw.isFavorite = true;
    auto store = makeStore();
    store->setItems({raw});
    // The format is in capitals here and must still be taken as an ISO image.
    BramblecastGameFacts game = game_facts(ConsoleKind::saturn, "ISO");
    auto found = store->cachedBramblecastItem(game, kServer, identity(), {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, raw.id);
    EXPECT_EQ(found->fileName, std::string(kStem) + ".saturn/disc.cue");
    // The size covers the image and the generated 67-byte cue sheet: 2 sectors of 2048 bytes make
    // 4096, so the item reports 4163.
    EXPECT_EQ(found->fileSize, static_cast<std::int64_t>(image.size()) + 67);
    EXPECT_TRUE(found->isFavorite);
    EXPECT_FALSE(fs::exists(roms() / (std::string(kStem) + ".iso")));
    EXPECT_EQ(read_file(roms() / (std::string(kStem) + ".saturn/disc.iso")), image);
    ASSERT_EQ(store->items().size(), 1u);
    EXPECT_EQ(store->items()[0].fileName, found->fileName);
    // A package already converted is returned as it is.
    store->setBramblecastLaunchCacheIdentity(identity(), *found);
    // An item without an identity never matches, so the identity is recorded on the converted item
    // just before this second lookup.
    auto again = store->cachedBramblecastItem(game, kServer, identity(), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fileName, found->fileName);
}

TEST_F(CacheMatchTest, TheIdentityIsRecordedAndSavedAndAGoneItemIsNamed) {
    ROMItem item = cached("a.nes", "x");
    item.bramblecastLaunchCacheIdentity.reset();
    auto store = makeStore();
    store->setItems({item});
    ROMItem updated = store->setBramblecastLaunchCacheIdentity(identity(), item);
    EXPECT_EQ(updated.bramblecastLaunchCacheIdentity, identity());
    EXPECT_TRUE(updated.lastSyncedAt);
    // A new store reads the index from disk, so this passes only if recording the identity also
    // saved it.
    EXPECT_EQ(makeStore()->items().at(0).bramblecastLaunchCacheIdentity, identity());

    // The file does exist, because cached() writes it, but the item was never given to the store.
    // The error is thus about an item missing from the list, and it names that item's file.
    ROMItem gone = cached("gone.nes", "x");
    try {
        store->setBramblecastLaunchCacheIdentity(identity(), gone);
        FAIL() << "no error";
    } catch (const ROMImportError& error) {
        EXPECT_EQ(error, ROMImportError::missingImportedFile("gone.nes"));
    }
}

// Single files

TEST_F(ServerImportTest, TwoImportsOfOneGameLeaveOneItemFirstWithTheFirstIdAndMarks) {
    auto store = makeStore();
    // An unrelated item is already in the list, so the checks below can tell that the import goes
    // to the front and that a repeated import replaces its item instead of adding one.
    store->setItems({ROMItem::make("other", ConsoleKind::nes, "other.nes", 1)});
    BramblecastGameFacts game = game_facts(ConsoleKind::nes, "nes");
    ROMItem first = store->importBramblecastROM(game, bytes_from_string("one"), "Game.NES", kServer);
    EXPECT_EQ(first.fileName, std::string(kStem) + ".nes");
    store->setFavorite(true, first);
    // Sets an identity only so that the next import has one to discard: it described the earlier
    // bytes and must not vouch for the new ones.
    ROMItem identified = store->setBramblecastLaunchCacheIdentity(identity(), store->items()[0]);
    ASSERT_TRUE(identified.bramblecastLaunchCacheIdentity);

    // The server is written without a scheme and with a trailing slash, yet it counts as the same
    // one. The id, the import time and the favourite mark carry over, while the address is stored
    // exactly as given this time.
    ROMItem second = store->importBramblecastROM(game, bytes_from_string("two"), "Game.nes", "10.0.0.5:81/");
    ASSERT_EQ(store->items().size(), 2u);
    ROMItem stored = store->items()[0];
    EXPECT_EQ(stored.id, first.id);
    EXPECT_EQ(stored.importedAt, first.importedAt);
    EXPECT_TRUE(stored.isFavorite);
    EXPECT_FALSE(stored.bramblecastLaunchCacheIdentity);
    EXPECT_EQ(stored.sourceServerURL, "10.0.0.5:81/");
    EXPECT_EQ(stored.remoteCoverURL, "/covers/7.png");
    EXPECT_EQ(store->items()[1].title, "other");
    EXPECT_EQ(read_file(roms() / stored.fileName), bytes_from_string("two"));
    EXPECT_EQ(makeStore()->items().at(0), stored);

    // The extension changed between downloads: one new file, the old one gone.
    game.format = "zip";
    // The bytes are no archive although the format says "zip", so the extension comes from the
    // downloaded file's name and the result is stored as ".unf".
    ROMItem third = store->importBramblecastROM(game, bytes_from_string("three"), "Game.unf", kServer);
    EXPECT_EQ(third.fileName, std::string(kStem) + ".unf");
    // The variable is a copy taken before the third import, so it still holds the old ".nes" name,
    // whose file must have been removed.
    EXPECT_FALSE(fs::exists(roms() / stored.fileName));
}

TEST_F(ServerImportTest, AFailedWriteKeepsTheEarlierFileAndItem) {
    FaultInjectingFileOperations operations;
    auto store = makeStore(operations);
    BramblecastGameFacts game = game_facts(ConsoleKind::nes, "nes");
    ROMItem first = store->importBramblecastROM(game, bytes_from_string("earlier"), "Game.nes", kServer);
    auto before = store->items();

    // Armed only after the first import, so there is an earlier file and item to lose. The error
    // must reach the caller with the bytes, the list and the folder as they were, and with no
    // hidden temporary file left.
    operations.failNext("writeFileAtomically");
    EXPECT_THROW(store->importBramblecastROM(game, bytes_from_string("newer"), "Game.nes", kServer), FileOperationError);
    EXPECT_EQ(read_file(roms() / first.fileName), bytes_from_string("earlier"));
    EXPECT_EQ(store->items(), before);
    EXPECT_TRUE(hidden_entries(roms()).empty());
}

// The stored name shows which importer ran. Disc formats get a folder named after the platform and
// keep the entry's path inside it, a CHD stays a single file under the stem, a raw Saturn image
// becomes a generated package, and an arcade set keeps its own archive name. The playlist case
// also shows that a cue sheet named only by an M3U need not be in the package.
TEST_F(ServerImportTest, RoutingPicksTheImporterByPlatformAndFormat) {
    struct Case {
        ConsoleKind console;
        const char* format;
        const char* entry;
        std::vector<std::pair<std::string, std::string>> files;
        std::string storedName;
    };
    const std::string cue = "FILE \"t.bin\" BINARY\n";
    // Two sectors of zeros with the Saturn header at the start, which is enough for the image to
    // be accepted.
    std::string image(4096, '\0');
    image.replace(0, 16, "SEGA SEGASATURN ");
    std::vector<Case> cases = {
        {ConsoleKind::ps1, "cue", "g.cue", {{"g.cue", cue}, {"t.bin", "x"}}, std::string(kStem) + ".ps1/g.cue"},
        {ConsoleKind::saturn, "m3u", "g.m3u", {{"g.m3u", "g.cue\n"}}, std::string(kStem) + ".saturn/g.m3u"},
        {ConsoleKind::saturn, "iso", "g.iso", {{"g.iso", image}}, std::string(kStem) + ".saturn/disc.cue"},
        {ConsoleKind::saturn, "chd", "g.chd", {{"g.chd", "x"}}, std::string(kStem) + ".chd"},
        {ConsoleKind::pcfx, "ccd", "g.ccd", {{"g.ccd", "x"}}, std::string(kStem) + ".pcfx/g.ccd"},
        {ConsoleKind::pc98, "zip", "a.hdi", {{"a.hdi", "x"}}, std::string(kStem) + ".pc98/a.hdi"},
        {ConsoleKind::dreamcast, "gdi", "d/g.gdi", {{"d/g.gdi", "1\n"}}, std::string(kStem) + ".dreamcast/d/g.gdi"},
        {ConsoleKind::naomi, "gdi", "g.gdi", {{"g.gdi", "1\n"}}, std::string(kStem) + ".naomi/g.gdi"},
        {ConsoleKind::model3, "zip", "vf3.zip", {{"vf3.zip", "not a zip"}}, "vf3.zip"},
        {ConsoleKind::gb, "zip", "pack.zip", {{"pack.zip", "zip"}}, std::string(kStem) + ".gb"},
    };
    for (Case& c : cases) {
        // Clears the index along with the ROM folder, so the item at position 0 can only come from
        // this case.
        fs::remove_all(root());
        auto store = makeStore();
        BramblecastGameFacts game = game_facts(c.console, c.format);
        auto download = package(game, c.entry, c.files);
        if (c.console == ConsoleKind::gb) {
            // The server says NES, the archive holds a Game Boy ROM: the ROM wins.
            download.game.importConsole = ConsoleKind::nes;
            // Replaces the bytes that package() wrote, so the download still reports a size of 3
            // while the archive is longer. The ROM inside ends in ".gb", and that decides both the
            // platform and the stored extension.
            write_file(download.files[0].localURL, make_zip({{"dir/Game.gb", "gameboy", true}}));
        }
        ROMItem item = store->importBramblecastROM(download, kServer, std::nullopt);
        EXPECT_EQ(item.fileName, c.storedName) << c.entry;
        EXPECT_EQ(item.console, c.console) << c.entry;
        EXPECT_TRUE(fs::exists(roms() / item.fileName)) << c.entry;
        EXPECT_EQ(store->items().at(0).id, item.id);
    }

    auto store = makeStore();
    BramblecastGameFacts game = game_facts(ConsoleKind::nes, "zip");
    // The entry name is not among the files, and the error must name the entry that was asked for.
    auto missing = package(game, "absent.nes", {{"other.nes", "x"}});
    try {
        store->importBramblecastROM(missing, kServer, std::nullopt);
        FAIL() << "no error";
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.description(), "Bramblecast does not contain required emulator dependency: absent.nes.");
    }
    game.importConsole.reset();
    auto cartridge = package(game, "p.zip", {{"p.zip", ""}});
    write_file(cartridge.files[0].localURL, make_zip({{"Game.gb", "gameboy", true}}));
    // The package road asks for the platform first; the single-file road looks inside the archive first.
    EXPECT_THROW(store->importBramblecastROM(cartridge, kServer, std::nullopt), LibraryStoreError);
    EXPECT_EQ(store->importBramblecastROM(game, read_file(cartridge.files[0].localURL), "p.zip", kServer).console,
              ConsoleKind::gb);
}

// Package swap

TEST_F(ServerImportTest, AFailedStagingMoveLeavesNoHiddenFolderAndTheEarlierPackageUntouched) {
    // The failure hits when a finished staging folder is about to replace an existing package, the
    // point at which the earlier copy would be easiest to lose.
    FailingStagingMove operations;
    auto store = makeStore(operations);
    BramblecastGameFacts game = game_facts(ConsoleKind::ps1, "cue");
    const std::string cue = "FILE \"t.bin\" BINARY\n";
    auto first = package(game, "g.cue", {{"g.cue", cue}, {"t.bin", "old track"}});
    // The earlier copy goes in through the real file system.
    auto plain = makeStore();
    ROMItem earlier = plain->importBramblecastROM(first, kServer, std::nullopt);
    // The earlier package went in through another store, so this one is built again to load it
    // from the index. Without that it would not know the item it is about to replace.
    store = makeStore(operations);
    auto before = tree(roms());
    auto items = store->items();

    // Only the track's content differs from the first package. If the new folder had taken the old
    // one's place, the byte comparison of the two trees would show it.
    auto second = package(game, "g.cue", {{"g.cue", cue}, {"t.bin", "new track"}});
    EXPECT_THROW(store->importBramblecastROM(second, kServer, std::nullopt), FileOperationError);
    EXPECT_TRUE(hidden_entries(roms()).empty());
    EXPECT_EQ(tree(roms()), before);
    EXPECT_EQ(store->items(), items);
    EXPECT_EQ(makeStore()->items(), items);
    EXPECT_EQ(earlier.fileName, std::string(kStem) + ".ps1/g.cue");
}

// References are looked up beside the cue sheet, here in "disc", ignoring case. A sheet that names
// no file, names an absent one or climbs out of its folder is refused with that dependency in the
// message, and nothing stays in the ROM folder.
TEST_F(ServerImportTest, CueSheetsAreCheckedInTheStagingFolderAndStoredAsUTF8) {
    struct Case {
        const char* name;
        Bytes cue;
        std::vector<std::pair<std::string, std::string>> tracks;
        std::optional<std::string> missing; // the dependency the error names
    };
    // "トラック.bin" in Shift JIS.
    Bytes shiftJIS = bytes_from_string("FILE \"");
    for (int b : {0x83, 0x67, 0x83, 0x89, 0x83, 0x62, 0x83, 0x4E}) shiftJIS.push_back(static_cast<std::uint8_t>(b));
    for (char c : std::string(".bin\" BINARY\r\n")) shiftJIS.push_back(static_cast<std::uint8_t>(c));
    // The decoders are tried in their order (GB 18030 before Shift JIS): the track carries the decoded name.
    std::string decodedName = ROMLibraryStore::playStationCueReferencedFileNames(*store_names::decode_cue_text(shiftJIS)).at(0);
    std::vector<Case> cases = {
        {"case-blind match", bytes_from_string("FILE \"Track 01.bin\" BINARY\n"), {{"TRACK 01.BIN", "t"}}, std::nullopt},
        {"Shift JIS", shiftJIS, {{decodedName, "t"}}, std::nullopt},
        {"climbs out", bytes_from_string("FILE \"../track.bin\" BINARY\n"), {{"track.bin", "t"}}, "../track.bin"},
        {"no FILE line", bytes_from_string("TRACK 01 MODE1/2352\n"), {{"t.bin", "t"}}, "no CUE FILE entries"},
        {"track absent", bytes_from_string("FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n"), {{"a.bin", "t"}}, "b.bin"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root());
        auto store = makeStore();
        // The sheet and its tracks all lie in "disc". In the climbing case disc/track.bin does
        // exist, yet "../track.bin" must be reported as missing and not quietly matched by its
        // last part.
        std::vector<std::pair<std::string, std::string>> files = {{"disc/g.cue", std::string(c.cue.begin(), c.cue.end())}};
        for (const auto& [name, content] : c.tracks) files.emplace_back("disc/" + name, content);
        auto download = package(game_facts(ConsoleKind::ps1, "cue"), "disc/g.cue", files);
        if (!c.missing) {
            ROMItem item = store->importBramblecastROM(download, kServer, std::nullopt);
            std::string stored = string_from_bytes(read_file(roms() / item.fileName));
            EXPECT_TRUE(store_names::is_valid_utf8(bytes_from_string(stored))) << c.name;
            // The sheet is compared with its decoded text, not with the downloaded bytes: for the
            // Shift JIS case these differ, because the stored copy has been rewritten as UTF-8.
            EXPECT_EQ(stored, *store_names::decode_cue_text(c.cue)) << c.name;
            continue;
        }
        try {
            store->importBramblecastROM(download, kServer, std::nullopt);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const LibraryStoreError& error) {
            EXPECT_EQ(error.description(),
                      "Bramblecast does not contain required emulator dependency: " + *c.missing + ".") << c.name;
        }
        // The ROM folder may or may not have been created by the time of the refusal. The
        // existence check comes first because is_empty throws on a path that is not there.
        EXPECT_TRUE(!fs::exists(roms()) || fs::is_empty(roms())) << c.name;
        EXPECT_TRUE(store->items().empty()) << c.name;
    }
}

// Disks are recognised by extension, whatever its case, and numbered from 0 in package order.
// Other files are stored too but get no media entry.
TEST_F(ServerImportTest, PC98SetsListTheirDisksInPackageOrder) {
    auto store = makeStore();
    auto download = package(game_facts(ConsoleKind::pc98, "hdi"), "a.hdi",
                            {{"a.hdi", "hd"}, {"b.FDI", "fd"}, {"readme.txt", "txt"}});
    download.files[1].label = "Disk B";
    PC98DOSLaunchProfile launch;
    download.launch = launch;
    ROMItem item = store->importBramblecastROM(download, kServer, std::nullopt);
    ASSERT_EQ(item.mediaFiles.size(), 2u);
    EXPECT_EQ(item.mediaFiles[0].relativePath, "a.hdi");
    EXPECT_EQ(item.mediaFiles[0].diskIndex, 0);
    EXPECT_EQ(item.mediaFiles[1].relativePath, "b.FDI");
    EXPECT_EQ(item.mediaFiles[1].diskIndex, 1);
    EXPECT_EQ(item.mediaFiles[1].label, "Disk B");
    EXPECT_EQ(item.pc98DOSLaunchProfile, launch);
    // The text file counts although it is not a disk: 2 + 2 + 3 bytes.
    EXPECT_EQ(item.fileSize, 7);
    EXPECT_TRUE(fs::exists(roms() / (std::string(kStem) + ".pc98/readme.txt")));
}

TEST_F(ServerImportTest, StagedFilesStayInsideTheStagingFolderThroughLinks) {
    auto store = makeStore();
    fs::path outside = home_.path() / "outside";
    fs::create_directories(outside);
    auto download = package(game_facts(ConsoleKind::ps1, "cue"), "g.cue", {{"g.cue", "FILE \"t.bin\" BINARY\n"}});
    // A downloaded "file" that is a link to a folder elsewhere, then a file meant to land through it.
    fs::path link = home_.path() / "download" / "d";
    fs::create_directory_symlink(outside, link);
    download.files.push_back({"d", "disk", std::nullopt, std::nullopt, std::nullopt, link, 0});
    write_file(home_.path() / "download" / "t.bin", std::string("t"));
    // If the staging folder had received "d" as a link, this file would be written through it into
    // the folder outside.
    download.files.push_back({"d/t.bin", "disk", std::nullopt, std::nullopt, std::nullopt,
                              home_.path() / "download" / "t.bin", 1});
    EXPECT_THROW(store->importBramblecastROM(download, kServer, std::nullopt), LibraryStoreError);
    // The exception alone would not rule out a write made before it, so the folder behind the link
    // is checked as well.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(roms()));

    for (const char* name : {"../escape.bin", "/abs.bin", "a/./b.bin"}) {
        auto hostile = package(game_facts(ConsoleKind::ps1, "cue"), "g.cue", {{"g.cue", "x"}});
        // The name is changed only after package() has run, because package() joins it to the
        // download folder. There "/abs.bin" would replace the whole path and "../escape.bin" would
        // leave the folder, so the test itself would write elsewhere.
        hostile.files[0].name = name;
        EXPECT_THROW(store->importBramblecastDiscPackage(hostile, ConsoleKind::ps1, "ps1", kServer), LibraryStoreError)
            << name;
    }
    // Looks one level above the ROM folder; the next check covers the ROM folder itself, where a
    // climb out of a staging folder directly inside it would land.
    EXPECT_FALSE(fs::exists(roms().parent_path() / "escape.bin"));
    EXPECT_TRUE(fs::is_empty(roms()));
}

// An image with another console's header is refused with an import error. An accepted one becomes
// a package whose title is the argument passed in, not the title in the game facts.
TEST_F(ServerImportTest, SaturnImagesNeedTheirHeaderAndGetTheGeneratedCueSheet) {
    auto store = makeStore();
    fs::path bad = home_.path() / "bad.iso";
    write_file(bad, saturn_image(2, "SEGA MEGADRIVE  "));
    EXPECT_THROW(store->importBramblecastSaturnISOFile(bad, "Game", game_facts(ConsoleKind::saturn, "iso"), kServer),
                 ROMImportError);
    fs::path good = home_.path() / "good.iso";
    write_file(good, saturn_image(3));
    ROMItem item = store->importBramblecastSaturnISOFile(good, "Title", game_facts(ConsoleKind::saturn, "iso"), kServer);
    EXPECT_EQ(item.fileName, std::string(kStem) + ".saturn/disc.cue");
    // Three sectors make 6144 bytes, and the generated cue sheet adds 67, giving 6211.
    EXPECT_EQ(item.fileSize, 3 * 2048 + 67);
    EXPECT_EQ(item.title, "Title");
    EXPECT_EQ(fs::file_size(roms() / item.fileName), 67u);
    EXPECT_TRUE(hidden_entries(roms()).empty());
}

// Constructing the store is what does the recovery. A backup whose real folder is gone is moved
// back, a staging folder is deleted because it may be half written, and a backup whose real folder
// exists is deleted in favour of that folder.
TEST_F(ServerImportTest, StartUpPutsBackALoneBackupAndClearsStaleSwapFolders) {
    std::string folder = std::string(kStem) + ".ps1";
    // Swap folders are named with a dot, the real folder's name, a hyphen, a UUID and a suffix.
    // The real name can be recovered from that, which is how the backup finds its way back.
    fs::path lone = roms() / ("." + folder + "-" + UUID::random().text() + ".backup");
    write_file(lone / "g.cue", std::string("cue"));
    fs::path stale = roms() / ("." + folder + "-" + UUID::random().text() + ".import");
    write_file(stale / "g.cue", std::string("half"));
    std::string other = "bramblecast-server-9.saturn";
    write_file(roms() / other / "disc.cue", std::string("kept"));
    fs::path leftover = roms() / ("." + other + "-" + UUID::random().text() + ".backup");
    write_file(leftover / "disc.cue", std::string("older"));
    // Ends like a backup but has no UUID, so it is not taken for a swap folder and must be left
    // alone.
    write_file(roms() / ".unrelated.backup" / "x", std::string("x"));

    auto store = makeStore();
    EXPECT_EQ(string_from_bytes(read_file(roms() / folder / "g.cue")), "cue");
    EXPECT_EQ(string_from_bytes(read_file(roms() / other / "disc.cue")), "kept");
    EXPECT_EQ(hidden_entries(roms()), std::set<std::string>{".unrelated.backup"});
}

TEST_F(ServerImportTest, ResolvedArcadePackagesKeepTheirFilesTogetherWithTheirIdentity) {
    auto store = makeStore();
    BramblecastGameFacts game = game_facts(ConsoleKind::model3, "zip");
    auto download = package(game, "vf3.zip", {{"vf3.zip", "set"}, {"samples/vf3.wav", "wav"}});
    // A legacy copy stored as a single archive goes once the resolved package is in place.
    ROMItem legacy = store->importBramblecastROM(download, kServer, std::nullopt);
    EXPECT_EQ(legacy.fileName, "vf3.zip");
    BramblecastLaunchCacheIdentity resolved = identity();
    // This mode sends the same download down another road: the whole package goes into a
    // ".resolved" folder, where the first import stored just the archive under its own name. Both
    // belong to game 7, so the id carries over and the loose archive is removed.
    resolved.mode = BramblecastLaunchCacheIdentity::Mode::resolved;
    ROMItem item = store->importBramblecastROM(download, kServer, resolved);
    EXPECT_EQ(item.id, legacy.id);
    EXPECT_EQ(item.fileName, std::string(kStem) + ".resolved/vf3.zip");
    EXPECT_EQ(item.bramblecastLaunchCacheIdentity, resolved);
    EXPECT_TRUE(fs::exists(roms() / (std::string(kStem) + ".resolved/samples/vf3.wav")));
    EXPECT_FALSE(fs::exists(roms() / "vf3.zip"));
    EXPECT_EQ(store->items().size(), 1u);
}

TEST_F(ServerImportTest, ResolvedPackagesWithoutIdentityOrEntryAreRefusedAndTheEarlierFolderStays) {
    auto store = makeStore();
    auto download = package(game_facts(ConsoleKind::mame, "zip"), "sf2.zip", {{"sf2.zip", "set"}});
    try {
        store->importBramblecastResolvedArcadePackage(download, ConsoleKind::mame, kServer, std::nullopt);
        ADD_FAILURE();
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.description(), "Bramblecast returned an invalid launch profile: Resolved cache identity is missing.");
    }
    // The missing identity is noticed before anything is staged, so not even the ROM folder has
    // been created.
    EXPECT_FALSE(fs::exists(roms()));

    BramblecastLaunchCacheIdentity resolved = identity();
    resolved.mode = BramblecastLaunchCacheIdentity::Mode::resolved;
    ROMItem first = store->importBramblecastResolvedArcadePackage(download, ConsoleKind::mame, kServer, resolved);
    auto before = tree(roms());
    // The set has the same file name but other bytes, so the tree comparison below would reveal a
    // swap that went through before the absent entry was noticed.
    auto broken = package(game_facts(ConsoleKind::mame, "zip"), "absent.zip", {{"sf2.zip", "other"}});
    try {
        store->importBramblecastResolvedArcadePackage(broken, ConsoleKind::mame, kServer, resolved);
        ADD_FAILURE();
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.description(), "Bramblecast does not contain required emulator dependency: absent.zip.");
    }
    EXPECT_EQ(tree(roms()), before);
    EXPECT_TRUE(hidden_entries(roms()).empty());
    EXPECT_EQ(store->items().at(0), first);
}

// A Saturn "iso" that arrives as one file in memory is written to a temporary image for the disc importer; the
// image is gone afterwards, whether the import worked or the image was refused.
TEST_F(ServerImportTest, ASingleFileSaturnImageLeavesNoTemporaryImageWhetherItImportsOrNot) {
    TempDir temporary;
    // Points temporary files at an empty folder of this test's own, so a leftover image cannot be
    // confused with files from other processes. Being declared after the folder, the variable is
    // restored before the folder object is destroyed.
    ScopedEnv tmpdir("TMPDIR", temporary.path().string());
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary.path()))
            if (entry.path().filename().string().rfind("Vestari-Saturn-", 0) == 0) names.push_back(entry.path().filename());
        return names;
    };
    auto store = makeStore();
    const BramblecastGameFacts game = game_facts(ConsoleKind::saturn, "iso");
    ROMItem item = store->importBramblecastROM(game, saturn_image(3), "Game.iso", kServer);
    EXPECT_EQ(item.fileName, std::string(kStem) + ".saturn/disc.cue");
    EXPECT_EQ(read_file(roms() / (std::string(kStem) + ".saturn/disc.iso")), saturn_image(3));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // The refusal happens after an earlier import has succeeded, so the checks cover both things
    // at once: the temporary image is removed when an exception leaves the importer, and the item
    // already stored stays the only one.
    EXPECT_THROW(store->importBramblecastROM(game, saturn_image(2, "SEGA MEGADRIVE  "), "Other.iso", kServer),
                 ROMImportError);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(store->items().size(), 1u);
}

} // namespace
} // namespace vestari::testing
