/*
 * Checks the layout arithmetic of the game screen without creating a widget. The tests feed a
 * console, a frame and an offered area to pure functions and compare the aspect ratios, rectangles
 * and flags they return. The larger tests keep one inputs object and change a field or two between
 * calls, so each result also depends on the settings left by the steps before it. Numbers are
 * chosen so that the expected rectangles can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "views/game-screen/GameScreenGeometry.h"

using namespace vestari;

namespace {
// The width is widened to size_t before multiplying, so the byte count is not computed in int. A
// zero side gives an empty buffer, which the ratio cases use.
EmulatorFrame frame_of(int w, int h, std::optional<double> ratio = std::nullopt) {
    EmulatorFrame frame(w, h, Bytes(static_cast<std::size_t>(w) * h * 4, 0));
    frame.displayAspectRatio = ratio;
    return frame;
}
} // namespace

TEST(GameScreenGeometryTest, displayAspectRatioByFrameThenPlatform) {
    struct Case {
        std::optional<ConsoleKind> console;
        int w, h;
        std::optional<double> ratio;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A finite, positive ratio on the frame wins, even over PSP's own; zero, negative, infinite
    // and NaN ones fall through to the platform. MAME picks 3:4 for a frame taller than wide and
    // 4:3 otherwise, also for 0x0. PSP stays at 480/272 = 30/17 whatever the frame's size, while
    // PC-98 gives 640/400 = 1.6. With no console the frame's sides decide, and a height of 0
    // counts as 1, giving 320.
    const Case cases[] = {
        {ConsoleKind::nes, 256, 240, 1.25, 1.25},
        {ConsoleKind::psp, 480, 272, 1.25, 1.25},
        {ConsoleKind::nes, 256, 240, 0.0, 4.0 / 3.0},
        {ConsoleKind::snes, 256, 224, -2.0, 4.0 / 3.0},
        {ConsoleKind::md, 320, 224, inf, 4.0 / 3.0},
        {ConsoleKind::gba, 240, 160, std::nan(""), 1.5},
        {ConsoleKind::mame, 224, 288, std::nullopt, 3.0 / 4.0},
        {ConsoleKind::mame, 320, 224, std::nullopt, 4.0 / 3.0},
        {ConsoleKind::mame, 0, 0, std::nullopt, 4.0 / 3.0},
        {std::nullopt, 320, 0, std::nullopt, 320.0},
        {ConsoleKind::pc98, 640, 400, std::nullopt, 1.6},
        {ConsoleKind::psp, 100, 900, std::nullopt, 30.0 / 17.0},
        {ConsoleKind::gb, 160, 144, std::nullopt, 10.0 / 9.0},
        {ConsoleKind::nds, 256, 384, std::nullopt, 2.0 / 3.0},
        {ConsoleKind::threeDS, 400, 480, std::nullopt, 5.0 / 6.0},
        {ConsoleKind::virtualBoy, 384, 224, std::nullopt, 12.0 / 7.0},
        {ConsoleKind::model3, 496, 384, std::nullopt, 4.0 / 3.0},
    };
    for (const auto& c : cases) {
        const EmulatorFrame frame = frame_of(c.w, c.h, c.ratio);
        EXPECT_DOUBLE_EQ(emulationDisplayAspectRatio(c.console, frame), c.expected) << c.w << "x" << c.h;
    }
}

TEST(GameScreenGeometryTest, liveFrameStoreForExactlyTheSixRuntimes) {
    // Walking the full console list means that a console added later is expected to answer false
    // until it is named here.
    for (ConsoleKind console : console_kind::allCases()) {
        const bool expected = console == ConsoleKind::dreamcast || console == ConsoleKind::psp ||
                              console == ConsoleKind::gameCube || console == ConsoleKind::model3 ||
                              console == ConsoleKind::naomi || console == ConsoleKind::naomi2;
        EXPECT_EQ(uses_live_frame_store(console), expected) << console_kind::rawValue(console);
    }
    EXPECT_FALSE(uses_live_frame_store(std::nullopt));
}

TEST(GameScreenGeometryTest, cornerShadeSideAndPlacement) {
    using C = ScreenCornerShade::Corner;
    EXPECT_DOUBLE_EQ((ScreenCornerShade{C::topLeading, 8}.side(400, 300)), 30);
    // The side depends on the area as well as on the corner's own value: 8 gives 30 in 400 by 300
    // but 18 in 50 by 50.
    EXPECT_DOUBLE_EQ((ScreenCornerShade{C::topLeading, 8}.side(50, 50)), 18);
    EXPECT_DOUBLE_EQ((ScreenCornerShade{C::topLeading, 20}.side(400, 300)), 56);
    EXPECT_EQ((ScreenCornerShade{C::topLeading, 8}.square(400, 300)), (ScreenRect{0, 0, 30, 30}));
    // Trailing and bottom squares end flush with the area: 400 - 30 = 370 across and 300 - 30 =
    // 270 down.
    EXPECT_EQ((ScreenCornerShade{C::topTrailing, 8}.square(400, 300)), (ScreenRect{370, 0, 30, 30}));
    EXPECT_EQ((ScreenCornerShade{C::bottomLeading, 8}.square(400, 300)), (ScreenRect{0, 270, 30, 30}));
    EXPECT_EQ((ScreenCornerShade{C::bottomTrailing, 8}.square(400, 300)), (ScreenRect{370, 270, 30, 30}));
}

TEST(GameScreenGeometryTest, widthLimitsCapTheShellAndFillTakesEverything) {
    const EmulatorFrame frame = frame_of(256, 240);
    GameScreenInputs in;
    in.console = ConsoleKind::nes;
    in.size = GameScreenSize::compact;
    auto l = game_screen_layout(in, frame, 2000, 2000);
    EXPECT_DOUBLE_EQ(l.shell.width, 520);
    // A shell 520 wide centred in 2000 starts at 740, so the width cap must not pull it to the
    // left edge.
    EXPECT_DOUBLE_EQ(l.shell.centerX(), 1000); // centred in all the width offered
    in.size = GameScreenSize::large;
    EXPECT_DOUBLE_EQ(game_screen_layout(in, frame, 2000, 2000).shell.width, 940);
    in.size = GameScreenSize::fill;
    EXPECT_DOUBLE_EQ(game_screen_layout(in, frame, 2000, 2000).shell.width, 2000);
    // The height can bind before the width limit does.
    in.size = GameScreenSize::standard;
    // At 16:9 a height of 180 allows a width of 180 * 16 / 9 = 320, so the offered height decides
    // here.
    l = game_screen_layout(in, frame, 2000, 180);
    EXPECT_DOUBLE_EQ(l.shell.height, 180);
    EXPECT_DOUBLE_EQ(l.shell.width, 320);
}

TEST(GameScreenGeometryTest, vectorSkinsInsetThePictureExceptInFullScreen) {
    const EmulatorFrame frame = frame_of(256, 240);
    GameScreenInputs in;
    in.console = ConsoleKind::nes;
    in.size = GameScreenSize::fill;
    auto l = game_screen_layout(in, frame, 1600, 900);
    EXPECT_DOUBLE_EQ(l.shell.width / l.shell.height, 16.0 / 9.0);
    // The inset of 18 applies on all four sides, leaving 1564 by 864. The picture's ratio stays
    // 4:3 although this box is wider.
    EXPECT_EQ(l.screen, (ScreenRect{18, 18, 1600 - 36, 900 - 36}));
    EXPECT_DOUBLE_EQ(l.pictureAspectRatio, 4.0 / 3.0);
    EXPECT_TRUE(l.showsBacking);
    in.presentation.kind = GameScreenPresentation::Kind::fullScreen;
    l = game_screen_layout(in, frame, 1600, 900);
    // Full screen drops the skin's 16:9 shell and its inset, so the shell takes the picture's own
    // 4:3.
    EXPECT_DOUBLE_EQ(l.shell.width / l.shell.height, 4.0 / 3.0);
    EXPECT_EQ(l.screen.x, 0);
    // The player's Stretch: the picture covers exactly the area it is offered.
    in.presentation.stretchesPicture = true;
    l = game_screen_layout(in, frame, 1600, 900);
    EXPECT_EQ(l.shell, (ScreenRect{0, 0, 1600, 900}));
    EXPECT_EQ(l.picture, (ScreenRect{0, 0, 1600, 900}));
    // Stretch is cleared before the next mode because the same inputs object is reused.
    in.presentation.stretchesPicture = false;
    in.presentation.kind = GameScreenPresentation::Kind::pureEnjoy;
    in.skin = GameScreenSkin::crt;
    l = game_screen_layout(in, frame, 1600, 900);
    // Pure enjoy keeps the skin's inset, unlike full screen, and the CRT skin's is 34 where the
    // earlier skin had 18.
    EXPECT_DOUBLE_EQ(l.screen.x, 34);
    EXPECT_TRUE(l.hasScanlineOverlay);
}

TEST(GameScreenGeometryTest, artworkScreenBoxMaskAndDebugText) {
    const EmulatorFrame frame = frame_of(240, 160);
    GameScreenInputs in;
    in.console = ConsoleKind::gba;
    in.size = GameScreenSize::fill;
    in.skin = GameScreenSkin::handheld;
    in.showsScreenFrame = true;
    auto l = game_screen_layout(in, frame, 1600, 900);
    // The artwork's screen box is a set of fractions of the 1600 by 900 shell: 480, 216, 640 and
    // 432. These products need not be exact in binary, hence the tolerance.
    EXPECT_NEAR(l.screen.x, 0.3 * 1600, 1e-9);
    EXPECT_NEAR(l.screen.y, 0.24 * 900, 1e-9);
    EXPECT_NEAR(l.screen.width, 0.4 * 1600, 1e-9);
    EXPECT_NEAR(l.screen.height, 0.48 * 900, 1e-9);
    EXPECT_EQ(l.frameDebugText, "x 0.300 y 0.240 w 0.400 h 0.480");
    // The picture takes the box's ratio, 640 / 432 or about 1.48, and not the 1.5 of the GBA
    // frame.
    EXPECT_NEAR(l.pictureAspectRatio, 640.0 / 432.0, 1e-9);
    // Soft: no backing, the soft edge over the picture; clip: backing and the picture clipped.
    EXPECT_FALSE(l.showsBacking);
    EXPECT_EQ(l.softMaskRadius, std::optional<double>(8));
    EXPECT_FALSE(l.clipRadius.has_value());
    in.screenMaskMode = GameScreenMaskMode::clip;
    l = game_screen_layout(in, frame, 1600, 900);
    EXPECT_TRUE(l.showsBacking);
    EXPECT_EQ(l.clipRadius, std::optional<double>(8));
    EXPECT_FALSE(l.softMaskRadius.has_value());
    // A skin without the soft mask always has its backing and no clipping.
    in.skin = GameScreenSkin::classicTelevision;
    // Both mask modes are tried because the mode must make no difference for this skin.
    for (auto mode : {GameScreenMaskMode::soft, GameScreenMaskMode::clip}) {
        in.screenMaskMode = mode;
        l = game_screen_layout(in, frame, 1600, 900);
        EXPECT_TRUE(l.showsBacking);
        EXPECT_FALSE(l.clipRadius.has_value());
        EXPECT_FALSE(l.softMaskRadius.has_value());
    }
    // A height below 1 counts as 1, so 50 over 0.5 gives 50 and not 100. The result has a floor of
    // 0.1, which 0.02 runs into, and ordinary sizes simply divide: 300 / 200 = 1.5.
    EXPECT_DOUBLE_EQ(image_screen_box_ratio(50, 0.5), 50);
    EXPECT_DOUBLE_EQ(image_screen_box_ratio(0.02, 0.5), 0.1);
    EXPECT_DOUBLE_EQ(image_screen_box_ratio(300, 200), 1.5);
}

TEST(GameScreenGeometryTest, statusLayersAndTheDiagnosticStrip) {
    EmulatorFrame frame = frame_of(320, 224);
    frame.diagnosticText = "fps 60";
    GameScreenInputs in;
    in.console = ConsoleKind::mame;
    struct Case {
        EmulatorStatus status;
        bool icon, panel;
    };
    // Idle alone brings up the icon and failed alone the error panel. Paused and message statuses
    // show neither, so the picture stays free of both.
    const Case cases[] = {
        {EmulatorStatus::idle(), true, false},
        {EmulatorStatus::failed("boom"), false, true},
        {EmulatorStatus::running(ConsoleKind::mame), false, false},
        {EmulatorStatus::paused(ConsoleKind::mame), false, false},
        {EmulatorStatus::message("hi"), false, false},
    };
    for (const auto& c : cases) {
        in.status = c.status;
        auto l = game_screen_layout(in, frame, 800, 600);
        EXPECT_EQ(l.showsControllerIcon, c.icon) << c.status.displayText();
        EXPECT_EQ(l.showsErrorPanel, c.panel) << c.status.displayText();
        // The strip does not depend on the status: it is expected in each case, even over a failed
        // game.
        EXPECT_TRUE(l.showsDiagnosticStrip);
    }
    in.console = ConsoleKind::gb;
    // The frame still carries its diagnostic text, so the change of console alone removes the
    // strip.
    EXPECT_FALSE(game_screen_layout(in, frame, 800, 600).showsDiagnosticStrip);
}
