
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "app/QtTestApplication.h"
#include "library/model/EmulationVideoOutput.h"
#include "views/game-screen/FrameView.h"

using namespace vestari;

namespace {

// A 2 × 2 frame: first row red, green; second row blue, white.
EmulatorFrame fourColours(EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8) {
    const std::uint8_t rgba[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    Bytes bytes;
    for (const auto& p : rgba) {
        if (format == EmulatorFramePixelFormat::bgra8) bytes.insert(bytes.end(), {p[2], p[1], p[0], p[3]});
        else bytes.insert(bytes.end(), {p[0], p[1], p[2], p[3]});
    }
    return EmulatorFrame(2, 2, std::move(bytes), format);
}

const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);

class FrameViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        vestari::testing::qt_application(true);
        ASSERT_TRUE(vestari::testing::has_x_display() && FrameView::isOpenGLAvailable())
            << "needs an X display with OpenGL (run it through tools/run-tests, which starts Xvfb)";
        view = std::make_unique<FrameView>();
        view->resize(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Top-left, top-right, bottom-left, bottom-right of the drawn picture.
    std::array<QRgb, 4> corners() {
        const QImage image = view->grabFramebuffer();
        const int w = image.width() - 3, h = image.height() - 3;
        return {image.pixel(2, 2) | 0xff000000, image.pixel(w, 2) | 0xff000000, image.pixel(2, h) | 0xff000000,
                image.pixel(w, h) | 0xff000000};
    }
    std::unique_ptr<FrameView> view;
};

} // namespace

TEST_F(FrameViewTest, CornersFollowTheRotationAndFlipTables) {
    struct Case {
        bool flipped;
        EmulatorFrameDisplayRotation rotation;
        EmulatorFramePixelFormat format;
        std::array<QRgb, 4> expected; // TL, TR, BL, BR
    } cases[] = {
        // Row 0 at the top.
        {false, EmulatorFrameDisplayRotation::none, EmulatorFramePixelFormat::rgba8, {red, green, blue, white}},
        {false, EmulatorFrameDisplayRotation::none, EmulatorFramePixelFormat::bgra8, {red, green, blue, white}},
        // Flipped: row 0 at the bottom.
        {true, EmulatorFrameDisplayRotation::none, EmulatorFramePixelFormat::rgba8, {blue, white, red, green}},
        // Counter-clockwise: row 0 along the left edge, from bottom to top.
        {false, EmulatorFrameDisplayRotation::counterclockwise, EmulatorFramePixelFormat::rgba8,
         {green, white, red, blue}},
        {true, EmulatorFrameDisplayRotation::counterclockwise, EmulatorFramePixelFormat::rgba8,
         {white, green, blue, red}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flipped) + " " + std::string(to_string(c.rotation)) + " " +
                     std::string(to_string(c.format)));
        auto frame = fourColours(c.format);
        frame.isVerticallyFlipped = c.flipped;
        frame.displayRotation = c.rotation;
        view->setFrame(frame);
        EXPECT_EQ(corners(), c.expected);
    }
}

TEST_F(FrameViewTest, PreferredDrawableHeightRendersSmallAndScalesToTheView) {
    view->resize(80, 60);
    view->setPreferredDrawableHeight(6);
    view->setFrame(fourColours());
    EXPECT_EQ(view->drawableSize(), (FramePixelSize{8, 6}));
    const QImage image = view->grabFramebuffer();
    EXPECT_EQ(image.size(), QSize(80, 60));
    EXPECT_EQ(image.pixel(2, 2) | 0xff000000, red);
    EXPECT_EQ(image.pixel(77, 57) | 0xff000000, white);
}

TEST_F(FrameViewTest, OneUploadPerPresentationAndTexturesOnlyForNewSizes) {
    EmulationVideoOutput output;
    view->setFrameStore(output.liveFrameStore());
    auto frameOf = [](int w, int h) { return EmulatorFrame(w, h, Bytes(static_cast<std::size_t>(w) * h * 4, 0x40)); };
    output.present(frameOf(320, 240), false);
    view->grabFramebuffer();
    const auto& counters = view->coordinator().counters();
    const auto uploads = counters.uploads;
    view->grabFramebuffer(); // the same presentation drawn again
    view->grabFramebuffer();
    EXPECT_EQ(counters.uploads, uploads);

    const auto textures = counters.texturesCreated;
    output.present(frameOf(384, 224), false);
    view->grabFramebuffer();
    output.present(frameOf(384, 224), false);
    view->grabFramebuffer();
    EXPECT_EQ(counters.texturesCreated - textures, 1u) << "320x240 -> 384x224 -> 384x224";
    EXPECT_EQ(counters.uploads, uploads + 2);
    EXPECT_EQ(view->coordinator().textureSize(), (FramePixelSize{384, 224}));
}

TEST_F(FrameViewTest, CaptureOffWhileTheLeftButtonIsHeldEmitsOneRelease) {
    std::vector<std::tuple<std::int64_t, std::int64_t, bool, bool>> events;
    view->setOnMouseInput([&](std::int64_t dx, std::int64_t dy, bool l, bool r) { events.emplace_back(dx, dy, l, r); });
    view->setCapturesMouse(true);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::get<2>(events.back())) << "the left button is held";
    events.clear();
    view->setCapturesMouse(false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_tuple(0, 0, false, false));
    EXPECT_EQ(view->pointer().hideCount(), view->pointer().unhideCount());
}

TEST_F(FrameViewTest, WithoutCaptureTheLeftButtonTouchesInViewCoordinates) {
    std::vector<std::tuple<double, double, double, double, bool>> touches;
    view->setOnTouch([&](double x, double y, double w, double h, bool p) { touches.emplace_back(x, y, w, h, p); });
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(5, 7));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(5, 7));
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_EQ(touches[0], std::make_tuple(5.0, 7.0, 40.0, 40.0, true)) << "top-left origin, not flipped";
    EXPECT_FALSE(std::get<4>(touches[1]));
}

// What the window draws over the picture cannot be painted over the native surface: the view blends it in,
// transparent parts showing the picture, and a null overlay takes it away again.
TEST_F(FrameViewTest, TheOverlayIsBlendedOverThePicture) {
    view->setFrame(fourColours());
    ASSERT_EQ(corners(), (std::array<QRgb, 4>{red, green, blue, white}));
    QImage overlay(view->size() * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    for (int y = 0; y < overlay.height(); ++y)
        for (int x = 0; x < overlay.width() / 2; ++x) overlay.setPixel(x, y, qRgba(0, 0, 0, 255));
    view->setOverlay(overlay);
    EXPECT_EQ(corners(), (std::array<QRgb, 4>{qRgb(0, 0, 0), green, qRgb(0, 0, 0), white}));
    view->setOverlay(QImage());
    EXPECT_EQ(corners(), (std::array<QRgb, 4>{red, green, blue, white}));
}
