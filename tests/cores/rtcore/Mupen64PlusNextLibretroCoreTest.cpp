/*
 * Checks the Nintendo 64 bridge: telling ROM images by their first four bytes, replacing games,
 * and answering the core's input queries. The ROM is read and checked before the running game is
 * touched, then handed to the core from memory. Unlike an ordinary unload, a change of game closes
 * the runtime and starts it again, which the fake's deinit and init counters make visible.
 */
#include <gtest/gtest.h>

#include <libretro-common/libretro.h>

#include "RuntimeTestSupport.h"
#include "cores/Mupen64PlusNextLibretroCore.h"
#include "platform/FileOperations.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Members are built in this order: path must come first because the other two take it, and the
// fake is there before the bridge opens the runtime.
struct N64Harness {
    std::filesystem::path path = fake_runtime_path("bridges", "mupen64plus_next");
    FakeRuntime fake{path};
    Mupen64PlusNextLibretroCore bridge{path};
    TempDir dir;
};

TEST(Mupen64PlusNextLibretroCoreTest, ByteOrderTable) {
    // The same word in three byte orders: 80 37 12 40 as is, 37 80 40 12 with each pair swapped,
    // 40 12 37 80 fully reversed. The file is called game.z64 in all rows, so the bytes decide and
    // not the extension. Fewer than four bytes give code 2, an unknown start gives code 3.
    struct Case { Bytes rom; int code; } cases[] = {
        {{0x80, 0x37, 0x12, 0x40, 9, 9, 9, 9}, 0}, // .z64
        {{0x37, 0x80, 0x40, 0x12, 9, 9, 9, 9}, 0}, // .v64
        {{0x40, 0x12, 0x37, 0x80, 9, 9, 9, 9}, 0}, // .n64
        {{0x80, 0x37, 0x12, 0x40}, 0},             // four bytes are enough
        {{0x80, 0x37, 0x12}, 2},
        {{}, 2},
        {{'P', 'K', 3, 4, 0, 0}, 3},               // a ZIP archive
    };
    for (const auto& c : cases) {
        N64Harness h;
        write_file(h.dir / "game.z64", c.rom);
        if (c.code == 0) {
            h.bridge.loadROMAtURL(h.dir / "game.z64");
            EXPECT_EQ(h.fake.loadedData(), c.rom); // unchanged, in memory
            EXPECT_EQ(h.fake.lastPath(), (h.dir / "game.z64").string());
            continue;
        }
        const auto e = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "game.z64"); });
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.description(), c.code == 2 ? "Missing or empty Nintendo 64 ROM image."
                                               : "Unsupported Nintendo 64 ROM byte order. Expected .z64, .n64, or .v64 data.");
    }
}

TEST(Mupen64PlusNextLibretroCoreTest, AnUnreadableFileSurfacesAsTheFileSystemsError) {
    N64Harness h;
    // A path that can't be read throws the file layer's own error, while no path at all is the
    // bridge's code 2.
    EXPECT_THROW(h.bridge.loadROMAtURL(h.dir / "absent.z64"), FileOperationError);
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(std::nullopt); }).code(), 2);
}

TEST(Mupen64PlusNextLibretroCoreTest, GamesAreReplacedByARuntimeRestartNotAnUnload) {
    N64Harness h;
    write_file(h.dir / "a.z64", Bytes{0x80, 0x37, 0x12, 0x40, 1});
    write_file(h.dir / "bad.z64", Bytes{0, 0, 0, 0});
    h.bridge.loadROMAtURL(h.dir / "a.z64");
    // The bad image is turned down before any restart, so the first game is still loaded.
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "bad.z64"); }).code(), 3);
    EXPECT_TRUE(h.bridge.isLoaded());
    h.bridge.loadROMAtURL(h.dir / "a.z64");
    EXPECT_EQ(h.fake.count("deinit"), 1);
    EXPECT_EQ(h.fake.count("init"), 2);
    EXPECT_EQ(h.fake.count("ports"), 2);
    EXPECT_EQ(h.fake.count("unload"), 0);
    h.fake.setLoadResult(false);
    const auto refused = domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "a.z64"); });
    EXPECT_EQ(refused.code(), 4);
    EXPECT_EQ(refused.description(), "Mupen64Plus-Next failed to load this Nintendo 64 ROM image.");
    EXPECT_FALSE(h.bridge.isLoaded());
    EXPECT_TRUE(h.bridge.isInitialized());
    EXPECT_EQ(h.fake.count("init"), 4); // restarted before the load and after the refusal
}

TEST(Mupen64PlusNextLibretroCoreTest, InputAnswersSticksAndJoypadOnPortZero) {
    N64Harness h;
    // 0x0009 sets bits 0 and 3, so id 3 answers 1, id 1 answers 0 and id 256 returns the whole
    // mask, 9. The stick values go to index 0 and then index 1, X before Y; an index or id of 2
    // answers 0.
    h.bridge.setInputMask(0x0009, 100, -200, 300, -400);
    struct Case { unsigned port, device, index, id; std::int16_t value; } cases[] = {
        {0, RETRO_DEVICE_ANALOG, 0, 0, 100}, {0, RETRO_DEVICE_ANALOG, 0, 1, -200},
        {0, RETRO_DEVICE_ANALOG, 1, 0, 300}, {0, RETRO_DEVICE_ANALOG, 1, 1, -400},
        {0, RETRO_DEVICE_ANALOG, 0, 2, 0},   {0, RETRO_DEVICE_ANALOG, 2, 0, 0},
        {0, RETRO_DEVICE_JOYPAD, 0, 256, 9}, {0, RETRO_DEVICE_JOYPAD, 0, 3, 1},
        {0, RETRO_DEVICE_JOYPAD, 0, 1, 0},   {1, RETRO_DEVICE_ANALOG, 0, 0, 0},
        {0, RETRO_DEVICE_MOUSE, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.fake.inputState(c.port, c.device, c.index, c.id), c.value) << c.device << "/" << c.index << "/" << c.id;
}

} // namespace
