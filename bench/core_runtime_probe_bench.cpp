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

#include "cores/LibretroBridge.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "probes/CoreRuntimeProbeCommand.h"

using namespace vestari;

namespace {

const char* const kNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
constexpr int kWarmupFrames = 30;
constexpr int kTimedFrames = 120;

std::filesystem::path cartridgePath() {
    if (auto given = env_value("VESTARI_BENCH_NES_ROM")) return *given;
    return executable_directory().parent_path() / "tests" / "fixtures" / "nes" / "tone.nes";
}

Bytes cartridge() {
    std::ifstream in(cartridgePath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Time this thread spent on the CPU: on a shared machine, time slices lost to other processes
// would otherwise land on whichever loop was running.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The core with callbacks that keep nothing, answering the environment as the bridge does.
class BareNestopia {
public:
    explicit BareNestopia(const Bytes& rom) : handle_(dlopen(kNestopia, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) return;
        auto sym = [&](const char* name) { return dlsym(handle_, name); };
        reinterpret_cast<void (*)(retro_environment_t)>(sym("retro_set_environment"))(
            [](unsigned cmd, void* data) -> bool {
                static LibretroClassState state;
                return LibretroBridge::answerEnvironment(NestopiaLibretroCore::traits(), state, nullptr, cmd, data);
            });
        reinterpret_cast<void (*)(retro_video_refresh_t)>(sym("retro_set_video_refresh"))(
            [](const void*, unsigned, unsigned, size_t) {});
        reinterpret_cast<void (*)(retro_audio_sample_t)>(sym("retro_set_audio_sample"))([](int16_t, int16_t) {});
        reinterpret_cast<void (*)(retro_audio_sample_batch_t)>(sym("retro_set_audio_sample_batch"))(
            [](const int16_t*, size_t frames) { return frames; });
        reinterpret_cast<void (*)(retro_input_poll_t)>(sym("retro_set_input_poll"))([] {});
        reinterpret_cast<void (*)(retro_input_state_t)>(sym("retro_set_input_state"))(
            [](unsigned, unsigned, unsigned, unsigned) -> int16_t { return 0; });
        reinterpret_cast<void (*)()>(sym("retro_init"))();
        retro_game_info info{"Vestari.nes", rom.data(), rom.size(), nullptr};
        loaded_ = reinterpret_cast<bool (*)(const retro_game_info*)>(sym("retro_load_game"))(&info);
        if (loaded_) reinterpret_cast<void (*)(unsigned, unsigned)>(sym("retro_set_controller_port_device"))(0, 1);
        run_ = reinterpret_cast<void (*)()>(sym("retro_run"));
    }
    ~BareNestopia() {
        if (!handle_) return;
        if (loaded_) reinterpret_cast<void (*)()>(dlsym(handle_, "retro_unload_game"))();
        reinterpret_cast<void (*)()>(dlsym(handle_, "retro_deinit"))();
        dlclose(handle_);
    }
    bool ok() const { return loaded_; }
    void run() { run_(); }

private:
    void* handle_;
    bool loaded_ = false;
    void (*run_)() = nullptr;
};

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
