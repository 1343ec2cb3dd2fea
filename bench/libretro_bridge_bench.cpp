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

#include "bench/BareNestopia.h"
#include "cores/LibretroBridge.h"
#include "cores/LibretroPixelConversion.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"
#include "platform/Environment.h"
#include "platform/Process.h"

using namespace vestari;

namespace {

using namespace vestari::bench;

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
