// Nestopia through the bridge and adapter against the same core in a bare retro_run loop, and the
// RGB565 frame conversion.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <libretro-common/libretro.h>

#include "cores/LibretroPixelConversion.h"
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

// The core with callbacks that keep nothing: the floor any host can reach.
class BareNestopia {
public:
    explicit BareNestopia(const Bytes& rom) : handle_(dlopen(kNestopia, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) return;
        auto sym = [&](const char* name) { return dlsym(handle_, name); };
        reinterpret_cast<void (*)(retro_environment_t)>(sym("retro_set_environment"))(
            [](unsigned cmd, void* data) -> bool {
                if (cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT) return true;
                if (cmd == RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY || cmd == RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY) {
                    *static_cast<const char**>(data) = "/tmp";
                    return true;
                }
                return false;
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

// Both in one run, in alternating blocks, so machine load affects them alike.
void BM_BridgeToBareRatio(benchmark::State& state) {
    const Bytes rom = cartridge();
    double bare = 0, bridged = 0;
    for (auto _ : state) {
        {
            BareNestopia core(rom);
            if (!core.ok()) return state.SkipWithError("Nestopia or the cartridge is missing");
            for (int i = 0; i < 30; ++i) core.run();
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 300; ++i) core.run();
            bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        {
            NestopiaLibretroCore bridge{std::filesystem::path(kNestopia)};
            NestopiaNESCore core(ConsoleKind::nes, bridge);
            core.load(rom, std::nullopt);
            for (int i = 0; i < 30; ++i) core.stepFrame();
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 300; ++i) benchmark::DoNotOptimize(core.stepFrame());
            bridged += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    state.counters["ratio"] = bridged > 0 ? bare / bridged : 0;
    state.counters["bare_us_per_frame"] = bare / (300.0 * static_cast<double>(state.iterations())) * 1e6;
    state.counters["bridge_us_per_frame"] = bridged / (300.0 * static_cast<double>(state.iterations())) * 1e6;
}
BENCHMARK(BM_BridgeToBareRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RGB565ToRGBA_256x224(benchmark::State& state) {
    std::vector<std::uint16_t> frame(256 * 224);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>(i * 2654435761u);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_libretro_frame(kLibretroPixelRGB565, frame.data(), 256, 224, 512));
    }
}
BENCHMARK(BM_RGB565ToRGBA_256x224)->Unit(benchmark::kMicrosecond);

} // namespace
