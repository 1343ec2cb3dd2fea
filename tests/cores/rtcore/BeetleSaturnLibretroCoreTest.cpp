/*
 * Checks the Saturn bridge against a fake runtime: finding a BIOS, keeping or dropping the running
 * game when a load fails, and passing input and save RAM. A load checks the disc and the BIOS
 * first, and just then unloads the old game and asks the core to take the new one. So an early
 * failure leaves the old game running, while a refusal by the core leaves none.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "cores/BeetleSaturnLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The constructor body runs after all members are set up, so disc is valid there although it is
// declared further down. The BIOS folder is not cleared here; a test that needs it empty does so
// itself.
struct SaturnHarness {
    SaturnHarness() { write_file(disc, Bytes{1}); }
    std::filesystem::path path = fake_runtime_path("bridges", "mednafen_saturn");
    FakeRuntime fake{path};
    BeetleSaturnLibretroCore bridge{path};
    TempDir dir;
    std::filesystem::path disc = dir / "game.cue";
    std::filesystem::path system = RuntimeHomeEnvironment::storageRoot() / "BeetleSaturn/System";
};

TEST(BeetleSaturnLibretroCoreTest, BIOSNeedsOneCandidateOfExactlyTheRightSize) {
    // The size must be exactly 512 KiB, 524288 bytes. A candidate of another size is passed over,
    // not fatal: with a one-byte sega_101.bin, mpr-17933.bin is still taken.
    struct Case { std::vector<std::pair<std::string, std::size_t>> files; bool loads; } cases[] = {
        {{{"mpr-17933.bin", 524288}}, true},
        {{{"sega_101.bin", 524288}}, true},
        {{{"SEGA_101.BIN", 524288}}, true}, // imported names are found whatever their case
        {{{"sega_101.bin", 524287}}, false},
        {{{"sega_101.bin", 524289}, {"mpr-17933.bin", 1}}, false},
        {{{"sega_101.bin", 1}, {"mpr-17933.bin", 524288}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        SaturnHarness h;
        std::filesystem::remove_all(h.system);
        for (const auto& [name, size] : c.files) write_file(h.system / name, Bytes(size, 0));
        if (c.loads) {
            EXPECT_NO_THROW(h.bridge.loadROMAtURL(h.disc));
            EXPECT_EQ(h.fake.lastPath(), h.disc.string());
            EXPECT_EQ(h.fake.lastSize(), 0u); // the core reads the CUE sheet itself
        } else {
            const auto e = domain_error_of([&] { h.bridge.loadROMAtURL(h.disc); });
            EXPECT_EQ(e.code(), 3);
            EXPECT_EQ(e.description(),
                      "Saturn BIOS is missing. Import sega_101.bin or mpr-17933.bin before starting a Saturn game.");
            EXPECT_EQ(e.domain(), "Vestari.BeetleSaturnCore");
        }
    }
}

TEST(BeetleSaturnLibretroCoreTest, FailedChecksLeaveTheRunningGameLoaded) {
    SaturnHarness h;
    write_file(h.system / "sega_101.bin", Bytes(524288, 0));
    h.bridge.loadROMAtURL(h.disc);
    const auto missing = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "nope.cue"); });
    EXPECT_EQ(missing.code(), 2);
    EXPECT_EQ(missing.description(), "Missing Saturn disc image file.");
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(std::nullopt); }).code(), 2);
    // The BIOS is looked up again at this load, so removing it matters even though a game is
    // already running.
    std::filesystem::remove(h.system / "sega_101.bin");
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(h.disc); }).code(), 3);
    EXPECT_TRUE(h.bridge.isLoaded());
    EXPECT_EQ(h.fake.count("unload"), 0);
}

TEST(BeetleSaturnLibretroCoreTest, ReplacingUnloadsAndARefusedDiscLeavesNothingLoaded) {
    SaturnHarness h;
    write_file(h.system / "sega_101.bin", Bytes(524288, 0));
    h.bridge.loadROMAtURL(h.disc);
    h.bridge.setInputMask(0x0F0F);
    h.fake.setLoadResult(false);
    const auto refused = domain_error_of([&] { h.bridge.loadROMAtURL(h.disc); });
    EXPECT_EQ(refused.code(), 4);
    EXPECT_EQ(refused.description(),
              "Beetle Saturn failed to load this disc. Check the BIOS and every file referenced by the CUE sheet.");
    // This one unload belongs to the first game; the refused disc adds none.
    EXPECT_EQ(h.fake.count("unload"), 1);
    EXPECT_FALSE(h.bridge.isLoaded());
    EXPECT_EQ(h.bridge.currentInputMask(), 0);
}

TEST(BeetleSaturnLibretroCoreTest, BIOSIsLookedForUnderTheStoresRoot) {
    SaturnHarness h;
    // A root of blanks is no root: the store then uses the default folder, and so does the bridge.
    ScopedEnv blank("VESTARI_APP_SUPPORT_DIRECTORY", "   ");
    // h.system was worked out before the variable changed, so the file is put under the default
    // root by its own path.
    write_file(RuntimeHomeEnvironment::defaultRoot() / "BeetleSaturn/System/mpr-17933.bin", Bytes(524288, 0));
    EXPECT_NO_THROW(h.bridge.loadROMAtURL(h.disc));
    EXPECT_FALSE(std::filesystem::exists("   "));
}

TEST(BeetleSaturnLibretroCoreTest, JoypadAnswersPortZeroOnlyAndSaveRAMRoundTrips) {
    SaturnHarness h;
    write_file(h.system / "sega_101.bin", Bytes(524288, 0));
    h.bridge.loadROMAtURL(h.disc);
    h.bridge.setInputMask(0x8101);
    // Id 256 asks for the whole mask, and the cast keeps its 16 bits: 0x8101 reads as -32511. Id 8
    // asks for bit 8 alone, which is set.
    EXPECT_EQ(h.fake.inputState(0, 1, 0, 256), static_cast<std::int16_t>(0x8101));
    EXPECT_EQ(h.fake.inputState(0, 1, 0, 8), 1);
    EXPECT_EQ(h.fake.inputState(1, 1, 0, 8), 0);
    EXPECT_EQ(h.fake.inputState(0, 5, 0, 0), 0);
    h.bridge.loadSaveRAMData(Bytes(20, 7)); // longer than the area: cut
    EXPECT_EQ(h.bridge.copySaveRAMData(), Bytes(16, 7));
}

} // namespace
