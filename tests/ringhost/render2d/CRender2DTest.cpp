/*
 * Checks the 2D tile renderer by writing tiles, patterns, palettes, masks and scroll values into
 * plain memory, running the frame steps and comparing pixels. The fixture ties one renderer to one
 * TileMemory, so a test edits the memory, calls frame() and reads the outcome through pixel().
 * Small cases pin single rules with colours worked out by hand, while reference_frame() draws
 * random memory pixel by pixel for a full comparison. The bottom step has to run before the top
 * step, because the top surface is blended over what the bottom step left in the frame.
 */
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "ringhost/render2d/TileMemory.h"

namespace vestari::testing {
namespace {

class CRender2DTest : public ::testing::Test {
protected:
    // attach() hands over raw pointers into the vectors of TileMemory. Tests write to the memory
    // after this and expect the next frame to show it, so those vectors must not be resized while
    // the renderer is in use.
    CRender2DTest() : render(config) {
        render.Init(0, 0, 496, 384, 496, 384);
        memory.attach(render);
    }
    // The hook is static and so outlives the test. The hooks set below capture locals of the test
    // body by reference, and clearing it here keeps a later test from calling into a dead stack
    // frame.
    ~CRender2DTest() override { CRender2D::SetTileBlitHook({}); }

    void frame() {
        render.BeginFrame();
        render.PreRenderFrame();
        render.RenderFrameBottom();
        render.RenderFrameTop();
        render.EndFrame();
    }
    // Rows are 496 pixels apart with the top row first, so (4, 1) is element 500. Nothing checks
    // the range: x must stay below 496 and y below 384.
    std::uint32_t pixel(unsigned x, unsigned y) const { return render.Frame()[y * 496 + x]; }

    // Layer whose every tile is entry 0x0010 (4-bit, colour base 0x10), each pixel value 1.
    void solidLayer(unsigned layer, std::uint32_t colour) {
        // The palette index is the entry's colour base joined with the pixel value: 0x0010 | 1 =
        // 0x11. Layers 0 and 1 share one palette and 2 and 3 the other, so two solid layers can
        // differ in colour only when they come from different pairs.
        memory.setFourBit(layer, true);
        memory.fillLayer(layer, 0x0010);
        memory.setPattern4AllLines(0x0010, 0x11111111);
        memory.palette(layer)[0x11] = colour;
        memory.enable(layer);
    }

    // The order matters: the renderer is constructed from config, so config has to be declared
    // first.
    ConfigTree config;
    CRender2D render;
    TileMemory memory;
};

TEST_F(CRender2DTest, InitAlwaysGivesTheMachineSize) {
    // Sizes of zero, the right size, a larger one and a half-zero one must all end at 496 x 384,
    // which is 190464 pixels. The frame must be opaque black before anything is drawn.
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

// The first frame proves that the hook and the layer work, so the unchanged count after the layer
// is switched off really shows that the hook was not called again.
TEST_F(CRender2DTest, NoEnabledLayerGivesBlackAndNoHook) {
    int calls = 0;
    CRender2D::SetTileBlitHook([&](const std::uint32_t*, unsigned, unsigned, bool) { ++calls; });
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
    // Starts as true so that the false expected below can only come from the hook's argument.
    bool blend = true;
    CRender2D::SetTileBlitHook([&](const std::uint32_t* p, unsigned pw, unsigned ph, bool b) {
        seen = p;
        w = pw;
        h = ph;
        blend = b;
    });
    solidLayer(1, palette_colour(255, 1, 2, 3));
    // Layer 1 sees the shared mask word inverted, so a mask of 0 makes it visible everywhere. With
    // the default 0xFFFF it would be hidden and the surface would hold 0.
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

// Black at alpha 128 over white gives (0 x 128 + 255 x 127) / 255 = 127 in each channel, and the
// result is opaque. The two opposite corners show that the blend covers the whole frame.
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
    // Entry 0x0020 keeps this layer's pattern apart from entry 0x0010, which the solid layer below
    // uses. Its pixels take palette indices 0x20 and 0x21.
    memory.fillLayer(2, 0x0020);
    // Left half of each tile alpha 0, right half opaque green.
    memory.setPattern4AllLines(0x0020, 0x00001111);
    // The transparent colour is not black, so a blend that let it through would change the pixel
    // checked at x 0.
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
    // With scroll 3, screen x shows position x + 3 of the tile line. So x 4 is position 7, the
    // last pixel of column 0, x 5 starts column 1, and x 495 is position 498 = 62 x 8 + 2. The
    // line touches 63 columns although it is 62 tiles wide.
    for (auto [x, column, p] : {Case{0, 0, 3}, {4, 0, 7}, {5, 1, 0}, {493, 62, 0}, {495, 62, 2}}) {
        EXPECT_EQ(pixel(x, 0), argb(255, std::uint8_t(column), std::uint8_t(p), 0)) << "x=" << x;
    }
}

TEST_F(CRender2DTest, ScrollWrapsColumnsAndRows) {
    memory.setFourBit(0, true);
    // Both axes start at 63 x 8 = 504. Eight pixels on, the position is 512, tile 64, which wraps
    // to 0 in the 64 x 64 table.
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
    // Bit 15 of the control word selects the scroll value of each line from the table instead of
    // the one in the register.
    memory.enable(0, 0x8000);
    frame();
    EXPECT_EQ(pixel(0, 0), argb(255, 5, 5, 5));
    EXPECT_EQ(pixel(2, 1), argb(255, 5, 5, 5));
    // The value is 0, not opaque black: the first layer on a surface is written without an alpha
    // test, and the bottom surface goes into the frame unblended.
    EXPECT_EQ(pixel(0, 1), 0u);
}

TEST_F(CRender2DTest, NameTableColumnsArePairSwapped) {
    memory.setFourBit(0, true);
    memory.setPattern4AllLines(0x0010, 0x11111111);
    memory.palette0[0x11] = palette_colour(255, 7, 0, 0);
    // Written by raw offset rather than with setTile(), which does the column swap itself and
    // would hide a matching mistake in the renderer.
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
    // Bit 15 of the mask stands for x 0..31 and bit 0 for x 480..495, a block cut to 16 pixels by
    // the screen edge. Layers 1 and 3 read 0x8000 as 0x7FFF, so the same word hides what it shows
    // on layers 0 and 2.
    for (Case c : {Case{0, true, false}, {1, false, true}, {2, true, false}, {3, false, true}}) {
        // A fresh memory and renderer for each layer, so no layer or mask of the previous case
        // takes part.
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
    // Bit 15 moves the pattern to word (0x10 x 2 + 1) x 8 = 0x108 but stays out of the colour
    // base, which is still 0x10. The leftmost pixel is the highest nibble, so pixel x has index
    // 0x10 | (x + 1).
    memory.setPattern4(0x8010, 0, 0x12345678);
    for (unsigned p = 1; p <= 8; ++p) {
        memory.palette0[0x10 | p] = palette_colour(255, std::uint8_t(p), 0, 0);
    }
    // 8-bit: colour base 0x0100, pixels highest byte first over two words.
    memory.setTile(2, 0, 0, 0x0105);
    // The low byte of the entry picks the pattern but not the colour: the base is 0x0105 & 0x7F00
    // = 0x100. Pixel 5 is the second byte of the second word, 0x06, giving index 0x106.
    memory.setPattern8(0x0105, 0, 0x01020304, 0x05060708);
    for (unsigned p = 1; p <= 8; ++p) {
        memory.palette1[0x100 | p] = palette_colour(255, 0, std::uint8_t(p), 0);
    }
    memory.enable(0);
    memory.enable(2);
    // Putting one layer on each surface lets both pixel formats be checked in one frame without
    // either covering the other.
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
    // The first four pixels of a tile have value 1 and the last four value 2, so x 32 uses index
    // 0x21 and x 36 uses 0x22. The blue in the transparent colour would show if the alpha test
    // were skipped.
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
    // Video memory and registers are attached but no palette, and the layer is enabled, so the
    // missing palette is what has to stop the drawing.
    r.AttachVRAM(memory.vram.data());
    r.AttachRegisters(memory.registers.data());
    solidLayer(0, palette_colour(255, 1, 1, 1));
    r.PreRenderFrame();
    r.RenderFrameBottom();
    EXPECT_FALSE(r.BottomDrawn());
    EXPECT_EQ(r.Frame()[0], 0xFF000000u);
}

TEST_F(CRender2DTest, RandomTileEntriesStayInsideMemory) {
    // The fixed seed makes each run draw the same data. A tile entry can reach at most pattern
    // word 0x3FFFF, the last word of 0x100000 bytes, and palette index 0x7FFF. No pixel is
    // compared here; that is left to the reference test.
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
            // The top bit keeps all four layers enabled, so whichever surfaces the random layer
            // control picks, at least one of them must be drawn.
            memory.registers[0x60 / 4 + layer] = random() | 0x80000000u;
        }
        memory.registers[0x20 / 4] = random();
        frame();
        EXPECT_TRUE(render.TopDrawn() || render.BottomDrawn());
    }
}


// The layers drawn one pixel at a time straight from the rules, against which the renderer's
// span and line work is checked.
struct ReferenceFrame {
    // bottom and top begin as the contents passed in and are changed only by layers drawn on them.
    // The flags tell which of the two took part in the composite.
    std::vector<std::uint32_t> bottom, top, composite;
    bool bottomDrawn = false, topDrawn = false;
};

ReferenceFrame reference_frame(const TileMemory& m, std::vector<std::uint32_t> bottom, std::vector<std::uint32_t> top) {
    const auto at16 = [&](std::size_t offset) { return std::uint32_t(m.vram[offset] | m.vram[offset + 1] << 8); };
    const auto word = [&](std::size_t index) {
        return std::uint32_t(m.vram[index * 4]) | std::uint32_t(m.vram[index * 4 + 1]) << 8 |
               std::uint32_t(m.vram[index * 4 + 2]) << 16 | std::uint32_t(m.vram[index * 4 + 3]) << 24;
    };
    ReferenceFrame out;
    const std::uint32_t layerControl = m.registers[0x20 / 4];
    // Layers go from 3 down to 0, so where several are visible on one surface the lowest number
    // ends in front.
    for (int layer = 3; layer >= 0; --layer) {
        const std::uint32_t control = m.registers[0x60 / 4 + layer];
        if (!(control & 0x80000000u)) continue;
        const bool onTop = (layerControl >> (8 + layer)) & 1;
        const bool fourBit = (layerControl >> (12 + layer)) & 1;
        bool& drawn = onTop ? out.topDrawn : out.bottomDrawn;
        auto& surface = onTop ? top : bottom;
        const auto& palette = layer < 2 ? m.palette0 : m.palette1;
        for (unsigned y = 0; y < 384; ++y) {
            const unsigned scroll = (control & 0x8000) ? at16(0xF6000 + layer * 0x400 + 2 * y) : (control & 0xFFFF);
            // The vertical scroll has 9 bits, and the row below is taken modulo 64, so the sum may
            // pass 511 and wrap to the top of the table.
            const unsigned v = y + ((control >> 16) & 0x1FF);
            unsigned mask = at16(0xF7000 + 4 * y + (layer < 2 ? 2 : 0));
            if (layer & 1) mask ^= 0xFFFF;
            for (unsigned x = 0; x < 496; ++x) {
                const unsigned h = x + (scroll & 7); // position in the line of whole tiles
                const unsigned column = ((scroll >> 3) + h / 8) & 63;
                // A row is 64 entries of two bytes, hence the stride of 128, and the lowest column
                // bit is flipped because entries lie in swapped pairs.
                const std::uint32_t t = at16(0xF8000 + layer * 0x2000 + ((v / 8) & 63) * 128 + 2 * (column ^ 1));
                const unsigned p = h & 7;
                std::uint32_t index;
                if (fourBit) {
                    index = (t & 0x7FF0) | ((word(((t & 0x3FFF) * 2 + (t >> 15)) * 8 + (v & 7)) >> (28 - 4 * p)) & 0xF);
                } else {
                    const std::uint32_t w = word((t & 0x3FFF) * 16 + (v & 7) * 2 + p / 4);
                    index = (t & 0x7F00) | ((w >> (24 - 8 * (p % 4))) & 0xFF);
                }
                const std::uint32_t c = palette[index];
                // Swaps red and blue and leaves alpha and green: 0xFF1E140A in the palette becomes
                // the pixel 0xFF0A141E.
                const std::uint32_t colour = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
                const bool visible = (mask >> (15 - x / 32)) & 1;
                std::uint32_t& pixel = surface[y * 496 + x];
                // The first layer on a surface writes every pixel, with 0 where it is masked,
                // which clears what an earlier frame left. Later layers change only visible pixels
                // whose alpha is not 0.
                if (!drawn) {
                    pixel = visible ? colour : 0;
                } else if (visible && (colour >> 24) != 0) {
                    pixel = colour;
                }
            }
        }
        // Set after the whole layer, not inside the loops. Otherwise the first layer would count
        // as a later one from its second pixel on and leave old pixels behind.
        drawn = true;
    }
    out.composite.assign(496 * 384, 0xFF000000u);
    if (out.bottomDrawn) out.composite = bottom;
    if (out.topDrawn) {
        for (std::size_t i = 0; i < out.composite.size(); ++i) {
            const std::uint32_t t = top[i], f = out.composite[i], a = t >> 24;
            if (a == 0) continue;
            std::uint32_t result = 0xFF000000u;
            for (int shift : {0, 8, 16}) {
                // The division truncates: 200 under black at alpha 128 is 200 x 127 / 255 = 99.
                // The renderer has to round the same way to match.
                result |= (((t >> shift) & 0xFF) * a + ((f >> shift) & 0xFF) * (255 - a)) / 255 << shift;
            }
            out.composite[i] = result;
        }
    }
    out.bottom = std::move(bottom);
    out.top = std::move(top);
    return out;
}

TEST_F(CRender2DTest, MatchesThePixelByPixelRules) {
    // Random memory under layer set-ups that reach every span path: all or no blocks visible,
    // alternating runs, line and fixed scroll, 4- and 8-bit, layers split over both surfaces.
    struct Case {
        const char* name;
        std::uint32_t layerControl;  // register 0x20
        std::uint32_t enabled;       // bit n: layer n enabled
        std::uint16_t masks[2];      // line masks of layers 0/1 and 2/3 (odd lines get them inverted)
    };
    // In 0x5C00 bits 8 to 11 are 0xC, which puts layers 2 and 3 on top, and bits 12 to 15 are 0x5,
    // which makes layers 0 and 2 4-bit. The other words read the same way.
    const Case cases[] = {
        {"all bottom 4-bit, full masks", 0xF000, 0xF, {0xFFFF, 0xFFFF}},
        {"all bottom 8-bit, no masks", 0x0000, 0xF, {0x0000, 0x0000}},
        {"two on top, mixed widths", 0x5C00, 0xF, {0xF0F0, 0x0FF0}},
        {"all on top, runs of one", 0xAF00, 0xF, {0xAAAA, 0x5555}},
        {"one bottom layer, last block only", 0x1000, 0x1, {0x0001, 0x0001}},
        {"top only, bottom empty", 0x3C00, 0xC, {0x8001, 0x7FFE}},
    };
    // One generator runs through all cases, so adding or moving a case changes the random data of
    // those after it.
    std::mt19937 random(110);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileMemory m;
        // The three loops fill everything but the page at 0xF7000, which holds the line masks and
        // gets the chosen patterns below.
        for (std::size_t i = 0; i < 0xF6000; ++i) m.vram[i] = std::uint8_t(random());
        for (std::size_t i = 0xF8000; i < m.vram.size(); ++i) m.vram[i] = std::uint8_t(random());
        for (std::size_t i = 0xF6000; i < 0xF7000; ++i) m.vram[i] = std::uint8_t(random());
        for (unsigned y = 0; y < 384; ++y) {
            m.setMask(y, 0, y % 2 ? std::uint16_t(~c.masks[0]) : c.masks[0]);
            m.setMask(y, 2, y % 2 ? std::uint16_t(~c.masks[1]) : c.masks[1]);
        }
        for (auto* palette : {&m.palette0, &m.palette1}) {
            for (auto& colour : *palette) {
                // Many transparent and many opaque colours, the rest in between.
                const std::uint32_t alpha = random() % 4 == 0 ? 0 : random() % 3 == 0 ? 255 : random() & 0xFF;
                colour = (random() & 0xFFFFFF) | alpha << 24;
            }
        }
        m.registers[0x20 / 4] = c.layerControl;
        for (unsigned layer = 0; layer < 4; ++layer) {
            // The AND clears bit 15 and keeps 15 bits of horizontal and 9 bits of vertical scroll,
            // so line scroll is on just for the odd layers.
            if (c.enabled & (1u << layer)) {
                // Random scrolls; layer 1 and 3 in line-scroll mode.
                m.registers[0x60 / 4 + layer] = 0x80000000u | (random() & 0x1FF7FFF) | ((layer & 1) ? 0x8000u : 0u);
            }
        }
        CRender2D r(config);
        r.Init(0, 0, 496, 384, 496, 384);
        m.attach(r);
        // What the surfaces held before: a surface without layers keeps it.
        const ReferenceFrame want = reference_frame(m, r.BottomSurface(), r.TopSurface());
        // The reference has to be taken before this step, since it starts from copies of the
        // renderer's surfaces as they were.
        r.PreRenderFrame();
        r.RenderFrameBottom();
        r.RenderFrameTop();
        EXPECT_EQ(r.BottomDrawn(), want.bottomDrawn);
        EXPECT_EQ(r.TopDrawn(), want.topDrawn);
        EXPECT_TRUE(r.BottomSurface() == want.bottom);
        EXPECT_TRUE(r.TopSurface() == want.top);
        std::size_t wrong = 0, first = 0;
        for (std::size_t i = 0; i < want.composite.size(); ++i) {
            // The counter moves only on a mismatch, so first keeps the earliest wrong pixel. Index
            // 1000 would be reported as x 8, y 2.
            if (r.Frame()[i] != want.composite[i] && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << "first at x " << first % 496 << " y " << first / 496 << ": " << std::hex
                             << r.Frame()[first] << " against " << want.composite[first];
    }
}

TEST_F(CRender2DTest, FrameFollowsTheBottomThenTheTopStep) {
    solidLayer(0, palette_colour(255, 200, 0, 0));
    solidLayer(2, palette_colour(128, 0, 0, 0));
    memory.setOnTop(2, true);
    render.PreRenderFrame();
    render.RenderFrameBottom();
    EXPECT_EQ(pixel(7, 7), argb(255, 200, 0, 0)); // what the 3D step sees: the bottom alone
    render.RenderFrameTop();
    EXPECT_EQ(pixel(7, 7), argb(255, 99, 0, 0)); // 200 x 127 / 255
    // The next frame without a bottom layer starts from black, not from the last composite.
    memory.disable(0);
    // Layer 2 is still on and half transparent, so a frame that kept the old picture would show
    // red here instead of black.
    render.PreRenderFrame();
    render.RenderFrameBottom();
    EXPECT_EQ(pixel(7, 7), 0xFF000000u);
    render.RenderFrameTop();
    EXPECT_EQ(pixel(7, 7), 0xFF000000u);
}

} // namespace
} // namespace vestari::testing
