#pragma once
#include <cstdint>
#include <limits>
#include <mutex>

#include "session/AudioOutputDiagnosticsSnapshot.h"

namespace vestari {

// The audio output's counters, shared by the render callback and the main thread under their own lock
// (never held together with the ring's).
class AudioOutputDiagnostics {
public:
    AudioOutputDiagnostics() = default;
    AudioOutputDiagnostics(const AudioOutputDiagnostics&) = delete;
    AudioOutputDiagnostics& operator=(const AudioOutputDiagnostics&) = delete;

    // Once per render callback.
    void recordRender(std::int64_t requested, std::int64_t rendered, std::int64_t availableBeforeRead);
    // Once per enqueue, in frames.
    void recordEnqueue(std::int64_t writtenFrames, std::int64_t droppedFrames);
    AudioOutputDiagnosticsSnapshot snapshot() const;
    void reset();

private:
    static constexpr std::int64_t noneAvailable = std::numeric_limits<std::int64_t>::max();

    mutable std::mutex lock_;
    std::int64_t callbacks_ = 0;
    std::int64_t requestedFrames_ = 0;
    std::int64_t renderedFrames_ = 0;
    std::int64_t underrunCallbacks_ = 0;
    std::int64_t underrunFrames_ = 0;
    std::int64_t maxUnderrunFrames_ = 0;
    std::int64_t writtenFrames_ = 0;
    std::int64_t droppedFrames_ = 0;
    std::int64_t minAvailableBeforeRead_ = noneAvailable;
    std::int64_t maxAvailableBeforeRead_ = 0;
};

} // namespace vestari
