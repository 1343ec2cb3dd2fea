// The frame loop's hot paths: one session step with a core that does no work, the loop's pacing against the
// real clock, one render callback of the audio output, and a placeholder game's load up to its run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "session/AudioRenderCallback.h"
#include "session/EmulationSession.h"
#include "session/EmulatorAudioOutput.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"

using namespace vestari;
using namespace std::chrono_literals;

namespace {

// Returns the same 320 x 240 picture and 800 mono samples every step; records when it was stepped.
class NullCore final : public EmulatorCore {
public:
    NullCore() {
        Bytes pixels(320 * 240 * 4, 0xFF);
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(40 * ((i / 4) % 3));
        frame_ = EmulatorFrame(320, 240, std::move(pixels));
        frame_.setAudioSamples(std::vector<float>(800, 0.25f), 1);
    }
    ConsoleKind console() const override { return ConsoleKind::nes; }
    double audioSampleRate() const override { return 48000; }
    double nominalFrameRate() const override { return rate; }
    void load(const Bytes&, const std::optional<std::filesystem::path>&) override {}
    EmulatorFrame stepFrame() override {
        if (steps) steps->push_back(std::chrono::steady_clock::now());
        return frame_;
    }
    double rate = 60.0;
    std::vector<std::chrono::steady_clock::time_point>* steps = nullptr;

private:
    EmulatorFrame frame_;
};

// A session with a loaded null core on a manual loop.
struct Rig {
    explicit Rig(std::shared_ptr<NullCore> nullCore) : loop(clock), core(std::move(nullCore)) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        folder = std::filesystem::temp_directory_path() / ("vestari-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "cart.nes") << "cart";
        library = std::make_unique<FolderSessionLibrary>(folder);
        SessionServices services;
        services.makeCore = [this](ConsoleKind) -> std::unique_ptr<EmulatorCore> { return std::make_unique<Forward>(core); };
        session = std::make_unique<EmulationSession>(loop, pool, services);
        ROMItem item = ROMItem::make("Bench", ConsoleKind::nes, "cart.nes", 4);
        library->add(item);
        session->load(item, *library);
        while (!session->status()->isRunning()) {
            loop.runPending();
            loop.waitForPosted(5ms);
        }
    }
    ~Rig() {
        session.reset();
        std::filesystem::remove_all(folder);
    }

    struct Forward final : EmulatorCore {
        explicit Forward(std::shared_ptr<NullCore> c) : inner(std::move(c)) {}
        ConsoleKind console() const override { return inner->console(); }
        double audioSampleRate() const override { return inner->audioSampleRate(); }
        double nominalFrameRate() const override { return inner->nominalFrameRate(); }
        void load(const Bytes& r, const std::optional<std::filesystem::path>& u) override { inner->load(r, u); }
        EmulatorFrame stepFrame() override { return inner->stepFrame(); }
        std::shared_ptr<NullCore> inner;
    };

    ManualClock clock;
    ManualMainLoop loop;
    WorkerPool pool{1};
    std::filesystem::path folder;
    std::unique_ptr<FolderSessionLibrary> library;
    std::shared_ptr<NullCore> core;
    std::unique_ptr<EmulationSession> session;
};

void BM_StepOneFrame(benchmark::State& state) {
    Rig rig(std::make_shared<NullCore>());
    for (auto _ : state) rig.session->stepOneFrame();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepOneFrame)->Repetitions(5)->ReportAggregatesOnly(true);

// Ten seconds of the loop at 60.0988 Hz, the manual clock following the steady one and the thread sleeping
// until each deadline. Reports the steps and how far each lay from its planned time.
void BM_PacingTenSeconds(benchmark::State& state) {
    for (auto _ : state) {
        auto core = std::make_shared<NullCore>();
        core->rate = 60.0988;
        Rig rig(core);
        std::vector<std::chrono::steady_clock::time_point> steps;
        steps.reserve(1000);
        core->steps = &steps;
        const auto period = rig.session->framePeriod();
        const auto realStart = std::chrono::steady_clock::now();
        const auto base = rig.clock.now();
        const auto syncClock = [&] {
            const auto elapsed = std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now() - realStart);
            if (base + elapsed > rig.clock.now()) rig.clock.set(base + elapsed);
        };
        while (std::chrono::steady_clock::now() - realStart < 10s) {
            if (auto next = rig.loop.nextDeadline()) {
                const auto wait = *next - rig.clock.now();
                if (wait > Nanoseconds::zero()) std::this_thread::sleep_until(realStart + (*next - base));
            }
            syncClock();
            rig.loop.runPending();
        }
        core->steps = nullptr;
        // The planned time of step k is the first step's plus k periods (priming restarts the schedule at once,
        // so it counts from the first step after it).
        std::size_t first = 0;
        while (first + 1 < steps.size() && steps[first + 1] - steps[first] < period / 2) ++first;
        std::vector<double> errors;
        for (std::size_t k = first; k < steps.size(); ++k) {
            const auto planned = steps[first] + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    period * static_cast<std::int64_t>(k - first));
            errors.push_back(std::abs(std::chrono::duration<double, std::milli>(steps[k] - planned).count()));
        }
        std::sort(errors.begin(), errors.end());
        state.counters["frames"] = static_cast<double>(steps.size());
        state.counters["priming_frames"] = static_cast<double>(first);
        state.counters["tick_error_p50_ms"] = errors.empty() ? 0 : errors[errors.size() / 2];
        state.counters["tick_error_p99_ms"] =
            errors.empty() ? 0 : errors[std::min(errors.size() - 1, static_cast<std::size_t>(std::ceil(errors.size() * 0.99)) - 1)];
        state.counters["tick_error_max_ms"] = errors.empty() ? 0 : errors.back();
    }
}
BENCHMARK(BM_PacingTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// One 512-frame stereo callback with the ring kept full (the refill is part of the measured time). Arg 1:
// adaptive playback at twice the target fill, so every callback resamples 533 frames to 512.
void BM_RenderCallbackStereo512(benchmark::State& state) {
    FloatRingBuffer ring;
    AudioOutputDiagnostics diagnostics;
    const bool adaptive = state.range(0) != 0;
    AudioRenderCallback callback(ring, diagnostics, 2, 3840, adaptive);
    std::vector<float> refill(1024 * 2, 0.25f);
    std::vector<float> out(512 * 2);
    const int keep = (adaptive ? 2 * 3840 : 3840) * 2;
    ring.write(std::vector<float>(static_cast<std::size_t>(keep), 0.25f));
    for (auto _ : state) {
        if (ring.availableCount() < keep) ring.write(refill);
        callback.renderInterleaved(out.data(), 512);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderCallbackStereo512)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

// A Nintendo DS placeholder game from load() to status running, with the real clock, workers and files: the
// placeholder core from the factory, the library on disk. Target: median at most 30 ms.
void BM_LoadNDSPlaceholderToRunning(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto folder = std::filesystem::temp_directory_path() / ("vestari-bench-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "game.nds") << std::string(64 * 1024, 'x');
    FolderSessionLibrary library(folder);
    ROMItem item = ROMItem::make("Pocket", ConsoleKind::nds, "game.nds", 64 * 1024);
    library.add(item);
    // The loop's clock follows the steady one, so the load's time-out runs in real time.
    SteadyClock steady;
    ManualClock clock(steady.now());
    ManualMainLoop loop(clock);
    WorkerPool pool{2};
    std::vector<double> millis;
    for (auto _ : state) {
        EmulationSession session(loop, pool, SessionServices{});
        const auto start = steady.now();
        session.load(item, library);
        while (!session.status()->isRunning()) {
            if (session.status()->kind() == EmulatorStatus::Kind::failed) {
                state.SkipWithError(session.status()->text().c_str());
                break;
            }
            clock.set(steady.now());
            loop.runPending();
            if (!session.status()->isRunning()) loop.waitForPosted(1ms);
        }
        millis.push_back(std::chrono::duration<double, std::milli>(steady.now() - start).count());
        session.unloadCurrentROM();
        loop.runPending();
    }
    std::sort(millis.begin(), millis.end());
    const double median = millis.empty() ? 0 : millis[millis.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["target_ms"] = 30;
    std::printf("NDS placeholder load to running: median %.2f ms over %zu loads (target at most 30 ms): %s\n", median,
                millis.size(), median <= 30 ? "met" : "NOT met");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadNDSPlaceholderToRunning)->Iterations(25)->Unit(benchmark::kMillisecond);

} // namespace
