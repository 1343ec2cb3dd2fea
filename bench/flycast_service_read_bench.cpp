// Reading a surface frame from the runtime service stand-in while it publishes at 240 Hz: the frame-control
// snapshot, the checks against the ring and the result pointing into the surface. Target: median <= 1 µs,
// no pixel copied.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flycast/FlycastServiceSharedMemorySession.h"

namespace {

using namespace vestari;
namespace fs = std::filesystem;

struct Run {
    fs::path dir = fs::temp_directory_path() / ("flycast-service-bench-" + std::to_string(::getpid()));
    std::unique_ptr<FlycastServiceSharedMemorySession> session;

    Run() {
        const fs::path fixtures = VESTARI_FIXTURES_DIR;
        ::setenv("VESTARI_FLYCAST_RUNTIME_SERVICE", (fixtures / "fake_flycast_service/fake_flycast_service").c_str(), 1);
        ::setenv("FAKE_FLYCAST_SERVICE_HZ", "240", 1);
        ::setenv("FAKE_FLYCAST_SERVICE_DEPENDENCIES", "", 1);
        FlycastHostSessionRequest request;
        request.appURL = fixtures / "fake_flycast/fake_flycast";
        request.romURL = dir / "game.gdi";
        fs::create_directories(dir);
        std::ofstream(request.romURL) << "GDI";
        request.homeDirectory = dir / "home";
        request.logDirectory = dir / "logs";
        request.sharedMemoryDirectory = dir / "shm";
        request.runtimeName = "dreamcast";
        request.writerReadySeconds = 20;
        session = std::make_unique<FlycastServiceSharedMemorySession>(request);
        session->start();
    }
    ~Run() {
        session.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void BM_SurfaceReadFrame(benchmark::State& state) {
    static Run run;
    std::int64_t copied = 0, busy = 0;
    for (auto _ : state) {
        try {
            auto r = run.session->readFrame();
            copied += std::int64_t(r.frameData.size());
            benchmark::DoNotOptimize(r.mappedStorage);
        } catch (const vestari::Error&) {
            ++busy; // the writer held the sequence odd through all three attempts: the caller reads again
        }
    }
    if (copied != 0) state.SkipWithError("a surface frame copied its pixels");
    state.counters["writerBusy"] = double(busy);
    state.SetLabel("xpc-iosurface 640x480 at 240 Hz, target median <= 1 us");
}

BENCHMARK(BM_SurfaceReadFrame)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

} // namespace
