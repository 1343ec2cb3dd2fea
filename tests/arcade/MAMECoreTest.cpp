#include <gtest/gtest.h>

#include <cstring>

#include "cores/MAMECore.h"
#include "mame-host/MAMEInputMapping.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "mame/MAMETestSupport.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::mame;
using namespace vestari::mame::testing;

namespace {

struct Sent {
    int x, y, sensor;
    bool fired;
};

class MAMECoreInput : public MAMEHostTest {
protected:
    MAMECore core{ConsoleKind::mame};
    // The light gun as the host holds it after one touch; a shot is the trigger press the host starts.
    Sent touch(std::int64_t x, std::int64_t y, bool pressed) {
        // The counter is zeroed first, so a positive value afterwards can only come from this
        // touch and not from a shot still counting down.
        g_runtime_lightgun_trigger_frames.store(0);
        core.setTouchState(x, y, pressed);
        return {g_runtime_lightgun_x.load(), g_runtime_lightgun_y.load(), g_runtime_lightgun_sensor_active.load(),
                g_runtime_lightgun_trigger_frames.load() > 0};
    }
    std::array<int, 5> analog() const {
        return {g_runtime_model2_steer.load(), g_runtime_model2_throttle.load(), g_runtime_model2_brake.load(),
                g_runtime_model2_right_x.load(), g_runtime_model2_right_y.load()};
    }
    // A set that passes the host's checks: every required member of a catalogued set.
    void zipSet(const std::string& shortName) {
        std::vector<std::string> members{"x"};
        if (const auto* set = find_supported_set_by_short_name(shortName)) {
            members.clear();
            for (const auto& group : set->requiredGroups) members.push_back(group.names[0]);
        }
        zip(shortName + ".zip", members);
    }
    // Loads a set the host accepts, so that its calibration and rotation are taken.
    void loadSet(const std::string& shortName, std::uint32_t orientation = 0) {
        auto standin = installStandIn({{shortName, orientation}});
        standin->behaviour.checkArchives = false;
        zipSet(shortName);
        core.load({}, std::filesystem::path(path(shortName + ".zip")));
    }
};

// The touch point lies in a 640 x 480 area and is scaled to 0..511 with the fraction dropped. For
// x = 320 that is 320 * 511 / 639 = 255.9, so 255; for y = 240 it is 240 * 511 / 479 = 256.03, so
// 256. Points outside are pulled to the edge first: -5 gives 0 and 900 gives 511.
TEST_F(MAMECoreInput, LightgunAxesCalibrationAndClamping) {
    struct Case {
        const char* game; // none: no calibration
        std::int64_t x, y;
        int gx, gy;
    };
    // A calibrated game adds 56 to x and mirrors y. For golgo13 at (320, 240) that is 255 + 56 =
    // 311 and 511 - 256 = 255. At x = 600 the sum 479 + 56 = 535 is clamped to 511, so the limit
    // applies again after the offset. The cases without a game come first, before any load has set
    // a calibration.
    const Case cases[] = {
        {"", 639, 479, 511, 511},        {"", 320, 240, 255, 256},       {"", 0, 0, 0, 0},
        {"", -5, 900, 0, 511},           {"", 1, 1, 0, 1},               {"golgo13", 320, 240, 311, 255},
        {"golgo13", 600, 0, 511, 511},   {"g13knd", 0, 479, 56, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        if (*c.game) loadSet(c.game);
        const Sent held = touch(c.x, c.y, true);
        EXPECT_EQ(held.x, c.gx);
        EXPECT_EQ(held.y, c.gy);
        EXPECT_EQ(held.sensor, 1);
        // Releases the gun, so the next case starts with a fresh press.
        touch(c.x, c.y, false);
        vsmame_shutdown();
    }
    // The calibration is looked up by the file name without folder, extension and case. The whole
    // name has to match: golgo13b only begins like a known game and gets the default.
    EXPECT_EQ(MAMECore::calibrationFor("/roms/golgo13.zip"), (MAMELightgunCalibration{56, 0, true}));
    EXPECT_EQ(MAMECore::calibrationFor("/roms/G13KND.ZIP"), (MAMELightgunCalibration{56, 0, true}));
    EXPECT_EQ(MAMECore::calibrationFor("/roms/golgo13b.zip"), MAMELightgunCalibration{});
}

// A shot belongs to the change from pressed to released. Holding for three steps fires nothing,
// the release fires once, and a second release in a row fires nothing. The sensor, in contrast,
// follows the current press state.
TEST_F(MAMECoreInput, TheTriggerFiresOnceOnTheReleaseAfterAPress) {
    struct Step {
        bool pressed;
        bool fires;
    };
    const Step steps[] = {{true, false}, {true, false}, {true, false}, {false, true}, {false, false}, {true, false},
                          {false, true}};
    int x = 10;
    for (const auto& step : steps) {
        const Sent sent = touch(x, 20, step.pressed);
        EXPECT_EQ(sent.fired, step.fires) << x;
        EXPECT_EQ(sent.sensor, step.pressed ? 1 : 0) << x;
        x += 30; // the pointer moves while held
    }
    // Reset releases the gun: the next release does not fire.
    touch(5, 5, true);
    core.reset();
    EXPECT_FALSE(core.isLightgunTouchActive());
    // The reset also puts the gun back to the middle of the 0..511 range, so the last touched
    // point doesn't linger.
    EXPECT_EQ(g_runtime_lightgun_x.load(), 256);
    EXPECT_EQ(g_runtime_lightgun_y.load(), 256);
    EXPECT_FALSE(touch(5, 5, false).fired);
}

// Stick axes map -1..1 to 0..255 with rounding: -0.3 gives 0.7 / 2 * 255 = 89.25, so 89, and the
// centre 127.5 becomes 128. Triggers map 0..1 to 0..255, so 0.5 also becomes 128. The right
// stick's y is turned round, so up gives 0. Values beyond the range are clamped.
TEST_F(MAMECoreInput, AnalogValuesOfPlayerZero) {
    struct Case {
        const char* what;
        ControllerState state;
        std::array<int, 5> sent; // steer, throttle, brake, right X, right Y
    };
    auto with = [](auto&& change) {
        ControllerState s;
        change(s);
        return s;
    };
    // Several inputs can drive one value, and the cases fix which wins. For steering, right beats
    // left and both beat the stick. For throttle, a reported trigger value beats the r button even
    // when it is 0, so a pad with analog triggers isn't overruled by its digital button.
    const std::vector<Case> cases = {
        {"neutral", {}, {128, 0, 0, 128, 128}},
        {"stick -0.3", with([](auto& s) { s.leftStickX = -0.3f; }), {89, 0, 0, 128, 128}},
        {"stick beyond", with([](auto& s) { s.leftStickX = 3.0f; }), {255, 0, 0, 128, 128}},
        {"right beats the stick", with([](auto& s) { s.right = true; s.leftStickX = -1.0f; }), {255, 0, 0, 128, 128}},
        {"left and right", with([](auto& s) { s.right = true; s.left = true; }), {255, 0, 0, 128, 128}},
        {"left", with([](auto& s) { s.left = true; s.leftStickX = 1.0f; }), {0, 0, 0, 128, 128}},
        {"throttle 0 beats r", with([](auto& s) { s.rightTriggerValue = 0.0f; s.r = true; }), {128, 0, 0, 128, 128}},
        {"r alone", with([](auto& s) { s.r = true; }), {128, 255, 0, 128, 128}},
        {"physical triggers", with([](auto& s) { s.physicalRightTriggerPressed = true; s.physicalLeftTriggerPressed = true; }),
         {128, 255, 255, 128, 128}},
        {"trigger values", with([](auto& s) { s.rightTriggerValue = 0.5f; s.leftTriggerValue = 2.0f; s.l = false; }),
         {128, 128, 255, 128, 128}},
        {"brake by l", with([](auto& s) { s.l = true; }), {128, 0, 255, 128, 128}},
        {"right stick up left", with([](auto& s) { s.rightStickX = -1.0f; s.rightStickY = 1.0f; }), {128, 0, 0, 0, 0}},
        {"right stick down right", with([](auto& s) { s.rightStickX = 5.0f; s.rightStickY = -1.0f; }),
         {128, 0, 0, 255, 255}},
        {"right stick half", with([](auto& s) { s.rightStickX = -0.5f; s.rightStickY = 0.5f; }), {128, 0, 0, 64, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // There is no reset between cases, so each snapshot has to replace all five values.
        // "neutral" comes first, and the later rows still expect 128 or 0 wherever they set
        // nothing.
        core.setControllerState(c.state, 0);
        EXPECT_EQ(analog(), c.sent);
    }
}

// Each of the four players has a word of its own, but only player 0 adds the service and test bits
// and the analog values. The state sets those for all players, so the difference in the results
// comes from the player index alone.
TEST_F(MAMECoreInput, ButtonWordsForFourPlayers) {
    ControllerState state;
    state.a = state.right = state.start = state.r = true;
    state.mameService = true;
    state.mameTest = true;
    // The mask is already in its final bit positions and is merged as it is, next to the button
    // bits.
    state.mameMahjongMask = 0x00F0000u;
    state.leftStickX = -1.0f;
    // Sends neutral input for player 0 first, so that `before` is a known state. Player 1's full
    // left stick must not move it.
    core.setControllerState(ControllerState{}, 0);
    const auto before = analog();

    core.setControllerState(state, 1);
    EXPECT_EQ(g_runtime_input_masks[1].load(), 0x1u | 0x80 | 0x200 | 0x800 | 0x00F0000u); // no service or test bits
    EXPECT_EQ(analog(), before);                                                       // no analog values
    core.setControllerState(state, 3);
    EXPECT_EQ(g_runtime_input_masks[3].load(), 0x1u | 0x80 | 0x200 | 0x800 | 0x00F0000u);
    // Player numbers 4 and -1 lie outside the array. The marker 7 in word 0 would be overwritten
    // if such an index were clamped to the first player, or wrapped in the case of 4.
    g_runtime_input_masks[0].store(7);
    core.setControllerState(state, 4);
    core.setControllerState(state, -1);
    EXPECT_EQ(g_runtime_input_masks[0].load(), 7u);
    core.setControllerState(state, 0);
    // 0xC0000000 is the service and test pair in the two top bits, well away from the mahjong bits
    // and the buttons.
    EXPECT_EQ(g_runtime_input_masks[0].load(), 0xC0000000u | 0x1 | 0x80 | 0x200 | 0x800 | 0x00F0000u);
    EXPECT_EQ(core.inputMasks()[0], g_runtime_input_masks[0].load());
    // The state holds right and a full left stick together, and the button wins.
    EXPECT_EQ(analog()[0], 255);

    // Each button on its own bit.
    const std::pair<ControllerButton, std::uint32_t> bits[] = {
        {ControllerButton::a, 0x1},     {ControllerButton::b, 0x2},       {ControllerButton::x, 0x4},
        {ControllerButton::y, 0x8},     {ControllerButton::up, 0x10},     {ControllerButton::down, 0x20},
        {ControllerButton::left, 0x40}, {ControllerButton::right, 0x80},  {ControllerButton::select, 0x100},
        {ControllerButton::start, 0x200}, {ControllerButton::l, 0x400},   {ControllerButton::r, 0x800},
    };
    for (const auto& [button, bit] : bits) {
        ControllerState one;
        one.set(button, true);
        EXPECT_EQ(MAMECore::buttonWord(one, 2), bit);
    }

    // Reset and load send the neutral input: four zero words, then the centred analog values.
    core.reset();
    for (int p = 0; p < 4; ++p) EXPECT_EQ(g_runtime_input_masks[p].load(), 0u) << p;
    EXPECT_EQ(analog(), (std::array<int, 5>{128, 0, 0, 128, 128}));
    EXPECT_EQ(core.inputMasks(), (std::array<std::uint32_t, 4>{}));
}

// Unlike the bridge of the other arcade core, the rotation here comes from asking the machine list
// by set name, so no set is loaded and no file needs to exist.
TEST_F(MAMECoreInput, RotationNamesAndRates) {
    // Names that could be mixed up have different orientations, so the answer reveals which name
    // was asked. tektagtac1 itself is listed as upside down, and only the lookup under tektagtc1a
    // gives clockwise. The same trick separates "blandia" from "blandia.zip".
    installStandIn({{"r90", kOrientationSwapXY | kOrientationFlipX},
                    {"r180", kOrientationFlipX | kOrientationFlipY},
                    {"r270", kOrientationSwapXY | kOrientationFlipY},
                    {"tektagtc1a", kOrientationSwapXY | kOrientationFlipX},
                    {"tektagtac1", kOrientationFlipX | kOrientationFlipY},
                    {"blandia", kOrientationSwapXY | kOrientationFlipX},
                    {"blandia.zip", kOrientationFlipX | kOrientationFlipY}});
    using R = MAMECore::VideoRotation;
    const std::pair<const char*, R> cases[] = {
        {"/roms/r90.zip", R::clockwise},
        {"/roms/R180.ZIP", R::upsideDown},
        {"/roms/r270.zip", R::counterclockwise},
        {"/roms/upright.zip", R::none},
        {"/roms/tektagtac1.zip", R::clockwise},         // asked as tektagtc1a
        {"/roms/blandia.zip.zip", R::clockwise},        // a routed name is asked without ".zip"
        {"/roms/r90.zip.zip", R::none},                 // others keep it: "r90.zip"
    };
    for (const auto& [url, rotation] : cases) EXPECT_EQ(MAMECore::videoRotationFor(url), rotation) << url;

    // The rate depends on the console kind alone, as neither core has loaded anything.
    EXPECT_DOUBLE_EQ(MAMECore(ConsoleKind::model2).nominalFrameRate(), 57.52416014726185);
    EXPECT_DOUBLE_EQ(MAMECore(ConsoleKind::mame).nominalFrameRate(), 60.0988);
    // 8000 is refused as well as infinity, so the rate stays at its default of 48000 until an
    // accepted value arrives.
    core.setAudioSampleRate(8000);
    core.setAudioSampleRate(INFINITY);
    EXPECT_EQ(core.audioSampleRate(), 48000.0);
    core.setAudioSampleRate(44100);
    EXPECT_EQ(core.audioSampleRate(), 44100.0);
    // This core offers no save states: both directions throw, and the battery memory is empty
    // instead of failing.
    EXPECT_THROW(core.serializeState(), NESCoreError);
    EXPECT_THROW(core.restoreState(Bytes(4, 0)), NESCoreError);
    EXPECT_TRUE(core.saveRAMData().empty());
}

TEST_F(MAMECoreInput, LoadFailuresCarryTheHostsReport) {
    try {
        core.load({}, std::nullopt);
        ADD_FAILURE();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: Missing MAME ROM file path.");
    }
    // No machine in this build: the host's report.
    zip("daytona.zip", {"x"});
    // Uses a core of the model2 kind. The `core` of the fixture is left without a successful load,
    // which the stepping check further down depends on.
    MAMECore model2(ConsoleKind::model2);
    try {
        model2.load({}, std::filesystem::path(path("daytona.zip")));
        ADD_FAILURE();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: MAME 0.287 is not part of this build; daytona cannot start.");
    }
    // Stepping without a runtime ends the run with the host's status.
    try {
        core.stepFrame();
        ADD_FAILURE();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: MAME primglex runtime is not loaded. lastResult=-1");
    }
}

// A running stand-in machine: the picture comes back upright, with its stereo sound.
class MAMECoreFrames : public MAMECoreInput {
protected:
    // A frame counts as copied when it carries no diagnostic text. The first steps may return only
    // reports while the machine starts, so the helper keeps stepping, but at most 400 times so
    // that a machine which never draws ends in a failure and not in an endless loop.
    EmulatorFrame firstCopiedFrame() {
        for (int i = 0; i < 400; ++i) {
            EmulatorFrame frame = core.stepFrame();
            if (!frame.diagnosticText) return frame;
        }
        ADD_FAILURE() << "no frame was copied";
        return EmulatorFrame();
    }
    // The host's picture with the stand-in's numbers, read back through an unturned game.
    static std::uint32_t at(const EmulatorFrame& frame, int x, int y) {
        // On a little-endian machine red is the lowest byte of the result, green the next and blue
        // the third, which is what the shifts by 8 and 16 in the comparison expect.
        std::uint32_t v;
        std::memcpy(&v, frame.pixels().data() + (std::size_t(y) * frame.width() + x) * 4, 4);
        return v;
    }
};

// The core turns the pixels itself, so a viewer can show the frame as it comes. For "vertical",
// output (0, 0) is source (0, 223): the bottom left corner moves to the top left, which is a
// clockwise quarter turn. Width and height swap along with it.
TEST_F(MAMECoreFrames, PicturesTurnUprightWithStereoSound) {
    constexpr int W = 288, H = 224;
    struct Case {
        const char* game;
        std::uint32_t orientation;
        int width, height;
        double aspect;
        // The source pixel shown at output (x, y).
        std::pair<int, int> (*source)(int x, int y);
    };
    const Case cases[] = {
        {"upright", 0, W, H, 4.0 / 3.0, [](int x, int y) { return std::pair{x, y}; }},
        {"vertical", kOrientationSwapXY | kOrientationFlipX, H, W, 3.0 / 4.0,
         [](int x, int y) { return std::pair{y, H - 1 - x}; }},
        {"flipped", kOrientationFlipX | kOrientationFlipY, W, H, 4.0 / 3.0,
         [](int x, int y) { return std::pair{W - 1 - x, H - 1 - y}; }},
        {"vertical2", kOrientationSwapXY | kOrientationFlipY, H, W, 3.0 / 4.0,
         [](int x, int y) { return std::pair{W - 1 - y, x}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game);
        auto standin = installStandIn({{c.game, c.orientation}});
        standin->behaviour.checkArchives = false;
        standin->behaviour.width = W;
        standin->behaviour.height = H;
        zip(std::string(c.game) + ".zip", {"x"});
        core.load({}, std::filesystem::path(path(std::string(c.game) + ".zip")));
        const EmulatorFrame frame = firstCopiedFrame();
        ASSERT_EQ(frame.width(), c.width);
        ASSERT_EQ(frame.height(), c.height);
        ASSERT_EQ(frame.pixels().size(), std::size_t(c.width) * c.height * 4);
        ASSERT_TRUE(frame.displayAspectRatio.has_value());
        // The aspect is that of the screen, 4:3 or 3:4 when turned, and not the ratio of the pixel
        // counts, which would be 288 / 224 = 1.29.
        EXPECT_DOUBLE_EQ(*frame.displayAspectRatio, c.aspect);
        // Must stay at none, because a rotation flag on top of pixels that are already turned
        // would make the viewer turn them twice.
        EXPECT_EQ(frame.displayRotation, EmulatorFrameDisplayRotation::none);
        EXPECT_FALSE(frame.isVerticallyFlipped);
        EXPECT_EQ(frame.audioChannelCount, 2);
        // Two channels are interleaved, so an odd count would mean half a pair.
        EXPECT_EQ(frame.audioSamples().size() % 2, 0u);
        // The stand-in writes each pixel's row in green and its column in blue (both mod 256).
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const auto [sx, sy] = c.source(x, y);
                const std::uint32_t v = at(frame, x, y);
                // Columns run to 287, so 256 to 287 repeat the values of 0 to 31. Both sides are
                // cut to 8 bits before they are compared.
                if (((v >> 8) & 0xFF) != std::uint32_t(sy & 0xFF) || ((v >> 16) & 0xFF) != std::uint32_t(sx & 0xFF)) {
                    if (wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " = " << std::hex << v;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        vsmame_shutdown();
    }
}

// A step can return either a picture or a report of why there is none. The loop runs until both
// have been seen: frames without text count as copied, and those with text must carry a real,
// nonempty report and never the host's own success message.
TEST_F(MAMECoreFrames, DiagnosticTextIsTheHostsReportUnlessAFrameWasCopied) {
    auto standin = installStandIn({{"blandia", 0}});
    standin->behaviour.checkArchives = false;
    zipSet("blandia");
    core.load({}, std::filesystem::path(path("blandia.zip")));
    bool sawCopied = false, sawOther = false;
    for (int i = 0; i < 400 && !(sawCopied && sawOther); ++i) {
        const EmulatorFrame frame = core.stepFrame();
        if (!frame.diagnosticText) sawCopied = true;
        else {
            EXPECT_FALSE(frame.diagnosticText->empty());
            EXPECT_NE(*frame.diagnosticText, "MAME primglex frame copied.");
            sawOther = true;
        }
        // Changed only after a copied frame has been seen, so the shortened wait can't keep the
        // first picture from arriving.
        if (sawCopied && !sawOther) set_mame_runtime_timings({2000, 0}); // no wait: a pending report
    }
    EXPECT_TRUE(sawCopied);
    EXPECT_TRUE(sawOther);
}

} // namespace

namespace {

// Pictures handed out stay as they were while the game runs on: buffers are reused only once
// nobody holds them.
TEST_F(MAMECoreFrames, PicturesHandedOutAreNeverWrittenAgain) {
    // Runs once with an upright game and once with a turned one, so pictures passed on directly
    // and pictures that had to be rotated are both covered.
    for (const auto& [game, orientation] : {std::pair<const char*, std::uint32_t>{"upright", 0},
                                            {"vertical", kOrientationSwapXY | kOrientationFlipX}}) {
        SCOPED_TRACE(game);
        auto standin = installStandIn({{game, orientation}});
        standin->behaviour.checkArchives = false;
        // A new picture every 2 ms makes the machine produce many frames within the few steps
        // below, which gives the buffers a chance to be reused.
        standin->behaviour.frameIntervalUs = 2000;
        zip(std::string(game) + ".zip", {"x"});
        core.load({}, std::filesystem::path(path(std::string(game) + ".zip")));
        // Pairs each frame with a separate copy of its bytes taken at the moment it was handed
        // out. The copy is the reference for the comparison at the end.
        std::vector<std::pair<EmulatorFrame, Bytes>> held;
        for (int i = 0; i < 400 && held.size() < 8; ++i) {
            EmulatorFrame frame = core.stepFrame();
            if (frame.diagnosticText) continue;
            // Keep every other picture, let the rest go back to the core.
            if (i % 2 == 0) held.emplace_back(frame, frame.pixels());
        }
        // Eight pictures are wanted, but four are accepted, since steps that return only a report
        // also use up the 400 tries. With none held, the comparison below would pass without
        // testing anything.
        ASSERT_GE(held.size(), 4u);
        // These frames are dropped at once, so their buffers may be used again while the held ones
        // may not.
        for (int i = 0; i < 40; ++i) core.stepFrame();
        for (const auto& [frame, copy] : held) EXPECT_TRUE(frame.pixels() == copy);
        vsmame_shutdown();
    }
}

} // namespace
