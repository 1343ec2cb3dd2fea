// The real mGBA core from Debian running the GBA test ROM.
#include <gtest/gtest.h>

#include <algorithm>

#include "LibretroTestSupport.h"
#include "cores/MGBACore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

std::filesystem::path rom_path() { return std::filesystem::path(VESTARI_FIXTURES_DIR) / "gba" / "pattern.gba"; }

TEST(MGBALibretroCoreTest, RunsTheGBARomAndKeepsItsSRAM) {
    // Fatal checks come first, since the rest of the test needs both the built ROM and the
    // installed core.
    ASSERT_TRUE(std::filesystem::exists(rom_path())) << "the GBA ROM " << rom_path() << " was not built with arm-none-eabi-gcc";
    MGBALibretroCore bridge(debian_core_path("mgba"));
    ASSERT_TRUE(bridge.isAvailable()) << "Debian's libretro-mgba is needed";
    MGBACore core(ConsoleKind::gba, bridge);
    core.load(read_file(rom_path()), rom_path());

    EmulatorFrame frame;
    // Each step replaces the frame, so the checks below look at the thirtieth picture and its
    // sound.
    for (int i = 0; i < 30; ++i) frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 240);
    EXPECT_EQ(frame.height(), 160);
    const Bytes& px = frame.pixels();
    // Mode 3 gradient: red grows to the right, green downwards.
    auto at = [&](int x, int y) { return px.data() + (static_cast<std::size_t>(y) * 240 + x) * 4; };
    // Pixels are four bytes in RGBA order: (0, 80) starts at byte (80 * 240 + 0) * 4 = 76800. The
    // bounds leave room at both ends because Mode 3 has just five bits a channel.
    EXPECT_LT(at(0, 80)[0], 16);
    EXPECT_GT(at(239, 80)[0], 240);
    EXPECT_LT(at(120, 0)[1], 16);
    EXPECT_GT(at(120, 159)[1], 240);
    EXPECT_EQ(at(5, 5)[3], 255);
    EXPECT_FALSE(frame.audioSamples().empty());
    // The wrapper has to pass on the bridge's rate unchanged.
    EXPECT_EQ(core.audioSampleRate(), bridge.sampleRate());

    const Bytes sram = core.saveRAMData();
    // The size is checked first because the next line reads 16 bytes.
    ASSERT_GE(sram.size(), 16u);
    EXPECT_EQ(std::string(sram.begin(), sram.begin() + 16), "VESTARI-GBA-SRAM");
    EXPECT_TRUE(std::any_of(sram.begin(), sram.end(), [](std::uint8_t b) { return b != 0 && b != 0xFF; }));
}

} // namespace
