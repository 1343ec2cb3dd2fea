/*
 * Turns small and large pictures by zero to three quarter turns and compares each output pixel
 * with the source pixel that belongs there. The expected place is worked out per pixel, so it
 * doesn't depend on how the tested function walks through memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cores/LibretroPixelConversion.h"

using namespace vestari;

namespace {

std::uint32_t pixel(const Bytes& b, std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + i * 4, 4);
    return v;
}

// Sizes that take the banded path (width % 4 == 0, height % 16 == 0) and sizes that don't.
TEST(FrameRotation, EveryPixelLandsWhereItsTurnPutsIt) {
    // 7 x 32 fails only the width condition and 8 x 17 only the height condition, so each one is
    // tested by itself.
    const std::pair<std::size_t, std::size_t> sizes[] = {{640, 480}, {384, 224}, {288, 224}, {4, 16},
                                                         {5, 3},     {7, 32},    {8, 17},    {1, 1}};
    for (const auto& [w, h] : sizes) {
        Bytes source(w * h * 4);
        for (std::size_t i = 0; i < w * h; ++i) {
            // The lowest bit keeps each value nonzero, so an output pixel left at zero is noticed.
            const std::uint32_t v = std::uint32_t(i * 2654435761u) | 1u;
            std::memcpy(source.data() + i * 4, &v, 4);
        }
        for (unsigned turns = 0; turns < 4; ++turns) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " turns " + std::to_string(turns));
            Bytes out(3, 0xAB); // any old contents
            rotate_rgba_frame(source, w, h, turns, out);
            ASSERT_EQ(out.size(), source.size());
            // An odd number of turns swaps the sides, and the output index must use the new row
            // length.
            const std::size_t outWidth = turns % 2 ? h : w;
            int wrong = 0;
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    std::size_t ox = x, oy = y;
                    if (turns == 1) ox = y, oy = w - 1 - x;               // a quarter turn counter-clockwise
                    if (turns == 2) ox = w - 1 - x, oy = h - 1 - y;       // a half turn
                    if (turns == 3) ox = h - 1 - y, oy = x;               // a quarter turn clockwise
                    if (pixel(out, oy * outWidth + ox) != pixel(source, y * w + x) && wrong++ < 3)
                        ADD_FAILURE() << "source " << x << "," << y;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
