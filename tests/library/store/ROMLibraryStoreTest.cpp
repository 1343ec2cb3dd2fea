/*
 * Exercises how the library index is located, loaded, saved and recovered, and what the store does
 * when a file operation fails. Loading happens while a store is built, so faults meant for loading
 * are set before that, and a second store built on the same root shows what really reached the
 * disk. A save first copies the current index to the backup, and the recovery tests check that a
 * damaged index never replaces that backup. A failed save is treated in two ways: an edit stays in
 * memory, whereas an import throws and is undone.
 */
#include "StoreTestSupport.h"

#include "library/model/ROMImportError.h"
#include "platform/Json.h"
#include "platform/StoragePaths.h"
#include "support/ZipTestFiles.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

TEST(StoragePathsTest, RootFollowsTheTrimmedVariableElseTheDataFolder) {
    ScopedHome home;
    fs::path fallback = home.path() / ".local/share/Vestari";
    // A value of nothing but white space counts as unset, so the data folder is used instead of a
    // path made of spaces.
    for (const char* blank : {"", "   ", " \n\t "}) {
        ScopedEnv env("VESTARI_APP_SUPPORT_DIRECTORY", std::string(blank));
        EXPECT_EQ(VestariStoragePaths::applicationSupportDirectory(), fallback) << "[" << blank << "]";
    }
    for (const std::string& padding : {std::string(" "), std::string("\n"), std::string(" \t ")}) {
        ScopedEnv env("VESTARI_APP_SUPPORT_DIRECTORY", padding + (home.path() / "root").string() + padding);
        EXPECT_EQ(VestariStoragePaths::applicationSupportDirectory(), home.path() / "root");
        // The store resolves its root through the same function as every bridge that reads what it stored.
        EXPECT_EQ(ROMLibraryStore().storageRoot(), home.path() / "root");
    }
    {
        // A relative value is trimmed first and then resolved against the current directory, so
        // the result is an absolute path.
        ScopedEnv env("VESTARI_APP_SUPPORT_DIRECTORY", std::string(" relative/root "));
        EXPECT_EQ(VestariStoragePaths::applicationSupportDirectory(), fs::current_path() / "relative/root");
    }
    // With neither variable set, the data folder is derived from the home directory.
    ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(VestariStoragePaths::applicationSupportDirectory(), fallback);
}

// A missing index is the normal first start and not damage, so there is no notice. The root folder
// is not created either until something is stored.
TEST_F(StoreTest, MissingIndexGivesAnEmptyLibraryAndWritesNothing) {
    auto store = makeStore();
    EXPECT_TRUE(store->items().empty());
    EXPECT_FALSE(store->diagnosticIndexExists());
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(store->lastNotice());
}

TEST_F(StoreTest, IndexRoundTripsAndEachSaveBacksUpThePreviousIndex) {
    // The explicit length fixes the content at 4 bytes, the same number that is expected as the
    // file size after reloading.
    write_file(source("Game.nes"), std::string("NES\x1a", 4));
    UUID firstID;
    {
        auto store = makeStore();
        firstID = store->importROM(source("Game.nes")).id;
        EXPECT_FALSE(fs::exists(root() / "Library.backup.json")); // first save into a new root: no backup
        // Taken between the two saves: the second save must move exactly this text into the
        // backup, one step behind the index.
        std::string afterFirst = read_text(root() / "Library.json");
        store->setFavorite(true, std::set<UUID>{firstID});
        EXPECT_EQ(read_text(root() / "Library.backup.json"), afterFirst);
    }
    auto reloaded = makeStore();
    ASSERT_EQ(reloaded->items().size(), 1u);
    const ROMItem& item = reloaded->items().front();
    EXPECT_EQ(item.id, firstID);
    EXPECT_TRUE(item.isFavorite);
    // The stored name gets a number before its extension, while the title keeps the plain name of
    // the source file.
    EXPECT_EQ(item.fileName, "Game-1700000000.nes");
    EXPECT_EQ(item.title, "Game");
    EXPECT_EQ(item.console, ConsoleKind::nes);
    EXPECT_EQ(item.fileSize, 4);
    Json document = json_parse(read_text(root() / "Library.json"));
    // The index is a bare list at the top level, and import times are written as numbers. Both are
    // part of the format that existing libraries have on disk.
    ASSERT_TRUE(document.is_array());
    EXPECT_TRUE(document[0]["importedAt"].is_number());
}

TEST_F(StoreTest, UndecodableIndexIsSetAsideNotOverwrittenAndTheUserIsTold) {
    // The first text is valid JSON of the wrong shape, the second is cut off in the middle. Both
    // must take the same way out.
    for (std::string damaged : {std::string("{\"not\": \"a list\"}"), std::string("[{\"id\": ")}) {
        // Each round needs an empty root, or the file set aside in the round before would make the
        // count below 2.
        fs::remove_all(root());
        write_file(root() / "Library.json", damaged);
        write_file(root() / "Library.backup.json", std::string("[")); // no readable backup to fall back to
        auto store = makeStore();
        EXPECT_TRUE(store->items().empty());
        std::vector<fs::path> setAside;
        // Only the prefix of the name is fixed, so the file is searched for. The notice must
        // contain its full name so that the user can find it.
        for (const auto& entry : fs::directory_iterator(root()))
            if (entry.path().filename().string().starts_with("Library.unreadable-")) setAside.push_back(entry.path());
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_EQ(read_text(setAside[0]), damaged);
        ASSERT_TRUE(store->lastNotice());
        EXPECT_NE(store->lastNotice()->find(setAside[0].filename().string()), std::string::npos);
        // The damaged index was moved, not copied, so the next save finds no previous index to put
        // over the backup.
        EXPECT_FALSE(fs::exists(root() / "Library.json"));

        write_file(source("a.gb"), std::string("GB"));
        store->importROM(source("a.gb"));
        // The good backup is not pushed out by the damaged text, and the damaged text survives.
        EXPECT_EQ(read_text(root() / "Library.backup.json"), "[");
        EXPECT_EQ(read_text(setAside[0]), damaged);
    }
}

// The three cases go down the ways of keeping a damaged index: move it aside, write a copy if the
// move fails, and leave it in place if the copy fails too. The backup must be restored in each of
// them and survive the saves that follow.
TEST_F(StoreTest, DamagedIndexFallsBackToTheBackupThatNoLaterSaveLoses) {
    write_file(source("Alpha.nes"), std::string("NES"));
    write_file(source("Bravo.nes"), std::string("NES"));
    write_file(source("Charlie.gb"), std::string("GB"));
    write_file(source("Delta.gb"), std::string("GB"));
    struct Case {
        const char* name;
        std::function<void(FaultInjectingFileOperations&)> faults;
        bool damagedBytesKept;
    };
    const std::vector<Case> cases = {
        {"set aside", [](FaultInjectingFileOperations&) {}, true},
        {"copied aside", [](FaultInjectingFileOperations& f) { f.failNext("moveItem"); }, true},
        {"kept in place",
         [](FaultInjectingFileOperations& f) {
             // Both faults are needed, since a failed move alone leads to the copy, as in the case
             // above.
             f.failNext("moveItem");
             f.failNext("writeFileAtomically");
         },
         false},
    };
    const std::string damaged = "[{\"id\": ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        std::vector<UUID> recovered;
        {
            auto store = makeStore();
            // Only Alpha is recorded. Bravo exists only in the newer index, which is damaged next,
            // so it cannot come back.
            recovered.push_back(store->importROM(source("Alpha.nes")).id);
            store->importROM(source("Bravo.nes")); // the backup now holds Alpha alone
        }
        write_file(root() / "Library.json", damaged);

        FaultInjectingFileOperations faults;
        c.faults(faults);
        auto store = makeStore(faults);
        // Clears faults that loading did not use up, because they would otherwise hit the imports
        // below.
        faults.clearFaults();
        ASSERT_EQ(store->items().size(), 1u);
        EXPECT_EQ(store->items().front().id, recovered.front());
        ASSERT_TRUE(store->lastNotice());
        EXPECT_NE(store->lastNotice()->find("restored from Library.backup.json"), std::string::npos);
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(root()))
            if (entry.path().filename().string().starts_with("Library.unreadable-"))
                kept = kept || read_text(entry.path()) == damaged;
        // In the last case the damaged bytes remain in Library.json itself, so no set-aside file
        // holds them.
        EXPECT_EQ(kept, c.damagedBytesKept);

        // A file that is missing or cannot be decoded counts as not holding the games, so a
        // damaged index gives false here instead of ending the test with an exception.
        auto holdsRecovered = [&](const fs::path& file) {
            if (!fs::exists(file)) return false;
            try {
                std::vector<ROMItem> items = decode_rom_items(read_file(file));
                for (const UUID& id : recovered)
                    if (std::none_of(items.begin(), items.end(), [&](const ROMItem& i) { return i.id == id; }))
                        return false;
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        // This is the first save after the recovery and the risky one: with the index kept in
        // place, a plain backup step would copy the damaged text over the only good list.
        store->importROM(source("Charlie.gb"));
        EXPECT_TRUE(holdsRecovered(root() / "Library.backup.json")) << "the damaged index went over the backup";
        store->importROM(source("Delta.gb"));
        // After a second save the backup may have moved on by one step, so it is enough that one
        // of the two files holds the recovered game.
        EXPECT_TRUE(holdsRecovered(root() / "Library.json") || holdsRecovered(root() / "Library.backup.json"));
        // Alpha was recovered, and Charlie and Delta were imported afterwards, which makes 3.
        EXPECT_EQ(makeStore()->items().size(), 3u);
    }
}

TEST_F(StoreTest, FailedAtomicWriteKeepsTheOldIndexAndAChangeInMemoryButNotANewGame) {
    write_file(source("Game.nes"), std::string("NES"));
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    ROMItem item = store->importROM(source("Game.nes"));
    std::string before = read_text(root() / "Library.json");

    // Fails one write only. The edit does not throw, so memory and disk differ until a later save
    // succeeds.
    faults.failNext("writeFileAtomically", root() / "Library.json");
    store->setFavorite(true, item); // a dropped save
    EXPECT_TRUE(store->items().front().isFavorite);
    EXPECT_EQ(read_text(root() / "Library.json"), before);

    faults.failAlways("writeFileAtomically", root() / "Library.json");
    write_file(source("Other.gb"), std::string("GB"));
    // An import reports the failure because its caller expects a stored game; the list stays at 1
    // item and the index text is unchanged.
    EXPECT_THROW(store->importROM(source("Other.gb")), FileOperationError);
    EXPECT_EQ(store->items().size(), 1u);
    EXPECT_EQ(read_text(root() / "Library.json"), before);
    faults.clearFaults();

    auto reloaded = makeStore();
    ASSERT_EQ(reloaded->items().size(), 1u);
    // Clearing the faults does not repeat the dropped save, so the favourite mark is gone after a
    // reload.
    EXPECT_FALSE(reloaded->items().front().isFavorite);
}

// An import whose index cannot be written takes back every file it placed and leaves the list as it was, whatever
// it stored: a file, bytes from an archive, a disc package, a DOS archive with its workspace. A file an earlier
// game shares (an arcade set imported again) stays with that game. Once the index can be written, the same
// import stores one copy.
TEST_F(StoreTest, AnImportWhoseIndexCannotBeWrittenTakesBackItsFiles) {
    write_file(source("Game.nes"), std::string("NES"));
    write_file(source("sf2.zip"), make_zip({{"sf2_30a.bin", "arcade", false}}));
    // The cue names the track file, so importing the cue has to bring the track along as well. The
    // 2352 bytes are one sector of the mode it declares.
    write_file(source("disc/Game.cue"), std::string("FILE \"track01.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    write_file(source("disc/track01.bin"), std::string(2352, 'T'));
    write_file(home_.path() / "Games" / "DOS" / "Keen.zip", make_zip({{"KEEN.EXE", "exe", false}}));
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    // Imported before any fault is set, so the last case meets a file that already belongs to a
    // stored game.
    const ROMItem arcade = store->importROM(source("sf2.zip"));
    const struct {
        const char* what;
        std::function<ROMItem(ROMLibraryStore&)> import;
    } cases[] = {
        {"a file", [&](ROMLibraryStore& s) { return s.importROM(source("Game.nes")); }},
        {"archive bytes", [&](ROMLibraryStore& s) { return s.importROMData(bytes_from_string("GB"), "Pokémon.gb"); }},
        {"a disc package", [&](ROMLibraryStore& s) { return s.importROM(source("disc/Game.cue")); }},
        {"a DOS archive", [&](ROMLibraryStore& s) { return s.importROM(home_.path() / "Games" / "DOS" / "Keen.zip"); }},
        {"an arcade set again", [&](ROMLibraryStore& s) { return s.importROM(source("sf2.zip")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew in each round, because the successful retry at the end of the round before
        // has added a game and its files.
        const auto itemsBefore = store->items();
        const auto filesBefore = files_under(roms());
        int published = 0;
        auto connection = store->itemsChanged.connect([&] { ++published; });
        // Only the index path fails. The game's own files are still written, so there is something
        // to take back.
        faults.failAlways("writeFileAtomically", root() / "Library.json");
        EXPECT_THROW(c.import(*store), FileOperationError);
        faults.clearFaults();
        EXPECT_EQ(store->items(), itemsBefore);
        EXPECT_EQ(files_under(roms()), filesBefore);
        EXPECT_EQ(published, 0) << "the window never saw the game that was not stored";

        // The same import must now work, which shows that the failed try left nothing in its way.
        // The arcade set also adds an item here, although it shares its file with the earlier
        // game.
        const ROMItem imported = c.import(*store);
        EXPECT_EQ(store->items().size(), itemsBefore.size() + 1);
        EXPECT_EQ(makeStore()->items().size(), itemsBefore.size() + 1);
        EXPECT_TRUE(fs::exists(roms() / imported.fileName));
    }
    // The shared file has to outlive both the undone import and the repeated one.
    EXPECT_EQ(read_file(roms() / arcade.fileName), read_file(source("sf2.zip")));
}

TEST_F(StoreTest, ChangesAreObservableAndMissingItemsChangeNothing) {
    write_file(source("Game.nes"), std::string("NES"));
    // No fault is set on it; it serves only to count the writes.
    FaultInjectingFileOperations counting;
    auto store = makeStore(counting);
    int changes = 0;
    auto connection = store->itemsChanged.connect([&] { ++changes; });
    ROMItem item = store->importROM(source("Game.nes"));
    EXPECT_EQ(changes, 1);

    ROMItem stranger = item;
    stranger.id = UUID::random();
    // The count is taken after the import, so only writes caused by the three calls below would
    // change it.
    auto writes = counting.callCount("writeFileAtomically");
    store->markPlayed(stranger);
    store->setFavorite(true, stranger);
    // An empty set returns without a save or a signal, unlike the set with an unknown id further
    // down, which does both.
    store->setFavorite(true, std::set<UUID>{});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(counting.callCount("writeFileAtomically"), writes);

    store->setFavorite(true, std::set<UUID>{stranger.id}); // matches nothing, still saves
    store->updateCompatibilityStatus(ROMCompatibilityStatus::playable, item);
    store->markPlayed(item);
    // One change from the import and one from each of the three calls above, the one that matched
    // nothing included.
    EXPECT_EQ(changes, 4);
    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->items().front().compatibilityStatus, ROMCompatibilityStatus::playable);
    EXPECT_TRUE(reloaded->items().front().lastPlayedAt.has_value());
}

} // namespace
} // namespace vestari::testing
