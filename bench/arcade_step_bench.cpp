// Steps of the two arcade adapters. Targets: FBNeoCore.stepFrame() of a 384 x 224 XRGB8888 frame
// at rotation 1 with 44.1 kHz audio resampled to 48 kHz, median <= 0.25 ms (against the fake
// libretro core scripted as FBNeo); MAMECore.stepFrame() of a 640 x 480 host frame turned
// clockwise, median <= 1 ms (against the host's stand-in machine, stepping a frame already there).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "StandInMAMEMachine.h"
#include "TestZipWriter.h"
#include "cores/FBNeoCore.h"
#include "cores/MAMECore.h"
#include "cores/libretro/LibretroTestSupport.h"
#include "mame-host/mame_rudovida_embed_probe.h"

using namespace vestari;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point began) { return std::chrono::duration<double, std::milli>(Clock::now() - began).count(); }

// The fake and the bridge are given the same core path, so the picture, sound and timing set
// through the fake are what the bridge's steps run on.
int fbneo_bench(const std::filesystem::path& folder) {
    const auto core_path = vestari::testing::fake_core_path("bridges", "fbneo");
    vestari::testing::FakeCore fake(core_path);
    fake.reset();
    std::vector<std::uint32_t> pixels(384 * 224);
    // The multiplier is odd, so the product cut to 32 bits gives a different value for each of the
    // 86,016 pixels.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint32_t(i * 2654435761u);
    fake.frame32(pixels, 384, 224, 384 * 4);
    // One frame's sound: 44100 / 60 = 735 samples for each of the two channels, in agreement with
    // the rates set below.
    std::vector<std::int16_t> stereo(735 * 2);
    // The subtraction wraps in unsigned arithmetic and the cast brings it back to a signed value:
    // i = 0 gives -10000, i = 1 gives -9963.
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = std::int16_t((i * 37) % 20000 - 10000);
    fake.audio(stereo);
    fake.setAVInfo(384, 224, 60, 44100);
    FBNeoLibretroCore bridge(core_path);
    FBNeoCore core(ConsoleKind::cps, bridge);
    const auto set = folder / "sf2.zip";
    mame::standin::write_zip(set.string(), mame::standin::named({"x"}));
    core.load({}, set);
    bridge.setVideoRotation(1);
    std::vector<double> times;
    std::size_t samples = 0;
    int width = 0, height = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto began = Clock::now();
        const EmulatorFrame frame = core.stepFrame();
        times.push_back(ms_since(began));
        samples = frame.audioSamples().size();
        width = frame.width();
        height = frame.height();
    }
    std::printf("FBNeoCore.stepFrame, 384x224 XRGB8888 at rotation 1 (%dx%d out), 735 samples at 44.1 kHz -> %zu at 48 kHz\n",
                width, height, samples);
    std::printf("  median %.3f ms  (target <= 0.25 ms), %zu steps\n", median(times), times.size());
    return 0;
}

// The backend is registered before the core is built, and it has to offer a driver whose name
// matches the zip loaded.
int mame_bench(const std::filesystem::path& folder) {
    auto backend = std::make_shared<mame::standin::StandInBackend>(std::vector<mame::MAMEDriver>{
        {"vertgame", mame::kOrientationSwapXY | mame::kOrientationFlipX}});
    backend->behaviour.checkArchives = false;
    backend->behaviour.width = 640;
    backend->behaviour.height = 480;
    mame::set_mame_machine_backend(backend);
    const auto set = folder / "vertgame.zip";
    mame::standin::write_zip(set.string(), mame::standin::named({"x"}));
    MAMECore core(ConsoleKind::mame);
    core.load({}, set);
    // Without the turn the figure would leave out the work it is meant to measure, so the run ends
    // with a failure.
    if (core.videoRotation() != MAMECore::VideoRotation::clockwise) {
        std::fprintf(stderr, "the stand-in game is not turned clockwise\n");
        return 1;
    }
    // The host's own step, for comparison: what the adapter adds is the turn and the hand-over.
    std::vector<double> hostTimes;
    mame::MAMERudovidaFrame step;
    // The sleep of 20 ms before each step limits the two seconds to about 100 tries.
    for (const auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto began = Clock::now();
        core.backend().stepFrame(step);
        const double took = ms_since(began);
        // Steps that failed or reported anything other than a copied frame are left out, as they
        // would pull the median away from the cost of a real one.
        if (step.statusCode == 0 && step.report == "MAME primglex frame copied.") hostTimes.push_back(took);
    }
    std::vector<double> times;
    int width = 0, height = 0;
    const auto end = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < end) {
        // Past the next publish, so that the step finds its frame there.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto began = Clock::now();
        const EmulatorFrame frame = core.stepFrame();
        const double took = ms_since(began);
        // A frame carrying a diagnostic text is not a finished picture, so neither its time nor
        // its size is kept.
        if (frame.diagnosticText) continue;
        times.push_back(took);
        width = frame.width();
        height = frame.height();
    }
    // The core shuts down while its backend is still registered; the registration is cleared
    // afterwards.
    core.shutdown();
    mame::set_mame_machine_backend(nullptr);
    std::printf("MAMECore.stepFrame, 640x480 host frame turned clockwise (%dx%d out)\n", width, height);
    // The count matters here: a median of 0.000 with 0 ready steps means that no frame was timed.
    std::printf("  median %.3f ms  (target <= 1 ms), %zu ready steps\n", median(times), times.size());
    std::printf("  the host bridge's step alone: median %.3f ms, %zu ready steps\n", median(hostTimes), hostTimes.size());
    return 0;
}

} // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / ("arcade_step_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = fbneo_bench(folder);
    if (status == 0) status = mame_bench(folder);
    // With an error code the removal does not throw, and a failed cleanup leaves the exit status
    // as the benchmarks set it.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
