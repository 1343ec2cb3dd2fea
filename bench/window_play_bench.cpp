// The play path in the real window under Xvfb with Mesa's llvmpipe: 600 frames of the counting cartridge on
// Nestopia, the GUI thread's CPU time per frame against the core's own: a bare retro_run loop over the same core
// and cartridge, paced at 60 frames a second as the window plays it (a frame every 16.7 ms finds the caches
// colder than back-to-back frames do, and the core alone costs more for it). Target: at most the core's time plus
// 0.5 ms of the development machine, where the core alone takes kDevelopmentCoreMs: the allowance is that share
// of the core's time measured in the same run, so the verdict grows and shrinks with the machine's speed as both
// figures do. The frame view's presenting thread and llvmpipe's threads are not the GUI thread's; the presenting
// thread's time is printed beside it, and the unpaced loop's and the wall time, for information.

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
#include <thread>
#include <chrono>
#include <dirent.h>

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
constexpr double kDevelopmentCoreMs = 1.021; // the bare core at 60 Hz, thread CPU time a frame, development machine

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

fs::path counterCartridge() {
    return executable_directory().parent_path() / "tests" / "fixtures" / "nes" / "counter.nes";
}

// The core alone: thread CPU time per retro_run, one frame every 1/60 s when paced, else back to back.
double bareCoreMsPerFrame(const Bytes& rom, bool paced) {
    bench::BareNestopia core(rom);
    if (!core.ok()) return -1;
    for (int i = 0; i < kWarmUpFrames; ++i) core.run();
    double spent = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        if (paced) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        const double start = bench::threadSeconds();
        core.run();
        spent += bench::threadSeconds() - start;
    }
    return spent * 1000.0 / kFrames;
}

// CPU seconds of this process's threads of that name so far (from /proc: another thread's clock).
double namedThreadsSeconds(const std::string& name) {
    double seconds = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) seconds += nanoseconds * 1e-9;
    }
    return seconds;
}

struct WindowFigures {
    double guiMsPerFrame = -1;
    double presenterMsPerFrame = -1;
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
    double cpuStart = 0, wallStart = 0, presenterStart = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!session.status()->isRunning()) return;
        if (first < 0 && stepped() >= kWarmUpFrames) {
            first = stepped();
            cpuStart = bench::threadSeconds();
            presenterStart = namedThreadsSeconds(FramePresenter::threadName);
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
        figures.presenterMsPerFrame =
            (namedThreadsSeconds(FramePresenter::threadName) - presenterStart) * 1000.0 / static_cast<double>(frames);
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
    const double core = bareCoreMsPerFrame(data, true);
    const double unpacedCore = bareCoreMsPerFrame(data, false);
    const WindowFigures window = windowMsPerFrame(argc, argv, rom);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (core < 0 || !window.failure.empty()) {
        std::fprintf(stderr, "window_play_bench: %s\n", core < 0 ? "Nestopia did not load the cartridge" : window.failure.c_str());
        return 1;
    }
    const double share = kAllowanceMs / kDevelopmentCoreMs;
    const double target = core * (1 + share);
    std::printf("window_play_bench: GUI thread %.3f ms/frame over %d frames; core alone at 60 Hz %.3f ms/frame; "
                "target <= %.3f ms (core + %.1f %%, as %.1f ms is of the core's %.3f ms on the development machine): %s\n",
                window.guiMsPerFrame, kFrames, core, target, share * 100, kAllowanceMs, kDevelopmentCoreMs,
                window.guiMsPerFrame <= target ? "met" : "NOT met");
    std::printf("window_play_bench (informative): wall %.3f ms/frame; presenting thread %.3f ms/frame; "
                "core alone back to back %.3f ms/frame\n",
                window.wallMsPerFrame, window.presenterMsPerFrame, unpacedCore);
    return 0;
}
