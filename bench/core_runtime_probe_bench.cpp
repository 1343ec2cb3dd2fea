// Halcyra's core runtime probe on Nestopia and the cc65 cartridge against a bare retro_run loop over
// the same core, ROM and settings, counted in instructions under callgrind: wall time on a shared
// machine swings too much to tell a few per cent apart. Wall figures follow, informative only.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/BareNestopia.h"

using namespace vestari;
using namespace vestari::bench;

namespace {

constexpr int kFrames = 600;
constexpr double kRatioTarget = 1.02;          // probe ratio ÷ bare ratio
constexpr std::uint64_t kStartupTarget = 15'000'000; // before the first retro_run

std::filesystem::path halcyra() { return std::filesystem::path(VESTARI_BINARY_DIR) / "app" / "Halcyra"; }

CountedRun probeRun(int frames) {
    return {halcyra(),
            {},
            {{"VESTARI_CORE_RUNTIME_PROBE", "1"},
             {"VESTARI_CORE_PROBE_CONSOLE", "nes"},
             {"VESTARI_CORE_PROBE_ROM", cartridgePath().string()},
             {"VESTARI_CORE_PROBE_FRAMES", std::to_string(frames)},
             {"SDL_AUDIODRIVER", "dummy"}},
            {}};
}

int report() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const CountedRun bare{self, {"--bare", std::to_string(kFrames)}, {}, {}};
    CountedRun startup = probeRun(2);
    startup.callgrindOptions = {"--dump-before=retro_run"};
    const auto work = std::filesystem::temp_directory_path() / ("vestari-probe-bench-" + std::to_string(getpid()));
    std::vector<InstructionCounts> c;
    try {
        c = countInstructions({bare, probeRun(kFrames), startup}, work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "core_runtime_probe_bench: %s\n", e.what());
        return 1;
    }
    std::filesystem::remove_all(work);
    const InstructionCounts& b = c[0];
    const InstructionCounts& p = c[1];
    const double relative = b.ratio() > 0 ? p.ratio() / b.ratio() : 0;
    const auto perFrame = [](std::uint64_t n) { return static_cast<double>(n) / kFrames; };

    std::printf("core runtime probe, Nestopia, %d frames, instructions (callgrind)\n", kFrames);
    std::printf("  bare loop:  %.1f M total, %.1f M inside retro_run, ratio %.4f\n", b.total / 1e6,
                b.insideRetroRun / 1e6, b.ratio());
    std::printf("  probe:      %.1f M total, %.1f M inside retro_run, ratio %.4f\n", p.total / 1e6,
                p.insideRetroRun / 1e6, p.ratio());
    std::printf("  probe ratio / bare ratio: %.4f (target <= %.2f: %s)\n", relative, kRatioTarget,
                verdict(relative > 0 && relative <= kRatioTarget));
    std::printf("  outside the core per frame: probe %.0f, bare %.0f instructions\n", perFrame(p.outside()),
                perFrame(b.outside()));
    // The core's own loading (retro_load_game reads its game database) is the same for any host.
    const std::uint64_t ownStartup = c[2].total - c[2].insideCore;
    std::printf("  probe start-up before the first retro_run: %.1f M instructions, of which the core's own "
                "retro_* calls %.1f M; ours %.1f M (target <= %.0f M: %s)\n",
                c[2].total / 1e6, c[2].insideCore / 1e6, ownStartup / 1e6, kStartupTarget / 1e6,
                verdict(ownStartup <= kStartupTarget));
    try {
        const double bareWall = wallSeconds(bare), probeWall = wallSeconds(probeRun(kFrames));
        std::printf("  informative, wall: bare %.3f s, probe %.3f s, probe / bare %.3f\n", bareWall, probeWall,
                    probeWall / bareWall);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "core_runtime_probe_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare") == 0) return runBareChild(std::stoi(argv[2]));
    return report();
}
