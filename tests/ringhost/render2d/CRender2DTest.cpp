#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "ringhost/render2d/TileMemory.h"

namespace vestari::testing {
namespace {

class CRender2DTest : public ::testing::Test {
protected:
    CRender2DTest() : render(config) {
        render.Init(0, 0, 496, 384, 496, 384);
        memory.attach(render);
    }
    ~CRender2DTest() override { CRender2D::SetAndroidTileBlit({}); }

    void frame() {
        render.BeginFrame();
        render.PreRenderFrame();
        render.RenderFrameBottom();
        render.RenderFrameTop();
        render.EndFrame();
    }
    std::uint32_t pixel(unsigned x, unsigned y) const { return render.Frame()[y * 496 + x]; }

    // Layer whose every tile is entry 0x0010 (4-bit, colour base 0x10), each pixel value 1.
    void solidLayer(unsigned layer, std::uint32_t colour) {
        memory.setFourBit(layer, true);
        memory.fillLayer(layer, 0x0010);
        memory.setPattern4AllLines(0x0010, 0x11111111);
        memory.palette(layer)[0x11] = colour;
        memory.enable(layer);
    }

    ConfigTree config;
    CRender2D render;
    TileMemory memory;
};

TEST_F(CRender2DTest, InitAlwaysGivesTheMachineSize) {
    for (auto [w, h] : {std::pair{0u, 0u}, {496u, 384u}, {640u, 480u}, {496u, 0u}}) {
        ConfigTree tree;
        CRender2D r(tree);
        EXPECT_TRUE(r.Init(0, 0, w, h, 0, 0));
        EXPECT_EQ(r.Width(), 496u);
        EXPECT_EQ(r.Height(), 384u);
        EXPECT_EQ(r.TopSurface().size(), 190464u);
        EXPECT_EQ(r.BottomSurface().size(), 190464u);
        ASSERT_EQ(r.Frame().size(), 190464u);
        EXPECT_EQ(r.Frame()[0], 0xFF000000u);
    }
}

TEST_F(CRender2DTest, NoEnabledLayerGivesBlackAndNoHook) {
    int calls = 0;
    CRender2D::SetAndroidTileBlit([&](const std::uint32_t*, unsigned, unsigned, bool) { ++calls; });
    solidLayer(0, palette_colour(255, 10, 20, 30));
    frame();
    ASSERT_TRUE(render.BottomDrawn());
    ASSERT_EQ(pixel(100, 100), argb(255, 10, 20, 30));
    ASSERT_EQ(calls, 1);

    memory.disable(0);
    frame();
    EXPECT_FALSE(render.BottomDrawn());
    EXPECT_FALSE(render.TopDrawn());
    EXPECT_EQ(pixel(100, 100), 0xFF000000u);
    EXPECT_EQ(calls, 1);
}

TEST_F(CRender2DTest, HookReceivesTheBottomSurface) {
    const std::uint32_t* seen = nullptr;
    unsigned w = 0, h = 0;
    bool blend = true;
    CRender2D::SetAndroidTileBlit([&](const std::uint32_t* p, unsigned pw, unsigned ph, bool b) {
        seen = p;
        w = pw;
        h = ph;
        blend = b;
    });
    solidLayer(1, palette_colour(255, 1, 2, 3));
    for (unsigned y = 0; y < 384; ++y) {
        memory.setMask(y, 1, 0);
    }
    frame();
    EXPECT_EQ(seen, render.BottomSurface().data());
    EXPECT_EQ(w, 496u);
    EXPECT_EQ(h, 384u);
    EXPECT_FALSE(blend);
    EXPECT_EQ(render.BottomSurface()[5], argb(255, 1, 2, 3));
}

TEST_F(CRender2DTest, TopBlendsOverTheBottom) {
    solidLayer(0, palette_colour(255, 255, 255, 255));
    solidLayer(2, palette_colour(128, 0, 0, 0));
    memory.setOnTop(2, true);
    frame();
    EXPECT_TRUE(render.TopDrawn());
    EXPECT_TRUE(render.BottomDrawn());
    EXPECT_EQ(pixel(0, 0), argb(255, 127, 127, 127));
    EXPECT_EQ(pixel(495, 383), argb(255, 127, 127, 127));
}

TEST_F(CRender2DTest, TopAlphaZeroKeepsAndFullReplaces) {
    solidLayer(0, palette_colour(255, 200, 100, 50));
    memory.setOnTop(2, true);
    memory.setFourBit(2, true);
    memory.fillLayer(2, 0x0020);
    // Left half of each tile alpha 0, right half opaque green.
    memory.setPattern4AllLines(0x0020, 0x00001111);
    memory.palette1[0x20] = palette_colour(0, 9, 9, 9);
    memory.palette1[0x21] = palette_colour(255, 0, 255, 0);
    memory.enable(2);
    frame();
    EXPECT_EQ(pixel(0, 0), argb(255, 200, 100, 50));
    EXPECT_EQ(pixel(4, 0), argb(255, 0, 255, 0));
}

TEST_F(CRender2DTest, HorizontalScrollThreeClipsFirstAndLastTile) {
    // Tile column c carries entry c << 4 whose pixel p has palette index (c << 4) | p.
    memory.setFourBit(0, true);
    for (unsigned c = 0; c < 64; ++c) {
        const auto entry = std::uint16_t(c << 4);
        memory.setTile(0, 0, c, entry);
        memory.setPattern4(entry, 0, 0x01234567);
        for (unsigned p = 0; p < 8; ++p) {
            memory.palette0[entry | p] = palette_colour(255, std::uint8_t(c), std::uint8_t(p), 0);
        }
    }
    memory.enable(0, 3);
    frame();
    using Case = std::tuple<unsigned, unsigned, unsigned>; // x, tile column, tile pixel
    for (auto [x, column, p] : {Case{0, 0, 3}, {4, 0, 7}, {5, 1, 0}, {493, 62, 0}, {495, 62, 2}}) {
        EXPECT_EQ(pixel(x, 0), argb(255, std::uint8_t(column), std::uint8_t(p), 0)) << "x=" << x;
    }
}

TEST_F(CRender2DTest, ScrollWrapsColumnsAndRows) {
    memory.setFourBit(0, true);
    memory.setTile(0, 63, 63, 0x0010);
    memory.setTile(0, 0, 0, 0x0020);
    memory.setPattern4AllLines(0x0010, 0x11111111);
    memory.setPattern4AllLines(0x0020, 0x11111111);
    memory.palette0[0x11] = palette_colour(255, 1, 0, 0);
    memory.palette0[0x21] = palette_colour(255, 2, 0, 0);
    // Scroll x to column 63, y to row 63: the top-left tile is (63, 63), then (0, 0) below-right.
    memory.enable(0, (63u * 8) << 16 | 63u * 8);
    frame();
    EXPECT_EQ(pixel(0, 0), argb(255, 1, 0, 0));
    EXPECT_EQ(pixel(8, 8), argb(255, 2, 0, 0));
}

TEST_F(CRender2DTest, LineScrollReadsEachLinesEntry) {
    memory.setFourBit(0, true);
    memory.setTile(0, 0, 0, 0x0010);
    memory.setPattern4AllLines(0x0010, 0x10000000); // only the tile's pixel 0 is coloured
    memory.palette0[0x11] = palette_colour(255, 5, 5, 5);
    memory.setLineScroll(0, 1, 510); // line 1: column 63, fine 6
    memory.enable(0, 0x8000);
    frame();
    EXPECT_EQ(pixel(0, 0), argb(255, 5, 5, 5));
    EXPECT_EQ(pixel(2, 1), argb(255, 5, 5, 5));
    EXPECT_EQ(pixel(0, 1), 0u);
}

TEST_F(CRender2DTest, NameTableColumnsArePairSwapped) {
    memory.setFourBit(0, true);
    memory.setPattern4AllLines(0x0010, 0x11111111);
    memory.palette0[0x11] = palette_colour(255, 7, 0, 0);
    memory.put16(0xF8000, 0x0010); // the first 16-bit entry of row 0 is column 1
    memory.enable(0);
    frame();
    EXPECT_EQ(pixel(0, 0), 0u);
    EXPECT_EQ(pixel(8, 0), argb(255, 7, 0, 0));
}

TEST_F(CRender2DTest, MaskWordShowsThirtyTwoPixelBlocks) {
    struct Case {
        unsigned layer;
        bool visibleLeft; // x 0..31
        bool visibleRest; // x 32..495
    };
    for (Case c : {Case{0, true, false}, {1, false, true}, {2, true, false}, {3, false, true}}) {
        TileMemory m;
        CRender2D r(config);
        r.Init(0, 0, 0, 0, 0, 0);
        m.attach(r);
        m.setFourBit(c.layer, true);
        m.fillLayer(c.layer, 0x0010);
        m.setPattern4AllLines(0x0010, 0x11111111);
        m.palette(c.layer)[0x11] = palette_colour(255, 1, 2, 3);
        m.setMask(10, c.layer, 0x8000);
        m.enable(c.layer);
        r.PreRenderFrame();
        r.RenderFrameBottom();
        const auto at = [&](unsigned x) { return r.Frame()[10 * 496 + x] == argb(255, 1, 2, 3); };
        for (unsigned x : {0u, 31u}) {
            EXPECT_EQ(at(x), c.visibleLeft) << "layer " << c.layer << " x " << x;
        }
        for (unsigned x : {32u, 300u, 495u}) {
            EXPECT_EQ(at(x), c.visibleRest) << "layer " << c.layer << " x " << x;
        }
    }
}

TEST_F(CRender2DTest, FourAndEightBitPixelOrder) {
    // 4-bit: bit 15 of the entry selects the second pattern half of the tile.
    memory.setFourBit(0, true);
    memory.setTile(0, 0, 0, 0x8010);
    memory.setPattern4(0x8010, 0, 0x12345678);
    for (unsigned p = 1; p <= 8; ++p) {
        memory.palette0[0x10 | p] = palette_colour(255, std::uint8_t(p), 0, 0);
    }
    // 8-bit: colour base 0x0100, pixels highest byte first over two words.
    memory.setTile(2, 0, 0, 0x0105);
    memory.setPattern8(0x0105, 0, 0x01020304, 0x05060708);
    for (unsigned p = 1; p <= 8; ++p) {
        memory.palette1[0x100 | p] = palette_colour(255, 0, std::uint8_t(p), 0);
    }
    memory.enable(0);
    memory.enable(2);
    memory.setOnTop(2, true);
    frame();
    for (unsigned x = 0; x < 8; ++x) {
        EXPECT_EQ(render.BottomSurface()[x], argb(255, std::uint8_t(x + 1), 0, 0)) << x;
        EXPECT_EQ(render.TopSurface()[x], argb(255, 0, std::uint8_t(x + 1), 0)) << x;
    }
}

TEST_F(CRender2DTest, LaterLayersAreAlphaTestedOverTheFirst) {
    // Layer 3 (drawn first, opaque) everywhere; layer 2 over it only where its colour has alpha.
    memory.setFourBit(3, true);
    memory.setFourBit(2, true);
    memory.fillLayer(3, 0x0010);
    memory.setPattern4AllLines(0x0010, 0x11111111);
    memory.palette1[0x11] = palette_colour(255, 30, 0, 0);
    memory.fillLayer(2, 0x0020);
    memory.setPattern4AllLines(0x0020, 0x11112222);
    memory.palette1[0x21] = palette_colour(255, 0, 40, 0);
    memory.palette1[0x22] = palette_colour(0, 0, 0, 99);
    for (unsigned y = 0; y < 384; ++y) {
        memory.setMask(y, 2, 0x7FFF); // layer 2 hides x 0..31; layer 3 (inverted) shows only those
    }
    memory.enable(3);
    memory.enable(2);
    frame();
    EXPECT_EQ(pixel(0, 0), argb(255, 30, 0, 0));  // layer 3 visible, layer 2 masked
    EXPECT_EQ(pixel(32, 0), argb(255, 0, 40, 0)); // layer 3 masked (0), layer 2 opaque colour
    EXPECT_EQ(pixel(36, 0), 0u);                  // layer 3 masked, layer 2 alpha 0
}

TEST_F(CRender2DTest, NothingDrawnWithoutAttachedMemory) {
    ConfigTree tree;
    CRender2D r(tree);
    r.Init(0, 0, 0, 0, 0, 0);
    r.AttachVRAM(memory.vram.data());
    r.AttachRegisters(memory.registers.data());
    solidLayer(0, palette_colour(255, 1, 1, 1));
    r.PreRenderFrame();
    r.RenderFrameBottom();
    EXPECT_FALSE(r.BottomDrawn());
    EXPECT_EQ(r.Frame()[0], 0xFF000000u);
}

TEST_F(CRender2DTest, RandomTileEntriesStayInsideMemory) {
    std::mt19937 random(35);
    for (auto& byte : memory.vram) {
        byte = std::uint8_t(random());
    }
    for (auto* palette : {&memory.palette0, &memory.palette1}) {
        for (auto& colour : *palette) {
            colour = random();
        }
    }
    for (unsigned round = 0; round < 4; ++round) {
        for (unsigned layer = 0; layer < 4; ++layer) {
            memory.registers[0x60 / 4 + layer] = random() | 0x80000000u;
        }
        memory.registers[0x20 / 4] = random();
        frame();
        EXPECT_TRUE(render.TopDrawn() || render.BottomDrawn());
    }
}

} // namespace
} // namespace vestari::testing
