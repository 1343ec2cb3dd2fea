/*
 * Checks the PC-98 bridge: firmware and font preparation, restarting the runtime between games,
 * floppy images, and input. A load first makes sure the firmware is there, then puts the right
 * font in the firmware folder, and after that gives the disk to the core. Disk sets are registered
 * and inserted through an interface the core hands over, so those tests load a game first. The
 * firmware folder is shared between tests, and the harness rebuilds it each time.
 */
#include <gtest/gtest.h>

#include <libretro-common/libretro.h>

#include "RuntimeTestSupport.h"
#include "cores/NP2kaiLibretroCore.h"
#include "platform/FileOperations.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// A 1-bpp Windows bitmap of 2048 x 2048, as the core's font.
Bytes font_bitmap(std::uint8_t fill, std::uint32_t width = 2048) {
    // 62 bytes of headers come first: 14 for the file, 40 for the image and 8 for two palette
    // colours. The pixels take 2048 / 8 * 2048 = 0x80000 bytes. fill also lands in header bytes
    // not set below.
    Bytes b(62 + 0x80000, fill);
    // Written byte by byte, lowest first, so the result does not depend on the host's byte order.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 62);
    put32(14, 40);
    // Another width changes this field alone; the pixel data keeps its size, which makes a font
    // that is wrong just in its header.
    put32(18, width);
    put32(22, 2048);
    put16(26, 1);
    put16(28, 1);
    put32(30, 0);
    put32(34, 0x80000);
    return b;
}

// The body runs after the members are set up, so fw and disk can be used although they are
// declared below. With firmware on, three ROMs are written but no font, so a test that wants a
// successful load must add one. With it off, the folder is simply emptied.
struct NP2Harness {
    NP2Harness(bool firmware = true) {
        std::filesystem::remove_all(fw);
        if (firmware) {
            for (const char* name : {"bios.rom", "itf.rom", "sound.rom"}) write_file(fw / name, Bytes(8, 1));
        }
        write_file(disk, Bytes{1});
    }
    std::filesystem::path path = fake_runtime_path("bridges", "np2kai");
    FakeRuntime fake{path};
    NP2kaiLibretroCore bridge{path};
    TempDir dir;
    std::filesystem::path disk = dir / "game.fdi";
    std::filesystem::path fw = RuntimeHomeEnvironment::storageRoot() / "NP2kai/System/np2kai";
};

TEST(NP2kaiLibretroCoreTest, MissingFirmwareIsListedByName) {
    // Names are listed in a fixed order, with the two font forms as one entry because either will
    // do. One-byte files count as present.
    struct Case { std::vector<const char*> present; const char* list; std::vector<const char*> folders = {}; } cases[] = {
        {{"bios.rom", "sound.rom"}, "itf.rom, font.bmp or font.rom"},
        {{}, "bios.rom, itf.rom, sound.rom, font.bmp or font.rom"},
        {{"bios.rom", "itf.rom", "sound.rom"}, "font.bmp or font.rom"},
        // A folder by a firmware's name is no firmware.
        {{"bios.rom", "sound.rom", "font.rom"}, "itf.rom", {"itf.rom"}},
        {{"bios.rom", "itf.rom", "sound.rom"}, "font.bmp or font.rom", {"FONT.BMP"}},
    };
    for (const auto& c : cases) {
        NP2Harness h(false);
        for (const char* name : c.present) write_file(h.fw / name, Bytes(1, 0));
        for (const char* name : c.folders) std::filesystem::create_directories(h.fw / name);
        const auto e = domain_error_of([&] { h.bridge.loadROMAtURL(h.disk); });
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.description(), std::string("Missing PC-98 firmware: ") + c.list +
                                       ". In Library, choose Import ROM and import each legally owned NP2kai firmware file once.");
    }
}

TEST(NP2kaiLibretroCoreTest, FontRomAloneSufficesAndMakesNoDefaultCopy) {
    NP2Harness h;
    write_file(h.fw / "font.rom", Bytes(4, 0));
    h.bridge.loadROMAtURL(h.disk);
    EXPECT_TRUE(h.bridge.isLoaded());
    // There was no font.bmp to save, so no default may appear.
    EXPECT_FALSE(std::filesystem::exists(h.fw / "font.default.bmp"));
    EXPECT_EQ(h.fake.lastPath(), h.disk.string());
}

TEST(NP2kaiLibretroCoreTest, GameFontsReplaceTheFontAndTheUsersOwnComesBack) {
    NP2Harness h;
    write_file(h.fw / "font.bmp", std::string("users own font"));
    TempDir withFont;
    write_file(withFont / "disk.fdi", Bytes{1});
    write_file(withFont / "PC98_CN.bmp", font_bitmap(0x77));
    // The user's font has to be saved as font.default.bmp before the game font is written over
    // font.bmp, or it would be lost.
    h.bridge.loadROMAtURL(withFont / "disk.fdi");
    EXPECT_EQ(read_text(h.fw / "font.default.bmp"), "users own font");
    EXPECT_EQ(read_file(h.fw / "font.bmp"), font_bitmap(0x77));
    h.bridge.loadROMAtURL(h.disk); // no game font: the saved copy returns
    EXPECT_EQ(read_text(h.fw / "font.bmp"), "users own font");
}

TEST(NP2kaiLibretroCoreTest, WithoutASavedDefaultAnEarlierGameFontStays) {
    NP2Harness h;
    write_file(h.fw / "font.rom", Bytes(4, 0));
    TempDir withFont;
    write_file(withFont / "disk.fdi", Bytes{1});
    write_file(withFont / "font.bmp", font_bitmap(0x55));
    h.bridge.loadROMAtURL(withFont / "disk.fdi");
    // The user had just font.rom, so there is no saved bitmap to bring back and the last game's
    // font.bmp is left in place.
    h.bridge.loadROMAtURL(h.disk);
    EXPECT_EQ(read_file(h.fw / "font.bmp"), font_bitmap(0x55));
}

TEST(NP2kaiLibretroCoreTest, TheFirstGameFontFoundDecidesAndMustBeValid) {
    NP2Harness h;
    write_file(h.fw / "font.bmp", std::string("old"));
    // Half the required width makes this font invalid. The valid pc98_cn.bmp beside it is not
    // tried instead; the load fails, and the message gives the name as it is spelled on disk.
    write_file(h.dir / "FONT.bmp", font_bitmap(1, 1024));
    write_file(h.dir / "pc98_cn.bmp", font_bitmap(2));
    const auto e = domain_error_of([&] { h.bridge.loadROMAtURL(h.disk); });
    EXPECT_EQ(e.code(), 9);
    EXPECT_EQ(e.description(), "Invalid PC-98 game font: FONT.bmp.");
    EXPECT_EQ(read_text(h.fw / "font.bmp"), "old");
}

TEST(NP2kaiLibretroCoreTest, GameFontValidationChecksEveryHeaderField) {
    EXPECT_TRUE(NP2kaiLibretroCore::isValidGameFont(font_bitmap(0)));
    // Each row spoils one byte of a good header. The width 2048 is stored as 00 08 00 00 from
    // offset 18, so a 0 at 19 makes it 0; a 0 at 36 likewise turns the image size 0x80000 into 0.
    const struct { std::size_t at; std::uint8_t value; } breaks[] = {
        {0, 'X'}, {10, 0xFF}, {19, 0}, {23, 0}, {26, 2}, {28, 8}, {30, 1}, {36, 0},
    };
    for (const auto& b : breaks) {
        Bytes font = font_bitmap(0);
        font[b.at] = b.value;
        EXPECT_FALSE(NP2kaiLibretroCore::isValidGameFont(font)) << b.at;
    }
    Bytes shortFont = font_bitmap(0);
    // The header still promises 0x80000 bytes of pixels, but one is gone.
    shortFont.pop_back();
    EXPECT_FALSE(NP2kaiLibretroCore::isValidGameFont(shortFont));
    // One byte less than the headers alone, so the size must be tested before any field is read.
    EXPECT_FALSE(NP2kaiLibretroCore::isValidGameFont(Bytes(61, 'B')));
}

TEST(NP2kaiLibretroCoreTest, AFailedFontCopyLosesNothing) {
    NP2Harness h;
    write_file(h.fw / "font.bmp", std::string("users own font"));
    write_file(h.fw / "font.default.bmp", std::string("users own font"));
    write_file(h.dir / "font.bmp", font_bitmap(3));
    FaultInjectingFileOperations faults;
    faults.failAlways("writeFileAtomically");
    // Installed after the fixture files are written, so the fault strikes the bridge's own writes
    // during the load.
    h.bridge.setFileOperations(faults);
    EXPECT_THROW(h.bridge.loadROMAtURL(h.disk), FileOperationError);
    EXPECT_EQ(read_text(h.fw / "font.bmp"), "users own font");
    EXPECT_FALSE(h.bridge.isLoaded());
}

TEST(NP2kaiLibretroCoreTest, EveryGameStartsInAFreshlyOpenedRuntime) {
    NP2Harness h;
    write_file(h.fw / "font.rom", Bytes(4, 0));
    h.fake.setDiskControl(1, 1);
    h.bridge.loadROMAtURL(h.disk);
    // hasDiskControl is static, so its answer is shared by the class and would outlive a game if
    // reopening did not reset it.
    EXPECT_TRUE(NP2kaiLibretroCore::hasDiskControl());
    h.fake.setDiskControl(0, 1);
    const auto missing = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "gone.fdi"); });
    EXPECT_EQ(missing.description(), "Missing PC-98 disk image file.");
    // Here the old game is already gone when the missing file is noticed: the runtime was closed
    // and reopened first.
    EXPECT_EQ(h.fake.count("unload"), 1);
    EXPECT_EQ(h.fake.count("deinit"), 1);
    EXPECT_EQ(h.fake.count("init"), 2);
    EXPECT_FALSE(h.bridge.isLoaded());
    EXPECT_TRUE(h.bridge.isInitialized());
    EXPECT_FALSE(NP2kaiLibretroCore::hasDiskControl()); // cleared by the reopen
    h.bridge.loadROMAtURL(h.disk);
    h.bridge.unloadROM();
    EXPECT_FALSE(h.bridge.isLoaded());
    // Init counts: 1 on opening, 2 when the missing disk was tried, 3 at this unload. The load in
    // between found no game running and needed no restart.
    EXPECT_EQ(h.fake.count("init"), 3);
    h.bridge.unloadROM(); // nothing loaded: nothing happens
    EXPECT_EQ(h.fake.count("init"), 3);
    h.fake.setLoadResult(false);
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(h.disk); }).description(),
              "NP2kai failed to load this PC-98 disk image.");
}

// Loads a game so that disk control can be tested. when tells the fake when to hand over its
// interface: 0 not at all, 1 by the end of the load, 2 during a frame. held is the number of image
// slots it starts with. Both must be set before the load. The base class is complete before images
// is built, so dir is ready for its paths.
struct DiskHarness : NP2Harness {
    DiskHarness(int when, unsigned held) {
        write_file(fw / "font.rom", Bytes(4, 0));
        fake.setDiskControl(when, held);
        bridge.loadROMAtURL(disk);
        for (int i = 0; i < 3; ++i) write_file(images[i], Bytes{static_cast<std::uint8_t>(i)});
    }
    std::vector<std::filesystem::path> images{dir / "disk1.fdi", dir / "disk2.fdi", dir / "disk3.fdi"};
};

TEST(NP2kaiLibretroCoreTest, RegisteringGrowsTheCoresListAndReplacesInOrder) {
    DiskHarness h(1, 1);
    h.bridge.registerDiskImages(h.images);
    // One slot exists already, so three images need two more; the existing slot is overwritten
    // with the first image.
    EXPECT_EQ(h.fake.count("adds"), 2);
    EXPECT_EQ(h.fake.count("images"), 3);
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(h.fake.image(j), h.images[j].string());
    EXPECT_TRUE(h.fake.diskCalls().empty()); // nothing inserted
}

TEST(NP2kaiLibretroCoreTest, ACoreThatHandsItsInterfaceOverDuringAFrameIsGivenOne) {
    DiskHarness h(2, 0);
    // Counted after the load, so the difference below is the one frame that registering runs to
    // obtain the interface.
    const int runs = h.fake.count("run");
    h.bridge.registerDiskImages({h.images[0]});
    EXPECT_EQ(h.fake.count("run"), runs + 1);
    EXPECT_EQ(h.fake.image(0), h.images[0].string());
}

TEST(NP2kaiLibretroCoreTest, RegistrationFailuresHaveTheirOwnCodes) {
    {
        // The inner block ends this harness before the next one uses the same runtime path.
        DiskHarness h(0, 0);
        const auto e = domain_error_of([&] { h.bridge.registerDiskImages(h.images); });
        EXPECT_EQ(e.code(), 6);
        EXPECT_EQ(e.description(), "NP2kai disk control is unavailable for this game.");
    }
    DiskHarness h(1, 0);
    // Both ends of the range are tried: 0 and 51 are refused, 50 is accepted. The same file may
    // fill all the slots.
    EXPECT_EQ(domain_error_of([&] { h.bridge.registerDiskImages({}); }).description(),
              "PC-98 disk set must contain between 1 and 50 images.");
    EXPECT_EQ(domain_error_of([&] { h.bridge.registerDiskImages(std::vector<std::filesystem::path>(51, h.images[0])); })
                  .code(),
              7);
    EXPECT_NO_THROW(h.bridge.registerDiskImages(std::vector<std::filesystem::path>(50, h.images[0])));

    const auto missing = domain_error_of([&] { h.bridge.registerDiskImages({h.images[0], h.dir / "nope.fdi"}); });
    EXPECT_EQ(missing.code(), 2);
    EXPECT_EQ(missing.description(), "Missing PC-98 disk image: nope.fdi");
    std::filesystem::create_directories(h.dir / "folder.fdi");
    EXPECT_EQ(domain_error_of([&] { h.bridge.registerDiskImages({h.images[0], h.dir / "folder.fdi"}); }).description(),
              "Missing PC-98 disk image: folder.fdi");

    // Built from many short folder names, since a single very long name could be refused by the
    // file system. The file really exists, so the failure is about length and not absence.
    auto deep = h.dir.path();
    while (deep.string().size() < 1030) deep /= std::string(100, 'd');
    std::filesystem::create_directories(deep);
    write_file(deep / "long.fdi", Bytes{1});
    const auto tooLong = domain_error_of([&] { h.bridge.registerDiskImages({deep / "long.fdi"}); });
    EXPECT_EQ(tooLong.code(), 8);
    EXPECT_EQ(tooLong.description(), "PC-98 disk image path is too long for NP2kai.");

    // The third argument is the index the fake fails on, counted from 0; the message counts from
    // 1, so index 1 becomes disk 2.
    h.fake.setDiskResults(true, true, 1, true);
    EXPECT_EQ(domain_error_of([&] { h.bridge.registerDiskImages(h.images); }).description(),
              "NP2kai could not register disk 2.");
    EXPECT_EQ(h.fake.image(0), h.images[0].string()); // the ones before stay registered
}

TEST(NP2kaiLibretroCoreTest, ACoreThatNeverGrowsItsListIsNotAskedForever) {
    for (bool answer : {false, true}) {
        DiskHarness h(1, 1);
        // The list stays the same size whether the fake answers yes or no. The bridge must look at
        // the count after asking, not trust the answer, or it would loop on true.
        h.fake.setDiskResults(answer, false, -1, true);
        const auto e = domain_error_of([&] { h.bridge.registerDiskImages(h.images); });
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.description(), "NP2kai could not add another PC-98 disk image.");
        EXPECT_EQ(h.fake.count("adds"), 1);
    }
}

TEST(NP2kaiLibretroCoreTest, InsertingOpensTheTraySetsTheImageAndClosesIt) {
    DiskHarness h(1, 2);
    h.fake.addOption("np2kai_drive", "FDD1", "FDD1|FDD2");
    h.fake.declareOptions(RETRO_ENVIRONMENT_SET_VARIABLES);
    // The option's default is FDD1, so FDD2 before any selection comes from the bridge.
    EXPECT_EQ(h.fake.variable("np2kai_drive"), "FDD2");
    h.bridge.selectDiskImage(1, 0);
    EXPECT_EQ(h.fake.variable("np2kai_drive"), "FDD1");
    h.bridge.selectDiskImage(1, 1);
    EXPECT_EQ(h.fake.variable("np2kai_drive"), "FDD2");
    // The fake logs -1 for opening the tray, -2 for closing it, and otherwise the image index.
    // Both selections used image 1, hence the same three calls twice.
    EXPECT_EQ(h.fake.diskCalls(), (std::vector<int>{-1, 1, -2, -1, 1, -2}));
    // Two images and two drives exist, so 2 is one past the end for both, and -1 is below the
    // start.
    for (auto [index, drive] : {std::pair{0, 2}, std::pair{0, -1}, std::pair{2, 0}, std::pair{-1, 0}}) {
        const auto e = domain_error_of([&] { h.bridge.selectDiskImage(index, drive); });
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.description(), "Invalid PC-98 disk or floppy drive selection.");
    }
    h.fake.setDiskResults(true, true, -1, false);
    EXPECT_EQ(domain_error_of([&] { h.bridge.selectDiskImage(0, 0); }).description(),
              "NP2kai rejected the selected PC-98 disk image.");
    EXPECT_EQ(h.fake.diskCalls().back(), -2); // the tray is closed all the same
    h.bridge.unloadROM();
    // Unloading also drops the disk interface, so the same call now fails as unavailable.
    EXPECT_EQ(domain_error_of([&] { h.bridge.selectDiskImage(0, 0); }).code(), 6);
}

TEST(NP2kaiLibretroCoreTest, MouseKeyboardAndSticksAnswerTheCore) {
    NP2Harness h;
    // Movement adds up between reads and is clamped to 16 bits: 30000 + 30000 reads as 32767, and
    // -5 - 7 as -12. Buttons are not added up; the last call decides.
    h.bridge.setMouseDelta(30000, -5, true, false);
    h.bridge.setMouseDelta(30000, -7, false, true);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X), 32767);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X), 0); // read resets X only
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y), -12);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT), 0);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_RIGHT), 1);
    // The widest 64-bit values must clamp as well, without overflowing when they are added.
    h.bridge.setMouseDelta(INT64_MIN, INT64_MAX, false, false);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X), -32768);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y), 32767);

    h.bridge.setPressedKeyCodes({113, 304});
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_KEYBOARD, 0, 113), 1);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_KEYBOARD, 0, 97), 0);
    EXPECT_EQ(h.fake.inputState(1, RETRO_DEVICE_KEYBOARD, 0, 113), 0);
    // 0x4001 sets bits 0 and 14. The four stick values fill index 0 and then index 1, so index 1,
    // id 1 is the last one, 44.
    h.bridge.setInputMask(0x4001, 11, 22, 33, 44);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, 14), 1);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 1, 1), 44);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 0), 11);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 2, 0), 0);

    // A load zeroes pad, sticks and mouse but keeps the keys held.
    write_file(h.fw / "font.rom", Bytes(4, 0));
    // Gives the load some movement and buttons to clear; pad and stick values are still set from
    // above.
    h.bridge.setMouseDelta(5, 5, true, true);
    h.bridge.loadROMAtURL(h.disk);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT), 0);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 0), 0);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_KEYBOARD, 0, 113), 1);
}

} // namespace
