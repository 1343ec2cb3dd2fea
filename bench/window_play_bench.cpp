// The play path in the real window under Xvfb with Mesa's llvmpipe: 600 frames of the counting cartridge on
// Nestopia, the GUI thread's CPU time per frame against the core's own (a bare retro_run loop over the same core
// and cartridge). Target: at most the core's time plus 0.5 ms. llvmpipe's own threads are not counted: they are
// the display's, not the GUI thread's.

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/EmulatorAppView.h"
#include "app/VestariApp.h"
#include "app/VestariMainWindow.h"
#include "bench/BareNestopia.h"
#include "views/game-screen/FrameView.h"
#include "platform/UserDefaults.h"
#include "session/EmulationSession.h"

namespace {

using namespace vestari;
namespace fs = std::filesystem;

constexpr int kWarmUpFrames = 60;
constexpr int kFrames = 600;
constexpr double kAllowanceMs = 0.5;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

fs::path counterCartridge() {
    return executable_directory().parent_path() / "tests" / "fixtures" / "nes" / "counter.nes";
}

// The core alone: thread CPU time per retro_run.
double bareCoreMsPerFrame(const Bytes& rom) {
    bench::BareNestopia core(rom);
    if (!core.ok()) return -1;
    for (int i = 0; i < kWarmUpFrames; ++i) core.run();
    const double start = bench::threadSeconds();
    for (int i = 0; i < kFrames; ++i) core.run();
    return (bench::threadSeconds() - start) * 1000.0 / kFrames;
}

struct WindowFigures {
    double guiMsPerFrame = -1;
    double wallMsPerFrame = -1;
    std::string failure;
};

WindowFigures windowMsPerFrame(int argc, char** argv, const fs::path& rom) {
    WindowFigures figures;
    qputenv("QT_QPA_PLATFORM", "xcb");
    // As Halcyra starts its window side.
    FrameView::limitSoftwareRasteriserThreads();
    QApplication qt(argc, argv);
    VestariApp app;
    UserDefaults defaults(fs::path(qgetenv("HOME").toStdString()) / "defaults.json");
    VestariMainWindow* window = app.openMainWindow(defaults);
    if (!QTest::qWaitForWindowExposed(window)) {
        figures.failure = "the window was never shown";
        return figures;
    }
    EmulatorAppView& view = *window->appView();
    EmulationSession& session = app.session();
    view.loadLibraryItem(view.importPlayableROM(rom), false);

    // Frames the core ran: the window is shown every videoPublishIntervalFrames() of them (2 for a NES game).
    std::int64_t presented = 0;
    auto counting = session.videoOutput().frameChanged.connect([&](const auto&) { ++presented; });
    auto stepped = [&] { return presented * session.videoPublishIntervalFrames(); };
    QEventLoop loop;
    QTimer poll;
    std::int64_t first = -1;
    double cpuStart = 0, wallStart = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!session.status()->isRunning()) return;
        if (first < 0 && stepped() >= kWarmUpFrames) {
            first = stepped();
            cpuStart = bench::threadSeconds();
            wallStart = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        }
        if (first >= 0 && stepped() - first >= kFrames) loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const std::int64_t frames = first < 0 ? 0 : stepped() - first;
    if (frames < kFrames) {
        figures.failure = "only " + std::to_string(frames) + " frames: " + session.status()->displayText();
    } else {
        figures.guiMsPerFrame = (bench::threadSeconds() - cpuStart) * 1000.0 / static_cast<double>(frames);
        figures.wallMsPerFrame =
            (QDateTime::currentMSecsSinceEpoch() / 1000.0 - wallStart) * 1000.0 / static_cast<double>(frames);
    }
    app.closeMainWindow();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    // make bench runs without a display: the benchmark brings its own X server.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self.c_str(), nullptr);
        std::fprintf(stderr, "window_play_bench: needs an X display, and xvfb-run could not start (tools/install-deps)\n");
        return 1;
    }
    const fs::path rom = counterCartridge();
    const Bytes data = readFile(rom);
    if (data.empty()) {
        std::fprintf(stderr, "window_play_bench: the cc65 cartridge is missing: %s\n", rom.c_str());
        return 1;
    }
    // Everything the window writes goes to a folder of its own.
    char folder[] = "/tmp/vestari-window-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("HOME", folder, 1);
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
    setenv("VESTARI_APP_SUPPORT_DIRECTORY", (std::string(folder) + "/storage").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    unsetenv("VESTARI_AUTORUN_ROM_PATH");

    // The bare core first: the session opens the same shared object afterwards.
    const double core = bareCoreMsPerFrame(data);
    const WindowFigures window = windowMsPerFrame(argc, argv, rom);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (core < 0 || !window.failure.empty()) {
        std::fprintf(stderr, "window_play_bench: %s\n", core < 0 ? "Nestopia did not load the cartridge" : window.failure.c_str());
        return 1;
    }
    const double target = core + kAllowanceMs;
    std::printf("window_play_bench: GUI thread %.3f ms/frame over %d frames; core alone %.3f ms/frame; "
                "target <= %.3f ms (core + %.1f ms): %s\n",
                window.guiMsPerFrame, kFrames, core, target, kAllowanceMs,
                window.guiMsPerFrame <= target ? "met" : "NOT met");
    std::printf("window_play_bench (informative): wall %.3f ms/frame\n", window.wallMsPerFrame);
    return 0;
}
