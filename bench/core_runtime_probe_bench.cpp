// The core runtime probe's frame rate on Nestopia and the cc65 cartridge against a bare retro_run
// loop over the same core, ROM and settings, in alternating blocks of one run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include <libretro-common/libretro.h>

#include "bench/BareNestopia.h"
#include "cores/LibretroBridge.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "probes/CoreRuntimeProbeCommand.h"

using namespace vestari;

namespace {

using namespace vestari::bench;
constexpr int kWarmupFrames = 30;
constexpr int kTimedFrames = 120;

// The NES adapter over a bridge of its own (the shared one would keep the core loaded while the
// bare loop takes it over), clocking the steps after the warm-up so the timed span holds the
// probe's own work between steps as well.
class TimedCore final : public EmulatorCore {
public:
    explicit TimedCore(double& seconds)
        : bridge_(std::make_unique<NestopiaLibretroCore>(std::filesystem::path(kNestopia))),
          inner_(std::make_unique<NestopiaNESCore>(ConsoleKind::nes, *bridge_)), seconds_(seconds) {}

    ConsoleKind console() const override { return inner_->console(); }
    double audioSampleRate() const override { return inner_->audioSampleRate(); }
    double nominalFrameRate() const override { return inner_->nominalFrameRate(); }
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override { inner_->load(rom, url); }
    void setAudioSampleRate(double rate) override { inner_->setAudioSampleRate(rate); }
    void setControllerState(const ControllerState& state, std::int64_t player) override {
        inner_->setControllerState(state, player);
    }
    void setRuntimePaused(bool paused) override { inner_->setRuntimePaused(paused); }
    Bytes serializeState() override { return inner_->serializeState(); }
    void restoreState(const Bytes& data) override { inner_->restoreState(data); }
    void shutdown() override { inner_->shutdown(); }
    EmulatorFrame stepFrame() override {
        if (steps_ == kWarmupFrames) start_ = threadSeconds();
        EmulatorFrame frame = inner_->stepFrame();
        if (++steps_ > kWarmupFrames) seconds_ = threadSeconds() - start_;
        return frame;
    }

private:
    std::unique_ptr<NestopiaLibretroCore> bridge_;
    std::unique_ptr<EmulatorCore> inner_;
    double& seconds_;
    int steps_ = 0;
    double start_ = 0;
};

double timedProbeRun(const ProbeEnvironment& env, bool& ok) {
    double seconds = 0;
    CoreRuntimeProbeCommand::Hooks hooks;
    hooks.makeCore = [&seconds](ConsoleKind) -> std::unique_ptr<EmulatorCore> {
        return std::make_unique<TimedCore>(seconds);
    };
    auto outcome = CoreRuntimeProbeCommand::run(env, hooks);
    ok = outcome && outcome->succeeded();
    return seconds;
}

// The probe against the bare loop, block by block; "ratio" is the probe's frames per second over
// the bare loop's. Argument 1: the probe's defaults (a checksum of every frame, the transient
// press); 0: checksums and the press left out, which leaves the bridge and adapter path.
void BM_ProbeToBareRatio(benchmark::State& state) {
    const Bytes rom = cartridge();
    ProbeEnvironment env{{"VESTARI_CORE_RUNTIME_PROBE", "1"},
                         {"VESTARI_CORE_PROBE_CONSOLE", "nes"},
                         {"VESTARI_CORE_PROBE_ROM", cartridgePath().string()},
                         {"VESTARI_CORE_PROBE_FRAMES", std::to_string(kWarmupFrames + kTimedFrames)}};
    if (state.range(0) == 0) {
        env["VESTARI_CORE_PROBE_CHECKSUM_STRIDE"] = "0";
        env["VESTARI_CORE_PROBE_SKIP_TRANSIENT_INPUT"] = "1";
    }
    double bare = 0, probe = 0;
    std::vector<double> blockRatios;
    for (auto _ : state) {
        double bareBlock = 0;
        {
            BareNestopia core(rom);
            if (!core.ok()) return state.SkipWithError("Nestopia or the cartridge is missing");
            for (int i = 0; i < kWarmupFrames; ++i) core.run();
            const double t0 = threadSeconds();
            for (int i = 0; i < kTimedFrames; ++i) core.run();
            bareBlock = threadSeconds() - t0;
        }
        bool ok = false;
        const double probeBlock = timedProbeRun(env, ok);
        if (!ok || probeBlock <= 0) return state.SkipWithError("the probe failed");
        bare += bareBlock;
        probe += probeBlock;
        blockRatios.push_back(bareBlock / probeBlock);
    }
    std::sort(blockRatios.begin(), blockRatios.end());
    const double frames = static_cast<double>(kTimedFrames) * static_cast<double>(state.iterations());
    state.counters["ratio"] = probe > 0 ? bare / probe : 0;
    state.counters["median_block_ratio"] = blockRatios[blockRatios.size() / 2];
    state.counters["bare_fps"] = frames / bare;
    state.counters["probe_fps"] = frames / probe;
}
BENCHMARK(BM_ProbeToBareRatio)->Arg(1)->Arg(0)->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace
