// Nestopia through the bridge and adapter against the same core in a bare retro_run loop, counted in
// instructions under callgrind over the frames alone (start-up left out), then the RGB565 frame
// conversion. Wall figures are informative only: the machine is shared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BareNestopia.h"
#include "cores/LibretroPixelConversion.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"

using namespace vestari;

namespace {

using namespace vestari::bench;

constexpr int kFrames = 600;
constexpr double kOverheadTarget = 0.01; // our instructions per frame over the core's own

// Child mode "--bridge N": N frames through the bridge and the NES adapter.
int runBridgeChild(int frames) {
    NestopiaLibretroCore bridge{std::filesystem::path(kNestopia)};
    if (!bridge.isAvailable()) {
        std::fprintf(stderr, "Nestopia (%s) is missing\n", kNestopia);
        return 3;
    }
    NestopiaNESCore core(ConsoleKind::nes, bridge);
    core.load(cartridge(), std::nullopt);
    vestari_bench_frames([](void* c) { benchmark::DoNotOptimize(static_cast<NestopiaNESCore*>(c)->stepFrame()); },
                         &core, frames);
    return 0;
}

int report() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::vector<std::string> framesOnly = {"--collect-atstart=no", "--toggle-collect=vestari_bench_frames"};
    const CountedRun bare{self, {"--bare", std::to_string(kFrames)}, {}, framesOnly};
    const CountedRun bridged{self, {"--bridge", std::to_string(kFrames)}, {}, framesOnly};
    const auto work = std::filesystem::temp_directory_path() / ("vestari-bridge-bench-" + std::to_string(getpid()));
    std::vector<InstructionCounts> c;
    try {
        c = countInstructions({bare, bridged}, work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "libretro_bridge_bench: %s\n", e.what());
        return 1;
    }
    std::filesystem::remove_all(work);
    const InstructionCounts& b = c[0];
    const InstructionCounts& r = c[1];
    const auto perFrame = [](std::uint64_t n) { return static_cast<double>(n) / kFrames; };
    // Our callbacks run inside retro_run, so ours is what the path costs beyond the bare loop, whose
    // callbacks keep nothing and whose frames are the core's own work.
    const std::uint64_t ours = r.total > b.total ? r.total - b.total : 0;
    const double overhead = b.total ? static_cast<double>(ours) / static_cast<double>(b.total) : 1;

    std::printf("libretro bridge and NES adapter, Nestopia, %d frames, instructions in the frame loop (callgrind)\n",
                kFrames);
    std::printf("  bare loop:  %.1f M total, %.1f M inside retro_run, ratio %.4f\n", b.total / 1e6,
                b.insideRetroRun / 1e6, b.ratio());
    std::printf("  bridge:     %.1f M total, %.1f M inside retro_run, ratio %.4f\n", r.total / 1e6,
                r.insideRetroRun / 1e6, r.ratio());
    std::printf("  outside the core per frame: bridge %.0f, bare %.0f instructions\n", perFrame(r.outside()),
                perFrame(b.outside()));
    std::printf("  ours per frame (bridge loop minus bare loop, callbacks included): %.0f instructions, %.2f %% of "
                "the core's %.0f (target <= %.0f %%: %s)\n",
                perFrame(ours), overhead * 100, perFrame(b.total), kOverheadTarget * 100,
                verdict(overhead <= kOverheadTarget));
    try {
        const CountedRun bareWall{self, {"--bare", std::to_string(kFrames)}, {}, {}};
        const CountedRun bridgedWall{self, {"--bridge", std::to_string(kFrames)}, {}, {}};
        const double w0 = wallSeconds(bareWall), w1 = wallSeconds(bridgedWall);
        std::printf("  informative, wall: bare %.3f s, bridge %.3f s, bridge / bare %.3f\n", w0, w1, w1 / w0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "libretro_bridge_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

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

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare") == 0) return runBareChild(std::stoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--bridge") == 0) return runBridgeChild(std::stoi(argv[2]));
    const int status = report();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
