/*
 * Checks how the PC-FX bridge picks a BIOS, verifies it and copies it to where the core reads it.
 * The helpers compute a CRC-32 register and forge track data that ends on a wanted value, so a
 * disc can be recognised without real game data. The tests go from the checksum to the choice of
 * BIOS and on to full loads through a fake runtime. Firmware lives under the storage root, outside
 * the harness's temporary folder, so the harness clears it first.
 */
#include <gtest/gtest.h>

#include <array>

#include "RuntimeTestSupport.h"
#include "cores/BeetlePCFXLibretroCore.h"
#include "platform/FileOperations.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

std::array<std::uint32_t, 256> table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Lowest bit first, to match the right shift in reg. For i = 128, seven plain shifts leave
        // 1, and the eighth step gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

std::uint32_t reg(const Bytes& data) {
    static const auto t = table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto b : data) crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Appends four bytes that drive the register (no final inversion) to `target`.
Bytes forced_track(Bytes data, std::uint32_t target) {
    static const auto t = table();
    std::uint32_t r = target;
    for (int step = 0; step < 4; ++step) { // undo four zero-byte steps
        // A zero-byte step is t[low byte] ^ (r >> 8), and the shift clears the top byte, so the
        // result's top byte tells which entry was used. All 256 top bytes differ, so the search
        // ends on the old low byte.
        std::uint32_t idx = 0;
        while ((t[idx] >> 24) != (r >> 24)) ++idx;
        r = ((r ^ t[idx]) << 8) | idx;
    }
    // Feeding four bytes equals XORing them in, lowest byte first, and then taking four zero-byte
    // steps. The bytes needed are thus the difference between the wound-back register and the one
    // data has reached.
    const std::uint32_t x = r ^ reg(data);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return data;
}

struct PCFXHarness {
    std::filesystem::path path = fake_runtime_path("bridges", "mednafen_pcfx");
    FakeRuntime fake{path};
    BeetlePCFXLibretroCore bridge{path};
    TempDir dir;
    std::filesystem::path system = RuntimeHomeEnvironment::storageRoot() / "BeetlePCFX/System";
    std::filesystem::path runtime = RuntimeHomeEnvironment::storageRoot() / "BeetlePCFX/RuntimeSystem/pcfx.rom";
    PCFXHarness() {
        std::filesystem::remove_all(system);
        std::filesystem::remove_all(runtime.parent_path());
    }
};

const char* const kStandardMessage =
    "Missing standard PC-FX BIOS. In Library, choose Import ROM and select the standard pcfx.rom (CRC32 76FFB97A). "
    "Import it once; Vestari will reuse it automatically. Placing it next to the game is not enough.";
const char* const kChineseMessage =
    "Missing PC-FX Chinese BIOS. In Library, choose Import ROM and select pcfx.rom from the Der Langrisser FX Chinese "
    "translation folder (CRC32 7D8F1FAB). Import it once; Vestari will switch BIOS automatically. Placing it next to "
    "the game is not enough.";

TEST(BeetlePCFXLibretroCoreTest, CRCRegisterHasNoFinalInversionAndSpansBlocks) {
    TempDir dir;
    write_file(dir / "check.bin", std::string("123456789"));
    // 0xCBF43926 is the standard CRC-32 of these nine digits; without the last inversion the
    // register holds 0x340BC6D9.
    EXPECT_EQ(BeetlePCFXCRC32ForFile(dir / "check.bin"), ~0xCBF43926u);
    // Three bytes past 1 MiB, so the register must carry over into a short tail.
    Bytes big(1048576 + 3, 0);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "big.bin", big);
    EXPECT_EQ(BeetlePCFXCRC32ForFile(dir / "big.bin"), reg(big));
    EXPECT_FALSE(BeetlePCFXCRC32ForFile(dir / "absent.bin"));
}

TEST(BeetlePCFXLibretroCoreTest, OnlyTheLangrisserCueWithAMatchingTrackNeedsTheChineseBIOS) {
    struct Case { const char* disc; std::optional<std::uint32_t> trackRegister; const char* choice; } cases[] = {
        {"DerLangrisserFX.CUE", 0xBA3F4684u, "pcfx-langrisser-cn.rom"},
        {"derlangrisserfx.cue", 0x377EA2B2u, "pcfx-langrisser-cn.rom"},
        {"derlangrisserfx.cue", 0x12345678u, "pcfx.rom"},
        {"derlangrisserfx.ccd", 0xBA3F4684u, "pcfx.rom"},
        {"langrisser.cue", 0xBA3F4684u, "pcfx.rom"},
        {"derlangrisserfx.cue", std::nullopt, "pcfx.rom"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The sheet names track.bin but the file below is "Track 01.BIN", so the track has to be
        // found without relying on the sheet's text.
        write_file(dir / c.disc, std::string("FILE \"track.bin\" BINARY\n"));
        if (c.trackRegister) {
            const Bytes track = forced_track(Bytes(300, 0x42), *c.trackRegister);
            ASSERT_EQ(reg(track), *c.trackRegister);
            write_file(dir / "Track 01.BIN", track);
        }
        EXPECT_EQ(BeetlePCFXLibretroCore::chooseBIOS(dir / c.disc), c.choice) << c.disc;
    }
}

TEST(BeetlePCFXLibretroCoreTest, TheChosenBIOSIsCheckedAndCopiedIntoRuntimeSystemAtEveryLoad) {
    PCFXHarness h;
    write_file(h.dir / "DerLangrisserFX.CUE", std::string("x"));
    write_file(h.dir / "track.bin", forced_track(Bytes(64, 1), 0xBA3F4684u));
    write_file(h.system / "pcfx.rom", Bytes(1048576, 0x11));
    // A good standard BIOS is present, yet it is not used in place of the Chinese one.
    const auto missing = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "DerLangrisserFX.CUE"); });
    EXPECT_EQ(missing.code(), 3);
    EXPECT_EQ(missing.description(), kChineseMessage);

    write_file(h.system / "pcfx-langrisser-cn.rom", Bytes(1048576, 0x22));
    h.bridge.loadROMAtURL(h.dir / "DerLangrisserFX.CUE");
    // Whichever BIOS is chosen, the copy is named pcfx.rom.
    EXPECT_EQ(read_file(h.runtime), Bytes(1048576, 0x22));
    const char* system = nullptr;
    ASSERT_TRUE(h.fake.environment(9, &system));
    EXPECT_EQ(std::filesystem::path(system), h.runtime.parent_path());

    write_file(h.dir / "other.cue", std::string("x"));
    h.bridge.loadROMAtURL(h.dir / "other.cue");
    EXPECT_EQ(read_file(h.runtime), Bytes(1048576, 0x11));
    write_file(h.system / "pcfx.rom", Bytes(1048576, 0x33));
    h.bridge.loadROMAtURL(h.dir / "other.cue");
    EXPECT_EQ(read_file(h.runtime), Bytes(1048576, 0x33));
    // Three loads succeeded and two of them replaced a running game.
    EXPECT_EQ(h.fake.count("unload"), 2);
}

TEST(BeetlePCFXLibretroCoreTest, AShortStandardBIOSAndAFailedCopyAreReported) {
    PCFXHarness h;
    write_file(h.dir / "game.cue", std::string("x"));
    write_file(h.system / "pcfx.rom", Bytes(1048575, 0));
    const auto shortBIOS = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "game.cue"); });
    EXPECT_EQ(shortBIOS.code(), 3);
    EXPECT_EQ(shortBIOS.description(), kStandardMessage);

    // Zeros of the right length pass the check, which brings the load as far as the copy.
    write_file(h.system / "pcfx.rom", Bytes(1048576, 0));
    FaultInjectingFileOperations faults;
    faults.failAlways("writeFileAtomically");
    h.bridge.setFileOperations(faults);
    const auto copy = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "game.cue"); });
    EXPECT_EQ(copy.code(), 6);
    // rfind from position 0 is a starts-with test; the next line wants some cause after the
    // prefix.
    EXPECT_EQ(copy.description().rfind("Unable to prepare the selected PC-FX BIOS: ", 0), 0u);
    EXPECT_GT(copy.description().size(), std::string("Unable to prepare the selected PC-FX BIOS: ").size());
    EXPECT_EQ(h.fake.count("load"), 0);
}

} // namespace
