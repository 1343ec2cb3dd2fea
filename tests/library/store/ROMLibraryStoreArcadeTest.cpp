/*
 * Checks how the library store installs arcade BIOS, parent and firmware archives, finds them
 * again, and hands arcade games over under the names their emulators look for. Installs go through
 * a real store rooted in the fixture's folders, and the results are read back from disk. TMPDIR
 * points at a folder of the fixture's own, so staging left behind by an install can be seen.
 * Refusals are compared by their text, and fault injection shows the order of writes and the
 * fallback when a link cannot be made.
 */
#include "StoreTestSupport.h"

#include <sys/stat.h>

#include "library/model/ROMImportError.h"
#include "library/store/FlycastFirmware.h"
#include "support/ZipTestFiles.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// Returns the message of a ROMImportError, or nullopt when the work went through. Other
// exceptions, FlycastFirmwareError among them, are not caught and fail the test.
std::optional<std::string> refusal(const std::function<void()>& work) {
    try {
        work();
    } catch (const ROMImportError& error) {
        return error.description();
    }
    return std::nullopt;
}

// Two names with the same number on one file system are the same file, which is how the tests tell
// a link from a copy. A path that cannot be read gives 0.
ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ArcadeStoreTest : public StoreTest {
protected:
    ArcadeStoreTest() : tmp_("TMPDIR", temp_.path().string()) {}
    // Anything in the temporary folder counts as staging, so a test that uses this must not keep
    // temporary files of its own there.
    bool stagingLeft() const { return !fs::is_empty(temp_.path()); }
    // naomi.zip and awbios.zip share this folder; naomi2.zip has its own.
    fs::path naomiData() const { return root() / "NaomiCore/home/Library/Application Support/Flycast/data"; }
    fs::path naomi2Data() const { return root() / "Naomi2Core/home/Library/Application Support/Flycast/data"; }

    // Must stay declared before tmp_, which is built from its path: members are initialized in
    // order of declaration.
    TempDir temp_;
    ScopedEnv tmp_;
};

TEST_F(ArcadeStoreTest, EveryBIOSAndParentTheDependencyTablesNameIsInstallable) {
    // The BIOS, device and parent archives that server games of MAME and Model 2 ask for.
    const std::vector<std::string> listed = {
        "coh1000c", "qsound_hle", "coh3002c", "coh1000t", "namcoc76", "ym2413_instruments", "tengai", "segabill",
        "gdarius2", "gunbird",    "gunbird2", "rvschool", "techromn", "mgcldtex",           "psyforce", "sfex",
        "sfex2p",   "strider2",   "samuraia", "soulclbr", "tekken2",  "tekken3",            "tektagt",  "tgm2"};
    auto store = makeStore();
    for (const std::string& name : listed) {
        std::string upper = name;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The folder is dropped and the name lower-cased: downloads/TGM2.ZIP is stored as
        // tgm2.zip.
        store->installMAMEBIOS(bytes_from_string(name), "downloads/" + upper + ".ZIP");
        EXPECT_EQ(read_text(roms() / (name + ".zip")), name);
    }
    // neogeo.zip is not accepted by this call, and nothing may be written for it.
    auto message = refusal([&] { store->installMAMEBIOS(bytes_from_string("x"), "neogeo.zip"); });
    EXPECT_EQ(message, "Unsupported ROM extension: zip");
    EXPECT_FALSE(fs::exists(roms() / "neogeo.zip"));
}

TEST_F(ArcadeStoreTest, DependencyNamesAreOnePlainZipNameAndAreFoundUnderTheNameWritten) {
    auto store = makeStore();
    // A folder, a climb, another extension, a bare ".." and an empty name are refused before the
    // ROMs folder is even created.
    for (const char* name : {"sets/redearth.zip", "../redearth.zip", "redearth.7z", "..", ""})
        EXPECT_TRUE(refusal([&] { store->installArcadeDependency(bytes_from_string("x"), name); })) << name;
    EXPECT_FALSE(fs::exists(roms()));

    store->installArcadeDependency(bytes_from_string("12345"), "RedEarth.ZIP");
    EXPECT_EQ(read_text(roms() / "redearth.zip"), "12345");
    write_file(roms() / "empty.zip", std::string());
    struct Case {
        const char* name;
        std::int64_t expected;
        bool installed;
    };
    // An expected size of 0 accepts a file of whatever size, even an empty one, but the file must
    // exist. The last row is refused for its form: a path is not a plain file name.
    for (const Case& c : std::vector<Case>{{"redearth.zip", 5, true},
                                           {"RedEarth.ZIP", 5, true}, // the install lower-cased it
                                           {"redearth.zip", 6, false},
                                           {"redearth.zip", 0, true},
                                           {"empty.zip", 0, true},
                                           {"missing.zip", 0, false},
                                           {"../ROMs/redearth.zip", 0, false}})
        EXPECT_EQ(store->hasInstalledArcadeDependency(c.name, c.expected), c.installed) << c.name << " " << c.expected;
}

TEST_F(ArcadeStoreTest, FlycastFirmwareIsValidatedInStagingAndWrittenToBothPlaces) {
    Bytes atomiswave = make_zip({{"AW/BIOS0.IC23", "bios", true}});
    auto store = makeStore();
    // The member sits in a folder and is upper-cased, yet it is recognized. The archive goes
    // unchanged, under its lower-cased name, to both the emulator's data folder and ROMs.
    store->installNaomiBIOS(atomiswave, "Downloads/AWBIOS.ZIP");
    EXPECT_EQ(read_file(naomiData() / "awbios.zip"), atomiswave);
    EXPECT_EQ(read_file(roms() / "awbios.zip"), atomiswave);
    EXPECT_FALSE(stagingLeft());
    EXPECT_TRUE(store->hasInstalledFlycastBIOS("awbios.zip"));
    EXPECT_TRUE(store->hasInstalledFlycastBIOS("AWBIOS.ZIP"));
    EXPECT_FALSE(store->hasInstalledFlycastBIOS("naomi.zip"));

    // NAOMI firmware that names only NAOMI 1 boot ROMs is no NAOMI 2 firmware.
    Bytes wrongBoard = make_zip({{"epr-21576h.ic27", "bios", true}});
    try {
        store->installNaomiBIOS(wrongBoard, "naomi2.zip");
        ADD_FAILURE() << "accepted";
    } catch (const FlycastFirmwareError& error) {
        EXPECT_EQ(error.kind(), FlycastFirmwareError::Kind::invalidNaomi2BIOS);
        EXPECT_EQ(error.description(),
                  "Invalid naomi2.zip BIOS set. The archive does not contain a recognized NAOMI 2 boot ROM.");
    }
    // Validation comes before the first write, so not even the data folder is created.
    EXPECT_FALSE(fs::exists(naomi2Data()));
    EXPECT_FALSE(fs::exists(roms() / "naomi2.zip"));
    EXPECT_FALSE(stagingLeft());

    // An unknown archive name is a ROMImportError, while a known name with the wrong content is a
    // FlycastFirmwareError.
    EXPECT_EQ(refusal([&] { store->installNaomiBIOS(wrongBoard, "other.zip"); }), "Unsupported ROM extension: zip");

    // Firmware found only in "ROMs" counts when it validates there.
    write_file(roms() / "naomi.zip", wrongBoard);
    EXPECT_TRUE(store->hasInstalledFlycastBIOS("naomi.zip"));
    write_file(roms() / "naomi2.zip", std::string("no archive"));
    EXPECT_FALSE(store->hasInstalledFlycastBIOS("naomi2.zip"));
}

// Firmware archives as Info-ZIP writes them (extra fields; through a pipe; ZIP64) and as always-ZIP64 writers do
// are each the board's firmware: installed, found installed, and the Neo Geo archive taken.
TEST_F(ArcadeStoreTest, FirmwareArchivesOfEveryWriterInstall) {
    const struct {
        const char* name;
        std::string member;
        fs::path folder;
    } boards[] = {
        {"naomi.zip", "epr-21576h.ic27", naomiData()},
        {"naomi2.zip", "BIOS/epr-23605c.ic27", naomi2Data()},
        {"awbios.zip", "bios0.ic23", naomiData()},
    };
    // Each entry pairs a label with a function that writes the same members in that style, so the
    // checks below run unchanged for all four.
    const std::vector<std::pair<const char*, std::function<Bytes(const std::vector<std::pair<std::string, std::string>>&)>>> ways = {
        {"zip", [](const auto& m) { return info_zip(m, InfoZipWay::file); }},
        {"zip - | cat", [](const auto& m) { return info_zip(m, InfoZipWay::pipe); }},
        {"zip -fz", [](const auto& m) { return info_zip(m, InfoZipWay::zip64); }},
        {"ZIP64 throughout", [](const auto& m) { return stored_zip64(m); }},
    };
    TempDir picked;
    for (const auto& [way, write] : ways) {
        SCOPED_TRACE(way);
        // The folders are not cleared between rounds, so from the second round on each install has
        // to replace the archive of the round before.
        auto store = makeStore();
        for (const auto& board : boards) {
            const Bytes archive = write({{board.member, "boot ROM"}, {"readme.txt", "firmware"}});
            store->installNaomiBIOS(archive, board.name);
            EXPECT_EQ(read_file(board.folder / board.name), archive) << board.name;
            EXPECT_EQ(read_file(roms() / board.name), archive) << board.name;
            EXPECT_TRUE(store->hasInstalledFlycastBIOS(board.name)) << board.name;
        }
        const Bytes neoGeo = write({{"sp-s2.sp1", "Neo Geo BIOS"}, {"sfix.sfix", "fix"}});
        // This import takes a path instead of bytes, so the archive is first written to a folder
        // that stands for the user's choice.
        write_file(picked / "neogeo.zip", neoGeo);
        EXPECT_EQ(store->importFBNeoBIOS(picked / "neogeo.zip"), "Installed neogeo.zip. Load the Neo Geo game again.");
        EXPECT_EQ(read_file(root() / "FBNeo" / "System" / "neogeo.zip"), neoGeo);
        // The temporary folder holds the test's own archive folders beside any staging.
        for (const auto& entry : fs::directory_iterator(temp_.path()))
            EXPECT_EQ(entry.path().filename().string().find("-bios-"), std::string::npos) << entry.path();
    }
}

TEST_F(ArcadeStoreTest, FailedDataFolderWriteLeavesROMsUnwrittenAndNoStaging) {
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    // The store uses this same object, so a fault added after makeStore still takes effect. The
    // data folder is written before ROMs; if that fails, the ROMs copy must not appear, or a
    // half-done install could pass for a complete one.
    faults.failAlways("writeFileAtomically", naomiData() / "naomi.zip");
    EXPECT_THROW(store->installNaomiBIOS(make_zip({{"epr-21577h.ic27", "b", true}}), "naomi.zip"), FileOperationError);
    EXPECT_FALSE(fs::exists(roms() / "naomi.zip"));
    EXPECT_FALSE(stagingLeft());
}

TEST_F(ArcadeStoreTest, GDROMImagesLiveInAFolderNamedAfterTheSet) {
    auto store = makeStore();
    struct Refused {
        const char* file;
        const char* shortName;
        const char* message;
    };
    // The message names whichever part was refused: the file's extension or the set name, with
    // "none" for an empty one.
    for (const Refused& c : std::vector<Refused>{{"disc.iso", "ikaruga", "Unsupported ROM extension: iso"},
                                                 {"gdl-0010.chd", "sets/ikaruga", "Unsupported ROM extension: sets/ikaruga"},
                                                 {"gdl-0010.chd", "..", "Unsupported ROM extension: .."},
                                                 {"gdl-0010.chd", "", "Unsupported ROM extension: none"}})
        EXPECT_EQ(refusal([&] { store->installNaomiGDROM(bytes_from_string("chd"), c.file, c.shortName); }), c.message);

    // Both names are lower-cased and the download folder is dropped, giving ikaruga/gdl-0010.chd.
    store->installNaomiGDROM(bytes_from_string("chd!"), "dl/GDL-0010.CHD", "IKARUGA");
    EXPECT_EQ(read_text(roms() / "ikaruga/gdl-0010.chd"), "chd!");
    // Four is the length of "chd!". A size is compared only when one is given: nullopt accepts the
    // file and 5 does not.
    EXPECT_TRUE(store->hasInstalledNaomiGDROM("IKARUGA", "GDL-0010.CHD", 4));
    EXPECT_TRUE(store->hasInstalledNaomiGDROM("ikaruga", "gdl-0010.chd", std::nullopt));
    EXPECT_FALSE(store->hasInstalledNaomiGDROM("ikaruga", "gdl-0010.chd", 5));
    EXPECT_FALSE(store->hasInstalledNaomiGDROM("..", "ikaruga/gdl-0010.chd", 0));
}

TEST(ArcadeDependencyNames, FollowThePlatformAndTheCPSParent) {
    struct Case {
        ConsoleKind console;
        const char* fileName;
        std::vector<std::string> names;
    };
    // The console decides first: the NES row bears the name neogeo.zip and still needs nothing.
    // For CPS the set's own name picks the parent, whatever its case, so WarzardR1.zip leads to
    // redearth.zip.
    for (const Case& c : std::vector<Case>{{ConsoleKind::neoGeo, "bramblecast-x-1.zip", {"neogeo.zip"}},
                                           {ConsoleKind::model2, "daytona.zip", {"segabill.zip"}},
                                           {ConsoleKind::cps, "WarzardR1.zip", {"redearth.zip"}},
                                           {ConsoleKind::cps, "zteampls.zip", {"zeroteam.zip"}},
                                           {ConsoleKind::mame, "tekken3.zip", {}},
                                           {ConsoleKind::nes, "neogeo.zip", {}}}) {
        ROMItem item = ROMItem::make("t", c.console, c.fileName, 1);
        EXPECT_EQ(ROMLibraryStore::requiredLocalArcadeDependencyFileNames(item), c.names) << c.fileName;
    }
}

TEST_F(ArcadeStoreTest, ArcadeSetsAreHandedOverUnderTheirShortNameAsHardLinks) {
    write_file(roms() / "bramblecast-10-0-0-5-7.zip", make_zip({{"201-p1.p1", "slug", true}}));
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    ROMItem neoGeo = ROMItem::make("mslug", ConsoleKind::neoGeo, "bramblecast-10-0-0-5-7.zip", 1);
    store->setItems({neoGeo});

    // The link takes the item's title and the stored file's extension, here mslug and .zip.
    fs::path alias = store->fileURL(neoGeo);
    EXPECT_EQ(alias, roms() / "mslug.zip");
    EXPECT_EQ(inode(alias), inode(roms() / "bramblecast-10-0-0-5-7.zip"));
    // The second request must find the existing link and reuse it, so the number of link calls
    // stays the same.
    std::size_t links = faults.callCount("linkItem");
    EXPECT_EQ(store->fileURL(neoGeo), alias);
    EXPECT_EQ(faults.callCount("linkItem"), links);
    EXPECT_EQ(store->items().front().fileName, "bramblecast-10-0-0-5-7.zip"); // the index keeps the stored name

    // Where links are refused, a copy stands in; the extension keeps its case.
    write_file(roms() / "Stored Name.ZIP", std::string("PK model2"));
    ROMItem model2 = ROMItem::make("Sega Rally", ConsoleKind::model2, "Stored Name.ZIP", 1);
    faults.failNext("linkItem");
    fs::path copy = store->fileURL(model2);
    EXPECT_EQ(copy, roms() / "Sega Rally.ZIP");
    EXPECT_EQ(read_text(copy), "PK model2");
    // A different inode shows that this really is a copy, with the same content as the stored
    // file.
    EXPECT_NE(inode(copy), inode(roms() / "Stored Name.ZIP"));
}

TEST_F(ArcadeStoreTest, ItemsThatGetNoAlias) {
    write_file(roms() / "Tekken 3.zip", std::string("PK"));
    write_file(roms() / "game.7z", std::string("7z"));
    write_file(roms() / "naomi-set.zip", std::string("PK"));
    write_file(roms() / "rally.zip", std::string("PK"));
    auto store = makeStore();
    struct Case {
        ConsoleKind console;
        const char* title;
        const char* fileName;
    };
    // The reasons, row by row: the stored name already matches the title, the file is not a ZIP,
    // the console gets no alias, the title would leave the folder, and the title is empty. In each
    // case the stored path comes back unchanged.
    for (const Case& c : std::vector<Case>{{ConsoleKind::mame, "Tekken 3", "Tekken 3.zip"}, // stored under its title
                                           {ConsoleKind::neoGeo, "mslug", "game.7z"},
                                           {ConsoleKind::naomi, "ikaruga", "naomi-set.zip"},
                                           {ConsoleKind::model2, "../../escape", "rally.zip"},
                                           {ConsoleKind::model2, "", "rally.zip"}}) {
        ROMItem item = ROMItem::make(c.title, c.console, c.fileName, 1);
        EXPECT_EQ(store->fileURL(item), roms() / c.fileName) << c.title;
    }
    // Four files were written above and four remain, so no lookup left an alias behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(roms()), fs::directory_iterator()), 4);

    // An unrelated file under the alias name is used as it is.
    write_file(roms() / "stored.zip", std::string("PK stored"));
    write_file(roms() / "Sega Rally.zip", std::string("PK other"));
    ROMItem model2 = ROMItem::make("Sega Rally", ConsoleKind::model2, "stored.zip", 1);
    EXPECT_EQ(read_text(store->fileURL(model2)), "PK other");
}

TEST_F(ArcadeStoreTest, JoJoRegionComesFromTheArchiveTail) {
    struct Case {
        std::vector<std::string> members;
        const char* alias;
    };
    auto store = makeStore();
    int n = 0;
    // The archive's member names choose the region: the Japanese ROM gives jojojr1, and a "nocd"
    // member gives jojonr1 even beside the plain Asian one. With neither, the alias falls back to
    // the title, jojor1.
    for (const Case& c : std::vector<Case>{{{"jojo_japan.29f400.u2"}, "jojojr1.zip"},
                                           {{"jojo_asia.29f400.u2", "jojo_asia_nocd.29f400.u2"}, "jojonr1.zip"},
                                           {{"readme.txt"}, "jojor1.zip"}}) {
        std::vector<std::tuple<std::string, std::string, bool>> entries;
        // Padding pushes the members' data far ahead of the central directory that the tail holds.
        entries.emplace_back("padding.bin", std::string(300'000, 'p'), false);
        for (const auto& name : c.members) entries.emplace_back(name, "rom", false);
        std::string stored = "bramblecast-h-" + std::to_string(++n) + ".zip";
        write_file(roms() / stored, make_zip(entries));
        ROMItem item = ROMItem::make("jojor1", ConsoleKind::cps, stored, 1);
        fs::path alias = store->fileURL(item);
        EXPECT_EQ(alias, roms() / c.alias);
        fs::remove(alias);
    }
    auto tail = store->zipCentralDirectoryTail(roms() / "bramblecast-h-1.zip");
    ASSERT_TRUE(tail);
    // A full-length tail requires an archive at least that long, which the 300,000 bytes of stored
    // padding provide.
    EXPECT_EQ(tail->size(), ROMLibraryStore::zipCentralDirectoryTailSize);
    // A missing file gives an empty result instead of an exception.
    EXPECT_FALSE(store->zipCentralDirectoryTail(roms() / "missing.zip"));
}

} // namespace
} // namespace vestari::testing
