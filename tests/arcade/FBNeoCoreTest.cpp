/*
 * Checks the layer that turns controller snapshots into a button word and the arcade core's output
 * into frames for the session. The first test needs no core file and looks only at the button
 * table. The others load a dummy zip through a real bridge into a scripted core: the test writes
 * the script through `fake`, acts through `core`, then reads the result from the returned frame,
 * from `bridge` or from the fake's call counts. The script has to be set before the load or step
 * that uses it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ArcadeTestSupport.h"
#include "cores/FBNeoCore.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using B = ControllerButton;

// Starts from a default state and sets just the listed buttons, so two calls never share held
// buttons.
ControllerState holding(std::initializer_list<B> buttons) {
    ControllerState state;
    for (B button : buttons) state.set(button, true);
    return state;
}

TEST(FBNeoCorePresets, EachPadButtonLandsOnItsArcadeButtonsBit) {
    // Bits of the action buttons a, b, x, y, l, r per preset; -1 presses nothing.
    struct Row {
        CPSButtonPreset preset;
        std::array<int, 6> bits;
    };
    // Each row is read against `action` below, column by column. For fighter6, a is bit 10, so the
    // expected word is 0x0400. For arcade3, x and y both name bit 1, which is why the combined
    // word is built with OR: a sum would give 4 where 2 is right.
    const std::vector<Row> table = {
        {CPSButtonPreset::beatEmUp2, {0, 8, 0, 8, -1, -1}},
        {CPSButtonPreset::arcade3, {0, 8, 1, 1, -1, -1}},
        {CPSButtonPreset::soccer3, {0, 1, -1, 8, -1, -1}},
        {CPSButtonPreset::arcade4, {0, 8, 1, 9, -1, -1}},
        {CPSButtonPreset::guiltyGear5, {-1, 0, 8, 9, 1, 10}},
        {CPSButtonPreset::fighter6, {10, 9, 8, 0, 1, 11}},
    };
    const std::array<B, 6> action = {B::a, B::b, B::x, B::y, B::l, B::r};
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(cps_button_preset::rawValue(row.preset)));
        std::uint16_t all = 0;
        for (std::size_t i = 0; i < action.size(); ++i) {
            // The negative entry has to be caught before the shift, because shifting by -1 is
            // undefined in C++.
            const std::uint16_t expected = row.bits[i] < 0 ? 0 : std::uint16_t(1u << row.bits[i]);
            all |= expected;
            EXPECT_EQ(FBNeoCore::buttonWord(holding({action[i]}), row.preset), expected) << i;
        }
        EXPECT_EQ(FBNeoCore::buttonWord(holding({B::a, B::b, B::x, B::y, B::l, B::r}), row.preset), all);
        // The d-pad, start and select whatever the preset.
        EXPECT_EQ(FBNeoCore::buttonWord(holding({B::up, B::down, B::left, B::right, B::start, B::select}), row.preset),
                  0x00FC);
    }
    // Two pad buttons on one arcade button set the same bit.
    EXPECT_EQ(FBNeoCore::buttonWord(holding({B::a, B::x}), CPSButtonPreset::beatEmUp2), 0x0001);
    // Sticks and triggers press nothing.
    ControllerState analog;
    analog.leftStickX = 1;
    analog.rightTriggerValue = 1;
    analog.physicalRightTriggerPressed = true;
    EXPECT_EQ(FBNeoCore::buttonWord(analog, CPSButtonPreset::fighter6), 0);
}

// `fake` and `bridge` open the same core path, so what the test scripts on one is what the other
// meets. `core` is declared after `bridge` and so is destroyed before it.
class FBNeoCoreTest : public ::testing::Test {
protected:
    FBNeoCoreTest() : fake(fbneo_fake_path()), bridge(fbneo_fake_path()), core(ConsoleKind::cps, bridge) {
        fake.reset();
        write_file(roms / "sf2.zip", std::string("PK"));
    }
    ScopedHome home;
    TempDir roms;
    FBNeoFakeCore fake;
    FBNeoLibretroCore bridge;
    FBNeoCore core;
};

TEST_F(FBNeoCoreTest, PresetTakesEffectWithTheNextSnapshot) {
    EXPECT_EQ(core.buttonPreset(), CPSButtonPreset::beatEmUp2);
    fake.setAVInfo(384, 224, 59.63, 44100);
    core.load({}, roms / "sf2.zip");
    core.setControllerState(holding({B::l}), 0);
    // The default beatEmUp2 gives l no arcade button, so the held button yields an empty mask.
    EXPECT_EQ(bridge.currentInputMask(), 0);
    core.setCPSButtonPreset(CPSButtonPreset::fighter6);
    EXPECT_EQ(bridge.currentInputMask(), 0); // nothing sent until the next snapshot
    core.setControllerState(holding({B::l}), 0);
    EXPECT_EQ(bridge.currentInputMask(), 1u << 1);
    // If this snapshot got through, a under fighter6 would change the mask to 1 << 10. The
    // unchanged 1 << 1 shows that player one's input stays in force.
    core.setControllerState(holding({B::a}), 1); // other players are ignored
    EXPECT_EQ(bridge.currentInputMask(), 1u << 1);
    EXPECT_DOUBLE_EQ(core.nominalFrameRate(), 59.63);
}

TEST_F(FBNeoCoreTest, StepsResampleTheSetsAudioAndShutdownUnloads) {
    fake.setAVInfo(384, 224, 60, 44100);
    fake.frame32(pattern_frame(384, 224), 384, 224, 384 * 4);
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 700; ++i) {
        // Left and right carry the same ramp, so mixing down to one channel leaves the values as
        // they are. The highest, 699 * 40 = 27960, still fits 16 bits.
        stereo.push_back(std::int16_t(i * 40));
        stereo.push_back(std::int16_t(i * 40));
    }
    fake.audio(stereo);
    fake.setRotationRequest(1);
    core.load({}, roms / "sf2.zip");
    EXPECT_EQ(core.audioSampleRate(), 48000.0);
    const EmulatorFrame frame = core.stepFrame();
    // The announced rotation 1 is a quarter turn, so the 384 x 224 picture comes out 224 wide and
    // 384 high.
    EXPECT_EQ(frame.width(), 224);
    EXPECT_EQ(frame.height(), 384);
    EXPECT_EQ(frame.audioChannelCount, 1);
    // 700 x 48000 / 44100 = 761.9: the count is truncated.
    ASSERT_EQ(frame.audioSamples().size(), 761u);
    EXPECT_FLOAT_EQ(frame.audioSamples().front(), 0.0f);
    ASSERT_TRUE(core.lastInputSample().has_value());
    // The remembered sample is the last one the core delivered, 27960 / 32768 or about 0.853, and
    // not the last one produced by resampling.
    EXPECT_NEAR(*core.lastInputSample(), 699 * 40 / 32768.0f, 1e-6);

    core.setAudioSampleRate(7999); // ignored
    core.setAudioSampleRate(NAN);
    EXPECT_EQ(core.audioSampleRate(), 48000.0);
    core.setAudioSampleRate(44100);
    // With equal input and output rates the count passes through unchanged: 700 in, 700 out.
    EXPECT_EQ(core.stepFrame().audioSamples().size(), 700u);

    core.reset();
    EXPECT_EQ(fake.count("reset"), 1);
    EXPECT_FALSE(core.lastInputSample().has_value());
    // Steps again after the reset so that there is a picture and a remembered sample for the
    // shutdown to clear.
    core.stepFrame();
    core.shutdown();
    EXPECT_FALSE(bridge.isLoaded());
    EXPECT_EQ(fake.count("unload"), 1);
    EXPECT_FALSE(core.lastInputSample().has_value());
    EXPECT_TRUE(bridge.copyFrameRGBA().empty());
}

TEST_F(FBNeoCoreTest, FailuresAndStates) {
    try {
        // A load without a path fails in the core's own error type, while a refusal by the bridge
        // below arrives as the bridge's DomainError.
        core.load({}, std::nullopt);
        ADD_FAILURE();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: Missing FBNeo ROM file path.");
    }
    fake.setLoadResult(false);
    EXPECT_THROW(core.load({}, roms / "sf2.zip"), DomainError);
    EXPECT_THROW(core.serializeState(), NESCoreError); // nothing loaded: empty state
    fake.setLoadResult(true);
    fake.setSerializeSize(32);
    core.load({}, roms / "sf2.zip");
    const Bytes state = core.serializeState();
    EXPECT_EQ(state.size(), 32u);
    core.restoreState(state);
    EXPECT_FALSE(core.lastInputSample().has_value());
    // One byte more than the 32 the core reports for its state is enough for a refusal.
    EXPECT_THROW(core.restoreState(Bytes(33, 0)), DomainError);
}

} // namespace
