/*
 * Pins down the arithmetic that places the picture and the floating panel, with numbers worked out
 * by hand. The functions take plain sizes and ratios and return rectangles, so no Qt application
 * is started. The drag object is the one part with state: press, move and release have to come in
 * that order, and release adds the distance to an offset the caller keeps.
 */
#include <gtest/gtest.h>

#include "views/game-screen/GameScreenSkinProfile.h"
#include "views/game-screen/PresentationGeometry.h"

using namespace vestari;

namespace {
void expectRect(const ScreenRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 0.01);
    EXPECT_NEAR(r.y, y, 0.01);
    EXPECT_NEAR(r.width, w, 0.01);
    EXPECT_NEAR(r.height, h, 0.01);
}
} // namespace

TEST(PresentationGeometry, PureCabinet) {
    const double arcade = GameScreenSkinProfile::of(GameScreenSkin::arcade).shellAspectRatio;
    const double clean = GameScreenSkinProfile::of(GameScreenSkin::clean).shellAspectRatio;
    ASSERT_NEAR(arcade, 2.0 / 3.0, 1e-9);
    const auto medium = pure_cabinet_rect(1000, 700, arcade, PureCabinetSize::medium);
    // The height binds here: 700 less 56 is 644, and 476.56 is 0.74 of that. The width is two
    // thirds of the height, and the rest of the window is split evenly on both sides.
    expectRect(medium, (1000 - 317.71) / 2, (700 - 476.56) / 2, 317.71, 476.56);
    const auto real = pure_cabinet_rect(1000, 700, clean, PureCabinetSize::real);
    // The width binds: 1000 less 56 is 944, which at 16/9 is 531 high. Times 1.12 that gives
    // 594.72 by 1057.28.
    EXPECT_NEAR(real.height, 594.72, 0.01);
    EXPECT_NEAR(real.width, 1057.28, 0.01); // wider than the window
    // Narrower than 57 points: W′ = 1.
    EXPECT_NEAR(pure_cabinet_rect(40, 700, 1, PureCabinetSize::real).height, 1.12, 1e-9);
    // A ratio of 0.1 or less counts as 0.1 for the fit.
    EXPECT_NEAR(pure_cabinet_rect(156, 10000, 0, PureCabinetSize::real).height, 1000 * 1.12, 1e-6);
}

TEST(PresentationGeometry, FullScreenPicture) {
    using M = GameFullScreenDisplayMode;
    // 1080 / 224 is 4.8, so the scale is 4: 896 high, 896 * 4/3 = 1194.67 wide, and 92 above and
    // below.
    expectRect(integer_scaled_rect(4.0 / 3.0, 224, 1920, 1080), (1920 - 1194.67) / 2, 92, 1194.67, 896);
    // A frame taller than the viewport has no whole scale that fits, so it is shrunk to the full
    // height of 700.
    expectRect(integer_scaled_rect(4.0 / 3.0, 960, 1000, 700), (1000 - 933.33) / 2, 0, 933.33, 700);
    // A frame of height 0 counts as 1: only the viewport caps the scale.
    const auto tall = integer_scaled_rect(1, 0, 300, 200);
    EXPECT_EQ(tall.height, 200);
    // Fill: a 4/3 picture in a 16/9 viewport spans the width and overhangs top and bottom.
    const auto fill = full_screen_picture_rect(M::fill, 4.0 / 3.0, 224, 1920, 1080);
    EXPECT_NEAR(fill.width, 1920, 1e-9);
    EXPECT_NEAR(fill.height, 1440, 1e-9);
    // The overhang is shared: (1080 - 1440) / 2 = -180.
    EXPECT_LT(fill.y, 0);
    expectRect(full_screen_picture_rect(M::stretch, 4.0 / 3.0, 224, 1920, 1080), 0, 0, 1920, 1080);
    expectRect(full_screen_picture_rect(M::fit, 4.0 / 3.0, 224, 1920, 1080), 240, 0, 1440, 1080);
}

TEST(PresentationGeometry, DrawableHeightOnlyForModel2) {
    const std::pair<Model2OutputResolution, int> cases[] = {
        {Model2OutputResolution::fullHD, 1080}, {Model2OutputResolution::quadHD, 1440}, {Model2OutputResolution::ultraHD, 2160}};
    for (auto [resolution, height] : cases) {
        EXPECT_EQ(preferred_drawable_height(ConsoleKind::model2, resolution), height);
        EXPECT_FALSE(preferred_drawable_height(ConsoleKind::n64, resolution).has_value());
        EXPECT_FALSE(preferred_drawable_height(std::nullopt, resolution).has_value());
    }
}

TEST(FloatingPanel, WidthsAndDrags) {
    EXPECT_EQ(floating_panel_width(GameScreenSize::compact), 520);
    EXPECT_EQ(floating_panel_width(GameScreenSize::standard), 680);
    EXPECT_EQ(floating_panel_width(GameScreenSize::large), 820);
    EXPECT_EQ(floating_panel_width(GameScreenSize::fill), 820);

    FloatingPanelDrag drag;
    FloatingPanelDrag::Offset offset;
    drag.press(200, 200);
    EXPECT_TRUE(drag.move(320, 160));
    EXPECT_EQ(drag.dragOffset(), (FloatingPanelDrag::Offset{120, -40}));
    // Adds the drag to offset and clears it. The second drag of (-20, 15) therefore ends at (100,
    // -25), not at its own distance.
    drag.release(offset);
    drag.press(50, 50);
    drag.move(30, 65);
    drag.release(offset);
    EXPECT_EQ(offset, (FloatingPanelDrag::Offset{100, -25}));
    EXPECT_EQ(drag.dragOffset(), (FloatingPanelDrag::Offset{}));

    drag.press(0, 0);
    EXPECT_FALSE(drag.move(9, 0)); // short of 10 points
    drag.release(offset);
    EXPECT_EQ(offset, (FloatingPanelDrag::Offset{100, -25}));
}
