// Shared by the Nestopia benchmarks: the cc65 cartridge, thread CPU time, the core driven by a bare
// retro_run loop as the floor any host can reach, and instruction counts of child runs under callgrind.
#pragma once
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// The frames of a counted child: callgrind's --toggle-collect=vestari_bench_frames counts only these.
extern "C" __attribute__((noinline)) inline void vestari_bench_frames(void (*step)(void*), void* context, int frames) {
    for (int i = 0; i < frames; ++i) step(context);
}

// Child mode "--bare N": N frames of the bare loop; status 3 when the core or cartridge is missing.
inline int runBareChild(int frames) {
    BareNestopia core(cartridge());
    if (!core.ok()) {
        std::fprintf(stderr, "Nestopia (%s) or the cartridge %s is missing\n", kNestopia, cartridgePath().c_str());
        return 3;
    }
    vestari_bench_frames([](void* c) { static_cast<BareNestopia*>(c)->run(); }, &core, frames);
    return 0;
}

// Instruction counts of one run under callgrind: every instruction collected, and those inside the
// core's retro_run (inclusive: the core's own callees and our callbacks it calls).
struct InstructionCounts {
    std::uint64_t total = 0;
    std::uint64_t insideRetroRun = 0;
    std::uint64_t insideCore = 0; // every call into the core's retro_* entry points
    double ratio() const { return insideRetroRun ? static_cast<double>(total) / static_cast<double>(insideRetroRun) : 0; }
    std::uint64_t outside() const { return total - insideRetroRun; }
};

// A child to count: the program, its arguments, extra environment, extra callgrind options.
struct CountedRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::vector<std::string> callgrindOptions;
};

inline std::uint64_t firstNumber(const std::string& line) {
    std::string digits;
    for (char c : line) {
        if (c >= '0' && c <= '9') digits += c;
        else if (c == ',' && !digits.empty()) continue;
        else if (!digits.empty()) break;
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

// Runs every child under callgrind at once (instruction counts do not depend on the machine's
// load), then reads each profile with callgrind_annotate. Throws when a tool or a run fails.
inline std::vector<InstructionCounts> countInstructions(const std::vector<CountedRun>& runs,
                                                        const std::filesystem::path& work) {
    std::filesystem::create_directories(work);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ProcessOptions o;
        o.executable = "/usr/bin/valgrind";
        o.arguments = {"--tool=callgrind", "--callgrind-out-file=" + (work / ("run" + std::to_string(i))).string()};
        o.arguments.insert(o.arguments.end(), runs[i].callgrindOptions.begin(), runs[i].callgrindOptions.end());
        o.arguments.push_back(runs[i].program.string());
        o.arguments.insert(o.arguments.end(), runs[i].arguments.begin(), runs[i].arguments.end());
        auto env = currentEnvironment();
        for (const auto& [k, v] : runs[i].environment) env[k] = v;
        o.environment = env;
        o.stdoutPath = work / ("run" + std::to_string(i) + ".out");
        o.stderrPath = work / ("run" + std::to_string(i) + ".err");
        children.push_back(ChildProcess::spawn(o));
    }
    std::vector<InstructionCounts> counts;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int status = children[i]->wait();
        if (status != 0)
            throw Error("callgrind run of " + runs[i].program.string() + " ended with status " + std::to_string(status) +
                        ":\n" + readText(work / ("run" + std::to_string(i) + ".err")));
        // With --dump-before the first part holds what ran before the first entry.
        std::filesystem::path profile = work / ("run" + std::to_string(i));
        if (std::filesystem::exists(profile.string() + ".1")) profile += ".1";
        ProcessOptions a;
        a.executable = "/usr/bin/callgrind_annotate";
        a.arguments = {"--inclusive=yes", "--threshold=100", "--auto=no", profile.string()};
        const auto listing = work / ("run" + std::to_string(i) + ".annotate");
        std::filesystem::remove(listing);
        a.stdoutPath = listing;
        a.stderrPath = work / ("run" + std::to_string(i) + ".annotate.err");
        if (ChildProcess::spawn(a)->wait() != 0) throw Error("callgrind_annotate failed on " + profile.string());
        InstructionCounts c;
        std::istringstream lines(readText(listing));
        static const std::regex retroRun(R"(:retro_run \[.*_libretro\.so\])");
        static const std::regex coreEntry(R"(:retro_[a-z_]+ \[.*_libretro\.so\])");
        for (std::string line; std::getline(lines, line);) {
            if (line.find("PROGRAM TOTALS") != std::string::npos) c.total = firstNumber(line);
            if (std::regex_search(line, retroRun)) c.insideRetroRun = firstNumber(line);
            if (std::regex_search(line, coreEntry)) c.insideCore += firstNumber(line);
        }
        if (!c.total) throw Error("no totals in the profile " + profile.string());
        counts.push_back(c);
    }
    return counts;
}

// Wall seconds of one child run without callgrind: informative only, the machine is shared.
inline double wallSeconds(const CountedRun& run) {
    ProcessOptions o;
    o.executable = run.program;
    o.arguments = run.arguments;
    auto env = currentEnvironment();
    for (const auto& [k, v] : run.environment) env[k] = v;
    o.environment = env;
    o.stdoutPath = "/dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (ChildProcess::spawn(o)->wait() != 0) throw Error(run.program.string() + " failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline const char* verdict(bool met) { return met ? "met" : "NOT met"; }

} // namespace vestari::bench
