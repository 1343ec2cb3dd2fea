// A core's frame goes to GL in the core's own format: the picture on screen is the one the RGBA conversion
// on the CPU gave.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/QtTestApplication.h"
#include "cores/LibretroPixelConversion.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"
#include "views/game-screen/FrameView.h"

using namespace vestari;

namespace {

const std::filesystem::path kNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

class FrameViewCorePixels : public ::testing::Test {
protected:
    void SetUp() override {
        vestari::testing::qt_application(true);
        ASSERT_TRUE(vestari::testing::has_x_display() && FrameView::isOpenGLAvailable())
            << "needs an X display with OpenGL (run it through tools/run-tests, which starts Xvfb)";
    }

    // What a view of the frame's own size shows of it, drawn sharp and filling the view.
    static QImage shown(EmulatorFrame frame) {
        frame.displayAspectRatio = double(frame.width()) / frame.height();
        FrameView view;
        view.setDisplayStyle(PCFXDisplayStyle::sharp);
        view.resize(frame.width(), frame.height());
        view.setFrame(frame);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view, vestari::testing::window_wait_ms));
        QImage image = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        return image;
    }
    // The core's save and system folders go below this home, never the user's.
    vestari::testing::ScopedHome home;
};

} // namespace

// One cartridge, one screenshot: Nestopia's XRGB8888 frame shown as BGRA against the same frame converted to
// RGBA on the CPU, as every frame was before.
TEST_F(FrameViewCorePixels, ANESFrameShownAsTheCoreWroteItMatchesTheConvertedOne) {
    ASSERT_TRUE(std::filesystem::exists(kNestopia)) << "tools/install-deps installs libretro-nestopia";
    NestopiaLibretroCore bridge(kNestopia);
    ASSERT_TRUE(bridge.isAvailable());
    NestopiaNESCore core(ConsoleKind::nes, bridge);
    core.load(FileOperations::real().readFile(std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes"),
              std::nullopt);
    EmulatorFrame frame;
    for (int i = 0; i < 120; ++i) frame = core.stepFrame();

    ASSERT_EQ(frame.shownPixelFormat(), EmulatorFramePixelFormat::xrgb8888) << "the play path converts no frame";
    const Bytes& rgba = frame.pixels();
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4)
        colours.insert(rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16 | std::uint32_t(rgba[i + 3]) << 24);
    ASSERT_GE(colours.size(), 2u) << "the cartridge's picture has more than one colour";

    const EmulatorFrame converted(frame.width(), frame.height(), rgba, EmulatorFramePixelFormat::rgba8);
    const QImage asCoreWrote = shown(frame);
    const QImage asConverted = shown(converted);
    ASSERT_FALSE(asCoreWrote.isNull());
    EXPECT_EQ(asCoreWrote.size(), asConverted.size());
    EXPECT_TRUE(asCoreWrote == asConverted) << "the BGRA upload shows other pixels than the RGBA conversion";
}

// RGB565 goes up as GL's 5-6-5 type, padded rows and all. GL widens 5 and 6 bits by rounding where the CPU
// repeats the top bits: the two agree to one level in 255.
TEST_F(FrameViewCorePixels, AnRGB565FrameWithPaddedRowsShowsTheConvertedColours) {
    constexpr int width = 64, height = 32;
    constexpr std::size_t stride = width * 2 + 8;
    auto bytes = std::make_shared<Bytes>(stride * height, 0xAB); // padding a wrong stride would show
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint16_t p = static_cast<std::uint16_t>((x % 32) << 11 | (y * 2) << 5 | (31 - x % 32));
            (*bytes)[y * stride + x * 2] = static_cast<std::uint8_t>(p);
            (*bytes)[y * stride + x * 2 + 1] = static_cast<std::uint8_t>(p >> 8);
        }
    EmulatorFrame frame = EmulatorFrame::corePixels(width, height, bytes, stride, EmulatorFramePixelFormat::rgb565,
                                                          &convert_rgb565_row);
    const Bytes& rgba = frame.pixels();
    const QImage image = shown(frame);
    ASSERT_EQ(image.size(), QSize(width, height));
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb seen = image.pixel(x, y);
            const std::uint8_t* want = rgba.data() + (std::size_t(y) * width + x) * 4;
            worst = std::max({worst, std::abs(qRed(seen) - want[0]), std::abs(qGreen(seen) - want[1]),
                              std::abs(qBlue(seen) - want[2])});
        }
    EXPECT_LE(worst, 1);
}
