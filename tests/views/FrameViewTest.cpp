
/*
 * Shows synthetic frames in a real FrameView on an X display and reads the picture back with
 * grabFramebuffer, so the tests judge drawn pixels as well as the coordinator's counters. One
 * fixture owns the exposed window and samples its corners. A second, built on it, writes a pixel
 * file and maps it as frame storage, which the view may draw directly or copy. The counters keep
 * running for as long as a view lives, so a test either compares two readings or relies on its
 * view being new. The mouse tests send Qt events to the same window and record what the view's
 * callbacks receive.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/QtTestApplication.h"
#include "flycast/FlycastMappedFramePool.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"
#include "library/model/EmulationVideoOutput.h"
#include "views/game-screen/FrameView.h"

using namespace vestari;

namespace {

// A 2 × 2 frame: first row red, green; second row blue, white.
EmulatorFrame fourColours(EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8) {
    const std::uint8_t rgba[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    Bytes bytes;
    for (const auto& p : rgba) {
        // BGRA swaps bytes 0 and 2: red goes in as 0, 0, 255, 255. Both formats therefore describe
        // the same picture, and a test can expect the same corners from either.
        if (format == EmulatorFramePixelFormat::bgra8) bytes.insert(bytes.end(), {p[2], p[1], p[0], p[3]});
        else bytes.insert(bytes.end(), {p[0], p[1], p[2], p[3]});
    }
    return EmulatorFrame(2, 2, std::move(bytes), format);
}

// qRgb sets alpha to 255, so a pixel read from an image must have its alpha forced to 255 before
// it is compared with these.
const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);

// GoogleTest builds a new fixture for each test, so counters, callbacks and capture state do not
// carry over from one test to the next.
class FrameViewTest : public ::testing::Test {
protected:
    // Qt needs its application object before a widget is made, so that call stays first. A failed
    // ASSERT here leaves SetUp early and GoogleTest then skips the test body, so no test runs with
    // a null view or a window that is not exposed.
    void SetUp() override {
        vestari::testing::qt_application(true);
        ASSERT_TRUE(vestari::testing::has_x_display() && FrameView::isOpenGLAvailable())
            << "needs an X display with OpenGL (run it through tools/run-tests, which starts Xvfb)";
        view = std::make_unique<FrameView>();
        view->resize(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), vestari::testing::window_wait_ms));
    }
    // Top-left, top-right, bottom-left, bottom-right of the drawn picture.
    std::array<QRgb, 4> corners() {
        const QImage image = view->grabFramebuffer();
        // The samples lie two pixels in from the edges: a 40 pixel wide image is read at x = 2 and
        // x = 37. The size comes from the image and not the view, because the framebuffer is
        // measured in device pixels.
        const int w = image.width() - 3, h = image.height() - 3;
        // The OR forces alpha to 255, so the comparison is about colour whatever alpha the
        // framebuffer holds.
        return {image.pixel(2, 2) | 0xff000000, image.pixel(w, 2) | 0xff000000, image.pixel(2, h) | 0xff000000,
                image.pixel(w, h) | 0xff000000};
    }
    std::unique_ptr<FrameView> view;
};

} // namespace

// The last case fixes the order of the two steps: flip first, then rotate. Flipping gives blue,
// white over red, green; a counter-clockwise turn moves the right column to the top, giving white,
// green over blue, red. Rotating first would end in red, blue over green, white.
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
        // The cases share one view, so a flip, rotation or format left over from the previous
        // frame would show up here too.
        view->setFrame(frame);
        EXPECT_EQ(corners(), c.expected);
    }
}

// The drawable takes the preferred height and keeps the view's proportions: 80 x 60 at height 6
// gives 80 * 6 / 60 = 8 pixels of width. The grabbed image still has the view's size, as the small
// picture is scaled up to it.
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
    // The content does not matter here, just the size. The cast comes before the multiplication so
    // that the byte count is worked out in std::size_t and not in int.
    auto frameOf = [](int w, int h) { return EmulatorFrame(w, h, Bytes(static_cast<std::size_t>(w) * h * 4, 0x40)); };
    output.present(frameOf(320, 240), false);
    // The first draw takes the 320 x 240 frame from the store, so the baseline below already
    // includes its upload and texture.
    view->grabFramebuffer();
    // The counters are held by reference and go on changing with later draws, while the uploads
    // and textures readings are copies to compare against.
    const auto& counters = view->coordinator().counters();
    const auto uploads = counters.uploads;
    view->grabFramebuffer(); // the same presentation drawn again
    view->grabFramebuffer();
    EXPECT_EQ(counters.uploads, uploads);

    const auto textures = counters.texturesCreated;
    // The first 384 x 224 frame needs a new texture and the second reuses it, yet both bring new
    // pixels: one texture more, two uploads more.
    output.present(frameOf(384, 224), false);
    view->grabFramebuffer();
    output.present(frameOf(384, 224), false);
    view->grabFramebuffer();
    EXPECT_EQ(counters.texturesCreated - textures, 1u) << "320x240 -> 384x224 -> 384x224";
    EXPECT_EQ(counters.uploads, uploads + 2);
    EXPECT_EQ(view->coordinator().textureSize(), (FramePixelSize{384, 224}));
}

// Turning capture off with a button down has to report the buttons as up, or the receiver would go
// on believing that the left one is held.
TEST_F(FrameViewTest, CaptureOffWhileTheLeftButtonIsHeldEmitsOneRelease) {
    std::vector<std::tuple<std::int64_t, std::int64_t, bool, bool>> events;
    view->setOnMouseInput([&](std::int64_t dx, std::int64_t dy, bool l, bool r) { events.emplace_back(dx, dy, l, r); });
    view->setCapturesMouse(true);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(20, 20));
    // The last event is the one examined, so the test does not depend on how many events a press
    // produces.
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::get<2>(events.back())) << "the left button is held";
    // Cleared so that the count below covers just what switching capture off emits.
    events.clear();
    view->setCapturesMouse(false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_tuple(0, 0, false, false));
    // Equal counts mean that no hide is left open, whether or not the cursor was hidden during the
    // test.
    EXPECT_EQ(view->pointer().hideCount(), view->pointer().unhideCount());
}

// A touch carries the position and then the view's size, 40 x 40 here. With a bottom-left origin
// the y of 7 would arrive as 33.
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
    // Sized in device pixels to match the framebuffer: a 40 x 40 view needs 40 x 40 at a ratio of
    // 1 and 80 x 80 at a ratio of 2.
    QImage overlay(view->size() * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so the half that is not painted below must be cleared
    // explicitly.
    overlay.fill(Qt::transparent);
    // Only the left half becomes opaque black, so one grab shows both effects: the left corners
    // are covered and the right ones keep the picture's green and white.
    for (int y = 0; y < overlay.height(); ++y)
        for (int x = 0; x < overlay.width() / 2; ++x) overlay.setPixel(x, y, qRgba(0, 0, 0, 255));
    view->setOverlay(overlay);
    EXPECT_EQ(corners(), (std::array<QRgb, 4>{qRgb(0, 0, 0), green, qRgb(0, 0, 0), white}));
    view->setOverlay(QImage());
    EXPECT_EQ(corners(), (std::array<QRgb, 4>{red, green, blue, white}));
}

namespace {

// BGRA rows of width pixels bytesPerRow apart, every pixel its own colour, the padding a colour of its own
// (so a texture read with the wrong row length shows it).
Bytes mappedFramePixels(int width, int height, int bytesPerRow, std::uint8_t seed) {
    // The buffer starts out as padding and the loop overwrites the first width * 4 bytes of a row.
    // At 300 pixels and a stride of 1280 that is 1200 bytes of picture and 80 bytes left at 0x7f.
    Bytes bytes(std::size_t(bytesPerRow) * std::size_t(height), 0x7f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = bytes.data() + std::size_t(y) * bytesPerRow + std::size_t(x) * 4;
            // x can exceed a byte, so its high part goes into green beside the row number: x =
            // 300, y = 11 gives blue 44 and green 88 + 1 = 89. Colours stay distinct while y is
            // below 32 and x below 2048. The seed fills red, so two versions of a file differ in
            // every pixel.
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y * 8 + x / 256), p[2] = seed, p[3] = 255;
        }
    return bytes;
}

// Opening for both reading and writing keeps an existing file and overwrites it in place, so a
// mapping of it sees the new bytes. That mode fails when the file does not exist, and the second
// open then creates it. The stream closes on return, which flushes the data before the caller maps
// or draws it.
void writeFrameFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(path, std::ios::binary | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Compares the saved screenshot's pixels with the frame's, the view being the frame's size.
::testing::AssertionResult screenshotEqualsFrame(const QImage& grabbed, const std::filesystem::path& png,
                                                  const Bytes& bytes, int width, int height, int bytesPerRow) {
    // PNG is lossless, so going through a file tests the saved screenshot without changing its
    // colours.
    if (!grabbed.save(QString::fromStdString(png.string()), "PNG"))
        return ::testing::AssertionFailure() << "the screenshot was not saved";
    const QImage saved(QString::fromStdString(png.string()));
    // Checked before the loop, which uses the same coordinates in both pictures. The grab is in
    // device pixels, so the sizes agree when the display's pixel ratio is 1.
    if (saved.size() != QSize(width, height))
        return ::testing::AssertionFailure() << "screenshot of " << saved.width() << "x" << saved.height();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = bytes.data() + std::size_t(y) * bytesPerRow + std::size_t(x) * 4;
            // The frame's bytes are BGRA, so red is p[2]. The loop stops at width and never
            // compares padding.
            const QRgb want = qRgb(p[2], p[1], p[0]);
            const QRgb got = saved.pixel(x, y) | 0xff000000;
            if (got != want)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                                                     << ", the frame's " << want;
        }
    return ::testing::AssertionSuccess();
}

class MappedFrameViewTest : public FrameViewTest {
protected:
    // The file must have its full length before it is mapped, so writing comes first. The byte
    // count is widened before the multiplication.
    std::shared_ptr<FlycastMappedFrameStorage> map(int width, int height, int bytesPerRow, std::uint8_t seed) {
        writeFrameFile(frameFile, mappedFramePixels(width, height, bytesPerRow, seed));
        return FlycastMappedFrameStorage::make(frameFile, width, height, bytesPerRow,
                                               std::int64_t(bytesPerRow) * height, FileOperations::real());
    }
    // Declared before frameFile, whose initialiser uses it; members are initialised in declaration
    // order.
    vestari::testing::TempDir dir;
    std::filesystem::path frameFile = dir / "flycast-frame-bgra8.raw";
};

} // namespace

// Strides of whole 256-byte steps are drawn from the storage's own texture (row length bytesPerRow / 4, so
// the padding never shows); any other is copied. Either way the screenshot holds the frame's pixels.
TEST_F(MappedFrameViewTest, MappedFramesShowThroughTheStorageTextureOrByCopying) {
    // 1280 is 5 * 256 and 1536 is 6 * 256, but 1200 leaves a remainder of 176 and is copied. The
    // two 300 pixel cases show that the stride decides and not the width. At 1536 a row is 384
    // pixels long, of which 320 are picture.
    const struct {
        int width, height, bytesPerRow;
        bool throughStorage;
    } cases[] = {{320, 12, 1280, true}, {320, 12, 1536, true}, {300, 12, 1200, false}, {300, 12, 1280, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, stride " + std::to_string(c.bytesPerRow));
        // writeFrameFile never shortens a file: without this the 18432 bytes of the 1536 case
        // would still be there under the 14400 of the next. A new file also keeps the write away
        // from the previous case's mapping.
        std::filesystem::remove(frameFile);
        view->resize(c.width, c.height);
        auto storage = map(c.width, c.height, c.bytesPerRow, 40);
        // A copy, unlike the reference taken after the draw, so the differences cover this case
        // alone.
        const auto before = view->coordinator().counters();
        view->setFrame(EmulatorFrame::mapped(c.width, c.height, storage, EmulatorFramePixelFormat::bgra8));
        const QImage image = view->grabFramebuffer();
        const auto& after = view->coordinator().counters();
        EXPECT_EQ(after.storageTextures - before.storageTextures, c.throughStorage ? 1u : 0u);
        EXPECT_EQ(after.uploads - before.uploads, c.throughStorage ? 0u : 1u) << "no copy through the storage";
        EXPECT_EQ(view->coordinator().showsStorageTexture(), c.throughStorage);
        EXPECT_EQ(view->coordinator().textureSize(), (FramePixelSize{c.width, c.height}));
        EXPECT_TRUE(screenshotEqualsFrame(image, dir / "screenshot.png",
                                          mappedFramePixels(c.width, c.height, c.bytesPerRow, 40), c.width,
                                          c.height, c.bytesPerRow));
    }
}

// The writer changes the mapped pixels in place: each frame refreshes the same texture. A file the peer
// shrank leaves the last picture on screen, and the view may go before the storage that holds its texture.
TEST_F(MappedFrameViewTest, EachFrameRefreshesTheTextureAndAShrunkFileKeepsTheLastPicture) {
    view->resize(320, 12);
    auto storage = map(320, 12, 1280, 1);
    const auto frame = EmulatorFrame::mapped(320, 12, storage, EmulatorFramePixelFormat::bgra8);
    view->setFrame(frame);
    view->grabFramebuffer();
    // The storage and the frame are kept as they are; only the file's bytes change. Setting the
    // same frame again has to bring the new red value to the screen.
    writeFrameFile(frameFile, mappedFramePixels(320, 12, 1280, 2));
    view->setFrame(frame);
    const Bytes second = mappedFramePixels(320, 12, 1280, 2);
    EXPECT_TRUE(screenshotEqualsFrame(view->grabFramebuffer(), dir / "second.png", second, 320, 12, 1280));
    // An absolute count works because the view is new in this test: one for each of the two draws
    // so far.
    EXPECT_EQ(view->coordinator().counters().storageTextures, 2u);

    // 1280 bytes is one row of the twelve, so the mapping now reaches past the end of the file.
    // The count staying at 2 shows that the storage texture was not refreshed from it.
    std::filesystem::resize_file(frameFile, 1280);
    view->setFrame(frame);
    EXPECT_TRUE(screenshotEqualsFrame(view->grabFramebuffer(), dir / "shrunk.png", second, 320, 12, 1280));
    EXPECT_EQ(view->coordinator().counters().storageTextures, 2u);

    // A frame of another size (copied) replaces the storage's texture.
    view->setFrame(fourColours());
    // In a 320 x 12 view the corners are read at x = 2 and 317, y = 2 and 9, still one in each
    // quarter of the 2 x 2 frame.
    EXPECT_EQ(corners(), (std::array<QRgb, 4>{red, green, blue, white}));
    EXPECT_FALSE(view->coordinator().showsStorageTexture());
    view.reset();
    storage.reset(); // its texture's context is gone with the view
}
