/*
 * Accumulates frame counts from rendering and enqueueing as running totals and extremes. Each
 * method holds the one lock for its whole body, so a snapshot never mixes the figures of two
 * callbacks and a reset falls wholly before or after a recording.
 */
#include "session/AudioOutputDiagnostics.h"

#include <algorithm>

namespace vestari {

void AudioOutputDiagnostics::recordRender(std::int64_t requested, std::int64_t rendered,
                                          std::int64_t availableBeforeRead) {
    std::lock_guard<std::mutex> guard(lock_);
    callbacks_ += 1;
    requestedFrames_ += requested;
    renderedFrames_ += rendered;
    minAvailableBeforeRead_ = std::min(minAvailableBeforeRead_, availableBeforeRead);
    maxAvailableBeforeRead_ = std::max(maxAvailableBeforeRead_, availableBeforeRead);
    // A request for 512 frames answered with 400 adds one underrun and 112 missing frames; a full
    // answer leaves the underrun counters alone.
    const std::int64_t missing = requested - rendered;
    if (missing > 0) {
        underrunCallbacks_ += 1;
        underrunFrames_ += missing;
        maxUnderrunFrames_ = std::max(maxUnderrunFrames_, missing);
    }
}

void AudioOutputDiagnostics::recordEnqueue(std::int64_t writtenFrames, std::int64_t droppedFrames) {
    std::lock_guard<std::mutex> guard(lock_);
    writtenFrames_ += writtenFrames;
    droppedFrames_ += droppedFrames;
}

AudioOutputDiagnosticsSnapshot AudioOutputDiagnostics::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    AudioOutputDiagnosticsSnapshot s;
    s.callbacks = callbacks_;
    s.requestedFrames = requestedFrames_;
    s.renderedFrames = renderedFrames_;
    s.underrunCallbacks = underrunCallbacks_;
    s.underrunFrames = underrunFrames_;
    s.maxUnderrunFrames = maxUnderrunFrames_;
    s.writtenFrames = writtenFrames_;
    s.droppedFrames = droppedFrames_;
    // Without this test the sentinel would show up as an enormous fill level.
    s.minAvailableBeforeRead = minAvailableBeforeRead_ == noneAvailable ? 0 : minAvailableBeforeRead_;
    s.maxAvailableBeforeRead = maxAvailableBeforeRead_;
    return s;
}

void AudioOutputDiagnostics::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    callbacks_ = requestedFrames_ = renderedFrames_ = 0;
    underrunCallbacks_ = underrunFrames_ = maxUnderrunFrames_ = 0;
    writtenFrames_ = droppedFrames_ = 0;
    // Back to the sentinel, not to 0: std::min could never lift a minimum of 0 to the levels
    // recorded later.
    minAvailableBeforeRead_ = noneAvailable;
    maxAvailableBeforeRead_ = 0;
}

} // namespace vestari
