#include "StoreTestSupport.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSHA1 = "abcdef0123456789abcdef0123456789abcdef01";
const std::string kServer = "bramblecast-10-0-0-5-81-";

// Game n of the server the stored names above come from.
ROMItem server_item(int n, ConsoleKind console, std::string fileName) {
    ROMItem item = ROMItem::make("g", console, std::move(fileName), 1);
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceServerURL = "http://10.0.0.5:81";
    item.sourceGameID = n;
    return item;
}

class MigrationTest : public StoreTest {
protected:
    // The stored files of the legacy index in tests/fixtures/store-legacy.
    void layOutLegacyRoot() {
        fs::create_directories(root());
        fs::copy_file(fs::path(VESTARI_SOURCE_DIR) / "tests/fixtures/store-legacy/Library.json", root() / "Library.json");
        write_file(roms() / "Super Game.NES", std::string("NESROM"));
        write_file(roms() / "Old Disc-1600000000.ps1/Game.cue", std::string("FILE \"t.bin\" BINARY\n"));
        write_file(roms() / "Old Disc-1600000000.ps1/t.bin", std::string("track"));
        write_file(roms() / "sat-old.saturn/Disc.cue", std::string("FILE \"d.bin\" BINARY\n"));
        write_file(roms() / "sat-old.saturn/Game.m3u", std::string("Disc.cue\n"));
        write_file(roms() / "sat-old.saturn/d.bin", std::string("d"));
        write_file(roms() / "olddos/archive.zip", std::string("PK.."));
        write_file(roms() / "olddos/workspace/GAME.EXE", std::string("MZ"));
        write_file(roms() / "pkg.ZIP", make_zip({{"readme.txt", "hi", false}, {"Game.32X", std::string(512, 'x'), true}}));
        write_file(roms() / "fighter.zip", std::string("PK"));
        write_file(roms() / "TekTagTAC1.zip", std::string("PK"));
        write_file(roms() / "sf2.zip", std::string("PK"));
        write_file(root() / "outside.nes", std::string("not the library's"));
    }
    const ROMItem& item(const ROMLibraryStore& store, int n) {
        std::string id = "0A000000-0000-4000-8000-00000000000" + std::to_string(n);
        for (const ROMItem& candidate : store.items())
            if (candidate.id.text() == id) return candidate;
        throw std::runtime_error("no item " + id);
    }
};

TEST_F(MigrationTest, LegacyIndexMovesToCurrentNamesOnceAndThenStaysByteIdentical) {
    layOutLegacyRoot();
    Bytes legacy = read_file(root() / "Library.json");
    auto store = makeStore();
    ASSERT_EQ(store->items().size(), 9u);

    EXPECT_EQ(item(*store, 1).fileName, kServer + "7.nes");
    EXPECT_EQ(read_text(roms() / (kServer + "7.nes")), "NESROM");
    EXPECT_FALSE(fs::exists(roms() / "Super Game.NES"));

    EXPECT_EQ(item(*store, 2).fileName, kServer + "8.ps1/Game.cue");
    EXPECT_TRUE(fs::exists(roms() / (kServer + "8.ps1/t.bin")));
    EXPECT_EQ(item(*store, 3).fileName, kServer + "9.saturn/Game.m3u");

    const ROMItem& dos = item(*store, 4);
    EXPECT_EQ(dos.fileName, "DOS/19144/" + kSHA1 + "/archive.zip");
    EXPECT_TRUE(fs::exists(roms() / "DOS/19144" / kSHA1 / "workspace/GAME.EXE"));
    ASSERT_TRUE(dos.dosLaunchProfile);
    EXPECT_EQ(dos.dosLaunchProfile->entryFile, "PLAY.BAT");
    EXPECT_EQ(dos.dosLaunchProfile->entrySource, "compatibility");
    EXPECT_FALSE(dos.dosLaunchProfile->workingDirectory);
    EXPECT_TRUE(dos.dosLaunchProfile->arguments.empty());
    EXPECT_EQ(dos.dosLaunchProfile->dosboxConfig, "cycles=max");

    const ROMItem& cart = item(*store, 5);
    EXPECT_EQ(cart.console, ConsoleKind::sega32X);
    EXPECT_EQ(cart.fileName, kServer + "11.32x");
    EXPECT_EQ(cart.fileSize, 512);
    EXPECT_FALSE(fs::exists(roms() / "pkg.ZIP"));

    EXPECT_EQ(item(*store, 6).console, ConsoleKind::naomi2); // its title names a NAOMI 2 set
    EXPECT_EQ(item(*store, 7).console, ConsoleKind::mame);
    EXPECT_EQ(item(*store, 8).fileName, "sf2.zip"); // arcade server items keep their names
    EXPECT_EQ(item(*store, 9).fileName, "../outside.nes");
    EXPECT_EQ(read_text(root() / "outside.nes"), "not the library's");

    EXPECT_EQ(read_file(root() / "Library.backup.json"), legacy);
    Bytes migrated = read_file(root() / "Library.json");
    fs::remove(root() / "Library.backup.json");
    auto again = makeStore();
    EXPECT_EQ(again->items(), store->items());
    EXPECT_EQ(read_file(root() / "Library.json"), migrated);
    EXPECT_FALSE(fs::exists(root() / "Library.backup.json"));
}

// Only what an earlier build may have stored as an arcade set moves, decided as the import decides a picked
// archive: items under an arcade-style platform, and items whose stored file is a ZIP. A game imported as a
// console game keeps its platform whatever its file or title is called.
TEST_F(MigrationTest, ArcadeSetsTakeThePlatformTheirNamesImplyAndConsoleGamesKeepTheirs) {
    const Bytes nesArchive = stored_zip({{"Mega Man (USA).nes", "NES"}});
    write_file(roms() / "megaman.zip", nesArchive);
    struct Case {
        ConsoleKind stored;
        std::string fileName, title;
        ConsoleKind expected;
    };
    const std::vector<Case> cases = {
        // Console games, named as their import names them, whose names a set also has.
        {ConsoleKind::snes, "spawn-1700000000.sfc", "spawn", ConsoleKind::snes},
        {ConsoleKind::dreamcast, "doa2-1700000000.cdi", "doa2", ConsoleKind::dreamcast},
        {ConsoleKind::ps1, "strider2-1700000000.ps1/strider2.cue", "strider2", ConsoleKind::ps1},
        {ConsoleKind::md, "raystorm-1700000000.bin", "raystorm", ConsoleKind::md},
        {ConsoleKind::nes, "Mega Man (USA)-1700000000.nes", "Mega Man (USA)", ConsoleKind::nes},
        {ConsoleKind::nes, "x.nes", "Daytona.Zip", ConsoleKind::nes},
        {ConsoleKind::md, "sf2.md", "sf2", ConsoleKind::md},
        // A stored archive holding a console's game is that game.
        {ConsoleKind::nes, "megaman.zip", "megaman", ConsoleKind::nes},
        // Stored archives and arcade-style items: the set their names route to.
        {ConsoleKind::md, "sf2j.zip", "sf2j", ConsoleKind::cps},
        {ConsoleKind::nes, "VF4.ZIP", "x", ConsoleKind::naomi2},
        {ConsoleKind::nes, "fighter.zip", "VF4.ZIP.zip", ConsoleKind::naomi2}, // a title in capitals, ".zip" twice
        {ConsoleKind::cps, "TekTagTAC1.zip", "x", ConsoleKind::mame},
        {ConsoleKind::naomi, "ikaruga.zip", "vf4", ConsoleKind::naomi},       // the file's name decides first
        {ConsoleKind::mame, "bramblecast-9-3.zip", "mslug", ConsoleKind::neoGeo}, // a server set: its title
        {ConsoleKind::cps, "SFIII3N.zip", "x", ConsoleKind::cps},
        {ConsoleKind::neoGeo, "kof98.zip.zip", "x", ConsoleKind::neoGeo},
        {ConsoleKind::md, "tengai.zip", "tengai", ConsoleKind::mame},
        {ConsoleKind::mame, "daytona.zip", "x", ConsoleKind::model2},
        {ConsoleKind::md, "asf2.zip", "x", ConsoleKind::md},                   // no set's name
        {ConsoleKind::naomi, "bramblecast-9-4.zip", "Metal Slug", ConsoleKind::naomi},
        {ConsoleKind::nes, "", "", ConsoleKind::nes},
    };
    std::vector<ROMItem> items;
    for (const Case& c : cases) items.push_back(ROMItem::make(c.title, c.stored, c.fileName, 1));
    {
        auto seed = makeStore();
        seed->setItems(items);
        seed->saveIndex();
    }
    auto store = makeStore();
    ASSERT_EQ(store->items().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(store->items()[i].console, cases[i].expected) << cases[i].fileName << " / " << cases[i].title;
    // What a load gave, the next load keeps.
    auto again = makeStore();
    EXPECT_EQ(again->items(), store->items());
}

// A name that looks settled is not enough where a disc image may be a folder: such a folder still becomes a package.
TEST_F(MigrationTest, DiscFolderUnderASingleFileStemNameStillBecomesAPackage) {
    write_file(roms() / (kServer + "3.cue/Game.cue"), std::string("FILE \"t.bin\" BINARY\n"));
    write_file(roms() / (kServer + "3.cue/t.bin"), std::string("track"));
    write_file(roms() / (kServer + "4.cue"), std::string("FILE \"t.bin\" BINARY\n"));
    auto make = [](int n) {
        ROMItem item = ROMItem::make("g", ConsoleKind::ps1, kServer + std::to_string(n) + ".cue", 1);
        item.sourceKind = ROMSourceKind::bramblecast;
        item.sourceServerURL = "http://10.0.0.5:81";
        item.sourceGameID = n;
        return item;
    };
    {
        auto seed = makeStore();
        seed->setItems({make(3), make(4)});
        seed->saveIndex();
    }
    auto store = makeStore();
    EXPECT_EQ(store->items()[0].fileName, kServer + "3.ps1/Game.cue");
    EXPECT_TRUE(fs::exists(roms() / (kServer + "3.ps1/t.bin")));
    EXPECT_EQ(store->items()[1].fileName, kServer + "4.cue"); // a plain file keeps its name
}

TEST_F(MigrationTest, FailuresLeaveEachItemAsItWasAndNeverThrow) {
    layOutLegacyRoot();
    FaultInjectingFileOperations faults;
    faults.failAlways("moveItem");
    faults.failAlways("removeItem", roms() / "pkg.ZIP");
    faults.failAlways("removeItem", roms() / "Super Game.NES");
    auto store = makeStore(faults);
    ASSERT_EQ(store->items().size(), 9u);
    EXPECT_EQ(item(*store, 1).fileName, "Super Game.NES");
    EXPECT_EQ(item(*store, 2).fileName, "Old Disc-1600000000.ps1/Game.cue");
    EXPECT_EQ(item(*store, 4).fileName, "olddos");
    // The 32X image could not replace its archive: the item keeps the archive and no orphan image remains.
    EXPECT_EQ(item(*store, 5).console, ConsoleKind::naomi);
    EXPECT_FALSE(fs::exists(roms() / (kServer + "11.32x")));
}

TEST_F(MigrationTest, StemNamedFileAlreadyThereReplacesTheOldFileButNeverAFolderOrAnotherItemsFile) {
    auto make = server_item;
    write_file(roms() / "old.nes", std::string("old"));
    write_file(roms() / (kServer + "1.nes"), std::string("current"));
    write_file(roms() / "shared.gb", std::string("shared"));
    write_file(roms() / (kServer + "2.gb"), std::string("current"));
    write_file(roms() / "nesfolder/inner.bin", std::string("x"));
    write_file(roms() / "loose.gba", std::string("gba"));
    fs::create_directory_symlink(home_.path(), roms() / "linked.gba");

    ROMItem replaced = make(1, ConsoleKind::nes, "old.nes");
    ROMItem sharing = make(2, ConsoleKind::gb, "shared.gb");
    ROMItem owner = ROMItem::make("local", ConsoleKind::gb, "shared.gb", 1);
    ROMItem folder = make(3, ConsoleKind::nes, "nesfolder");
    ROMItem dosBare = make(4, ConsoleKind::dos, "game.zip");
    ROMItem linked = make(5, ConsoleKind::gba, "linked.gba");
    {
        auto seed = makeStore();
        seed->setItems({replaced, sharing, owner, folder, dosBare, linked});
        seed->saveIndex();
    }
    auto store = makeStore();
    const auto& items = store->items();
    EXPECT_EQ(items[0].fileName, kServer + "1.nes");
    EXPECT_FALSE(fs::exists(roms() / "old.nes"));
    EXPECT_EQ(items[1].fileName, kServer + "2.gb");
    EXPECT_EQ(read_text(roms() / "shared.gb"), "shared"); // the local item still uses it
    EXPECT_EQ(items[3].fileName, "nesfolder");            // a folder never gets a single-file name
    EXPECT_TRUE(fs::exists(roms() / "nesfolder/inner.bin"));
    EXPECT_EQ(items[4].fileName, "game.zip");
    EXPECT_TRUE(fs::is_directory(roms()));
    EXPECT_EQ(items[5].fileName, "linked.gba"); // a link to a folder outside is left alone
    EXPECT_TRUE(fs::exists(home_.path() / "support"));
}

// The load saves exactly when a migration changed an item, whichever migration and whichever field it was; an
// item a rule matches but that already has what the rule gives is no change.
TEST_F(MigrationTest, ALoadSavesTheIndexExactlyWhenAMigrationChangedAnItem) {
    auto server = server_item;
    auto dos = [&](const std::string& fileName, const std::string& entryFile) {
        ROMItem item = server(19144, ConsoleKind::dos, fileName);
        item.remoteSHA1 = kSHA1;
        DOSLaunchProfile profile;
        profile.entryFile = entryFile;
        profile.workingDirectory = "GAME";
        item.dosLaunchProfile = profile;
        return item;
    };
    struct Case {
        const char* what;
        std::vector<ROMItem> items;
        std::vector<std::pair<std::string, std::string>> files; // relative to "ROMs"
        bool saves;
    };
    const std::string dosTarget = "DOS/19144/" + kSHA1 + "/archive.zip";
    const Bytes zip = make_zip({{"Game.32X", std::string(512, 'x'), true}});
    const std::string cartridgeArchive(zip.begin(), zip.end());
    const std::vector<Case> cases = {
        {"arcade platform", {ROMItem::make("x", ConsoleKind::nes, "vf4.zip", 1)}, {}, true},
        {"arcade platform already right", {ROMItem::make("x", ConsoleKind::naomi2, "vf4.zip", 1)}, {}, false},
        {"CPS platform already right", {ROMItem::make("x", ConsoleKind::cps, "sf2.zip", 1)}, {}, false},
        {"single file renamed", {server(7, ConsoleKind::nes, "Super Game.NES")}, {{"Super Game.NES", "NES"}}, true},
        {"single file settled", {server(7, ConsoleKind::nes, kServer + "7.nes")}, {{kServer + "7.nes", "NES"}}, false},
        {"stem name, upper-case extension", {server(7, ConsoleKind::nes, kServer + "7.NES")}, {{kServer + "7.NES", "NES"}}, true},
        {"stem name, no extension", {server(7, ConsoleKind::nes, kServer + "7")}, {{kServer + "7", "NES"}}, false},
        {"other name, odd extension", {server(7, ConsoleKind::nes, "game.n-s")}, {{"game.n-s", "NES"}}, false},
        {"other name, plain extension", {server(7, ConsoleKind::nes, "game.n3s")}, {{"game.n3s", "NES"}}, true},
        {"stem-named copy already there", {server(1, ConsoleKind::nes, "old.nes")},
         {{"old.nes", "old"}, {kServer + "1.nes", "current"}}, true},
        {"disc folder becomes a package", {server(8, ConsoleKind::ps1, "Old Disc.ps1/Game.cue")},
         {{"Old Disc.ps1/Game.cue", "FILE \"t.bin\" BINARY\n"}, {"Old Disc.ps1/t.bin", "t"}}, true},
        {"DOS folder moves", {dos("olddos", "PLAY.BAT")}, {{"olddos/archive.zip", "PK"}}, true},
        {"DOS profile corrected only", {dos(dosTarget, "GAME.EXE")}, {{dosTarget, "PK"}}, true},
        {"DOS profile already corrected", {dos(dosTarget, "play.bat")}, {{dosTarget, "PK"}}, false},
        {"32X archive unpacked", {server(11, ConsoleKind::naomi, "pkg.ZIP")}, {{"pkg.ZIP", cartridgeArchive}}, true},
        {"a settled library", {ROMItem::make("Game", ConsoleKind::snes, "game.sfc", 1), server(7, ConsoleKind::nes, kServer + "7.nes")},
         {{kServer + "7.nes", "NES"}}, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(root());
        for (const auto& [name, content] : c.files) write_file(roms() / name, content);
        {
            auto seed = makeStore();
            seed->setItems(c.items);
            seed->saveIndex();
        }
        const Bytes seeded = read_file(root() / "Library.json");
        auto store = makeStore();
        EXPECT_EQ(store->items() != c.items, c.saves) << c.what; // the case changes what it means to
        EXPECT_EQ(fs::exists(root() / "Library.backup.json"), c.saves) << c.what;
        EXPECT_EQ(read_file(root() / "Library.json"), c.saves ? encode_rom_items(store->items()) : seeded) << c.what;
    }
}

// A package whose swap was cut short lies only in its hidden ".backup" at start-up: it is put back before the
// index's migrations look for it, so the item still moves to its current name with its files.
TEST_F(MigrationTest, AnInterruptedSwapIsMendedBeforeTheMigrationsLookAtTheFiles) {
    ROMItem disc = ROMItem::make("g", ConsoleKind::ps1, "Old Disc.ps1/Game.cue", 1);
    disc.sourceKind = ROMSourceKind::bramblecast;
    disc.sourceServerURL = "http://10.0.0.5:81";
    disc.sourceGameID = 8;
    {
        auto seed = makeStore();
        seed->setItems({disc});
        seed->saveIndex();
    }
    const fs::path hidden = roms() / (".Old Disc.ps1-" + UUID::random().text() + ".backup");
    write_file(hidden / "Game.cue", std::string("FILE \"t.bin\" BINARY\n"));
    write_file(hidden / "t.bin", std::string("track"));
    auto store = makeStore();
    EXPECT_EQ(store->items().at(0).fileName, kServer + "8.ps1/Game.cue");
    EXPECT_EQ(read_text(roms() / (kServer + "8.ps1/t.bin")), "track");
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_FALSE(fs::exists(roms() / "Old Disc.ps1"));
}

} // namespace
} // namespace vestari::testing
