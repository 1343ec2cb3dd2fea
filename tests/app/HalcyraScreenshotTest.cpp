
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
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

// Halcyra itself on the test's display with its own folders: the game it is given starts at once, through
// the autorun variable, or as a file named on the command line (as a desktop's "Open With" does).
enum class GameFrom { autorun, commandLine };

std::unique_ptr<ChildProcess> startHalcyraWith(const TempDir& dir, const fs::path& rom, GameFrom from) {
    const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";
    if (!fs::exists(halcyra)) return nullptr;
    std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_RUNTIME_DIR", dir.path().string()},
        {"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
    };
    ProcessOptions options;
    if (from == GameFrom::autorun) env["VESTARI_AUTORUN_ROM_PATH"] = rom.string();
    else options.arguments = {"-style", "fusion", "--no-such-option", "missing.nds", rom.filename().string()};
    // xvfb-run hands out an authority file; the child's own HOME would hide the default one.
    if (auto auth = qEnvironmentVariable("XAUTHORITY"); !auth.isEmpty()) env["XAUTHORITY"] = auth.toStdString();
    options.executable = halcyra;
    options.environment = env;
    options.workingDirectory = rom.parent_path();
    options.stdoutPath = dir.path() / "halcyra.log";
    options.stderrPath = dir.path() / "halcyra.log";
    return ChildProcess::spawn(options);
}

std::unique_ptr<ChildProcess> startHalcyraPlayingAPlaceholderGame(const TempDir& dir) {
    const fs::path rom = dir.path() / "demo.nds";
    write_file(rom, Bytes(4096, 0x21));
    return startHalcyraWith(dir, rom, GameFrom::autorun);
}

bool hasThreadNamed(pid_t pid, const std::string& name) {
    const auto names = thread_names(pid);
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TEST(HalcyraScreenshot, PlaceholderCorePlayingANintendoDSGameShowsItsPattern) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    TempDir dir;
    auto child = startHalcyraPlayingAPlaceholderGame(dir);
    ASSERT_NE(child, nullptr) << "build the Halcyra target first";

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

// Asked to stop (as a desktop session's end or `kill` asks), Halcyra closes its window and ends the game as on a
// normal quit, with status 0. SDL used to take SIGTERM for an event nobody read: the process stayed.
TEST(HalcyraScreenshot, AskedToStopWhileAGamePlaysItQuitsCleanly) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        TempDir dir;
        auto child = startHalcyraPlayingAPlaceholderGame(dir);
        ASSERT_NE(child, nullptr) << "build the Halcyra target first";
        QElapsedTimer timer;
        timer.start();
        // The frame view's presenting thread exists once the game screen is up (and SDL has started).
        while (timer.elapsed() < 30000 && child->isRunning() && !hasThreadNamed(child->pid(), "frame-present"))
            QThread::msleep(50);
        ASSERT_TRUE(child->isRunning()) << read_text(dir.path() / "halcyra.log");
        ASSERT_TRUE(hasThreadNamed(child->pid(), "frame-present")) << read_text(dir.path() / "halcyra.log");
        QThread::msleep(300); // a few frames into the game
        ::kill(child->pid(), signalNumber);
        timer.restart();
        while (timer.elapsed() < 20000 && child->isRunning()) QThread::msleep(50);
        EXPECT_FALSE(child->isRunning()) << "signal " << signalNumber << " left Halcyra running";
        EXPECT_EQ(child->terminatingSignal(), std::nullopt) << signalNumber;
        EXPECT_EQ(child->exitStatus(), std::optional<int>(0)) << read_text(dir.path() / "halcyra.log");
    }
}

// A file named on the command line is imported into the library and starts, as one chosen in the import
// picker does; options and names of files that are not there are passed over.
TEST(HalcyraScreenshot, AFileNamedOnTheCommandLineIsImportedAndPlays) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    TempDir dir;
    const fs::path rom = dir.path() / "Downloads" / "demo.nds";
    write_file(rom, Bytes(4096, 0x21));
    auto child = startHalcyraWith(dir, rom, GameFrom::commandLine);
    ASSERT_NE(child, nullptr) << "build the Halcyra target first";
    const fs::path index = dir.path() / "data" / "Vestari" / "Library.json";
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && child->isRunning() && !hasThreadNamed(child->pid(), "frame-present"))
        QThread::msleep(50);
    const bool playing = hasThreadNamed(child->pid(), "frame-present");
    const std::string library = fs::exists(index) ? read_text(index) : std::string();
    child->terminate();
    const std::string log = read_text(dir.path() / "halcyra.log");
    EXPECT_TRUE(playing) << log;
    EXPECT_NE(library.find("\"title\": \"demo\""), std::string::npos) << library;
    EXPECT_NE(library.find("\"console\": \"nds\""), std::string::npos) << library;
    std::size_t copies = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "data" / "Vestari" / "ROMs", ec))
        if (entry.is_regular_file() && entry.file_size() == 4096) ++copies;
    EXPECT_EQ(copies, 1u) << "the game is copied into the library once";
    EXPECT_NE(log.find("There is no file to open at missing.nds."), std::string::npos) << log;
    EXPECT_EQ(log.find("There is no file to open at fusion"), std::string::npos) << "Qt's own options are not files";
}
