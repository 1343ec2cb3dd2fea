// Nestopia through the bridge and adapter against the same core in a bare retro_run loop, and the
// RGB565 frame conversion.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <libretro-common/libretro.h>

#include "cores/LibretroBridge.h"
#include "cores/LibretroPixelConversion.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "platform/Environment.h"
#include "platform/Process.h"

using namespace vestari;

namespace {

const char* const kNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

// The cc65 cartridge of the build tree (bench/ sits beside tests/), or VESTARI_BENCH_NES_ROM.
Bytes cartridge() {
    auto path = executable_directory().parent_path() / "tests" / "fixtures" / "nes" / "tone.nes";
    if (auto given = env_value("VESTARI_BENCH_NES_ROM")) path = *given;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Time this thread spent on the CPU: on a shared machine, time slices lost to other processes
// would otherwise land on whichever loop was running.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The core with callbacks that keep nothing: the floor any host can reach. It answers the
// environment exactly as the bridge does (same options, folders and pixel format) and picks the
// same pad device, so both loops emulate the same work and differ only in what the host does.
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

void BM_NestopiaBareRetroRun(benchmark::State& state) {
    BareNestopia core(cartridge());
    if (!core.ok()) return state.SkipWithError("Nestopia or the cartridge is missing");
    for (auto _ : state) core.run();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestopiaBareRetroRun)->Unit(benchmark::kMicrosecond);

void BM_NestopiaThroughAdapter(benchmark::State& state) {
    NestopiaLibretroCore bridge{std::filesystem::path(kNestopia)};
    NestopiaNESCore core(ConsoleKind::nes, bridge);
    core.load(cartridge(), std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(core.stepFrame());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestopiaThroughAdapter)->Unit(benchmark::kMicrosecond);

// Both in one run, in short alternating blocks timed in thread CPU time, so machine load affects
// them alike. Reports the ratio of the totals and the median of the per-block ratios (steadier on a busy machine).
void BM_BridgeToBareRatio(benchmark::State& state) {
    const Bytes rom = cartridge();
    constexpr int kWarmup = 30, kFrames = 120;
    double bare = 0, bridged = 0;
    std::vector<double> blockRatios;
    for (auto _ : state) {
        double bareBlock = 0, bridgedBlock = 0;
        {
            BareNestopia core(rom);
            if (!core.ok()) return state.SkipWithError("Nestopia or the cartridge is missing");
            for (int i = 0; i < kWarmup; ++i) core.run();
            const double t0 = threadSeconds();
            for (int i = 0; i < kFrames; ++i) core.run();
            bareBlock = threadSeconds() - t0;
        }
        {
            NestopiaLibretroCore bridge{std::filesystem::path(kNestopia)};
            NestopiaNESCore core(ConsoleKind::nes, bridge);
            core.load(rom, std::nullopt);
            for (int i = 0; i < kWarmup; ++i) core.stepFrame();
            const double t0 = threadSeconds();
            for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(core.stepFrame());
            bridgedBlock = threadSeconds() - t0;
        }
        bare += bareBlock;
        bridged += bridgedBlock;
        blockRatios.push_back(bareBlock / bridgedBlock);
    }
    std::sort(blockRatios.begin(), blockRatios.end());
    const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
    state.counters["ratio"] = bridged > 0 ? bare / bridged : 0;
    state.counters["median_block_ratio"] = blockRatios.empty() ? 0 : blockRatios[blockRatios.size() / 2];
    state.counters["bare_us_per_frame"] = bare / frames * 1e6;
    state.counters["bridge_us_per_frame"] = bridged / frames * 1e6;
}
BENCHMARK(BM_BridgeToBareRatio)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_RGB565ToRGBA_256x224(benchmark::State& state) {
    std::vector<std::uint16_t> frame(256 * 224);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>(i * 2654435761u);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_libretro_frame(kLibretroPixelRGB565, frame.data(), 256, 224, 512));
    }
}
BENCHMARK(BM_RGB565ToRGBA_256x224)->Unit(benchmark::kMicrosecond);

// The row conversions alone, into a buffer that stays allocated (what a bridge reusing its frame
// buffer pays).
template <int Format, unsigned Width, unsigned Height>
void BM_RowsIntoReusedBuffer(benchmark::State& state) {
    const std::size_t sourceBytes = Format == kLibretroPixelXRGB8888 ? 4 : 2;
    std::vector<std::uint8_t> source(Width * Height * sourceBytes);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    std::vector<std::uint8_t> out(Width * Height * 4);
    for (auto _ : state) {
        for (unsigned y = 0; y < Height; ++y)
            convert_libretro_row(Format, source.data() + y * Width * sourceBytes, out.data() + y * Width * 4, Width);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RowsIntoReusedBuffer<kLibretroPixelRGB565, 256, 224>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowsIntoReusedBuffer<kLibretroPixelXRGB8888, 256, 240>)->Unit(benchmark::kMicrosecond);

} // namespace
