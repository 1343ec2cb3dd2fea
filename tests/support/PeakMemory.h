#pragma once
#include <cstdint>
#include <fstream>
#include <string>

namespace vestari::testing {

// The process's peak resident set ("VmHWM"), which resetPeakResidentMemory brings back to the current
// resident set. Linux only; 0 when /proc cannot be read.
inline std::int64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024; // "VmHWM:   1234 kB"
    return 0;
}

inline void resetPeakResidentMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The growth of the peak resident set while f runs.
template <class F>
std::int64_t peakResidentGrowth(F&& f) {
    resetPeakResidentMemory();
    const std::int64_t before = peakResidentBytes();
    f();
    return peakResidentBytes() - before;
}

} // namespace vestari::testing
