#pragma once
// A figure measured twice: instructions of one run of the work under callgrind (the target's measure where a
// shared machine's wall time swings), and the median wall time of several runs beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BareNestopia.h"

namespace vestari::bench {

// The work of a counted child: callgrind's --toggle-collect=vestari_bench_work counts only this.
extern "C" __attribute__((noinline)) inline void vestari_bench_work(void (*work)(void*), void* context) { work(context); }

inline double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median milliseconds of `runs` calls of `work`.
template <class Work>
double medianMilliseconds(int runs, Work&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return medianOf(times);
}

// Instructions of each run, counted in parallel under callgrind (the whole of each run unless its callgrind
// options say otherwise). `check`, when given, is handed each run's index and output (standard output, then
// standard error) and throws when the run did not do its work. Throws when a run fails.
inline std::vector<std::uint64_t> countRuns(const std::vector<CountedRun>& runs, const std::string& name,
                                            const std::function<void(std::size_t, const std::string&)>& check = {}) {
    const auto work = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::vector<std::uint64_t> totals;
    try {
        for (const auto& c : countInstructions(runs, work)) totals.push_back(c.total);
        if (check)
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const auto output = work / ("run" + std::to_string(i));
                check(i, readText(output.string() + ".out") + readText(output.string() + ".err"));
            }
    } catch (...) {
        std::filesystem::remove_all(work);
        throw;
    }
    std::filesystem::remove_all(work);
    return totals;
}

// Instructions of this program's child runs (each `arguments` a run), counted in parallel under callgrind over
// vestari_bench_work alone. Throws when a run fails.
inline std::vector<std::uint64_t> countWork(const std::vector<std::vector<std::string>>& runs, const std::string& name) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<CountedRun> counted;
    for (const auto& arguments : runs)
        counted.push_back({self, arguments, {}, {"--collect-atstart=no", "--toggle-collect=vestari_bench_work"}});
    return countRuns(counted, name);
}

// "45.6 M instructions (callgrind)": a count as it stands beside a median.
inline std::string instructionsText(double instructions) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f M instructions (callgrind)", instructions / 1e6);
    return text;
}

// A wall-time target judged by instructions, so that the verdict holds on any machine, quiet or busy, fast or
// slow: its budget is the target's milliseconds at the instructions a millisecond the same work runs at on the
// development machine (`instructionsPerMs`, 2.4 GHz; of its CPU time, or of its wall time where the work waits on
// other processes). This run's median wall and CPU times stand beside it for information. Gives whether it was met:
// "<what>: 74.4 M instructions (callgrind) (target <= 92.2 M: 15 ms at 6.15 M a ms) met;
//  median 12.34 ms wall time, 12.10 ms CPU time (informative)"
inline bool printFigure(const char* what, std::uint64_t instructions, double targetMs, double instructionsPerMs,
                        double medianMs, double cpuMs) {
    const double budget = targetMs * instructionsPerMs;
    const bool met = instructions > 0 && static_cast<double>(instructions) <= budget;
    std::printf("%s: %s (target <= %.1f M: %.0f ms at %.2f M a ms) %s; median %.2f ms wall time, %.2f ms CPU time "
                "(informative)\n",
                what, instructionsText(static_cast<double>(instructions)).c_str(), budget / 1e6, targetMs,
                instructionsPerMs / 1e6, verdict(met), medianMs, cpuMs);
    return met;
}

// Median milliseconds of this thread's CPU time over `runs` calls of `work`.
template <class Work>
double medianCpuMilliseconds(int runs, Work&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = threadSeconds();
        work();
        times.push_back((threadSeconds() - start) * 1000.0);
    }
    return medianOf(times);
}

} // namespace vestari::bench
