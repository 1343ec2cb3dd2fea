/*
 * Gathers the timings of noted frames into a window and writes one summary line when the window
 * holds 300 frames. noteFrame drives it: it reads the clock, updates the counters and, at the
 * limit, logs reportLine, stores the audio counters as the next baseline and calls startWindow.
 * State has two lifetimes: the window values restart after each report, while frameCount_ and the
 * last-seen values run on until reset. The audio counters are treated as running totals, so the
 * report shows most of them as differences from the baseline.
 */
#include "session/PerformanceStats.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/Environment.h"
#include "session/PerformanceLog.h"

namespace vestari {

namespace {

// Unsigned because callers subtract an earlier reading from a later one; the clock must therefore
// never run backwards.
std::uint64_t now_ns(const Clock& clock) { return static_cast<std::uint64_t>(clock.now().count()); }

double ms(std::uint64_t ns) { return static_cast<double>(ns) / 1'000'000.0; }

// CR and LF inside a value would let it start a line of its own.
std::string escaped_line_breaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It gets its own copy of the arguments because vsnprintf uses
    // up the va_list it is given, and the second pass needs a fresh one.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // One extra byte for the terminator that vsnprintf writes; the resize below removes it again.
    // A negative length, meaning a format error, ends as an empty string.
    std::string out(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    return out;
}

} // namespace

PerformanceStats::PerformanceStats(bool isEnabled, const Clock& clock) : isEnabled_(isEnabled), clock_(&clock) {
    // A frame adds at most one entry to each list, so 300 slots spare noteFrame any reallocation
    // within a window.
    if (isEnabled_) {
        windowFrameNanoseconds_.reserve(reportIntervalFrames);
        windowSourceSpacingNanoseconds_.reserve(reportIntervalFrames);
        windowPresentedSpacingNanoseconds_.reserve(reportIntervalFrames);
        sortScratch_.reserve(reportIntervalFrames);
    }
}

PerformanceStats PerformanceStats::fromEnvironment(const Clock& clock) {
    return PerformanceStats(env_flag_is_one("VESTARI_PERF_LOG"), clock);
}

void PerformanceStats::reset(std::optional<std::string> romTitle) {
    romTitle_ = std::move(romTitle);
    frameCount_ = 0;
    lastSourceFrameID_.reset();
    lastSourceFrameAtNanoseconds_.reset();
    lastPresentedAtNanoseconds_.reset();
    // With the baselines at zero, the first report after a reset shows the snapshot's counters in
    // full.
    lastAudioCallbacks_ = lastAudioRequestedFrames_ = lastAudioRenderedFrames_ = 0;
    lastAudioUnderrunCallbacks_ = lastAudioUnderrunFrames_ = 0;
    lastAudioWrittenFrames_ = lastAudioDroppedFrames_ = 0;
    startWindow();
}

// Leaves the last source and presented times alone, so the gap between the last frame of one
// window and the first of the next still counts as a spacing in the new one.
void PerformanceStats::startWindow() {
    windowFrameCount_ = 0;
    windowTotalNanoseconds_ = 0;
    windowMaxNanoseconds_ = 0;
    windowSlowFrames_ = 0;
    windowSourceFrames_ = 0;
    windowPresentedFrames_ = 0;
    windowRepeatedFrames_ = 0;
    windowDroppedFrames_ = 0;
    windowFrameNanoseconds_.clear();
    windowSourceSpacingNanoseconds_.clear();
    windowPresentedSpacingNanoseconds_.clear();
    windowStartedAtNanoseconds_.reset();
    // The largest value stands for "no frame yet", so the first std::min takes the real queue
    // length; reportLine prints it as 0.
    windowMinAudioSamples_ = std::numeric_limits<std::int64_t>::max();
    windowMaxAudioSamples_ = 0;
}

std::uint64_t PerformanceStats::percentile(const std::vector<std::uint64_t>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    const auto count = static_cast<std::int64_t>(sorted.size());
    // With 4 values and fraction 0.5, ceil(2.0) - 1 gives index 1, the second smallest. The clamp
    // catches fraction 0, which would give -1, and fractions above 1.
    auto index = static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(count))) - 1;
    index = std::clamp<std::int64_t>(index, 0, count - 1);
    return sorted[static_cast<std::size_t>(index)];
}

void PerformanceStats::noteFrame(std::uint64_t elapsedNanoseconds, std::int64_t audioSamples,
                                 const AudioOutputDiagnosticsSnapshot& audio, int videoPublishInterval,
                                 bool isNewSourceFrame, bool didPublishFrame,
                                 std::optional<std::uint64_t> sourceFrameID) {
    if (!isEnabled_) return;
    const std::uint64_t now = now_ns(*clock_);
    // The window starts at its first frame rather than at startWindow, so idle time before that
    // frame does not lower host_fps.
    if (!windowStartedAtNanoseconds_) windowStartedAtNanoseconds_ = now;

    frameCount_ += 1;
    windowFrameCount_ += 1;
    windowTotalNanoseconds_ += elapsedNanoseconds;
    windowMaxNanoseconds_ = std::max(windowMaxNanoseconds_, elapsedNanoseconds);
    windowFrameNanoseconds_.push_back(elapsedNanoseconds);

    if (isNewSourceFrame) {
        windowSourceFrames_ += 1;
        // The very first source frame has no predecessor and gives no spacing, so this list can be
        // shorter than the number of source frames.
        if (lastSourceFrameAtNanoseconds_) windowSourceSpacingNanoseconds_.push_back(now - *lastSourceFrameAtNanoseconds_);
        if (sourceFrameID) {
            // IDs 10 then 13 mean that 11 and 12 were missed, so 2 is added. The less-than test
            // comes first because the IDs are unsigned: a lower ID would otherwise wrap to a huge
            // gap.
            if (lastSourceFrameID_ && *lastSourceFrameID_ < *sourceFrameID && *sourceFrameID - *lastSourceFrameID_ > 1) {
                windowDroppedFrames_ += *sourceFrameID - *lastSourceFrameID_ - 1;
            }
            // Stored even when the ID went down, so counting goes on from the new numbering.
            lastSourceFrameID_ = sourceFrameID;
        }
        lastSourceFrameAtNanoseconds_ = now;
    } else {
        windowRepeatedFrames_ += 1;
    }

    if (didPublishFrame) {
        windowPresentedFrames_ += 1;
        if (lastPresentedAtNanoseconds_) windowPresentedSpacingNanoseconds_.push_back(now - *lastPresentedAtNanoseconds_);
        lastPresentedAtNanoseconds_ = now;
    }

    // Strictly greater: a frame of exactly 16.7 ms is not slow.
    if (elapsedNanoseconds > slowFrameNanoseconds) windowSlowFrames_ += 1;
    windowMinAudioSamples_ = std::min(windowMinAudioSamples_, audioSamples);
    windowMaxAudioSamples_ = std::max(windowMaxAudioSamples_, audioSamples);

    if (windowFrameCount_ < reportIntervalFrames) return;

    // Must come before the baselines are overwritten and the window is cleared, since reportLine
    // reads both. In the other order, every audio difference would be 0 and the window empty.
    write_performance_log(reportLine(Nanoseconds(static_cast<std::int64_t>(now)), audio, videoPublishInterval));

    lastAudioCallbacks_ = audio.callbacks;
    lastAudioRequestedFrames_ = audio.requestedFrames;
    lastAudioRenderedFrames_ = audio.renderedFrames;
    lastAudioUnderrunCallbacks_ = audio.underrunCallbacks;
    lastAudioUnderrunFrames_ = audio.underrunFrames;
    lastAudioWrittenFrames_ = audio.writtenFrames;
    lastAudioDroppedFrames_ = audio.droppedFrames;
    startWindow();
}

std::string PerformanceStats::reportLine(Nanoseconds nowTime, const AudioOutputDiagnosticsSnapshot& audio,
                                         int videoPublishInterval) const {
    const auto now = static_cast<std::uint64_t>(nowTime.count());
    auto sortedPercentiles = [this](const std::vector<std::uint64_t>& values, std::initializer_list<double> fractions) {
        // All three lists share this one buffer, so each call turns its percentiles into
        // milliseconds before the next call overwrites it. The window lists themselves keep their
        // arrival order.
        sortScratch_.assign(values.begin(), values.end());
        std::sort(sortScratch_.begin(), sortScratch_.end());
        std::vector<double> out;
        for (double f : fractions) out.push_back(ms(percentile(sortScratch_, f)));
        return out;
    };
    const auto frame = sortedPercentiles(windowFrameNanoseconds_, {0.95, 0.99});
    const auto source = sortedPercentiles(windowSourceSpacingNanoseconds_, {0.5, 0.95, 0.99});
    const auto presented = sortedPercentiles(windowPresentedSpacingNanoseconds_, {0.5, 0.95, 0.99});

    double hostFPS = 0;
    // Needs a later time than the window start, which also prevents a division by zero; otherwise
    // the rate stays 0.
    if (windowStartedAtNanoseconds_ && now > *windowStartedAtNanoseconds_) {
        const double seconds = static_cast<double>(now - *windowStartedAtNanoseconds_) / 1e9;
        // 300 frames have 299 gaps between them, so 299 gaps in 5 seconds give 59.8 frames per
        // second.
        hostFPS = static_cast<double>(windowFrameCount_ - 1) / seconds;
    }
    // An empty window divides by 1 instead of 0, so the average and the slow share come out as 0.
    const double frames = windowFrameCount_ > 0 ? static_cast<double>(windowFrameCount_) : 1.0;
    const double avg = static_cast<double>(windowTotalNanoseconds_) / frames / 1'000'000.0;
    const double slowPercent = static_cast<double>(windowSlowFrames_) * 100.0 / frames;
    const std::int64_t minQueue =
        windowMinAudioSamples_ == std::numeric_limits<std::int64_t>::max() ? 0 : windowMinAudioSamples_;
    const std::string title = escaped_line_breaks(romTitle_.value_or("unknown"));

    // The %lld fields need long long, while std::int64_t is plain long on some platforms.
    auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
    // Arguments must follow the order of the fields exactly. max_underrun and read_avail are
    // printed as the snapshot holds them, not as differences from the last report.
    return formatted(
        "[Vestari][Perf] rom=%s frame=%lld host_fps=%.2f avg_ms=%.2f p95_ms=%.2f p99_ms=%.2f max_ms=%.2f "
        "poll_frames=%lld source_frames=%lld presented_frames=%lld repeated_frames=%lld dropped_frames=%llu "
        "source_p50_ms=%.2f source_p95_ms=%.2f source_p99_ms=%.2f presented_p50_ms=%.2f presented_p95_ms=%.2f "
        "presented_p99_ms=%.2f slow_gt_16_7ms=%.1f%% audio_queue=%lld-%lld audio_cb=%lld requested=%lld "
        "rendered=%lld underrun_cb=%lld underrun_frames=%lld max_underrun=%lld written=%lld dropped=%lld "
        "read_avail=%lld-%lld video_publish_interval=%d",
        title.c_str(), ll(frameCount_), hostFPS, avg, frame[0], frame[1], ms(windowMaxNanoseconds_),
        ll(windowFrameCount_), ll(windowSourceFrames_), ll(windowPresentedFrames_), ll(windowRepeatedFrames_),
        static_cast<unsigned long long>(windowDroppedFrames_), source[0], source[1], source[2], presented[0],
        presented[1], presented[2], slowPercent, ll(minQueue), ll(windowMaxAudioSamples_),
        ll(audio.callbacks - lastAudioCallbacks_), ll(audio.requestedFrames - lastAudioRequestedFrames_),
        ll(audio.renderedFrames - lastAudioRenderedFrames_), ll(audio.underrunCallbacks - lastAudioUnderrunCallbacks_),
        ll(audio.underrunFrames - lastAudioUnderrunFrames_), ll(audio.maxUnderrunFrames),
        ll(audio.writtenFrames - lastAudioWrittenFrames_), ll(audio.droppedFrames - lastAudioDroppedFrames_),
        ll(audio.minAvailableBeforeRead), ll(audio.maxAvailableBeforeRead), videoPublishInterval);
}

} // namespace vestari
