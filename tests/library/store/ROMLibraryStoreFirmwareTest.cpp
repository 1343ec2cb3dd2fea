/*
 * Feeds firmware files to the store's import methods and checks the message, the stored copies and
 * the error. Acceptance rests on content (checksum, digest, bitmap header or disk structure), not
 * on the picked name; FBNeo archives need the right name as well. Refusals are caught with
 * thrown<E>(), which turns the exception into a value whose kind and payload can be compared. The
 * stores work under root(), and picked files come from source().
 */
#include "StoreTestSupport.h"

#include "cores/rtcore/PC98ImageBuilder.h"
#include "library/model/PC98FATVolume.h"
#include "library/model/ROMImportError.h"
#include "library/store/StoreErrors.h"
#include "platform/StoragePaths.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// Runs work and returns a copy of the E it throws, or nothing when it returns normally. Exceptions
// of other types pass through and fail the calling test.
template <class E>
std::optional<E> thrown(const std::function<void()>& work) {
    try {
        work();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(StoreTest, PCFXChineseFirmwareIsKnownByItsChecksum) {
    // The content is filler given the wanted checksum and the name says nothing, so the checksum
    // alone identifies the file.
    write_file(source("anything.bin"), with_crc32(Bytes(1024, 0x5A), 0x7D8F1FABu));
    auto store = makeStore();
    EXPECT_EQ(store->importPCFXBIOS(source("anything.bin")), "PC-FX Chinese BIOS installed: pcfx-langrisser-cn.rom");
    EXPECT_EQ(read_file(root() / "BeetlePCFX/System/pcfx-langrisser-cn.rom"), read_file(source("anything.bin")));

    write_file(source("Other.ROM"), Bytes(1024, 1));
    auto error = thrown<ROMImportError>([&] { store->importPCFXBIOS(source("Other.ROM")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ROMImportError::Kind::invalidPCFXBIOS);
    EXPECT_EQ(error->payload(), "Other.ROM");
}

TEST_F(StoreTest, UnknownFirmwareIsRefusedAndNothingIsWritten) {
    write_file(source("sega_101.bin"), std::string("not a saturn bios"));
    write_file(source("panafz10.bin"), std::string("not a 3do bios"));
    // Table names inside the archive count for nothing: the digest decides.
    write_file(source("3DO.ZIP"), make_zip({{"bios/panafz10.bin", "fake", true}, {"readme.txt", "x", false}}));
    write_file(source("BIOS.ROM"), std::string("wrong digest"));
    write_file(source("notes.txt"), std::string("text"));
    auto store = makeStore();
    struct Case {
        std::function<void()> import;
        ROMImportError::Kind kind;
        std::string payload;
    };
    std::vector<Case> cases = {
        {[&] { store->importSaturnBIOS(source("sega_101.bin")); }, ROMImportError::Kind::invalidSaturnBIOS, "sega_101.bin"},
        {[&] { store->import3DOBIOS(source("panafz10.bin")); }, ROMImportError::Kind::invalid3DOBIOS, "panafz10.bin"},
        {[&] { store->import3DOBIOS(source("3DO.ZIP")); }, ROMImportError::Kind::invalid3DOBIOS, "3DO.ZIP"},
        {[&] { store->importPC98Firmware(source("BIOS.ROM")); }, ROMImportError::Kind::invalidPC98Firmware, "BIOS.ROM"},
        {[&] { store->importPC98Firmware(source("notes.txt")); }, ROMImportError::Kind::invalidPC98Firmware, "notes.txt"},
    };
    for (const Case& c : cases) {
        auto error = thrown<ROMImportError>(c.import);
        ASSERT_TRUE(error) << c.payload;
        EXPECT_EQ(error->kind(), c.kind) << c.payload;
        EXPECT_EQ(error->payload(), c.payload);
    }
    EXPECT_FALSE(fs::exists(root() / "BeetleSaturn/System/sega_101.bin"));
    // The 3DO system folder may have been created before the refusal, as long as nothing is in it.
    // The PC-98 check is stricter: its folder must not exist.
    EXPECT_TRUE(!fs::exists(root() / "Opera3DO/System") || fs::is_empty(root() / "Opera3DO/System"));
    EXPECT_FALSE(fs::exists(root() / "NP2kai"));
}

TEST_F(StoreTest, PC98FontIsStoredTwiceAndADOSDiskWinsOverItsName) {
    write_file(source("PC98_CN.BMP"), pc98_font_bitmap());
    write_file(source("dos/font.bmp"), dos_system_disk(4096)); // an FDI image under a font's name
    write_file(source("plain.hdm"), dos_system_disk());
    Bytes broken = pc98_font_bitmap();
    // Byte 28 is the low byte of the bits per pixel in a BMP header, so this claims an 8-bit image
    // while the rest stays as it was.
    broken[28] = 8;
    write_file(source("bad/font.bmp"), broken);
    auto store = makeStore();
    fs::path folder = root() / "NP2kai/System/np2kai";

    EXPECT_EQ(store->importPC98Firmware(source("PC98_CN.BMP")), "PC-98 firmware installed: font.bmp");
    EXPECT_EQ(read_file(folder / "font.bmp"), pc98_font_bitmap());
    EXPECT_EQ(read_file(folder / "font.default.bmp"), pc98_font_bitmap());

    // The disk is stored under a fixed name and the font from the first import stays untouched,
    // although the picked file is called font.bmp.
    EXPECT_EQ(store->importPC98Firmware(source("dos/font.bmp")), "PC-98 DOS system disk installed: dos_system.fdi");
    EXPECT_EQ(read_file(folder / "dos_system.fdi"), dos_system_disk(4096));
    EXPECT_EQ(read_file(folder / "font.bmp"), pc98_font_bitmap());
    EXPECT_EQ(store->importPC98Firmware(source("plain.hdm")), "PC-98 DOS system disk installed: dos_system.fdi");

    auto error = thrown<ROMImportError>([&] { store->importPC98Firmware(source("bad/font.bmp")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ROMImportError::Kind::invalidPC98Firmware);
}

TEST_F(StoreTest, PC98SystemDiskImportUsesTheCoresOwnCheck) {
    auto lowerCased = system_files();
    for (FATFile& file : lowerCased)
        for (char& c : file.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        Bytes image;
        bool bootable;
    };
    // The last case keeps only the first two of the system files. Each image goes both to the
    // checker and to the importer, and the two have to agree.
    const std::vector<Case> cases = {
        {"builder floppy, root entry 0 free", fat_volume(FATSpec{.files = system_files()}), true},
        {"lower-case system names", fat_volume(FATSpec{.files = lowerCased}), false},
        {"no COMMAND.COM", fat_volume(FATSpec{.files = {system_files()[0], system_files()[1]}}), false},
    };
    auto store = makeStore();
    fs::path stored = root() / "NP2kai/System/np2kai/dos_system.fdi";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the disk of the case before: the first one stores dos_system.fdi, and left in
        // place it would fail the check that a refused image stores nothing.
        fs::remove_all(root() / "NP2kai");
        write_file(source("system.fdi"), c.image);
        EXPECT_EQ(PC98FATVolume::isBootableDOSSystemDisk(c.image), c.bootable);
        if (c.bootable) {
            EXPECT_EQ(store->importPC98Firmware(source("system.fdi")), "PC-98 DOS system disk installed: dos_system.fdi");
            EXPECT_EQ(read_file(stored), c.image);
        } else {
            auto error = thrown<ROMImportError>([&] { store->importPC98Firmware(source("system.fdi")); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ROMImportError::Kind::invalidPC98Firmware);
            EXPECT_FALSE(fs::exists(stored));
        }
    }
}

TEST_F(StoreTest, SecondFontCopyFailingLeavesTheFirst) {
    write_file(source("font.bmp"), pc98_font_bitmap());
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    // The fault sits on the second path only, so the first write has succeeded by the time the
    // import throws. Nothing is rolled back.
    faults.failAlways("writeFileAtomically", root() / "NP2kai/System/np2kai/font.default.bmp");
    EXPECT_THROW(store->importPC98Firmware(source("font.bmp")), FileOperationError);
    EXPECT_TRUE(fs::exists(root() / "NP2kai/System/np2kai/font.bmp"));
}

TEST_F(StoreTest, FBNeoFirmwareIsOnlyTheNeoGeoArchiveAndNeverReplacesALibraryGame) {
    // The same archive under two names: mslug.zip is refused for its name alone, and
    // fake/neogeo.zip for not being an archive.
    Bytes zip = make_zip({{"sp-s2.sp1", "bios", true}});
    write_file(source("NEOGEO.ZIP"), zip);
    write_file(source("mslug.zip"), zip);
    write_file(source("fake/neogeo.zip"), std::string("this is no archive"));
    auto store = makeStore();
    EXPECT_EQ(store->importFBNeoBIOS(source("NEOGEO.ZIP")), "Installed neogeo.zip. Load the Neo Geo game again.");
    EXPECT_EQ(read_file(root() / "FBNeo/System/neogeo.zip"), zip);
    EXPECT_EQ(read_file(roms() / "neogeo.zip"), zip);

    for (const char* picked : {"mslug.zip", "fake/neogeo.zip"}) {
        auto error = thrown<LibraryStoreError>([&] { store->importFBNeoBIOS(source(picked)); });
        ASSERT_TRUE(error) << picked;
        EXPECT_EQ(error->kind(), LibraryStoreError::Kind::invalidFBNeoBIOS);
    }
    EXPECT_FALSE(fs::exists(roms() / "mslug.zip"));

    // A library game stored as "neogeo.zip" keeps its file.
    write_file(roms() / "neogeo.zip", std::string("the user's game"));
    store->setItems({ROMItem::make("My game", ConsoleKind::neoGeo, "neogeo.zip", 15)});
    auto error = thrown<LibraryStoreError>([&] { store->importFBNeoBIOS(source("NEOGEO.ZIP")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "The file neogeo.zip belongs to a game in the library and was not replaced.");
    EXPECT_EQ(read_text(roms() / "neogeo.zip"), "the user's game");
}

TEST_F(StoreTest, PC98FirmwareOfTheDefaultRootIsTakenOverOnce) {
    // The folder the default root would use, apart from the root() of this test. Making a store
    // copies usable firmware from here to there.
    fs::path legacy = VestariStoragePaths::userDataDirectory() / "Vestari/NP2kai/System/np2kai";
    write_file(legacy / "font.bmp", pc98_font_bitmap());
    write_file(legacy / "bios.rom", std::string("wrong digest"));
    write_file(legacy / "dos_system.fdi", dos_system_disk());
    fs::path target = root() / "NP2kai/System/np2kai";
    // A file already in the target wins over the legacy disk, even though this text is no disk
    // image.
    write_file(target / "dos_system.fdi", std::string("already here"));

    makeStore();
    EXPECT_EQ(read_file(target / "font.bmp"), pc98_font_bitmap());
    // The legacy folder has no font.default.bmp: the second copy is made from font.bmp, as in an
    // import.
    EXPECT_EQ(read_file(target / "font.default.bmp"), pc98_font_bitmap());
    EXPECT_FALSE(fs::exists(target / "bios.rom"));
    EXPECT_EQ(read_text(target / "dos_system.fdi"), "already here");
}

} // namespace
} // namespace vestari::testing
