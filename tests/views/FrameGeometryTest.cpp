/*
 * Checks the arithmetic that puts an emulator's frame on the screen: texture corners, drawable
 * size, upload bounds, aspect ratio and fitting. The functions are called directly with plain
 * values and no graphics device, mostly from tables whose rows are one case each.
 */
#include <gtest/gtest.h>

#include "views/game-screen/FrameGeometry.h"

using namespace vestari;

// Without a flip the bottom corners sample v = 1, which puts the first row in memory at the top. A
// flipped frame swaps the rows, and a turned one makes the screen's horizontal axis run along v.
TEST(FrameGeometry, QuadTablesPutTheFirstRowWhereEachOrientationWantsIt) {
    using R = EmulatorFrameDisplayRotation;
    // Strip order: bottom-left, bottom-right, top-left, top-right.
    struct Case {
        bool flipped;
        R rotation;
        std::array<FrameTexCoord, 4> expected;
    } cases[] = {
        {false, R::none, {{{0, 1}, {1, 1}, {0, 0}, {1, 0}}}},
        {false, R::counterclockwise, {{{0, 0}, {0, 1}, {1, 0}, {1, 1}}}},
        {true, R::none, {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}},
        {true, R::counterclockwise, {{{0, 1}, {0, 0}, {1, 1}, {1, 0}}}},
    };
    for (const auto& c : cases) {
        const auto quad = frame_quad(c.flipped, c.rotation);
        EXPECT_EQ(quad.texCoords, c.expected) << c.flipped << " " << to_string(c.rotation);
        const auto data = quad.vertexData();
        // Four vertices of four floats, x, y, u and v, at 4 bytes each.
        EXPECT_EQ(sizeof(data), 64u);
        const float positions[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(data[i * 4], positions[i * 2]);
            EXPECT_EQ(data[i * 4 + 1], positions[i * 2 + 1]);
            EXPECT_EQ(data[i * 4 + 2], c.expected[i].u);
            EXPECT_EQ(data[i * 4 + 3], c.expected[i].v);
        }
    }
}

// The width follows from the height and the view's shape: 224 × 1280 / 720 = 398.2, so 398.
// Heights of zero or less count as 1, and the width does not drop below 1 either. A view with an
// empty side has no shape, hence no size.
TEST(FrameGeometry, PreferredDrawableHeightKeepsTheViewsShape) {
    struct Case {
        int height;
        double w, h;
        std::optional<FramePixelSize> expected;
    } cases[] = {
        {240, 800, 600, FramePixelSize{320, 240}},
        {224, 1280, 720, FramePixelSize{398, 224}},
        {0, 800, 600, FramePixelSize{1, 1}},
        {-5, 10, 1000, FramePixelSize{1, 1}},
        {240, 0, 600, std::nullopt},
        {240, 800, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(preferred_drawable_size(c.height, c.w, c.h), c.expected) << c.w << "x" << c.h;
}

// The memory must hold stride × height bytes, and the stride at least one row of 4-byte pixels.
// The last two cases guard the multiplications: INT64_MAX × 4 wraps to -4 in signed 64-bit
// arithmetic, which would pass for a row narrower than any stride.
TEST(FrameGeometry, UploadRefusesMemoryShorterThanItsRows) {
    struct Case {
        std::int64_t w, h, stride;
        std::uint64_t bytes;
        bool fits;
    } cases[] = {
        {2, 2, 8, 16, true},
        {2, 2, 8, 15, false},       // one byte short
        {2, 2, 12, 24, true},       // padded rows
        {2, 2, 12, 20, false},      // the padding of the last row counts too
        {2, 2, 4, 64, false},       // a stride narrower than the row
        {0, 2, 0, 0, false},
        {1, INT64_MAX, 4, UINT64_MAX, false}, // no overflow into a small product
        {INT64_MAX, 1, INT64_MAX, UINT64_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_upload_fits(c.w, c.h, c.stride, c.bytes), c.fits) << c.w << "x" << c.h << " " << c.bytes;
}

TEST(FrameGeometry, AspectRatioAndFitting) {
    EmulatorFrame nds(256, 384, Bytes(256 * 384 * 4));
    EXPECT_DOUBLE_EQ(frame_display_aspect_ratio(nds), 256.0 / 384.0);
    // A ratio set on the frame wins over the one from its pixels, and the quarter turn below
    // inverts it.
    nds.displayAspectRatio = 4.0 / 3.0;
    EXPECT_DOUBLE_EQ(frame_display_aspect_ratio(nds), 4.0 / 3.0);
    nds.displayRotation = EmulatorFrameDisplayRotation::counterclockwise;
    EXPECT_DOUBLE_EQ(frame_display_aspect_ratio(nds), 3.0 / 4.0) << "a picture on its side";
    // A frame without pixels has no ratio of its own and falls back to 4:3.
    EXPECT_DOUBLE_EQ(frame_display_aspect_ratio(EmulatorFrame()), 4.0 / 3.0);

    const auto wide = fitted_frame_rect(1000, 500, 2.0 / 1.0);
    EXPECT_DOUBLE_EQ(wide.width, 1000);
    EXPECT_DOUBLE_EQ(wide.height, 500);
    // The area's ratio of 1.5 is wider than the picture's 2/3, so height is the limit: 600 × 2/3 =
    // 400 wide, centred at (900 - 400) / 2 = 250.
    const auto tall = fitted_frame_rect(900, 600, 256.0 / 384.0);
    EXPECT_DOUBLE_EQ(tall.height, 600);
    EXPECT_DOUBLE_EQ(tall.width, 400);
    EXPECT_DOUBLE_EQ(tall.x, 250);
    EXPECT_DOUBLE_EQ(tall.y, 0);
    EXPECT_EQ(frame_sampler_filter(PCFXDisplayStyle::sharp), FrameSamplerFilter::nearest);
    EXPECT_EQ(frame_sampler_filter(PCFXDisplayStyle::crt), FrameSamplerFilter::linear);
}
