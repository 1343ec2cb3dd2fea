// The runtime API in this process over the stand-in machine library, on Mesa's surfaceless EGL.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ringhost/CBlockFile.h"
#include "ringhost/Model3Runtime.h"
#include "ringhost/TarnixHost.h"
#include "ringhost/model3_stubs.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

const std::string kFixtures = std::string(VESTARI_SOURCE_DIR) + "/tests/fixtures/model3_machine";

// Picture pixel (x, y) of a frame copied top row first.
const std::uint8_t* pixel(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
    // Four bytes a pixel in the order red, green, blue, alpha. The pointer goes into the frame's
    // buffer, so the frame must outlive it, and the caller keeps x and y in range.
    return &frame[(std::size_t(y) * width + x) * 4];
}

// The stand-in machine's frame number, drawn in tile row 12 at scale 1.
std::uint32_t stamp(const std::vector<std::uint8_t>& frame, int width) {
    // Each bit is one 8 x 8 tile, lit green when set and sampled near its centre to stay off the
    // edges. Bit 0 is read at (12, 100) and bit 31 at (260, 100), which holds only for a frame at
    // scale 1.
    std::uint32_t value = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (pixel(frame, width, (1 + bit) * 8 + 4, 12 * 8 + 4)[1] > 128) value |= 1u << bit;
    }
    return value;
}

// Every test starts with the runtime stopped and calls start() itself, because the configuration,
// environment and saved files are read from what it has prepared by then. TearDown() stops the
// runtime even when an assertion has ended the test early.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("VESTARI_MODEL3_MACHINE_LIBRARY", MODEL3_STANDIN_MACHINE, 1);
        unsetenv("VESTARI_MODEL3_RENDER_SCALE");
        cwd = std::filesystem::current_path();
        // Scale 1 makes the frame 496 x 384, which stamp() and the fixed pixel positions depend
        // on. Tests that need another scale set the environment variable, which takes precedence
        // over this request.
        ASSERT_EQ(model3_angle_runtime_set_render_scale(1.0), 0);
    }
    void TearDown() override {
        // Many tests have already stopped the runtime themselves, so this call also has to work
        // when nothing is running.
        model3_angle_runtime_stop();
        std::filesystem::current_path(cwd);
        unsetenv("VESTARI_MODEL3_RENDER_SCALE");
    }
    // Returns 0 on success. The user directory is the same for each start in one test, which is
    // how NVRAM, save states and a prepared configuration carry over a restart.
    int start(const std::string& game = "daytona2") {
        return model3_angle_runtime_start((kFixtures + "/" + game + ".zip").c_str(), (kFixtures + "/Games.xml").c_str(),
                                          (dir / "user").c_str());
    }
    // The buffer is sized from the current width and height, so it fits any scale. A failed copy
    // is reported without ending the test, and the caller then gets a zeroed picture.
    std::vector<std::uint8_t> frame() {
        std::vector<std::uint8_t> buffer(std::size_t(model3_angle_runtime_width()) * model3_angle_runtime_height() * 4);
        EXPECT_EQ(model3_angle_runtime_copy_frame_rgba(buffer.data(), buffer.size()), 0) << model3_angle_runtime_last_error();
        return buffer;
    }
    model3_angle_runtime_stats stats() {
        // Zeroed first, so a copy that filled nothing reads as zeros rather than as stack
        // contents.
        model3_angle_runtime_stats s{};
        model3_angle_runtime_copy_stats(&s);
        return s;
    }
    TempDir dir;
    std::filesystem::path cwd;
};

TEST_F(RuntimeTest, ScaleRules) {
    struct Case {
        double requested;
        const char* environment;
        double scale;
    };
    // A usable environment value wins over the request, and a request of 0 means the default of
    // 1.5. "7", "abc" and "0.5" are too large, not a number and too small, so the request stands;
    // 6 is still accepted.
    const Case cases[] = {{0, nullptr, 1.5}, {1, nullptr, 1}, {0, "2", 2}, {1, "2", 2}, {1, "7", 1}, {1, "abc", 1},
                          {3, "0.5", 3}, {0, "6", 6}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(model3_runtime_scale(c.requested, c.environment), c.scale) << c.requested << " " << (c.environment ? c.environment : "-");
    }
    EXPECT_EQ(model3_runtime_size(496, 1.5), 744);
    EXPECT_EQ(model3_runtime_size(384, 1.5), 576);
    EXPECT_EQ(model3_runtime_size(496, 1.25), 620);
    // Unlike in the table, 0 is refused here: the setter wants a real scale, and 6.5 lies above
    // the limit.
    EXPECT_EQ(model3_angle_runtime_set_render_scale(0), 1);
    EXPECT_EQ(model3_angle_runtime_set_render_scale(6.5), 1);

    // SetUp() has asked for scale 1, so the doubled size shows that start() reads the environment.
    setenv("VESTARI_MODEL3_RENDER_SCALE", "2", 1);
    ASSERT_EQ(start(), 0) << model3_angle_runtime_last_error();
    EXPECT_EQ(model3_angle_runtime_width(), 992);
    EXPECT_EQ(model3_angle_runtime_height(), 768);
}

TEST_F(RuntimeTest, BordersStayBlack) {
    struct Case {
        const char* scale;
        int border;
    };
    // The border is two machine pixels wide, so it grows with the scale: 2 x 1.5 = 3. Each round
    // stops the runtime at its end because the new scale is taken up by the next start.
    for (const Case& c : {Case{"1", 2}, Case{"1.5", 3}, Case{"2", 4}}) {
        setenv("VESTARI_MODEL3_RENDER_SCALE", c.scale, 1);
        ASSERT_EQ(start(), 0) << model3_angle_runtime_last_error();
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        const auto f = frame();
        const int w = model3_angle_runtime_width(), h = model3_angle_runtime_height();
        EXPECT_EQ(model3_runtime_border(std::atof(c.scale)), c.border);
        const int y = h / 2;
        // x counts inward from the left and right edges at half height, and in the third check
        // serves as the row number from the top at half width.
        for (int x = 0; x < c.border; ++x) {
            EXPECT_EQ(pixel(f, w, x, y)[2], 0) << c.scale << " column " << x;
            EXPECT_EQ(pixel(f, w, w - 1 - x, y)[2], 0) << c.scale;
            EXPECT_EQ(pixel(f, w, w / 2, x)[2], 0) << c.scale << " row " << x;
        }
        // Without these two checks an all-black picture would pass the loop above.
        EXPECT_GT(pixel(f, w, c.border, y)[2], 0) << c.scale << ": the picture begins inside the border";
        EXPECT_GT(pixel(f, w, w - 1 - c.border, y)[2], 0) << c.scale;
        model3_angle_runtime_stop();
    }
}

TEST_F(RuntimeTest, KeyEventsOnlyForChangedBitsWithAKey) {
    // One place for each of the 32 bits of an input word, enough if every bit changed at once.
    Model3KeyEvent events[32];
    struct Case {
        unsigned player;
        std::uint32_t previous, word;
        std::vector<std::pair<int, bool>> expected;
    };
    // Only the difference between the two words counts, so a held bit gives no event and a cleared
    // one gives a release. The same bit can differ by player: bit 12 is the accelerator without a
    // key for the first and the O key for the second.
    const Case cases[] = {
        {0, 0, 0x1, {{SDL_SCANCODE_5, true}}},
        {0, 0x1, 0x1, {}},
        {0, 0x1, 0x0, {{SDL_SCANCODE_5, false}}},
        {0, 0, 0x3000, {}}, // accelerator and brake bits have no key
        {0, 0, 0x80000000u, {{SDL_SCANCODE_F11, true}}},
        {1, 0, 0x2, {{SDL_SCANCODE_2, true}}},
        {1, 0, 0xFFFF0000u, {}}, // player 2 has keys for bits 0..15 only
        {1, 0, 0x1000, {{SDL_SCANCODE_O, true}}},
    };
    for (const Case& c : cases) {
        const int n = model3_runtime_key_events(c.player, c.previous, c.word, events);
        std::vector<std::pair<int, bool>> got;
        for (int i = 0; i < n; ++i) got.emplace_back(events[i].scancode, events[i].down);
        EXPECT_EQ(got, c.expected) << c.player << " " << std::hex << c.word;
    }
    // Players are numbered from 0, so 2 is the first number out of range.
    EXPECT_EQ(model3_angle_runtime_set_player_input(2, 1), 1);
}

TEST_F(RuntimeTest, InputWordReachesTheMachine) {
    ASSERT_EQ(start("scud"), 0) << model3_angle_runtime_last_error();
    ASSERT_EQ(model3_angle_runtime_set_input(0x2), 0);
    ASSERT_EQ(model3_angle_runtime_step(1), 0);
    auto f = frame();
    // Row 14 shows the switches the machine read. Start 1 is bit 1, hence tile column 2 and the
    // sample at (20, 116), where a pressed switch is red with little green.
    const std::uint8_t* start1 = pixel(f, 496, (1 + 1) * 8 + 4, 14 * 8 + 4);
    EXPECT_GT(start1[0], 128);
    EXPECT_LT(start1[1], 64);
    EXPECT_EQ(stats().input_mask, 0x2u);
}

// The game reads its inputs through the configured bindings: with start 1 bound in
// "Supermodel.ini" to a pad's start button and to key A as well, both start the game (key 1 stays
// bound, as the default keys always do).
TEST_F(RuntimeTest, GameInputGoesThroughTheConfiguredBindings) {
    // The file must be in place before start(), which is when the bindings are read.
    std::filesystem::create_directories(dir / "user" / "Config");
    std::ofstream(dir / "user" / "Config" / "Supermodel.ini") << "[ Global ]\nInputStart1 = JOY1_BUTTON8,KEY_A\n";
    ASSERT_EQ(start("scud"), 0) << model3_angle_runtime_last_error();
    TarnixHost* host = model3_runtime_host();
    ASSERT_NE(host, nullptr);
    // The pad is attached after start() because starting shuts SDL down first and would remove it.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "Bindings Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
    // Run once more so that the input system finds the pad, which did not exist when the game was
    // loaded.
    ASSERT_TRUE(host->InputSystem().InitializeSystem());

    const auto shown = [&] {
        // Reads the row of switches back into a word, as stamp() does for the frame number.
        // Testing for low green as well as high red keeps a white or yellow tile from counting as
        // pressed.
        const auto f = frame();
        std::uint32_t value = 0;
        for (int bit = 0; bit < 32; ++bit) {
            const std::uint8_t* p = pixel(f, 496, (1 + bit) * 8 + 4, 14 * 8 + 4);
            if (p[0] > 128 && p[1] < 64) value |= 1u << bit;
        }
        return value;
    };
    struct Step {
        const char* what;
        std::uint32_t word;
        bool startButton;
        std::uint32_t shown;
    };
    // Each row sets both the word and the pad button, so nothing stays pressed from the row
    // before. 0x100 is key A: it gives its own bit 8 and, through the configured binding, start 1,
    // so the machine sees 0x102.
    for (const Step& s : {Step{"the pad's start button", 0x0, true, 0x2},
                          Step{"key A: punch and start", 0x100, false, 0x102},
                          Step{"key 1 and coin", 0x3, false, 0x3},
                          Step{"released", 0x0, false, 0x0}}) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, s.startButton ? 1 : 0), 0);
        ASSERT_EQ(model3_angle_runtime_set_input(s.word), 0);
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        EXPECT_EQ(shown(), s.shown);
        // input_mask repeats the word that was handed in, whatever the bindings make of it. In the
        // first row it is 0 although the pad has pressed start.
        EXPECT_EQ(stats().input_mask, s.word);
        // Only coin 1 and start 1 are compared, bits 0 and 1.
        EXPECT_EQ(stats().emulated_mask & 0x3, s.shown & 0x3);
    }
    // Closed before the stop, which shuts SDL down and would leave the handle pointing at nothing.
    SDL_JoystickClose(pad);
    model3_angle_runtime_stop();
}

TEST_F(RuntimeTest, EmulatedControlsAndGearsInTheStatistics) {
    // Input words frame by frame and what the core's switches then read; daytona2 drives with a
    // 4-speed shifter and four view buttons, von2 has twin joysticks.
    struct Step {
        // The steps of a game run in one session and build on each other: the chosen gear stays in
        // force, so its bit shows up in later masks even when the word no longer holds it.
        std::uint32_t word;
        std::uint32_t mask;
        std::uint32_t gear;
    };
    struct Case {
        const char* game;
        std::vector<Step> steps;
        // Bit n stands for gear n + 1, so 0b1011 says that gears 1, 2 and 4 were used and 3 was
        // not.
        std::uint32_t gearsUsed;
    };
    const Case cases[] = {
        {"daytona2",
         {{0x1, 0x1, 0},                          // coin 1
          {0x1 | 1u << 12, 0x1 | 1u << 12, 0},    // the digital accelerator
          {1u << 16, 1u << 16, 1},                // gear 1 (Q)
          {0, 1u << 16, 1},                       // the gear stays when Q is let go
          {1u << 24, 1u << 17, 2},                // shift up (6)
          {1u << 24, 1u << 17, 2},                // held: one step a press
          {0, 1u << 17, 2},
          {1u << 25, 1u << 16, 1},                // shift down (7)
          {1u << 19 | 1u << 20, 1u << 19 | 1u << 20, 4}, // gear 4 (H) and view 1 (V)
          {1u << 8 | 1u << 4, 1u << 8 | 1u << 4 | 1u << 19, 4}}, // A is punch or short pass; up
         0b1011},
        {"von2",
         {{1u << 4 | 1u << 10, 1u << 4 | 1u << 10, 0}, // left stick up (Up), right stick left (D)
          {1u << 14 | 1u << 15, 1u << 14 | 1u << 15, 0}, // turbo 1 and 2 (Z, C)
          {1u << 12 | 1u << 16, 0, 0}},                 // no accelerator, no gears
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        ASSERT_EQ(start(c.game), 0) << model3_angle_runtime_last_error();
        // Also the starting point for the change count, so the first step counts as a change if
        // its mask is not 0.
        const std::uint32_t initial = stats().emulated_mask; // after the first frame of start: nothing pressed
        EXPECT_EQ(initial, 0u);
        // The expected totals are built up from the table. For daytona2 that makes 7 changes and
        // 10 frames with input, for von2 3 changes and 2 frames.
        std::uint32_t previous = initial, changes = 0, nonZero = 0, all = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            ASSERT_EQ(model3_angle_runtime_set_input(s.word), 0);
            ASSERT_EQ(model3_angle_runtime_step(1), 0);
            const auto got = stats();
            EXPECT_EQ(got.emulated_mask, s.mask) << "step " << i << std::hex << " word " << s.word;
            EXPECT_EQ(got.gear, s.gear) << "step " << i;
            changes += s.mask != previous;
            nonZero += s.mask != 0;
            all |= s.mask;
            previous = s.mask;
        }
        const auto got = stats();
        // The totals cover one session: the second game expects them to begin at 0 again after the
        // stop and start.
        EXPECT_EQ(got.emulated_mask_changes, changes);
        EXPECT_EQ(got.frames_with_emulated_input, nonZero);
        EXPECT_EQ(got.emulated_mask_accumulated, all);
        EXPECT_EQ(got.gears_used, c.gearsUsed);
        model3_angle_runtime_stop();
    }
}

TEST_F(RuntimeTest, ChangeSlotPressedTenTimesComesBackToTheStartingSlot) {
    ASSERT_EQ(start("scud"), 0) << model3_angle_runtime_last_error();
    TarnixHost* host = model3_runtime_host();
    ASSERT_NE(host, nullptr);
    // Starting at 7 puts the wrap from 9 to 0 inside the sequence, and ten presses go through
    // every slot once.
    host->saveSlot = 7;
    // F6 is the change-slot key; each press is a frame with it down, then one with it up.
    std::vector<std::uint32_t> seen;
    for (int press = 0; press < 10; ++press) {
        // The key is set directly in the input system, so no later input word has to carry it. The
        // frame with the key up is needed because a press counts only on the change from up to
        // down.
        host->InputSystem().SetKey(SDL_SCANCODE_F6, true);
        ASSERT_EQ(model3_angle_runtime_step(2), 0); // held over two frames: still one press
        host->InputSystem().SetKey(SDL_SCANCODE_F6, false);
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        seen.push_back(host->saveSlot);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{8, 9, 0, 1, 2, 3, 4, 5, 6, 7}));
    // -1 means that no slot is waiting to be saved or loaded.
    EXPECT_EQ(host->saveRequest.load(), -1) << "changing the slot saves nothing";
    EXPECT_EQ(host->loadRequest.load(), -1);
}

TEST_F(RuntimeTest, EachFramePollsTheInputSetSoTheStickAims) {
    // A light-gun game aims its pointer with a controller's right stick; the host polls the input
    // set every frame, so a stick held right moves the pointer from the centre of the screen.
    ASSERT_EQ(start("lostwsga"), 0) << model3_angle_runtime_last_error();
    TarnixHost* host = model3_runtime_host();
    ASSERT_NE(host, nullptr);
    // Start quits SDL first (stopping what ran before), so the pad comes after it and the input
    // system opens it as the game load does.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 4;
    desc.nhats = 1;
    desc.name = "Runtime Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(host->InputSystem().InitializeSystem());
    ASSERT_FALSE(host->InputSystem().Controllers().empty());
    // Read before the stick is moved, as the reference for any movement to the right.
    const int centre = host->InputSystem().MouseX();
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad, 2, 32767), 0); // right stick X of SDL's virtual controller
    // Stick aim moves by the time between polls: frames a little apart, for up to ten seconds.
    bool moved = false;
    for (int i = 0; i < 500 && !moved; ++i) {
        // No test code pumps or polls the input itself, so the pointer can follow the stick only
        // if the step does it.
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        moved = host->InputSystem().MouseX() > centre;
        // Real time has to pass between polls, since two polls at the same moment would move the
        // pointer by nothing.
        SDL_Delay(20);
    }
    EXPECT_TRUE(moved) << "the pointer stayed at " << centre;
    model3_angle_runtime_stop(); // quits SDL, and with it the pad
}

TEST_F(RuntimeTest, RacingValues) {
    struct Case {
        std::uint32_t word;
        bool racing;
        float steering, accelerator, brake;
        std::uint32_t wantSteering, wantAccelerator, wantBrake;
    };
    // A fresh start per row: a racing call stays in force until stop.
    const Case cases[] = {
        {1u << 12, false, 0, 0, 0, 128, 255, 0},
        {1u << 13, false, 0, 0, 0, 128, 0, 255},
        {1u << 12, true, 0, 0.5f, 0, 128, 128, 0},
        {0, true, -1, 0, 1, 0, 0, 255},
        {0, true, 1, 1, 0, 255, 255, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(), 0) << model3_angle_runtime_last_error();
        model3_angle_runtime_set_input(c.word);
        // In the third row the word presses the digital accelerator, worth 255 alone, while the
        // racing call asks for half. The result of 128 shows that the racing values replace the
        // digital ones.
        if (c.racing) model3_angle_runtime_set_racing_inputs(c.steering, c.accelerator, c.brake);
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        const auto s = stats();
        EXPECT_EQ(s.steering, c.wantSteering) << c.word;
        EXPECT_EQ(s.accelerator, c.wantAccelerator) << c.word;
        EXPECT_EQ(s.brake, c.wantBrake) << c.word;
        model3_angle_runtime_stop();
    }
}

TEST_F(RuntimeTest, LightGuns) {
    struct Case {
        const char* game;
        unsigned mode;
        int active, trigger, second, offscreen;
        float x, y;
        std::uint32_t gunX, gunY, gunTrigger, analogX, analogY, analogLeft;
        std::uint32_t appliedTrigger, appliedOffscreen;
    };
    // A positional gun gets screen coordinates and a trigger of its own, an analog one values from
    // 0 to 255 with the trigger on the left button. The analog vertical axis is turned over: y 0
    // gives 255 and y 1 gives 0. Positions outside 0..1 end at the edge, so 1.5 and -0.2 become
    // 651 and 80.
    const Case cases[] = {
        {"lostwsga", 2, 1, 1, 0, 0, 0.5f, 0.5f, 401, 273, 1, 0, 0, 0, 1, 0},
        {"lostwsga", 1, 1, 1, 0, 0, 0.5f, 0.5f, 401, 273, 0, 0, 0, 0, 0, 0},
        {"lostwsga", 2, 1, 1, 0, 0, 1.5f, -0.2f, 651, 80, 1, 0, 0, 0, 1, 0},
        {"lostwsga", 2, 0, 1, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 1}, // inactive: idle
        {"oceanhun", 2, 1, 1, 0, 0, 0.5f, 0.0f, 0, 0, 0, 128, 255, 1, 1, 0},
        {"oceanhun", 2, 1, 1, 0, 0, 0.0f, 1.0f, 0, 0, 0, 0, 0, 1, 1, 0},
        {"oceanhun", 2, 1, 1, 0, 1, 0.5f, 0.5f, 0, 0, 0, 128, 128, 0, 0, 1},
        {"scud", 2, 1, 1, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 1}, // no gun: idle
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(c.game), 0) << model3_angle_runtime_last_error();
        // Mode decides whether the trigger is passed on: rows one and two differ in nothing else,
        // and mode 1 keeps the position but leaves the trigger at 0.
        ASSERT_EQ(model3_angle_runtime_set_lightgun_mode(c.mode), 0);
        ASSERT_EQ(model3_angle_runtime_set_lightgun(0, c.active, c.trigger, c.second, c.offscreen, c.x, c.y), 0);
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        // This refers to data inside the running host, so all checks on it have to come before the
        // stop at the end of the loop.
        const Model3FrameInputs& in = model3_runtime_host()->frameInputs;
        SCOPED_TRACE(std::string(c.game) + " mode " + std::to_string(c.mode) + " x " + std::to_string(c.x));
        EXPECT_EQ(in.gunX[0], c.gunX);
        EXPECT_EQ(in.gunY[0], c.gunY);
        EXPECT_EQ(in.gunTrigger[0], c.gunTrigger);
        EXPECT_EQ(in.analogGunX[0], c.analogX);
        EXPECT_EQ(in.analogGunY[0], c.analogY);
        EXPECT_EQ(in.analogLeft[0], c.analogLeft);
        EXPECT_EQ(stats().applied_gun_trigger, c.appliedTrigger);
        EXPECT_EQ(stats().applied_gun_offscreen, c.appliedOffscreen);
        model3_angle_runtime_stop();
    }
    // The loop has just stopped the runtime, so the call fails with 1. A position that is not a
    // number gives 2 instead, while a bad gun number or mode gives 1 again.
    EXPECT_EQ(model3_angle_runtime_set_lightgun(0, 1, 0, 0, 0, 0.5f, 0.5f), 1) << "no host";
    ASSERT_EQ(start("lostwsga"), 0);
    EXPECT_EQ(model3_angle_runtime_set_lightgun(0, 1, 0, 0, 0, NAN, 0.5f), 2);
    EXPECT_EQ(model3_angle_runtime_set_lightgun(2, 1, 0, 0, 0, 0.5f, 0.5f), 1);
    EXPECT_EQ(model3_angle_runtime_set_lightgun_mode(3), 1);
    ASSERT_EQ(model3_angle_runtime_set_lightgun(0, 0, 1, 1, 0, 0.3f, 0.3f), 0);
    // No frame is stepped after the call, so these two read the stored request, not what was
    // applied to the machine. An inactive gun is stored as pointing off the screen even though the
    // call said otherwise.
    EXPECT_EQ(stats().gun_trigger, 0u) << "inactive: no trigger";
    EXPECT_EQ(stats().gun_offscreen, 1u);
}

TEST_F(RuntimeTest, StepAndCopyEdges) {
    EXPECT_EQ(model3_angle_runtime_step(1), 1) << "not running";
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(model3_angle_runtime_step(0), 0);
    // One byte less than the 761856 a scale 1 frame needs, the tightest size that must be refused.
    std::vector<std::uint8_t> small(496 * 384 * 4 - 1);
    // Kept as a copy of the text, so that a later change of the error string would show in the
    // comparison.
    const std::string before = model3_angle_runtime_last_error();
    EXPECT_EQ(model3_angle_runtime_copy_frame_rgba(small.data(), small.size()), 1);
    EXPECT_EQ(model3_angle_runtime_last_error(), before);
    EXPECT_STREQ(model3_angle_runtime_game_name(), "daytona2");
}

// Save states: slot modulo 10, the version and the game checked before the machine sees them.
TEST_F(RuntimeTest, SaveStates) {
    ASSERT_EQ(start("scud"), 0) << model3_angle_runtime_last_error();
    ASSERT_EQ(model3_angle_runtime_step(5), 0);
    const std::uint32_t saved = stamp(frame(), 496);
    // 13 modulo 10 is slot 3, which shows in the file extension and in the later load from slot 3.
    ASSERT_EQ(model3_angle_runtime_save_state(13), 0);
    const auto path = dir / "user" / "Saves" / "scud.st3";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(model3_angle_runtime_load_state(4), 2) << "no state in slot 4";

    // Moves the counter on before the load. If the load did nothing, the next frame would be
    // stamped saved + 6 instead of saved + 1.
    ASSERT_EQ(model3_angle_runtime_step(5), 0);
    ASSERT_EQ(model3_angle_runtime_load_state(3), 0);
    ASSERT_EQ(model3_angle_runtime_step(1), 0);
    EXPECT_EQ(stamp(frame(), 496), saved + 1) << "the state was loaded";

    // Rewrite the file with another version, or as another game's state.
    struct Case {
        std::int32_t version;
        std::string game;
    };
    // Each case breaks one condition and keeps the other: an older version with the right game,
    // then the right version with another game.
    for (const Case& c : {Case{2, "scud"}, Case{3, "daytona2"}}) {
        CBlockFile original;
        ASSERT_TRUE(original.Load(path.string()));
        ASSERT_TRUE(original.FindBlock("Supermodel Save State"));
        // The remaining blocks are taken out before the same path is created anew. In the second
        // round the file read here is the one forged in the first, which works because only its
        // head was replaced.
        const auto rest = original.BlocksAfterCurrent();
        CBlockFile forged;
        forged.Create(path.string(), "Supermodel Save State", "forged");
        // The head is written as four raw bytes of version and then the game name, in the order
        // the loader has to check them.
        forged.Write(&c.version, 4);
        forged.WriteString(c.game);
        for (const auto& [name, data] : rest) {
            forged.NewBlock(name, "");
            forged.Write(data.data(), data.size());
        }
        // The file has to be complete on disk before the load below opens it.
        ASSERT_TRUE(forged.Close());
        ASSERT_EQ(model3_angle_runtime_step(5), 0);
        const std::uint32_t running = stamp(frame(), 496);
        // The return value tells only whether the file was passed on, so the refusal has to be
        // seen in the counter: it goes on from running instead of jumping back to the saved frame.
        EXPECT_EQ(model3_angle_runtime_load_state(3), 0) << "a rejected file still counts as handed over";
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        EXPECT_EQ(stamp(frame(), 496), running + 1) << "version " << c.version << " of " << c.game << " was refused";
    }
}

// NVRAM: stored at stop, loaded at start only for version 0 and whole blocks.
TEST_F(RuntimeTest, NVRAM) {
    ASSERT_EQ(start("scud"), 0);
    ASSERT_EQ(model3_angle_runtime_step(20), 0);
    // The stop writes the NVRAM file, so the check for it can only come afterwards.
    model3_angle_runtime_stop();
    const auto path = dir / "user" / "NVRAM" / "scud.nv";
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(start("scud"), 0);
    ASSERT_EQ(model3_angle_runtime_step(1), 0);
    EXPECT_GT(stamp(frame(), 496), 20u) << "the backup RAM came back";
    model3_angle_runtime_stop();

    // Kept in memory because each stop in the loop below writes the file again; every case starts
    // from this intact copy.
    const Bytes whole = read_file(path);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    const Case cases[] = {
        {"version 1", [&] {
             Bytes b = whole;
             // Skips 12 bytes of block head and then two strings, where sizeof counts the closing
             // zero of each: 12 + 23 + 21 = 56. The byte there is the lowest of the version
             // number, so 0 becomes 1.
             const std::size_t data = 12 + sizeof("Supermodel NVRAM State") + sizeof("Tarnix Android NVRAM");
             b[data] = 1;
             return b;
         }},
        {"torn in the backup RAM", [&] { return Bytes(whole.begin(), whole.begin() + whole.size() / 2); }},
        {"a block longer than the file", [&] {
             Bytes b = whole;
             // Stored lowest byte first, these four make 0x7FFFFFFF, the largest positive 32-bit
             // length and far more than the file holds.
             b[0] = 0xFF;
             b[1] = 0xFF;
             b[2] = 0xFF;
             b[3] = 0x7F;
             return b;
         }},
    };
    for (const Case& c : cases) {
        // Written while the runtime is stopped, since a stop after this point would replace the
        // damaged file with a good one.
        write_file(path, c.make());
        // Damaged NVRAM must not keep the game from starting; it is dropped and the counter begins
        // again from a low value.
        ASSERT_EQ(start("scud"), 0) << c.what;
        ASSERT_EQ(model3_angle_runtime_step(1), 0);
        EXPECT_LE(stamp(frame(), 496), 3u) << c.what << ": the game starts with cleared NVRAM";
        model3_angle_runtime_stop();
    }
}

} // namespace

namespace {

// The capture rate with the output opened at 44.1 kHz and after it closed ("44100 48000"); a running
// runtime's output is opened again as the runtime opens it.
std::string output_at_44100_rates() {
    auto& audio = Model3Audio::instance();
    // Remembered first, because the output is closed and opened again below and a running runtime
    // has to get it back.
    const bool wasOpen = audio.Device() != 0;
    // SDL counts these calls, and the one at the end takes back just this one. Without a runtime
    // it is what makes audio usable here; with one, the runtime's own use stays in force.
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    CloseAudio();
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 512;
    // A failed open puts its text in front of the rates, so the comparison in the table fails with
    // the cause in view.
    std::string rates = audio.Open(wanted) ? "" : "not opened ";
    rates += std::to_string(model3_angle_runtime_capture_audio_sample_rate());
    CloseAudio();
    rates += " " + std::to_string(model3_angle_runtime_capture_audio_sample_rate());
    // The checks after the table need the running game's output, so leaving it closed would break
    // the capture further down.
    if (wasOpen) OpenAudio(ConfigTree{});
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return rates;
}

// The surface and audio queries of the runtime API, stopped and then running (SDL's dummy
// audio driver plays the stand-in's tone).
TEST_F(RuntimeTest, SurfaceAndAudioQueriesWithAndWithoutARuntime) {
    // Only the address is used, as a layer pointer that is not null.
    int layer = 0;
    // Each query is called twice, first with no runtime and then with one, and its answer is
    // turned into text so that numbers and strings share one table.
    struct Row {
        const char* name;
        std::function<std::string()> call;
        std::string stopped, running;
    };
    static const auto n = [](long long v) { return std::to_string(v); };
    const std::vector<Row> rows = {
        {"attach_layer", [&] { return n(model3_angle_runtime_attach_layer(&layer)); }, "0", "2"},
        {"attach_layer without a layer", [&] { return n(model3_angle_runtime_attach_layer(nullptr)); }, "0", "0"},
        {"has_window_surface", [&] { return n(model3_angle_runtime_has_window_surface()); }, "0", "0"},
        {"has_iosurface", [&] { return n(model3_angle_runtime_has_iosurface()); }, "0", "0"},
        {"iosurface", [&] { return n(model3_angle_runtime_iosurface() != nullptr); }, "0", "0"},
        {"audio_open", [&] { return n(model3_angle_runtime_audio_open()); }, "0", "1"},
        {"audio_status", [&] { return n(model3_angle_runtime_audio_status()); }, n(SDL_AUDIO_STOPPED),
         n(SDL_AUDIO_PLAYING)},
        {"audio_driver", [] { return std::string(model3_angle_runtime_audio_driver()); }, "", "dummy"},
        {"capture_audio_sample_rate", [] { return std::to_string(model3_angle_runtime_capture_audio_sample_rate()); }, "48000",
         "48000"},
        // The rate the output was granted, not the one the machine asks for: SDL's dummy driver grants what
        // is asked, so an output opened at 44.1 kHz has that rate; closed again, none.
        {"capture_audio_sample_rate of an output at 44100", [] { return output_at_44100_rates(); }, "44100 48000",
         "44100 48000"},
    };
    const std::string before = model3_angle_runtime_last_error();
    // Stopped comes first because the test begins without a runtime, and the running one is kept
    // for the checks below the loop.
    for (const bool running : {false, true}) {
        if (running) {
            ASSERT_EQ(start("scud"), 0) << model3_angle_runtime_last_error();
        }
        for (const Row& row : rows) {
            EXPECT_EQ(row.call(), running ? row.running : row.stopped) << row.name << (running ? " running" : " stopped");
        }
        // Attaching a layer to a running runtime is the one call here that sets an error. It is
        // the first row, so the text also has to survive all the queries after it.
        EXPECT_EQ(std::string(model3_angle_runtime_last_error()),
                  running ? "CALayer presentation is only available on iOS" : before);
    }

    // The counters follow the frames and SDL's audio thread; the capture holds what was played.
    const unsigned outputs = model3_angle_runtime_audio_output_call_count();
    // Switched on before the frames are stepped, so that the sound they put out is captured when
    // it is played.
    model3_angle_runtime_set_audio_capture_enabled(1);
    ASSERT_EQ(model3_angle_runtime_step(10), 0);
    EXPECT_EQ(model3_angle_runtime_audio_output_call_count() - outputs, 10u) << "one output a frame";
    const unsigned callbacks = model3_angle_runtime_audio_callback_count();
    // Room for 4800 stereo frames. The copy counts in frames, so got frames fill 2 x got samples.
    std::vector<std::int16_t> captured(2 * 4800);
    unsigned got = 0;
    // SDL plays the queued sound on its own thread, so the capture fills some time after the
    // steps. The loop waits at most about two seconds and ends at the first data.
    for (int i = 0; i < 200 && got == 0; ++i) {
        SDL_Delay(10);
        got = model3_angle_runtime_copy_capture_audio(captured.data(), 4800);
    }
    EXPECT_GT(model3_angle_runtime_audio_callback_count(), callbacks);
    ASSERT_GT(got, 0u) << "nothing captured";
    // Looks just at the part that was filled. The rest of the buffer is still zero, and a capture
    // of pure silence has to fail.
    EXPECT_TRUE(std::any_of(captured.begin(), captured.begin() + 2 * got, [](std::int16_t s) { return s != 0; }));

    model3_angle_runtime_stop();
    EXPECT_EQ(model3_angle_runtime_audio_open(), 0);
    // The stop has to discard captured sound as well as close the device, so that nothing of this
    // session reaches the next.
    EXPECT_EQ(model3_angle_runtime_copy_capture_audio(captured.data(), 4800), 0u) << "closed: nothing to copy";
    EXPECT_EQ(model3_angle_runtime_audio_buffered_bytes(), 0u);
    EXPECT_STREQ(model3_angle_runtime_audio_driver(), "");
}

} // namespace
