/*
 * Checks how the presenter uploads an ARGB frame, fits it into the viewport and draws it, by
 * reading back pixels of a 1000 by 768 context. A frame is set with UpdateFrameARGB, the viewport
 * with Resize, and Render then draws either opaquely or blended. Tests that depend on what was
 * there before paint the target first.
 */
#include <vector>

#include "ringhost/GlesPresenter.h"
#include "ringhost/gl/GlContext.h"

namespace vestari::testing {
namespace {

class GlesPresenterTest : public GlContextTest {
protected:
    void SetUp() override {
        open(1000, 768);
        ASSERT_TRUE(presenter.Init());
    }
    void TearDown() override {
        presenter.Shutdown();
        GlContextTest::TearDown();
    }
    GlesPresenter presenter;
};

TEST_F(GlesPresenterTest, ResizeKeepsAtLeastOnePixel) {
    using Case = std::tuple<int, int, int, int>;
    // Sizes below 1 are raised to 1, separately for width and height: (1, -5) becomes 1 by 1.
    for (auto [w, h, ew, eh] : {Case{0, 0, 1, 1}, {1, -5, 1, 1}, {2, 3, 2, 3}, {1000, 768, 1000, 768}}) {
        presenter.Resize(w, h);
        EXPECT_EQ(presenter.ViewportWidth(), ew);
        EXPECT_EQ(presenter.ViewportHeight(), eh);
    }
}

TEST_F(GlesPresenterTest, FrameIsAspectFittedAndCentred) {
    std::vector<std::uint32_t> white(496 * 384, 0xFFFFFFFFu);
    presenter.UpdateFrameARGB(white.data(), 496, 384);
    struct Case {
        int viewportWidth;
        int firstLit;
        int lastLit;
    };
    // The scale is the smaller of the two ratios. At 992 it is exactly 2 and fills the viewport;
    // at 1000 the height still limits it to 2, so 8 spare columns split into 4 on either side and
    // 4 to 995 are lit.
    for (Case c : {Case{992, 0, 991}, {1000, 4, 995}}) {
        // Clears the white left by the previous case, which would otherwise hide a wrong margin.
        fill(0, 0, 1000, 768, 0, 0, 0);
        presenter.Resize(c.viewportWidth, 768);
        presenter.Render(false);
        const auto pixels = frame();
        for (int y : {0, 383, 767}) {
            EXPECT_EQ(pixelAt(pixels, c.firstLit, y), (Rgba{255, 255, 255, 255})) << c.viewportWidth << " y " << y;
            EXPECT_EQ(pixelAt(pixels, c.lastLit, y), (Rgba{255, 255, 255, 255})) << c.viewportWidth << " y " << y;
            if (c.firstLit > 0) {
                EXPECT_EQ(pixelAt(pixels, c.firstLit - 1, y), (Rgba{0, 0, 0, 255})) << y;
                EXPECT_EQ(pixelAt(pixels, 0, y), (Rgba{0, 0, 0, 255})) << y;
            }
            EXPECT_EQ(pixelAt(pixels, c.lastLit + 1, y), (Rgba{0, 0, 0, 255})) << c.viewportWidth << " y " << y;
            EXPECT_EQ(pixelAt(pixels, 999, y), (Rgba{0, 0, 0, 255})) << y;
        }
    }
}

TEST_F(GlesPresenterTest, ArgbBecomesRgbaBytesTopRowAtTheTop) {
    const std::vector<std::uint32_t> pixels = {0xFF102030u, 0xFF0000FFu}; // 1 x 2: top, bottom
    presenter.UpdateFrameARGB(pixels.data(), 1, 2);
    presenter.Resize(1000, 768);
    presenter.Render(false);
    const auto shown = frame();
    // 0xFF102030 is alpha 255, red 16, green 32, blue 48. The frame is scaled to 384 pixels wide,
    // so column 500 lies inside it.
    EXPECT_EQ(pixelAt(shown, 500, 0), (Rgba{16, 32, 48, 255}));
    EXPECT_EQ(pixelAt(shown, 500, 767), (Rgba{0, 0, 255, 255}));
}

TEST_F(GlesPresenterTest, OnlyANewFrameSizeRecomputesTheQuad) {
    presenter.Resize(1000, 768);
    std::vector<std::uint32_t> pixels(496 * 384, 0xFF000000u);
    presenter.UpdateFrameARGB(pixels.data(), 496, 384);
    const float wide = presenter.QuadVertices()[4];
    // The right edge in clip coordinates: 992 lit pixels of 1000 give 0.992. At width 248 the fit
    // is still 2 and the edge moves to 0.496.
    EXPECT_FLOAT_EQ(wide, 2.0f * 2.0f * 496 / 1000 / 2); // half of w, fit 2
    const GLuint texture = presenter.Texture();
    presenter.UpdateFrameARGB(pixels.data(), 496, 384);
    EXPECT_EQ(presenter.QuadVertices()[4], wide);
    presenter.UpdateFrameARGB(pixels.data(), 248, 384);
    EXPECT_EQ(presenter.FrameWidth(), 248);
    EXPECT_FLOAT_EQ(presenter.QuadVertices()[4], 2.0f * 2.0f * 248 / 1000 / 2);
    EXPECT_EQ(presenter.Texture(), texture);
    // Missing pixels or a zero width leave the previous frame in place.
    presenter.UpdateFrameARGB(nullptr, 10, 10);
    presenter.UpdateFrameARGB(pixels.data(), 0, 10);
    EXPECT_EQ(presenter.FrameWidth(), 248);
}

TEST_F(GlesPresenterTest, BlendedFrameMixesWithWhatIsThere) {
    fill(0, 0, 1000, 768, 0, 0, 255);
    const std::vector<std::uint32_t> half = {0x80FF0000u}; // red at alpha 128
    presenter.UpdateFrameARGB(half.data(), 1, 1);
    presenter.Resize(1000, 768);
    presenter.Render(true);
    const auto shown = frame();
    const auto p = pixelAt(shown, 500, 384);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[2], 127, 1);
    // The blended draw changed the target, so blue is laid down again to show that an opaque draw
    // leaves none of it, whatever the frame's alpha.
    fill(0, 0, 1000, 768, 0, 0, 255);
    presenter.Render(false);
    EXPECT_EQ(pixelAt(frame(), 500, 384)[2], 0);
}

} // namespace
} // namespace vestari::testing
