#pragma once
// Game Boy cartridges of our own for the battery-save tests: MBC1 with 8 KiB of battery-backed RAM (mGBA starts
// that RAM as ff). The machine code is written out by hand (no Game Boy assembler in Debian).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>

#include "app/WindowTestSupport.h"
#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "session/BatterySaveStorage.h"

namespace vestari::testing {

// Debian's mGBA, the core that plays them (tools/install-deps installs libretro-mgba).
inline constexpr const char* mgbaCorePath = "/usr/lib/x86_64-linux-gnu/libretro/mgba_libretro.so";

// The cartridge's header (with the logo the hardware checks) and `program` at its entry, 0x0150.
inline Bytes batteryGameBoyROM(std::initializer_list<std::uint8_t> program) {
    Bytes rom(32 * 1024, 0x00);
    const std::uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}; // nop; jp 0x0150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    const std::uint8_t logo[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                                   0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                                   0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                                   0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    std::copy(std::begin(logo), std::end(logo), rom.begin() + 0x104);
    const char title[] = "BATTERY";
    std::copy(title, title + 7, rom.begin() + 0x134);
    rom[0x147] = 0x03; // MBC1 + RAM + battery
    rom[0x148] = 0x00; // 32 KiB, no banking
    rom[0x149] = 0x02; // 8 KiB of RAM
    rom[0x14A] = 0x01;
    std::uint8_t check = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i) check = static_cast<std::uint8_t>(check - rom[i] - 1);
    rom[0x14D] = check;
    std::copy(program.begin(), program.end(), rom.begin() + 0x150);
    return rom;
}

// Adds one to the first RAM byte on and on, as a game that keeps saving does.
inline Bytes batteryWritingGameBoyROM() {
    return batteryGameBoyROM({
        0x3E, 0x0A,       // ld a, 0x0A
        0xEA, 0x00, 0x00, // ld (0x0000), a   ; RAM on
        0xFA, 0x00, 0xA0, // loop: ld a, (0xA000)
        0x3C,             // inc a
        0xEA, 0x00, 0xA0, // ld (0xA000), a
        0x18, 0xF7,       // jr loop
    });
}

// Saves 0x42 in the first RAM byte while Right is held, as a player saves in a game, and shows that byte on and
// on as the background's palette: the picture tells what the game holds (ff all black, 42 grey).
inline Bytes rightSavingGameBoyROM() {
    return batteryGameBoyROM({
        0x3E, 0x0A,       // ld a, 0x0A
        0xEA, 0x00, 0x00, // ld (0x0000), a   ; RAM on
        0x3E, 0x20,       // loop: ld a, 0x20
        0xE0, 0x00,       // ldh (0x00), a    ; the pad's directions
        0xF0, 0x00,       // ldh a, (0x00)
        0xF0, 0x00,       // ldh a, (0x00)    ; read again, once the lines settled
        0xCB, 0x47,       // bit 0, a         ; Right reads 0 while held
        0x20, 0x05,       // jr nz, show
        0x3E, 0x42,       // ld a, 0x42
        0xEA, 0x00, 0xA0, // ld (0xA000), a
        0xFA, 0x00, 0xA0, // show: ld a, (0xA000)
        0xE0, 0x47,       // ldh (0x47), a    ; the background's palette
        0x18, 0xE8,       // jr loop
    });
}

// The window on the test's display over a disk the test can fail (`files`), with the cartridge imported and not
// yet started. The QApplication must exist (qt_application(true)).
struct GameBoyCartridgeWindow {
    TempDir dir;
    FaultInjectingFileOperations files;
    IsolatedWindow isolated{files};
    ROMItem item;

    ::testing::AssertionResult open(const Bytes& rom) {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return ::testing::AssertionFailure() << "needs an X display (tools/run-tests starts one)";
        if (!std::filesystem::exists(mgbaCorePath))
            return ::testing::AssertionFailure() << "the mGBA core is missing (tools/install-deps installs libretro-mgba)";
        const std::filesystem::path file = dir.path() / "battery.gb";
        write_file(file, rom);
        if (!isolated.open()) return ::testing::AssertionFailure() << "the window was never shown";
        item = isolated.view->importPlayableROM(file);
        if (item.console != ConsoleKind::gb) return ::testing::AssertionFailure() << "not taken for a Game Boy game";
        return ::testing::AssertionSuccess();
    }
    EmulationSession& session() { return isolated.app.session(); }
    std::filesystem::path save() { return session().batterySaves().batterySaveURL(item); }
};

} // namespace vestari::testing
