
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QThread>

#include <filesystem>
#include <map>

#include "app/QtTestApplication.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Pixels of the placeholder core's stripes (no buttons held): green 156, red 82 on every third row, else 64.
std::int64_t placeholderPixels(const QImage& image) {
    std::int64_t count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            if (qGreen(p) == 156 && (qRed(p) == 82 || qRed(p) == 64)) ++count;
        }
    }
    return count;
}

} // namespace

TEST(HalcyraScreenshot, PlaceholderCorePlayingANintendoDSGameShowsItsPattern) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
    ASSERT_TRUE(fs::exists(halcyra)) << "build the Halcyra target first";

    TempDir dir;
    const fs::path rom = dir.path() / "demo.nds";
    write_file(rom, Bytes(4096, 0x21));
    std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_RUNTIME_DIR", dir.path().string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"VESTARI_AUTORUN_ROM_PATH", rom.string()},
        {"PATH", "/usr/bin:/bin"},
    };
    // xvfb-run hands out an authority file; the child's own HOME would hide the default one.
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    ProcessOptions options;
    options.executable = halcyra;
    options.environment = env;
    options.stdoutPath = dir.path() / "halcyra.log";
    options.stderrPath = dir.path() / "halcyra.log";
    auto child = ChildProcess::spawn(options);

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage shot;
    std::int64_t found = 0;
    QElapsedTimer timer;
    timer.start();
    // Real time only bounds the wait for the window and the first frames.
    while (timer.elapsed() < 30000 && child->isRunning()) {
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        found = placeholderPixels(shot);
        if (found > 30000) break;
        QThread::msleep(200);
    }
    const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / "halcyra-nds-placeholder.png";
    fs::create_directories(saved.parent_path());
    shot.save(QString::fromStdString(saved.string()));
    const bool running = child->isRunning();
    child->terminate();
    EXPECT_TRUE(running) << read_text(dir.path() / "halcyra.log");
    // The DS picture (256 x 384) scaled into the workspace's screen (above the runtime controls and the pad)
    // covers far more than this.
    EXPECT_GT(found, 30000) << "screenshot: " << saved << "\n" << read_text(dir.path() / "halcyra.log");
}
