#pragma once
#include <cstdint>

namespace vestari {

// A value copy of the audio output's render and enqueue counters. All counts are frames (samples divided by
// the channel count). maxUnderrunFrames and the two available counts are levels; the rest only grow.
struct AudioOutputDiagnosticsSnapshot {
    std::int64_t callbacks = 0;
    std::int64_t requestedFrames = 0;
    std::int64_t renderedFrames = 0;
    std::int64_t underrunCallbacks = 0;
    std::int64_t underrunFrames = 0;
    std::int64_t maxUnderrunFrames = 0;
    std::int64_t writtenFrames = 0;
    std::int64_t droppedFrames = 0;
    // 0 until a callback was recorded.
    std::int64_t minAvailableBeforeRead = 0;
    std::int64_t maxAvailableBeforeRead = 0;

    bool operator==(const AudioOutputDiagnosticsSnapshot&) const = default;
};

} // namespace vestari
