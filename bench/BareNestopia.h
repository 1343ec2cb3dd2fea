// Shared by the Nestopia benchmarks: the cc65 cartridge, thread CPU time, and the core driven by a bare
// retro_run loop as the floor any host can reach.
#pragma once
#include <dlfcn.h>
#include <time.h>

#include <fstream>
#include <iterator>

#include <libretro-common/libretro.h>

#include "cores/LibretroBridge.h"
#include "cores/NestopiaLibretroCore.h"
#include "platform/Bytes.h"
#include "platform/Environment.h"
#include "platform/Process.h"

namespace vestari::bench {

inline const char* const kNestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";

// The cc65 cartridge of the build tree (bench/ sits beside tests/), or VESTARI_BENCH_NES_ROM.
inline std::filesystem::path cartridgePath() {
    if (auto given = env_value("VESTARI_BENCH_NES_ROM")) return *given;
    return executable_directory().parent_path() / "tests" / "fixtures" / "nes" / "tone.nes";
}

inline Bytes cartridge() {
    std::ifstream in(cartridgePath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Time this thread spent on the CPU: on a shared machine, time slices lost to other processes
// would otherwise land on whichever loop was running.
inline double threadSeconds() {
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

} // namespace vestari::bench
