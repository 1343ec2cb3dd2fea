#include "StoreTestSupport.h"

#include "library/model/ROMImportError.h"
#include "library/store/StoreErrors.h"
#include "platform/Digest.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// The stem joins a fixed prefix, the host, the port if one is given, and the game number. User
// info and path are dropped, letters are lowered even outside ASCII, and runs of other characters
// become one dash with none left at the ends: "[::1]" gives "1", so port 8080 and game 7 make
// "bramblecast-1-8080-7". The port is read as a number, so "0081" and "81" agree. An address with
// no usable host or port falls back to "server".
TEST(BramblecastStorageStem, IsMadeOfTheHostPortAndGame) {
    struct Case {
        const char* address;
        const char* stem;
    };
    for (const Case& c : std::vector<Case>{
             {"http://10.0.0.5:81/", "bramblecast-10-0-0-5-81-7"},
             {"  10.0.0.5:81 ", "bramblecast-10-0-0-5-81-7"},
             {"http://10.0.0.5:82", "bramblecast-10-0-0-5-82-7"},
             {"https://Library.Example.COM/api", "bramblecast-library-example-com-7"},
             {"http://user:pw@host:0081", "bramblecast-host-81-7"},
             {"http://Bücher.Example", "bramblecast-bücher-example-7"},
             {"http://ÄRCADE.de", "bramblecast-ärcade-de-7"},
             {"http://[::1]:8080", "bramblecast-1-8080-7"},
             {"http://host:port", "bramblecast-server-7"},
             {"", "bramblecast-server-7"},
             {"http://-.-/", "bramblecast-server-7"},
         })
        EXPECT_EQ(ROMLibraryStore::bramblecastStorageStem(7, c.address), c.stem) << c.address;
}

// Arcade consoles (cps, mame) keep the last component of the server's name, while the other
// consoles here get the storage stem plus an extension. Format "SFC" gives ".sfc", but "../x" is
// no plain extension, so the stem is stored without one.
TEST_F(StoreTest, ServerFileNamesKeepOnlyAPlainLastComponentAndASafeExtension) {
    auto store = makeStore();
    const std::string server = "http://10.0.0.5:81";
    BramblecastGameFacts game;
    game.sourceGameID = 7;
    game.format = "SFC";
    game.size = 10;
    // This stays snes through the whole table, so the choice between keeping the name and using
    // the stem follows the console argument, not this field.
    game.importConsole = ConsoleKind::snes;
    struct Case {
        const char* name;
        ConsoleKind console;
        const char* format;
        const char* stored;
    };
    for (const Case& c : std::vector<Case>{{"../../x.zip", ConsoleKind::cps, "zip", "x.zip"},
                                           {"a/b.zip", ConsoleKind::mame, "zip", "b.zip"},
                                           {"Game.NES", ConsoleKind::nes, "nes", "bramblecast-10-0-0-5-81-7.nes"},
                                           {"Game", ConsoleKind::snes, "SFC", "bramblecast-10-0-0-5-81-7.sfc"},
                                           {"Game", ConsoleKind::snes, "../x", "bramblecast-10-0-0-5-81-7"},
                                           {"Game.n$s", ConsoleKind::nes, "", "bramblecast-10-0-0-5-81-7"},
                                           {"Game", ConsoleKind::snes, "", "bramblecast-10-0-0-5-81-7"}}) {
        game.format = c.format;
        EXPECT_EQ(store->bramblecastLibraryFileName(c.name, c.console, game, server), c.stored) << c.name;
    }
    // A kept name has no stem to fall back on: ".." has no plain last component, so the call
    // throws instead of inventing a name.
    EXPECT_THROW(store->bramblecastLibraryFileName("..", ConsoleKind::cps, game, server), LibraryStoreError);
}

TEST_F(StoreTest, ServerItemsAreFoundByNormalisedAddressAndMatchedByTheirFacts) {
    auto store = makeStore();
    // This local item shares game number 7 and stands first in the list, so a lookup by number
    // alone would return it. It lacks the server source kind and must be passed over.
    ROMItem local = ROMItem::make("g", ConsoleKind::nes, "g.nes", 1);
    local.sourceGameID = 7;
    ROMItem first = ROMItem::make("g", ConsoleKind::nes, "a.nes", 1);
    first.sourceKind = ROMSourceKind::bramblecast;
    first.sourceServerURL = "10.0.0.5:81/";
    first.sourceGameID = 7;
    // The server's size is kept apart from the item's own size, which is 1 here. The comparison
    // with the game's 100 below succeeds only because it reads this field.
    first.remoteFileSize = 100;
    first.remoteSHA1 = "ABCDEF";
    ROMItem second = first;
    // A copy carries the same id, so without a new one the check on the found id could not tell
    // the two candidates apart. With equal facts, the earlier one in the list wins.
    second.id = UUID::random();
    store->setItems({local, first, second});

    BramblecastGameFacts game;
    game.sourceGameID = 7;
    game.format = "nes";
    game.size = 100;
    game.sha1 = " abcdef\n";
    game.importConsole = ConsoleKind::nes;
    auto found = store->localBramblecastItem(game, " http://10.0.0.5:81 ");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, first.id);
    EXPECT_FALSE(store->localBramblecastItem(game, "http://10.0.0.5:82"));

    EXPECT_TRUE(ROMLibraryStore::bramblecastItemMatchesCurrentMetadata(first, game));
    // Each edit is applied to a fresh copy of the game, so one changed fact never carries over
    // into the next check.
    auto changed = [&](auto edit) {
        BramblecastGameFacts copy = game;
        edit(copy);
        return ROMLibraryStore::bramblecastItemMatchesCurrentMetadata(first, copy);
    };
    EXPECT_FALSE(changed([](auto& g) { g.size = 101; }));
    // Size 0 means the server gave no size, so nothing is compared, whereas 101 against the stored
    // 100 is a mismatch. A blank SHA-1 is treated in the same way, but a missing console is a
    // mismatch.
    EXPECT_TRUE(changed([](auto& g) { g.size = 0; }));
    EXPECT_FALSE(changed([](auto& g) { g.sha1 = "abcdee"; }));
    EXPECT_TRUE(changed([](auto& g) { g.sha1 = "  "; }));
    EXPECT_FALSE(changed([](auto& g) { g.importConsole = std::nullopt; }));
    EXPECT_FALSE(changed([](auto& g) { g.sourceGameID = 8; }));
    EXPECT_FALSE(ROMLibraryStore::bramblecastItemMatchesCurrentMetadata(local, game));
}

// Builds records that pass validation as they stand, so that a test can spoil one field or file
// and put the refusal down to that change.
class PackageValidationTest : public StoreTest {
protected:
    LocalBramblecastPackageValidation singleFile(const std::string& content) {
        write_file(roms() / "single.nes", content);
        LocalBramblecastPackageValidation record;
        record.romsRootURL = roms();
        // For a game of one file the stored root is the file itself; for a package it is the
        // folder around the entry.
        record.storedRootURL = record.entryURL = roms() / "single.nes";
        record.expectedTotalSize = static_cast<std::int64_t>(content.size());
        return record;
    }
    LocalBramblecastPackageValidation folder() {
        write_file(roms() / "pkg.ps1/Game.cue", std::string("FILE \"t.bin\" BINARY\n"));
        write_file(roms() / "pkg.ps1/tracks/t.bin", std::string(100, 't'));
        LocalBramblecastPackageValidation record;
        record.romsRootURL = roms();
        record.storedRootURL = roms() / "pkg.ps1";
        record.entryURL = roms() / "pkg.ps1/Game.cue";
        record.mediaURLs = {roms() / "pkg.ps1/tracks/t.bin"};
        // The cue text is 20 bytes and the track 100. The total covers the whole folder, not just
        // the entry, so changing either text means changing this number.
        record.expectedTotalSize = 120;
        return record;
    }
};

// A SHA-1 is compared after trimming, whatever its case; a value that is not 40 hexadecimal digits is no digest
// and passes, leaving the sizes to judge the file.
TEST_F(PackageValidationTest, EntryHashIsComparedAfterTrimmingAndAValueThatIsNoSHA1IsIgnored) {
    std::string content = "cartridge";
    std::string digest = sha1_hex(content);
    std::string upper = digest;
    // The cast to unsigned char matters because toupper has undefined behaviour for negative
    // values, which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::optional<std::string> sha1;
        bool valid;
    };
    // Only the forty zeros are refused, being a well-formed digest that differs. The 39 and 32
    // digit values do not match the content either, yet they pass because their length rules them
    // out as a SHA-1.
    for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                           {digest, true},
                                           {upper + "\n", true},
                                           {"", true},
                                           {std::string(40, '0'), false},
                                           {digest.substr(0, 39), true},
                                           {sha1_hex(std::string("other")).substr(0, 32), true}, // an MD5's length
                                           {"not-a-sha1", true}}) {
        auto record = singleFile(content);
        record.expectedEntrySHA1 = c.sha1;
        EXPECT_EQ(ROMLibraryStore::validateLocalBramblecastPackage(record), c.valid) << c.sha1.value_or("none");
    }
    // The fresh record has no expected hash, so the size alone decides: the content is 9 bytes, 10
    // is refused, and 0 switches the size check off.
    auto record = singleFile(content);
    record.expectedTotalSize = 10;
    EXPECT_FALSE(ROMLibraryStore::validateLocalBramblecastPackage(record));
    record.expectedTotalSize = 0;
    EXPECT_TRUE(ROMLibraryStore::validateLocalBramblecastPackage(record));
}

TEST_F(PackageValidationTest, FoldersAreMeasuredWholeAndMayHoldNoLink) {
    EXPECT_TRUE(ROMLibraryStore::validateLocalBramblecastPackage(folder()));

    auto record = folder();
    // The target is relative to the folder holding the link, so it resolves to the track next to
    // it. The rest of the package is the one that has just passed, which leaves the link as the
    // cause of the refusal.
    fs::create_symlink("t.bin", roms() / "pkg.ps1/tracks/link.bin"); // even one pointing inside
    EXPECT_FALSE(ROMLibraryStore::validateLocalBramblecastPackage(record));
    // The link has to go before the next check, or it would cause that refusal as well and hide
    // whether the media path was examined.
    fs::remove(roms() / "pkg.ps1/tracks/link.bin");

    // A media path that leaves "ROMs" through a linked folder.
    write_file(home_.path() / "elsewhere/t.bin", std::string(100, 't'));
    // By its text the path lies under the ROMs folder, and the track behind it has the expected
    // 100 bytes. Only resolving the link shows that the file is somewhere else.
    fs::create_directory_symlink(home_.path() / "elsewhere", roms() / "outside");
    record.mediaURLs = {roms() / "outside/t.bin"};
    EXPECT_FALSE(ROMLibraryStore::validateLocalBramblecastPackage(record));

    fs::remove_all(roms() / "pkg.ps1");
    // The stored root now holds a subfolder but no file. The entry is written beside it so that it
    // does exist, and a missing entry cannot be what causes the refusal.
    fs::create_directories(roms() / "pkg.ps1/empty");
    LocalBramblecastPackageValidation empty;
    empty.romsRootURL = roms();
    empty.storedRootURL = roms() / "pkg.ps1";
    write_file(roms() / "entry.cue", std::string("x"));
    empty.entryURL = roms() / "entry.cue";
    EXPECT_FALSE(ROMLibraryStore::validateLocalBramblecastPackage(empty));
}

TEST_F(PackageValidationTest, ServerItemsAreValidatedOnAWorkerAndAnsweredOnTheLoop) {
    auto store = makeStore();
    std::string content = "cartridge";
    write_file(roms() / "bramblecast-h-1.nes", content);
    ROMItem item = ROMItem::make("g", ConsoleKind::nes, "bramblecast-h-1.nes", 9);
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceGameID = 1;
    item.sourceServerURL = "http://h";
    item.remoteSHA1 = sha1_hex(content);
    // An item without this identity is refused even when its file and hash are right, as the
    // noIdentity case shows. A default value is enough for the check to go on to the files.
    item.bramblecastLaunchCacheIdentity = BramblecastLaunchCacheIdentity{};

    ManualClock clock;
    ManualMainLoop loop(clock);
    // Locals are destroyed in reverse order, so the pool goes before the loop that the answers are
    // delivered on.
    WorkerPool workers(2);
    // The callback writes to a local of this lambda by reference, so the lambda must not return
    // before the answer has come. The loop below therefore ends only on an answer; if the store
    // never called back, the test would hang rather than fail.
    auto ask = [&](const ROMItem& candidate) {
        std::optional<bool> answer;
        store->hasUsableLocalBramblecastPackage(candidate, loop, workers, [&](bool usable) {
            EXPECT_TRUE(loop.isMainThread());
            answer = usable;
        });
        EXPECT_FALSE(answer); // never answered before the loop runs
        while (!answer) {
            loop.runPending();
            // The answer is tested again because runPending may just have delivered it, and
            // waiting then would only cost time.
            if (!answer) loop.waitForPosted(std::chrono::milliseconds(2000));
        }
        return *answer;
    };
    EXPECT_TRUE(ask(item));
    ROMItem tampered = item;
    // Forty hexadecimal digits form a proper digest, so it is compared and fails. A shorter value
    // would be ignored and the item would pass.
    tampered.remoteSHA1 = std::string(40, 'a');
    EXPECT_FALSE(ask(tampered));
    ROMItem noIdentity = item;
    noIdentity.bramblecastLaunchCacheIdentity.reset();
    EXPECT_FALSE(ask(noIdentity));
    // The file name is joined to the ROMs folder, so one that climbs out of it is refused although
    // the other fields are those of the accepted item.
    ROMItem climbing = item;
    climbing.fileName = "../bramblecast-h-1.nes";
    EXPECT_FALSE(ask(climbing));
}

TEST_F(StoreTest, ManifestCompletenessRefusesUnsafeNamesDuplicatesAndLinks) {
    auto store = makeStore();
    write_file(roms() / "pkg.ps1/Game.cue", std::string("cue"));
    write_file(roms() / "pkg.ps1/Tracks/t.bin", std::string("1234"));
    ROMItem item = ROMItem::make("g", ConsoleKind::ps1, "pkg.ps1/Game.cue", 7);
    using Manifest = std::vector<BramblecastManifestFileFacts>;
    // With no manifest to compare, the stored package is accepted as it is.
    EXPECT_TRUE(store->resolvedBramblecastCacheIsComplete(item, {}));
    // Size 0 skips the size comparison, and a backslash in a server's path counts as a separator,
    // so this entry finds Tracks/t.bin.
    EXPECT_TRUE(store->resolvedBramblecastCacheIsComplete(item, Manifest{{"Game.cue", 3}, {"Tracks\\t.bin", 0}}));
    struct Case {
        Manifest manifest;
        const char* why;
    };
    fs::create_directory_symlink(roms() / "pkg.ps1/Tracks", roms() / "pkg.ps1/Linked");
    // Sizes are 0 where something other than the size should cause the refusal.
    // "Tracks/../Game.cue" would resolve to a file that exists, so it is refused for its form, and
    // "Linked/t.bin" has the right 4 bytes, so only the link on its path counts against it.
    for (const Case& c : std::vector<Case>{{{{"Game.cue", 4}}, "size"},
                                           {{{"Game.cue", 0}, {"game.CUE", 0}}, "duplicate ignoring case"},
                                           {{{"/etc/passwd", 0}}, "absolute"},
                                           {{{"Tracks/../Game.cue", 0}}, "parent part"},
                                           {{{"missing.bin", 0}}, "missing"},
                                           {{{"Linked/t.bin", 4}}, "a linked folder on the path"}})
        EXPECT_FALSE(store->resolvedBramblecastCacheIsComplete(item, c.manifest)) << c.why;
}

// A cover is named after the item's id in lower case, with an extension taken from the download.
// The index keeps that relative name together with the two validators sent by the server.
TEST_F(StoreTest, CoversAreStoredPerItemAndWrittenOnlyWhenTheyChange) {
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    ROMItem item = ROMItem::make("g", ConsoleKind::nes, "g.nes", 1);
    store->setItems({item});
    std::string lower = item.id.text();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Bytes png = {0x89, 'P', 'N', 'G', 1, 2, 3};

    ROMItem stored = store->storeCachedCover({png, "png", std::string("\"v1\""), std::nullopt}, item.id);
    EXPECT_EQ(stored.cachedCoverFileName, "Covers/" + lower + ".png");
    EXPECT_EQ(read_file(root() / "Covers" / (lower + ".png")), png);

    // The same bytes again: no write, but the validators still change and the index is saved.
    faults.failAlways("writeFileAtomically", root() / "Covers" / (lower + ".png"));
    stored = store->storeCachedCover({png, "png", std::string("\"v2\""), std::string("Mon")}, item.id);
    EXPECT_EQ(stored.cachedCoverETag, "\"v2\"");
    // A new store reads the index from disk, which shows that the validators were saved and not
    // just changed in memory.
    EXPECT_EQ(makeStore()->items().front().cachedCoverLastModified, "Mon");
    faults.clearFaults();

    Bytes jpeg = {0xFF, 0xD8, 0xFF, 9};
    store->storeCachedCover({jpeg, "JPG", std::nullopt, std::nullopt}, item.id);
    // One entry left means that the old .png was removed when the cover became a .jpg. The
    // extension "JPG" is lowered on the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "Covers"), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(root() / "Covers" / (lower + ".jpg")), jpeg);

    // An extension from the server never becomes a path.
    stored = store->storeCachedCover({jpeg, "../../x", std::nullopt, std::nullopt}, item.id);
    EXPECT_EQ(stored.cachedCoverFileName, "Covers/" + lower + ".img");
    EXPECT_FALSE(fs::exists(root() / "x"));

    UUID gone = UUID::random();
    try {
        store->storeCachedCover({png, "png", std::nullopt, std::nullopt}, gone);
        // Reached only if no exception was thrown. Without it, a store that accepted an unknown id
        // would pass unnoticed.
        ADD_FAILURE();
    } catch (const ROMImportError& error) {
        EXPECT_EQ(error.description(), "Imported ROM is missing: " + gone.text());
    }
}

// Only a plain relative reference protects a cover. The absolute and climbing references name
// files that exist, yet those files are removed like the stray one, and so is the folder with its
// content.
TEST_F(StoreTest, StrayCoversGoAndHiddenFilesStay) {
    auto store = makeStore();
    ROMItem kept = ROMItem::make("a", ConsoleKind::nes, "a.nes", 1);
    kept.cachedCoverFileName = "Covers/kept.png";
    ROMItem absolute = ROMItem::make("b", ConsoleKind::nes, "b.nes", 1);
    absolute.cachedCoverFileName = (root() / "Covers/abs.png").string();
    ROMItem climbing = ROMItem::make("c", ConsoleKind::nes, "c.nes", 1);
    climbing.cachedCoverFileName = "Covers/../Covers/climb.png";
    store->setItems({kept, absolute, climbing});
    for (const char* name : {"kept.png", "abs.png", "climb.png", "stray.jpg", ".hidden"})
        write_file(root() / "Covers" / name, std::string("x"));
    write_file(root() / "Covers/folder/inner.png", std::string("x"));

    store->removeOrphanedCachedCovers();
    // Directory order is unspecified, so the names go into a set before they are compared.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root() / "Covers")) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".hidden", "kept.png"}));
}

// Items without a server address are grouped under the empty key. Within a group the list order
// holds: a comes before b although the local item stands between them.
TEST_F(StoreTest, ItemsAreGroupedByNormalisedServer) {
    auto store = makeStore();
    ROMItem a = ROMItem::make("a", ConsoleKind::nes, "a.nes", 1);
    a.sourceServerURL = "http://h:1/";
    ROMItem b = ROMItem::make("b", ConsoleKind::nes, "b.nes", 1);
    b.sourceServerURL = " h:1";
    ROMItem local = ROMItem::make("c", ConsoleKind::nes, "c.nes", 1);
    store->setItems({a, local, b});
    auto groups = store->itemsGroupedByServer();
    // This must come before the lookups below, because operator[] on a map adds a missing key and
    // would change the count.
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups["http://h:1"].size(), 2u);
    EXPECT_EQ(groups["http://h:1"][1].id, b.id);
    EXPECT_EQ(groups[""].front().id, local.id);
}

} // namespace
} // namespace vestari::testing
