#pragma once
// What SDL's disk audio driver recorded, and the pitch of a tone in it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vestari::testing {

// The left samples of a 16-bit stereo recording.
inline std::vector<std::int16_t> left_channel_of_recording(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        std::int16_t sample;
        std::memcpy(&sample, &bytes[i], 2);
        left.push_back(sample);
    }
    return left;
}

// Samples between rising zero crossings, the median over the recording; 0 without two crossings.
inline double median_period(const std::vector<std::int16_t>& mono) {
    std::vector<double> periods;
    long last = -1;
    for (std::size_t i = 1; i < mono.size(); ++i) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            if (last >= 0) {
                periods.push_back(double(long(i) - last));
            }
            last = long(i);
        }
    }
    if (periods.empty()) {
        return 0;
    }
    std::sort(periods.begin(), periods.end());
    return periods[periods.size() / 2];
}

} // namespace vestari::testing
