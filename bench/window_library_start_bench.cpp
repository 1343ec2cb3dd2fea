// The real Halcyra started under X with a library of 10,000 and of 100,000 games: the time from the start of
// the process to the browser's first painted grid (median of several starts, target <= 400 ms at 10,000) and
// the window's resident memory with the library shown (target <= 400 MB), with how each grows between the two
// sizes. The start's target is judged by the instructions of one start up to the first painted grid, counted
// under callgrind in a start that ends itself there (VESTARI_QUIT_AFTER_FIRST_GRID_PAINT), as bench/CountedWork.h
// says; the median wall time and the CPU time of the process's threads up to that paint stand beside them.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <chrono>

#include "bench/BareNestopia.h"
#include "bench/BenchLibrary.h"
#include "bench/CountedWork.h"
#include "library/store/ROMLibraryStore.h"

using namespace vestari;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr double kStartTargetMs = 400;
// A start to the first paint waits on the X server and on its own threads, so its rate is one of wall time: that
// of a 10,000-game start timed on the quiet development machine, 1,562.3 M instructions in 305.9 ms.
constexpr double kStartInstructionsPerMs = 5.1e6;
constexpr double kResidentTargetMb = 400;
const char* const kMarker = "[Halcyra] [startup] first grid painted: ";

// A home of its own holding a settled index of `count` games, every game's file present.
struct Home {
    fs::path folder;
    explicit Home(int count) {
        std::string pattern = (fs::temp_directory_path() / "vestari-start-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("VESTARI_APP_SUPPORT_DIRECTORY", support().c_str(), 1);
        settleBenchLibrary(support(), count);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path support() const { return folder / "support"; }
};

struct Start {
    double firstPaintMs = 0;
    double cpuMs = 0; // every thread of the process, up to the paint
    long games = 0;
    double residentMb = 0;
};

// CPU milliseconds of the process's threads so far.
double processCpuMilliseconds(pid_t pid) {
    double nanoseconds = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double spent = 0;
        if (schedstat >> spent) nanoseconds += spent;
    }
    return nanoseconds / 1e6;
}

double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

const fs::path halcyra = fs::path(VESTARI_BINARY_DIR) / "app" / "Halcyra";

// Halcyra's whole environment for a start over the home's library.
std::map<std::string, std::string> startEnvironment(const Home& home) {
    std::map<std::string, std::string> env = {
        {"HOME", home.folder.string()},
        {"XDG_DATA_HOME", (home.folder / "data").string()},
        {"XDG_CONFIG_HOME", (home.folder / "config").string()},
        {"XDG_RUNTIME_DIR", home.folder.string()},
        {"VESTARI_APP_SUPPORT_DIRECTORY", home.support().string()},
        {"VESTARI_LOG_FIRST_GRID_PAINT", "1"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PATH", "/usr/bin:/bin"},
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
        if (const char* value = std::getenv(name)) env[name] = value;
    return env;
}

// One start of Halcyra over the home's library, until its first painted grid; then its memory a moment later.
std::optional<Start> startOnce(const Home& home, std::string& log) {
    std::vector<std::string> env;
    for (const auto& [name, value] : startEnvironment(home)) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = halcyra.string();
    char* argv[] = {program.data(), nullptr};

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const auto started = WallClock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::optional<Start> result;
    std::string pending;
    const auto deadline = started + std::chrono::seconds(60);
    while (!result && WallClock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break; // the window ended before painting
        const auto now = WallClock::now();
        pending.append(buffer, static_cast<std::size_t>(n));
        log.append(buffer, static_cast<std::size_t>(n));
        if (const auto at = pending.find(kMarker); at != std::string::npos) {
            Start start;
            start.firstPaintMs = std::chrono::duration<double, std::milli>(now - started).count();
            start.cpuMs = processCpuMilliseconds(pid);
            start.games = std::strtol(pending.c_str() + at + std::strlen(kMarker), nullptr, 10);
            result = start;
        }
    }
    if (result) {
        // The library shown and settled: the covers' placeholders and the panel's rows built.
        ::usleep(1'000'000);
        result->residentMb = residentMegabytes(pid);
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(100'000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(pipeFds[0]);
    return result;
}

struct Size {
    int count = 0;
    int starts = 0;
    double medianMs = 0;
    double cpuMs = 0;
    double residentMb = 0;
    std::unique_ptr<Home> home;
    std::optional<std::uint64_t> instructions;
};

// The instructions of one start of each size, counted at once under callgrind (under a minute for 100,000 games),
// each start ending itself at its first painted grid: the count covers the whole process from its exec (the
// dynamic loader, Qt, the library's load, the first paint). Throws when a start did not paint its games.
void countStarts(std::vector<Size>& sizes) {
    std::vector<bench::CountedRun> runs;
    std::vector<Size*> counted;
    for (Size& size : sizes) {
        // The timed start's environment, over this process's (valgrind runs it with both).
        auto env = startEnvironment(*size.home);
        env["VESTARI_QUIT_AFTER_FIRST_GRID_PAINT"] = "1";
        runs.push_back({halcyra, {}, env, {}});
        counted.push_back(&size);
    }
    const auto totals = bench::countRuns(runs, "vestari-start-bench", [&](std::size_t i, const std::string& output) {
        const auto at = output.find(kMarker);
        const long games = at == std::string::npos ? -1 : std::strtol(output.c_str() + at + std::strlen(kMarker), nullptr, 10);
        if (games != counted[i]->count)
            throw std::runtime_error("the counted start of " + std::to_string(counted[i]->count) +
                                     " games painted no such grid; its output:\n" + output);
    });
    for (std::size_t i = 0; i < counted.size(); ++i) counted[i]->instructions = totals[i];
}

std::string countText(const Size& size) {
    if (size.instructions) return bench::instructionsText(static_cast<double>(*size.instructions)) + " a start";
    return "instructions not counted";
}

} // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "window_library_start_bench: needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    // 100 games first: the window's own start, beside which the library's share shows.
    std::vector<Size> sizes;
    for (const auto& [count, starts] : {std::pair{100, 3}, std::pair{10000, 7}, std::pair{100000, 3}}) {
        sizes.emplace_back();
        sizes.back().count = count;
        sizes.back().starts = starts;
    }
    for (Size& size : sizes) {
        size.home = std::make_unique<Home>(size.count);
        std::vector<double> times;
        std::vector<double> cpuTimes;
        std::vector<double> resident;
        // One start not counted: the first fills the caches of fonts and shaders every later start reads.
        for (int i = 0; i <= size.starts; ++i) {
            std::string log;
            const auto start = startOnce(*size.home, log);
            if (!start || start->games != size.count) {
                std::fprintf(stderr, "window_library_start_bench: no grid of %d games painted (%s); its output:\n%s\n",
                             size.count, start ? (std::to_string(start->games) + " games").c_str() : "no paint", log.c_str());
                return 1;
            }
            if (i == 0) continue;
            times.push_back(start->firstPaintMs);
            cpuTimes.push_back(start->cpuMs);
            resident.push_back(start->residentMb);
        }
        size.medianMs = bench::medianOf(times);
        size.cpuMs = bench::medianOf(cpuTimes);
        size.residentMb = bench::medianOf(resident);
    }
    // Counted after every timed start, so that the counted starts' load lands on none of them.
    int status = 0;
    try {
        countStarts(sizes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_library_start_bench: the count under callgrind failed: %s\n", e.what());
        status = 1;
    }
    for (const Size& size : sizes) {
        const std::string what = "Halcyra start to the first painted grid, " + std::to_string(size.count) + " games";
        if (size.count == 10000 && size.instructions) {
            bench::printFigure(what.c_str(), *size.instructions, kStartTargetMs, kStartInstructionsPerMs, size.medianMs,
                               size.cpuMs);
        } else {
            std::printf("%s: %s; median %.1f ms wall time, %.1f ms CPU time of %d starts%s\n", what.c_str(),
                        countText(size).c_str(), size.medianMs, size.cpuMs, size.starts,
                        size.count == 10000 ? " (target <= 400 ms by instructions) NOT met: not counted" : "");
        }
        if (size.count == 100) {
            std::printf("Halcyra resident memory with the library of 100 games shown: %.1f MB (for comparison)\n",
                        size.residentMb);
            continue;
        }
        std::printf("Halcyra resident memory with the library of %d games shown: %.1f MB (target <= %.0f MB) %s\n",
                    size.count, size.residentMb, kResidentTargetMb, bench::verdict(size.residentMb <= kResidentTargetMb));
    }
    const double timeGrowth = sizes[2].medianMs / sizes[1].medianMs;
    const double memoryGrowth = sizes[2].residentMb / sizes[1].residentMb;
    std::printf("Halcyra start growth, 10,000 -> 100,000 games: first paint %.2fx, resident memory %.2fx "
                "(target <= 10x: %s)\n",
                timeGrowth, memoryGrowth, bench::verdict(timeGrowth <= 10 && memoryGrowth <= 10));
    return status;
}
