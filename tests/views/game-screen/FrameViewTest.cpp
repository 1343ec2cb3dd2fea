
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <QOpenGLContext>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/QtTestApplication.h"
#include "support/TestSupport.h"
#include "library/model/EmulationVideoOutput.h"
#include "views/game-screen/FrameView.h"
#include "views/game-screen/GameErrorPanel.h"
#include "views/game-screen/GameScreenWindow.h"

using namespace vestari;

namespace {

EmulatorFrame solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes bytes;
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), {r, g, b, 255});
    return EmulatorFrame(2, 2, std::move(bytes), EmulatorFramePixelFormat::rgba8);
}

QRgb centre(FrameView& view) {
    const QImage image = view.grabFramebuffer();
    return image.pixel(image.width() / 2, image.height() / 2) | 0xff000000;
}

class FrameViewLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        vestari::testing::qt_application(true);
        ASSERT_TRUE(vestari::testing::has_x_display() && FrameView::isOpenGLAvailable())
            << "needs an X display with OpenGL (run it through tools/run-tests, which starts Xvfb)";
    }
};

} // namespace

// The GL context goes with the view, after ~FrameView has run: its farewell must not reach the dead view
// (under ASan the old connection was a use-after-free).
TEST_F(FrameViewLifetime, DestroyingADrawnViewReleasesItsGraphicsOnce) {
    for (int round = 0; round < 3; ++round) {
        auto view = std::make_unique<FrameView>();
        view->resize(32, 32);
        view->setFrame(solid(255, 0, 0));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), vestari::testing::window_wait_ms));
        EXPECT_EQ(centre(*view), qRgb(255, 0, 0));
        EXPECT_TRUE(view->isGraphicsReady());
        view.reset();
        QCoreApplication::processEvents();
    }
}

TEST_F(FrameViewLifetime, AChildViewCanGoBeforeOrWithItsWindow) {
    auto window = std::make_unique<QWidget>();
    window->resize(64, 64);
    auto* layout = new QVBoxLayout(window.get());
    auto* first = new FrameView;
    auto* second = new FrameView;
    layout->addWidget(first);
    layout->addWidget(second);
    first->setFrame(solid(0, 255, 0));
    second->setFrame(solid(0, 0, 255));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), vestari::testing::window_wait_ms));
    EXPECT_EQ(centre(*first), qRgb(0, 255, 0));
    EXPECT_EQ(centre(*second), qRgb(0, 0, 255));
    delete first; // the window and its other view stay
    QCoreApplication::processEvents();
    EXPECT_EQ(centre(*second), qRgb(0, 0, 255));
    window.reset(); // takes the second view with it
}

// Moving the view to another window replaces its context while the view lives: the old context's resources are
// let go and the new one draws.
TEST_F(FrameViewLifetime, MovingToAnotherWindowRebuildsTheGraphics) {
    QWidget a, b;
    a.resize(48, 48);
    b.resize(48, 48);
    auto* view = new FrameView(&a);
    view->resize(48, 48);
    view->setFrame(solid(255, 255, 0));
    a.show();
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a, vestari::testing::window_wait_ms));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b, vestari::testing::window_wait_ms));
    EXPECT_EQ(centre(*view), qRgb(255, 255, 0));
    view->setParent(&b);
    view->show();
    view->setFrame(solid(0, 255, 255));
    EXPECT_EQ(centre(*view), qRgb(0, 255, 255));
    EXPECT_TRUE(view->isGraphicsReady());
}

// No widget paints over the picture's native surface: what the game screen marks over the picture (here the
// screen-frame outline's tint) is drawn by the frame view itself, and goes when the mark is turned off.
TEST_F(FrameViewLifetime, TheGameScreensMarksOverThePictureAreDrawnInThePicture) {
    EmulationVideoOutput video;
    Bytes black(256 * 240 * 4, 0);
    video.present(EmulatorFrame(256, 240, std::move(black), EmulatorFramePixelFormat::rgba8), true);
    GameScreenWindow screen(video);
    screen.resize(400, 360);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, vestari::testing::window_wait_ms));
    ASSERT_NE(screen.frameView(), nullptr);
    ASSERT_FALSE(screen.pictureGeometry().isEmpty());
    const QRgb plain = centre(*screen.frameView());
    screen.setShowsScreenFrame(true);
    const QRgb marked = centre(*screen.frameView());
    EXPECT_GT(qGreen(marked), qGreen(plain) + 8) << std::hex << plain << " " << marked;
    screen.setShowsScreenFrame(false);
    EXPECT_EQ(centre(*screen.frameView()), plain);
}

// Uploading, drawing and swapping run on the presenter's thread: the GUI thread never makes the context current,
// and a grab waits for the newest content, however quickly frames follow each other.
TEST_F(FrameViewLifetime, ThePictureIsDrawnOnAThreadOfItsOwn) {
    auto view = std::make_unique<FrameView>();
    view->resize(32, 32);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), vestari::testing::window_wait_ms));
    ASSERT_TRUE(view->presentsOnItsOwnThread()) << "Xvfb's GLX draws from any thread";
    const std::uint64_t before = view->presentCount();
    for (int i = 0; i < 50; ++i) view->setFrame(solid(0, 0, std::uint8_t(i)));
    view->setFrame(solid(255, 0, 255));
    EXPECT_EQ(centre(*view), qRgb(255, 0, 255));
    EXPECT_GT(view->presentCount(), before);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << "the GUI thread drew";
    auto presenters = [] {
        const auto names = vestari::testing::thread_names();
        return std::count(names.begin(), names.end(), FramePresenter::threadName);
    };
    EXPECT_EQ(presenters(), 1);
    view.reset();
    EXPECT_EQ(presenters(), 0) << "the thread outlived its view";
}

// The native window may go (and come again) while frames keep arriving: the presenter lets it go first.
TEST_F(FrameViewLifetime, TheSurfaceCanGoAndComeBackWhileFramesArrive) {
    FrameView view;
    view.resize(1200, 900); // draws long enough to be under way when the window goes
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, vestari::testing::window_wait_ms));
    for (int round = 0; round < 20; ++round) {
        view.setFrame(solid(std::uint8_t(10 * round), 0, 0));
        view.surface()->destroy();
        view.setFrame(solid(0, 0, 255)); // nothing to draw into now
        view.surface()->create();
        view.surface()->show();
        QCoreApplication::processEvents();
        view.setFrame(solid(0, 255, 0));
        EXPECT_EQ(centre(view), qRgb(0, 255, 0)) << round;
    }
}

// Where the platform cannot draw from another thread, the same drawing runs on the caller's.
TEST_F(FrameViewLifetime, WithoutThreadsThePresenterDrawsOnTheCallersThread) {
    QWindow surface;
    surface.setSurfaceType(QSurface::OpenGLSurface);
    surface.resize(16, 16);
    surface.create();
    FramePresenter presenter(&surface, surface.requestedFormat(), false);
    EXPECT_FALSE(presenter.isThreaded());
    presenter.setFrame(solid(255, 255, 0));
    FramePresenter::Layout layout;
    layout.viewWidth = layout.viewHeight = 16;
    const QImage image = presenter.grab(layout);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(8, 8) | 0xff000000, qRgb(255, 255, 0));
    EXPECT_TRUE(presenter.published().ready);
    EXPECT_EQ(presenter.published().coordinator.counters().uploads, 1u);
}

TEST(FrameViewSoftwareRasteriser, ThreadsAreLimitedOnlyWhenTheUserChoseNone) {
    struct Case {
        std::optional<std::string> chosen;
        std::string expected;
    };
    for (const Case& c : {Case{std::nullopt, FrameView::softwareRasteriserThreads}, Case{"8", "8"}, Case{"", ""}}) {
        vestari::testing::ScopedEnv variable(FrameView::softwareRasteriserThreadsVariable, c.chosen);
        FrameView::limitSoftwareRasteriserThreads();
        const char* now = std::getenv(FrameView::softwareRasteriserThreadsVariable);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(std::string(now), c.expected) << c.chosen.value_or("(unset)");
    }
}
