// The real Nestopia core from Debian running the cc65 test cartridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "LibretroTestSupport.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "platform/Digest.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

Bytes cartridge() { return read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes"); }

// Copies the raw bytes into floats with memcpy, which needs no alignment of the source. Up to
// three trailing bytes are dropped: 10 bytes give 2 samples.
std::vector<float> samples(const Bytes& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A pixel counts when its red, green or blue is not zero. Alpha is left out, as otherwise opaque
// black (0, 0, 0, 255) would count too.
std::size_t non_black_pixels(const Bytes& rgba) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i] | rgba[i + 1] | rgba[i + 2]) ++n;
    return n;
}

// Each test gets a new bridge with the tone cartridge loaded, so no input or state carries over
// from another test.
class NestopiaLibretroCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the core.
        ASSERT_TRUE(bridge.isAvailable()) << "Debian's libretro-nestopia is needed";
        bridge.loadROMData(cartridge());
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) bridge.runFrame();
    }
    NestopiaLibretroCore bridge{debian_core_path("nestopia")};
};

TEST_F(NestopiaLibretroCoreTest, RunsTheCartridgeWithPictureAndTone) {
    run(120);
    EXPECT_EQ(bridge.videoWidth(), 256);
    EXPECT_EQ(bridge.videoHeight(), 240);
    Bytes frame = bridge.copyFrameRGBA();
    ASSERT_EQ(frame.size(), 256u * 240u * 4u);
    // Alpha is the fourth byte of each pixel, hence the start at 3; i / 4 turns the byte index
    // back into a pixel number.
    for (std::size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ(frame[i], 255) << "pixel " << i / 4;
    EXPECT_GT(non_black_pixels(frame), 1000u);

    auto audio = samples(bridge.copyAudioFloatMono());
    // After 120 frames the buffer is still expected to hold one frame's sound, not the whole run.
    // At a rate of 48000 that would be 800 samples, give or take 80.
    const double expected = bridge.sampleRate() / 60.0;
    EXPECT_NEAR(static_cast<double>(audio.size()), expected, expected * 0.1);
    // A ~440 Hz square wave: about 14 sign changes in 1/60 s, well above silence.
    float peak = 0;
    int crossings = 0;
    float mean = 0;
    // The wave may sit above or below zero, so swings and crossings are measured from its mean.
    for (float s : audio) mean += s;
    mean /= static_cast<float>(audio.size());
    for (std::size_t i = 1; i < audio.size(); ++i) {
        peak = std::max(peak, std::fabs(audio[i] - mean));
        // The product is negative just when two neighbouring samples lie on opposite sides of the
        // mean; a sample exactly on it counts as no crossing.
        if ((audio[i - 1] - mean) * (audio[i] - mean) < 0) ++crossings;
    }
    EXPECT_GT(peak, 0.02f);
    // 440 Hz crosses twice a cycle, so 880 / 60 is about 14.7; the range 8 to 24 allows for the
    // phase and for ripple.
    EXPECT_GE(crossings, 8);
    EXPECT_LE(crossings, 24);
}

TEST_F(NestopiaLibretroCoreTest, HoldingAChangesThePicture) {
    run(60);
    const Bytes released = bridge.copyFrameRGBA();
    // Bit 8 of the mask is the A button, the same number libretro gives it.
    bridge.setInputMask(1u << 8);
    run(10);
    const Bytes held = bridge.copyFrameRGBA();
    EXPECT_NE(held, released);
    bridge.setInputMask(0);
    run(10);
    // The picture must return exactly, which shows that the change came from the button and not
    // from the time that passed.
    EXPECT_EQ(bridge.copyFrameRGBA(), released);
}

TEST_F(NestopiaLibretroCoreTest, StateRoundTripReplaysTheSameFrame) {
    run(30);
    // The state is taken before the reference frame, so restoring it and running one frame should
    // produce that frame again.
    const Bytes state = bridge.serializeState();
    ASSERT_FALSE(state.empty());
    bridge.runFrame();
    const std::string picture = sha1_hex(bridge.copyFrameRGBA());
    const Bytes sound = bridge.copyAudioFloatMono();

    bridge.setInputMask(1u << 8);
    run(37); // the tone's phase and the picture move on
    // Shows that the core really moved away; without this, a restore that did nothing could still
    // pass.
    EXPECT_NE(bridge.copyAudioFloatMono(), sound);
    // The mask is set on the bridge, apart from the restored state, so it must be back at 0 for
    // the replay to see the input of the reference run.
    bridge.setInputMask(0);

    bridge.restoreState(state);
    bridge.runFrame();
    EXPECT_EQ(sha1_hex(bridge.copyFrameRGBA()), picture);
    EXPECT_EQ(bridge.copyAudioFloatMono(), sound);
}

TEST_F(NestopiaLibretroCoreTest, RefusalsKeepOrDropTheGameAsTheyShould) {
    try {
        // Empty data is refused with the old game left in place, as the running picture below
        // confirms.
        bridge.loadROMData({});
        FAIL() << "empty data loaded";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "Vestari.NestopiaCore");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Empty NES ROM data.");
    }
    EXPECT_TRUE(bridge.isLoaded());
    run(120);
    EXPECT_GT(non_black_pixels(bridge.copyFrameRGBA()), 1000u);

    // Both sizes are wrong for the loaded game: zero, and one byte more than its own state. The
    // list is built once, before the first restore is tried.
    for (const Bytes& bad : {Bytes{}, Bytes(bridge.serializeState().size() + 1, 0)}) {
        try {
            bridge.restoreState(bad);
            FAIL() << "state of " << bad.size() << " bytes restored";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.code(), 4);
            EXPECT_EQ(e.description(), "Nestopia failed to restore this save state.");
        }
    }

    try {
        // Unlike empty data, these 100 bytes are refused as a failed load, and that drops the
        // previous game.
        bridge.loadROMData(Bytes(100, 0x5A));
        FAIL() << "garbage loaded";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.description(), "Nestopia failed to load this NES ROM.");
    }
    EXPECT_FALSE(bridge.isLoaded());
    EXPECT_TRUE(bridge.serializeState().empty());
    try {
        // With no game loaded the code is 3, not the 4 of a bad state, so the missing game is
        // reported first.
        bridge.restoreState(Bytes(16, 1));
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.description(), "No Nestopia ROM is loaded.");
    }
}

Bytes nes_fixture(const char* name) { return read_file(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / name); }

// The colour most of the picture has.
std::array<std::uint8_t, 3> background_of(const EmulatorFrame& frame) {
    std::map<std::array<std::uint8_t, 3>, int> counts;
    const Bytes& px = frame.pixels();
    // Counts the pixels by red, green and blue, leaving out alpha.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) ++counts[{px[i], px[i + 1], px[i + 2]}];
    // On a tie the lowest colour in the map's order wins. The frame must hold at least one pixel,
    // since an empty map has no largest entry.
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Returns the last frame stepped; with zero frames it is a default-constructed one.
EmulatorFrame play(NestopiaNESCore& core, int frames) {
    EmulatorFrame frame;
    for (int i = 0; i < frames; ++i) frame = core.stepFrame();
    return frame;
}

// The battery cartridge saves "NESB" and the count it read plus one, 30 frames after power-on, and paints
// its background by the count it read: dark blue for none, green for one.
TEST(NestopiaBatteryTest, ABatteryCartridgeKeepsItsRAMAndOneWithoutKeepsNone) {
    NestopiaLibretroCore bridge(debian_core_path("nestopia"));
    ASSERT_TRUE(bridge.isAvailable()) << "Debian's libretro-nestopia is needed";
    NestopiaNESCore core(ConsoleKind::nes, bridge);

    core.load(nes_fixture("battery.nes"), std::nullopt);
    // 60 frames pass the cartridge's write at frame 30, so both the painted background and the new
    // save can be checked.
    const EmulatorFrame fresh = play(core, 60);
    const Bytes saved = core.saveRAMData();
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "NESB");
    EXPECT_EQ(saved[4], 1) << "a first power-on reads no save and writes a count of 1";
    const auto blue = background_of(fresh);
    EXPECT_GT(blue[2], blue[1]) << "the fresh cartridge's background is blue";

    // The session hands the battery file back after the load: the game reads it at power-on.
    core.load(nes_fixture("battery.nes"), std::nullopt);
    // The save goes in after the load and before the first step, so it is there when the game
    // reads it at power-on.
    core.loadSaveRAMData(saved);
    const EmulatorFrame resumed = play(core, 60);
    const auto green = background_of(resumed);
    EXPECT_GT(green[1], green[0]);
    EXPECT_GT(green[1], green[2]) << "the cartridge that read a count of 1 paints green";
    const Bytes next = core.saveRAMData();
    ASSERT_EQ(next.size(), 8192u);
    // The game read the 1 it was handed and wrote 1 + 1.
    EXPECT_EQ(next[4], 2);
    // The comparison starts at byte 5, past the four letters and the count, which is expected to
    // differ.
    EXPECT_TRUE(std::equal(next.begin() + 5, next.end(), saved.begin() + 5)) << "the rest of the save is kept";

    // A cartridge without the header's battery bit keeps nothing, and a save handed to it reaches no game.
    core.load(nes_fixture("nobattery.nes"), std::nullopt);
    core.loadSaveRAMData(saved);
    // The background equals that of the fresh battery cartridge, so the game saw a count of none
    // in spite of the save it was handed.
    EXPECT_EQ(background_of(play(core, 60)), blue);
    EXPECT_TRUE(core.saveRAMData().empty());
}

} // namespace
