/*
 * Drives the PC-98 adapter against a fake libretro core, checking what reaches that core and what
 * comes back. A harness puts stub firmware in the storage root and builds the fake before the
 * adapter. The tests then push input or load images through the adapter and read the result on the
 * fake: joypad words, axis values, the loaded path, the drive variable. The last test builds a
 * hard disk image by hand and shows that a rejected image never causes a load call.
 */
#include <gtest/gtest.h>

#include <libretro-common/libretro.h>

#include "RuntimeTestSupport.h"
#include "cores/PC98Core.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The fake is declared before the core, so it is built first and destroyed last, and the adapter
// never outlives it. The constructor body runs after all three members exist, which is early
// enough because the firmware only has to be present before load().
struct PC98Harness {
    PC98Harness() {
        for (const char* name : {"bios.rom", "itf.rom", "sound.rom", "font.rom"})
            write_file(RuntimeHomeEnvironment::storageRoot() / "NP2kai/System/np2kai" / name, Bytes(4, 0));
    }
    FakeRuntime fake{fake_runtime_path("cores", "np2kai")};
    PC98Core core;
    TempDir dir;
};

TEST(PC98CoreTest, KeyCodesCoverEveryKey) {
    // Code 0 is RETROK_UNKNOWN in libretro, so a key mapped to it would be lost without any error.
    for (KeyboardKey key : keyboard_key::allCases()) EXPECT_NE(PC98Core::keyCode(key), 0u) << keyboard_key::rawValue(key);
    // These are libretro RETROK values. Letters use their lowercase ASCII code (keyA is 97),
    // digits their ASCII code, and the other keys the numbers from libretro's own table.
    const std::pair<KeyboardKey, unsigned> cases[] = {
        {KeyboardKey::arrowUp, 273}, {KeyboardKey::arrowLeft, 276}, {KeyboardKey::returnKey, 13},
        {KeyboardKey::digit0, 48},   {KeyboardKey::digit9, 57},     {KeyboardKey::keyA, 97},
        {KeyboardKey::keyZ, 122},    {KeyboardKey::keyQ, 113},      {KeyboardKey::shift, 304},
        {KeyboardKey::option, 308},  {KeyboardKey::f1, 282},        {KeyboardKey::f12, 293},
    };
    for (const auto& [key, code] : cases) EXPECT_EQ(PC98Core::keyCode(key), code) << keyboard_key::rawValue(key);
}

TEST(PC98CoreTest, InputReachesTheCoreAsTheMachineExpectsIt) {
    PC98Harness h;
    ControllerState s;
    s.a = s.b = s.select = true;
    s.rightStickPressed = true;
    s.leftStickX = 0.5f;
    s.leftStickY = 1.0f;
    s.rightStickX = -1.2f;
    s.rightStickY = 0.005f;
    h.core.setControllerState(s, 0);
    // Id 256 asks for the whole pad as one word with a bit per button: b is bit 0, select bit 2, a
    // bit 8, and the pressed right stick bit 15. Bit 15 makes the 16-bit result negative, hence
    // the cast before comparing.
    EXPECT_EQ(static_cast<std::uint16_t>(h.fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, 256)), (1 << 0) | (1 << 8) | (1 << 2) | (1 << 15));
    // 0.5 * 32767 is 16383.5, and the fraction is cut off.
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 0), 16383);
    // Up is positive in ControllerState but negative in libretro, so a Y of 1.0 arrives as -32767.
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 1), -32767);
    // -1.2 is clamped to -1 before scaling; unclamped it would not fit in 16 bits.
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 1, 0), -32767);
    // 0.005 would scale to 163, so the zero shows that a dead zone is applied first.
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 1, 1), 0);
    h.core.setControllerState(ControllerState{}, 1); // other players change nothing
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 0), 16383);

    h.core.setPressedKeyboardKeys({KeyboardKey::keyQ, KeyboardKey::shift});
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_KEYBOARD, 0, 113), 1);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_KEYBOARD, 0, 304), 1);
    h.core.setMouseInput(3, -4, true, false);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y), -4);
    EXPECT_EQ(h.fake.inputState(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT), 1);
}

TEST(PC98CoreTest, FloppiesLoadAsTheyAreAndDisksSwapThroughTheBridge) {
    PC98Harness h;
    h.fake.setDiskControl(1, 0);
    // A start program is set on purpose: a floppy must still reach the core under its own path,
    // with no boot disk made for it.
    h.core.setPC98DOSLaunchProfile(PC98DOSLaunchProfile{"dos", "a", "\\", "GAME.EXE", {}});
    write_file(h.dir / "disk1.FDI", Bytes{1});
    write_file(h.dir / "disk2.fdi", Bytes{2});
    h.core.load({}, h.dir / "disk1.FDI");
    EXPECT_EQ(h.fake.lastPath(), (h.dir / "disk1.FDI").string());
    EXPECT_DOUBLE_EQ(h.core.nominalFrameRate(), 56.4);
    h.core.configureRemovableMedia({h.dir / "disk1.FDI", h.dir / "disk2.fdi"});
    // The drive option has to be declared by the core first, since the bridge answers only for
    // declared keys.
    h.fake.addOption("np2kai_drive", "FDD1", "FDD1|FDD2");
    h.fake.declareOptions(RETRO_ENVIRONMENT_SET_VARIABLES);
    h.core.selectRemovableMedia(1, RemovableMediaDrive::fdd2);
    EXPECT_EQ(h.fake.variable("np2kai_drive"), "FDD2");
    h.core.selectRemovableMedia(0, RemovableMediaDrive::fdd1);
    EXPECT_EQ(h.fake.variable("np2kai_drive"), "FDD1");
    // Two images are configured, so index 2 is the first one out of range.
    EXPECT_THROW(h.core.selectRemovableMedia(2, RemovableMediaDrive::fdd1), DomainError);
    const auto frame = h.core.stepFrame();
    EXPECT_EQ(frame.width(), 640);
    EXPECT_EQ(frame.height(), 400);
    h.core.shutdown();
    EXPECT_FALSE(PC98Core::sharedBackend().isLoaded());
    // The bridge alone returns an empty state when nothing is loaded; the adapter turns that into
    // an error.
    EXPECT_THROW(h.core.serializeState(), NESCoreError);
}

TEST(PC98CoreTest, AHardDiskWithoutDOSNeverReachesTheCore) {
    PC98Harness h;
    Bytes image(4096 + 1024, 0);
    // Header fields are little-endian: bytes 00 10 at offset 8 read as 0x1000, which is 4096.
    image[8] = 0x00, image[9] = 0x10;   // header 4096
    image[17] = 0x02;                   // sector 512
    image[20] = 8, image[24] = 2;
    const std::string name = "MS-DOS";
    std::copy(name.begin(), name.end(), image.begin() + 4096 + 512 + 16);
    // The boot sector at the header: 512 bytes per sector, 1 reserved, 1 FAT of 1 sector, 16 entries.
    Bytes volume(512 * 3 + 512, 0);
    // With these values the volume is four sectors: boot sector, FAT, root directory (16 entries
    // of 32 bytes) and one data sector. The partition's starting cylinder stays 0, so the volume
    // begins right at the end of the header.
    volume[12] = 2, volume[13] = 1, volume[14] = 1, volume[16] = 1, volume[17] = 16, volume[22] = 1;
    image.resize(4096 + volume.size());
    std::copy(volume.begin(), volume.end(), image.begin() + 4096);
    // Must follow the copy of the volume, whose zero bytes have just overwritten the partition
    // name. Flags and root directory stay zero, which gives both complaints below.
    std::copy(name.begin(), name.end(), image.begin() + 4096 + 512 + 16); // the table lies in sector 1
    write_file(h.dir / "GAME.HDI", image);
    try {
        h.core.load({}, h.dir / "GAME.HDI");
        FAIL() << "loaded";
    } catch (const NESCoreError& e) {
        // rfind with position 0 tests for a prefix, so the advice that follows the list of
        // problems is left open here.
        EXPECT_EQ(e.text().rfind("This PC-98 HDI is not bootable: the MS-DOS partition is not marked bootable; missing "
                                 "IO.SYS, MSDOS.SYS, COMMAND.COM",
                                 0),
                  0u)
            << e.text();
    }
    EXPECT_EQ(h.fake.count("load"), 0);
}

} // namespace
