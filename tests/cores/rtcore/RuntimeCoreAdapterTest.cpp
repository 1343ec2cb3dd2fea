// The adapters over the run-time loaded bridges, made through the factory as the session makes them.
#include <gtest/gtest.h>

#include <libretro-common/libretro.h>

#include "RuntimeTestSupport.h"
#include "cores/BeetleSaturnCore.h"
#include "cores/N64Core.h"
#include "cores/RuntimeCoreRegistration.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

TEST(RuntimeCoreAdapterTest, FactoryRowsMakeTheAdaptersAndThePathIsRequired) {
    // Fills the factory with the rows for these consoles, so it must run before route or makeCore
    // is asked about them.
    register_runtime_cores();
    struct Case { ConsoleKind console; const char* message; } cases[] = {
        {ConsoleKind::saturn, "Missing Saturn disc image path."},
        {ConsoleKind::pcfx, "Missing PC-FX disc image path."},
        {ConsoleKind::threeDO, "Missing 3DO disc image path."},
        {ConsoleKind::n64, "Missing Nintendo 64 ROM path."},
        {ConsoleKind::pc98, "Missing PC-98 disk image path."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorCoreFactory::route(c.console), EmulatorCoreFactory::Route::adapter);
        auto core = EmulatorCoreFactory::makeCore(c.console);
        ASSERT_TRUE(core);
        EXPECT_EQ(core->console(), c.console);
        try {
            // The empty data is not a substitute for the path: these adapters load from a file,
            // and the missing path is reported for each console by name.
            core->load({}, std::nullopt);
            ADD_FAILURE() << "loaded without a path";
        } catch (const NESCoreError& e) {
            // description() puts the general prefix in front of the console's own text.
            EXPECT_EQ(e.description(), std::string("Unsupported ROM format: ") + c.message);
        }
    }
    // NES has no run-time loaded core, and the answer is a null pointer, not an exception.
    EXPECT_EQ(make_runtime_core(ConsoleKind::nes), nullptr);
}

TEST(RuntimeCoreAdapterTest, SaturnStepsAFrameAtTheBridgesRatesWithItsButtonLayout) {
    FakeRuntime fake(fake_runtime_path("cores", "mednafen_saturn"));
    // The BIOS image has to be in place, at 512 KiB, before load() is called.
    write_file(RuntimeHomeEnvironment::storageRoot() / "BeetleSaturn/System/sega_101.bin", Bytes(524288, 0));
    TempDir dir;
    write_file(dir / "game.cue", Bytes{1});
    // Set before load, because the bridge takes size and rates from the core at that moment.
    fake.setAVInfo(2, 1, 59.94, 44100);
    BeetleSaturnCore core;
    core.load({}, dir / "game.cue");
    EXPECT_DOUBLE_EQ(core.nominalFrameRate(), 59.94);
    EXPECT_DOUBLE_EQ(core.audioSampleRate(), 44100);
    ControllerState state;
    state.y = true;
    state.select = true;
    core.setControllerState(state, 0);
    // Device 1 is the joypad, and id 256 asks for all buttons in one word.
    EXPECT_EQ(fake.inputState(0, 1, 0, 256), 1 << 9); // y is bit 9, select sets nothing
    // An empty state for the second player must not release what the first player holds.
    core.setControllerState(ControllerState{}, 1);
    EXPECT_EQ(fake.inputState(0, 1, 0, 256), 1 << 9);

    // Two XRGB8888 pixels in one row, so the pitch is 8 bytes. The unused top byte is 0 here, yet
    // alpha comes out as 255.
    const std::uint32_t pixels[2] = {0x00FF0000u, 0x000000FFu};
    fake.setFrame(pixels, 2, 1, 8);
    // Two stereo frames become two mono samples divided by 32768: -32768 gives -1.0 and 16384
    // gives 0.5.
    const std::int16_t audio[4] = {-32768, -32768, 16384, 16384};
    fake.setAudio(audio, 2);
    const auto frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 2);
    EXPECT_EQ(frame.pixels(), (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));
    EXPECT_EQ(frame.audioSamples(), (std::vector<float>{-1.0f, 0.5f}));
    EXPECT_EQ(core.serializeState().size(), 32u);
    // A core that reports a state size of 0 can't be saved, and the adapter throws instead of
    // returning an empty state.
    fake.setSerialize(0, true);
    EXPECT_THROW(core.serializeState(), NESCoreError);
    fake.saveRAM()[0] = 9;
    EXPECT_EQ(core.saveRAMData().front(), 9);
}

TEST(RuntimeCoreAdapterTest, AFrameOfTheWrongSizeBecomesAZeroPicture) {
    FakeRuntime fake(fake_runtime_path("cores", "mupen64plus_next"));
    TempDir dir;
    // 80 37 12 40 is the start of a big-endian Nintendo 64 ROM image.
    write_file(dir / "game.z64", Bytes{0x80, 0x37, 0x12, 0x40});
    N64Core core;
    core.load({}, dir / "game.z64");
    retro_game_geometry geometry{4, 4, 0, 0, 0};
    // The core announces 4 by 4 without delivering a picture to match. The step must still return
    // a full buffer, 4 * 4 * 4 = 64 zero bytes, so readers never run past its end.
    fake.environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry); // size without pixels
    const auto frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 4);
    EXPECT_EQ(frame.pixels(), Bytes(64, 0));
}

TEST(RuntimeCoreAdapterTest, N64SticksFallBackOnTheButtons) {
    FakeRuntime fake(fake_runtime_path("cores", "mupen64plus_next"));
    N64Core core;
    // The four axis values are checked first, then the pad word. The N64 adapter fills an idle
    // stick axis from buttons: left, right, up and down drive the left stick, x and y the vertical
    // axis of the right one.
    struct Case {
        ControllerState state;
        std::int16_t lx, ly, rx, ry;
        std::uint16_t word;
    };
    auto s = [](auto edit) {
        ControllerState st;
        edit(st);
        return st;
    };
    const Case cases[] = {
        {s([](auto& c) { c.leftStickX = 0.005f; c.right = true; }), 32767, 0, 0, 0, 0},
        {s([](auto& c) { c.left = c.right = true; }), 0, 0, 0, 0, (1 << 6) | (1 << 7)},
        {s([](auto& c) { c.left = c.right = c.up = c.down = true; }), 0, 0, 0, 0, 0xF0},
        {s([](auto& c) { c.up = true; }), 0, -32767, 0, 0, 0},
        {s([](auto& c) { c.leftStickY = 0.5f; c.rightStickX = 2.0f; c.y = true; }), 0, -16383, 32767, -32767, 0},
        {s([](auto& c) { c.rightStickX = 0.01f; c.x = true; }), 0, 0, 0, 32767, 0},
        {s([](auto& c) { c.a = c.b = c.start = true; }), 0, 0, 0, 0, (1 << 0) | (1 << 1) | (1 << 3)},
    };
    for (const auto& c : cases) {
        // No game is loaded in this test; input is passed on as soon as the adapter exists.
        core.setControllerState(c.state, 0);
        EXPECT_EQ(fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 0), c.lx);
        EXPECT_EQ(fake.inputState(0, RETRO_DEVICE_ANALOG, 0, 1), c.ly);
        EXPECT_EQ(fake.inputState(0, RETRO_DEVICE_ANALOG, 1, 0), c.rx);
        EXPECT_EQ(fake.inputState(0, RETRO_DEVICE_ANALOG, 1, 1), c.ry);
        EXPECT_EQ(static_cast<std::uint16_t>(fake.inputState(0, RETRO_DEVICE_JOYPAD, 0, 256)), c.word);
    }
}

} // namespace
