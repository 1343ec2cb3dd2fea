// DreamcastCore::stepFrame() when Flycast has produced no new frame, through the helper session: one read of
// the metadata file and its decode, then the cached frame. Targets: median ≤ 20 µs, p99 ≤ 100 µs.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "flycast/DreamcastCore.h"
#include "flycast/FlycastSharedMemoryHostSession.h"

using namespace vestari;
namespace fs = std::filesystem;

// Starts the fake Flycast through a DreamcastCore, stops that process with SIGSTOP, then times
// 20,000 stepFrame() calls one by one. The sorted samples give the median and p99, printed against
// their targets. A missed target is only printed and still returns 0.
int main() {
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    if (!fs::exists(fake)) {
        std::fprintf(stderr, "fake_flycast was not built: %s\n", fake.c_str());
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("flycast-step-bench-" + std::to_string(::getpid()));
    ::setenv("VESTARI_DREAMCAST_CORE_HOST_APP", fake.c_str(), 1);
    ::setenv("VESTARI_DREAMCAST_CORE_WORK_DIR", work.c_str(), 1);
    ::setenv("VESTARI_FLYCAST_RENDER_SCALE", "Native", 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

    // Non-owning: the core receives the session as a unique_ptr, and this pointer only serves to
    // reach the process id after load().
    FlycastExternalSharedMemoryHelperSession* helper = nullptr;
    DreamcastCore core(ConsoleKind::dreamcast, [&](const FlycastHostSessionRequest& request) {
        auto session = std::make_unique<FlycastExternalSharedMemoryHelperSession>(request);
        helper = session.get();
        return session;
    });
    core.load({}, fake); // the fake reads any file as its game
    const pid_t pid = *helper->lastProcessIdentifier();
    core.stepFrame();
    ::kill(pid, SIGSTOP); // no new frames from here on
    // kill() can return before the process has stopped. The pause covers that, and the step after
    // it takes in a last frame written meanwhile, so the timed loop meets none.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    core.stepFrame();

    constexpr int iterations = 20000;
    std::vector<double> micros;
    micros.reserve(iterations);
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const EmulatorFrame frame = core.stepFrame();
        const auto end = std::chrono::steady_clock::now();
        // Each timed step must still hand back a frame with a source id, or the run aborts.
        if (!frame.sourceFrameID) std::abort();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    ::kill(pid, SIGCONT);
    core.shutdown();
    std::error_code ignored;
    fs::remove_all(work, ignored);

    std::sort(micros.begin(), micros.end());
    // Of 20,000 sorted samples the median is index 10,000 and p99 index 19,800, which leaves 199
    // samples above it.
    const double median = micros[micros.size() / 2];
    const double p99 = micros[micros.size() * 99 / 100];
    std::printf("stepFrame without a new frame (helper session, %d calls)\n", iterations);
    std::printf("  median %.2f us (target <= 20)  %s\n", median, median <= 20 ? "met" : "NOT met");
    std::printf("  p99    %.2f us (target <= 100) %s\n", p99, p99 <= 100 ? "met" : "NOT met");
    return 0;
}
