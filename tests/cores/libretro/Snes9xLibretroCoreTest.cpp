/*
 * Feeds images of chosen sizes through the Snes9x bridge into a fake core and checks which bytes
 * arrive, then that an empty image keeps the loaded game and a refused one reports its own error.
 */
#include <gtest/gtest.h>

#include "LibretroTestSupport.h"
#include "cores/Snes9xLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

TEST(Snes9xLibretroCoreTest, DropsACopierHeaderBeforeTheCoreSeesTheImage) {
    const auto path = fake_core_path("bridges", "snes9x");
    FakeCore fake(path);
    Snes9xLibretroCore bridge(path);
    struct Case {
        std::size_t size, loaded;
    };
    // The first 512 bytes go when the size is 512 over a multiple of 1024 and something remains:
    // 8704 is 8192 + 512 and loads as 8192. A bare 512 stays whole, and so does 8705.
    const Case cases[] = {{1049088, 1048576}, {512, 512}, {1048576, 1048576}, {513, 513}, {8704, 8192}, {8705, 8705}};
    for (const Case& c : cases) {
        Bytes rom(c.size);
        // i * 7 alone repeats every 256 bytes, so a shift by 512 would go unseen. Adding the block
        // number makes byte 0 equal 0 and byte 512 equal 1.
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
        bridge.loadROMData(rom);
        EXPECT_EQ(fake.lastSize(), c.loaded) << c.size;
        const Bytes seen = fake.loadedData();
        // The expected bytes are the tail of the image, so the cut must come from the front.
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), rom.end() - static_cast<std::ptrdiff_t>(c.loaded))) << c.size;
        EXPECT_STREQ(fake.lastPath(), "Vestari.sfc");
        // The latest device call puts libretro's joypad, device 1, on port 0.
        EXPECT_EQ(fake.deviceCalls().back(), (std::pair<unsigned, unsigned>{0, 1}));
    }
    try {
        bridge.loadROMData({});
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "Vestari.Snes9xCore");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Empty SFC ROM data.");
    }
    EXPECT_TRUE(bridge.isLoaded());
    fake.setLoadResult(false);
    try {
        bridge.loadROMData(Bytes(100, 1));
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.description(), "Snes9x failed to load this SFC/SNES ROM.");
    }
}

} // namespace
