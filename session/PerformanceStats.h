#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "session/AudioOutputDiagnosticsSnapshot.h"

namespace vestari {

// Per-frame timing of the running game, summarised in one performance-log line per 300 frames. Off unless
// VESTARI_PERF_LOG was exactly "1" when the session was made; when off, noteFrame does not even read the clock.
// Main thread only.
class PerformanceStats {
public:
    static constexpr std::int64_t reportIntervalFrames = 300;
    static constexpr std::uint64_t slowFrameNanoseconds = 16'700'000;

    // The clock must outlive the value.
    explicit PerformanceStats(bool isEnabled, const Clock& clock = SteadyClock::shared());
    static PerformanceStats fromEnvironment(const Clock& clock = SteadyClock::shared());

    // Starts a new measurement for the given title.
    void reset(std::optional<std::string> romTitle);
    void noteFrame(std::uint64_t elapsedNanoseconds, std::int64_t audioSamples,
                   const AudioOutputDiagnosticsSnapshot& audioDiagnostics, int videoPublishInterval,
                   bool isNewSourceFrame, bool didPublishFrame, std::optional<std::uint64_t> sourceFrameID);

    // Element ceil(fraction × count) − 1 of a sorted list, clamped; 0 for an empty list.
    static std::uint64_t percentile(const std::vector<std::uint64_t>& sorted, double fraction);

    // The window's report line, as written at the 300th frame.
    std::string reportLine(Nanoseconds now, const AudioOutputDiagnosticsSnapshot& audio,
                           int videoPublishInterval) const;

    bool isEnabled() const { return isEnabled_; }
    const std::optional<std::string>& romTitle() const { return romTitle_; }
    std::int64_t frameCount() const { return frameCount_; }
    std::int64_t windowFrameCount() const { return windowFrameCount_; }
    std::uint64_t windowDroppedFrames() const { return windowDroppedFrames_; }
    std::int64_t windowSlowFrames() const { return windowSlowFrames_; }
    std::int64_t windowRepeatedFrames() const { return windowRepeatedFrames_; }

private:
    void startWindow();

    bool isEnabled_;
    const Clock* clock_;
    std::optional<std::string> romTitle_;
    std::int64_t frameCount_ = 0;
    std::int64_t windowFrameCount_ = 0;
    std::uint64_t windowTotalNanoseconds_ = 0;
    std::uint64_t windowMaxNanoseconds_ = 0;
    std::int64_t windowSlowFrames_ = 0;
    std::vector<std::uint64_t> windowFrameNanoseconds_;
    std::vector<std::uint64_t> windowSourceSpacingNanoseconds_;
    std::vector<std::uint64_t> windowPresentedSpacingNanoseconds_;
    std::int64_t windowSourceFrames_ = 0;
    std::int64_t windowPresentedFrames_ = 0;
    std::int64_t windowRepeatedFrames_ = 0;
    std::uint64_t windowDroppedFrames_ = 0;
    std::optional<std::uint64_t> lastSourceFrameID_;
    std::optional<std::uint64_t> lastSourceFrameAtNanoseconds_;
    std::optional<std::uint64_t> lastPresentedAtNanoseconds_;
    std::int64_t windowMinAudioSamples_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t windowMaxAudioSamples_ = 0;
    std::int64_t lastAudioCallbacks_ = 0;
    std::int64_t lastAudioRequestedFrames_ = 0;
    std::int64_t lastAudioRenderedFrames_ = 0;
    std::int64_t lastAudioUnderrunCallbacks_ = 0;
    std::int64_t lastAudioUnderrunFrames_ = 0;
    std::int64_t lastAudioWrittenFrames_ = 0;
    std::int64_t lastAudioDroppedFrames_ = 0;
    std::optional<std::uint64_t> windowStartedAtNanoseconds_;
    // Sorted copies for the report; kept to reuse their storage.
    mutable std::vector<std::uint64_t> sortScratch_;
};

} // namespace vestari
