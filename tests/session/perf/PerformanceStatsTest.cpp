/*
 * Feeds PerformanceStats made-up frames under a clock moved by hand, then reads back the report
 * lines from a log in a temporary folder. The fixture's note moves the clock 16 ms and then
 * reports one frame, so rates and gaps can be worked out exactly. Every 300 frames close a window
 * and write one line, which lines and field take apart; the window counters are checked directly
 * where no line is due.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "session/PerformanceStats.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

// Passes on the manual clock's time and counts each reading, so a test can prove that disabled
// statistics never ask for the time.
class CountingClock final : public Clock {
public:
    Nanoseconds now() const override {
        ++reads;
        return inner.now();
    }
    ManualClock inner{1000s};
    mutable std::atomic<int> reads{0};
};

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    // A log that was never created counts as no lines, so tests can ask before the first report.
    if (!std::filesystem::exists(path)) return lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The value of key=… in a report line.
std::string field(const std::string& line, const std::string& key) {
    // The leading space and the equals sign make the key match whole: "dropped" finds " dropped=3"
    // but not " dropped_frames=0".
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return "<missing>";
    const auto start = at + key.size() + 2;
    // The value ends at the next space. For the last field find returns npos, and substr cuts the
    // huge length down to the end of the line.
    return line.substr(start, line.find(' ', start) - start);
}

class PerformanceStatsTest : public ::testing::Test {
protected:
    void note(PerformanceStats& stats, std::uint64_t ns = 1'000'000, std::int64_t audio = 100,
              std::optional<std::uint64_t> id = std::nullopt, bool isNew = true, bool published = true,
              AudioOutputDiagnosticsSnapshot snapshot = {}) {
        // The clock moves before the frame is noted, so neighbouring calls lie exactly 16 ms
        // apart.
        clock.inner.advance(16ms);
        stats.noteFrame(ns, audio, snapshot, 2, isNew, published, id);
    }
    std::vector<std::string> lines() { return lines_of(log); }

    TempDir dir;
    // log needs dir, and path needs log, so the order of these members matters.
    std::filesystem::path log = dir / "perf.log";
    ScopedEnv path{"VESTARI_PERF_LOG_PATH", log.string()};
    CountingClock clock;
};

} // namespace

TEST(PerformanceStatsPercentile, takesTheCeilingRankClamped) {
    const std::vector<std::uint64_t> list{1, 2, 3, 4};
    // The rank is the fraction times the size, rounded up: 0.5 × 4 = 2 picks the second value and
    // 0.95 × 4 = 3.8 picks the fourth. Rank 0 is raised to 1, rank 8 is lowered to 4, and an empty
    // list gives 0.
    EXPECT_EQ(PerformanceStats::percentile(list, 0.5), 2u);
    EXPECT_EQ(PerformanceStats::percentile(list, 0.95), 4u);
    EXPECT_EQ(PerformanceStats::percentile(list, 0.0), 1u);
    EXPECT_EQ(PerformanceStats::percentile(list, 2.0), 4u);
    EXPECT_EQ(PerformanceStats::percentile({}, 0.5), 0u);
}

TEST_F(PerformanceStatsTest, offItNeitherReadsTheClockNorWrites) {
    for (const char* value : {"true", "1 ", "0"}) {
        ScopedEnv env("VESTARI_PERF_LOG", value);
        auto stats = PerformanceStats::fromEnvironment(clock);
        EXPECT_FALSE(stats.isEnabled()) << value;
        // 400 frames go past the 300 that would trigger a report, so the empty log at the end
        // means something.
        for (int i = 0; i < 400; ++i) stats.noteFrame(1, 1, {}, 2, true, true, std::nullopt);
    }
    ScopedEnv unset("VESTARI_PERF_LOG", std::nullopt);
    EXPECT_FALSE(PerformanceStats::fromEnvironment(clock).isEnabled());
    EXPECT_EQ(clock.reads, 0);
    EXPECT_TRUE(lines().empty());
}

TEST_F(PerformanceStatsTest, the300thFrameWritesOneLineAndTheNextWindowStartsAfresh) {
    PerformanceStats stats(true, clock);
    stats.reset("Cart");
    for (int i = 0; i < 299; ++i) note(stats);
    EXPECT_TRUE(lines().empty());
    note(stats);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(stats.windowFrameCount(), 0);
    note(stats);
    EXPECT_EQ(stats.windowFrameCount(), 1);
    // With the one frame noted above, these 299 fill the second window. The frame field runs on to
    // 600 while poll_frames starts again.
    for (int i = 0; i < 299; ++i) note(stats);
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(field(written[0], "frame"), "300");
    EXPECT_EQ(field(written[1], "frame"), "600");
    EXPECT_EQ(field(written[1], "poll_frames"), "300");
    // 299 intervals of 16 ms.
    EXPECT_EQ(field(written[1], "host_fps"), "62.50");
}

TEST_F(PerformanceStatsTest, theReportLineCarriesEveryValueInItsFormat) {
    PerformanceStats stats(true, clock);
    stats.reset("Pocket Fighter");
    AudioOutputDiagnosticsSnapshot audio;
    for (int i = 1; i <= 300; ++i) {
        // Each six steps hold new frames at 1, 2, 4 and 5 and published ones at 2 and 4, which
        // gives 200 source and 100 presented frames out of 300.
        const bool isNew = i % 3 != 0;      // every third step repeats
        const bool published = isNew && i % 2 == 0;
        // Only step 7 lies above the 16.7 ms limit, so one frame in 300 is slow, or 0.3%. The
        // average is (298 × 2.0 + 33.4) / 300 = 2.098, written as 2.10.
        const std::uint64_t ns = i == 7 ? 16'700'001 : (i == 8 ? 16'700'000 : 2'000'000);
        audio.callbacks = i;
        audio.requestedFrames = 512 * i;
        audio.renderedFrames = 512 * i - 10;
        audio.underrunCallbacks = 1;
        audio.underrunFrames = 10;
        audio.maxUnderrunFrames = 10;
        audio.writtenFrames = 800 * i;
        audio.droppedFrames = 3;
        audio.minAvailableBeforeRead = 200;
        audio.maxAvailableBeforeRead = 1700;
        note(stats, ns, 800 + i, std::nullopt, isNew, published, audio);
    }
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    // Gaps between source frames alternate between 16 and 32 ms. Of 199 gaps 100 are 16 ms, so the
    // median, rank 100, is the last of these. Presented gaps alternate between 32 and 64 ms, and
    // rank 50 of 99 is likewise the last 32.
    EXPECT_EQ(written[0],
              "[Vestari][Perf] rom=Pocket Fighter frame=300 host_fps=62.50 avg_ms=2.10 p95_ms=2.00 p99_ms=2.00 "
              "max_ms=16.70 poll_frames=300 source_frames=200 presented_frames=100 repeated_frames=100 "
              "dropped_frames=0 source_p50_ms=16.00 source_p95_ms=32.00 source_p99_ms=32.00 presented_p50_ms=32.00 "
              "presented_p95_ms=64.00 presented_p99_ms=64.00 slow_gt_16_7ms=0.3% audio_queue=801-1100 audio_cb=300 "
              "requested=153600 rendered=153590 underrun_cb=1 underrun_frames=10 max_underrun=10 written=240000 "
              "dropped=3 read_avail=200-1700 video_publish_interval=2");

    // The next report shows the counters' growth since this one; levels as they are.
    audio.callbacks += 5;
    audio.underrunFrames += 64;
    // The snapshot stays the same for the whole window, so the growth is measured against the
    // previous report: 305 - 300 = 5 callbacks, and 0 for the untouched written count.
    for (int i = 0; i < 300; ++i) note(stats, 1'000'000, 0, std::nullopt, true, true, audio);
    const auto second = lines().at(1);
    EXPECT_EQ(field(second, "audio_cb"), "5");
    EXPECT_EQ(field(second, "underrun_frames"), "64");
    EXPECT_EQ(field(second, "written"), "0");
    EXPECT_EQ(field(second, "max_underrun"), "10");
    EXPECT_EQ(field(second, "audio_queue"), "0-0");
    // The title holds a space, where field stops reading.
    EXPECT_EQ(field(second, "rom"), "Pocket");
}

TEST_F(PerformanceStatsTest, droppedSourceFramesCountOnlyForwardGaps) {
    struct Case {
        std::vector<std::optional<std::uint64_t>> ids;
        std::uint64_t dropped;
    };
    // A gap counts the numbers skipped: 10 to 14 misses 11, 12 and 13. A frame without a number
    // leaves the reference alone, so 10, none, 13 still counts 2.
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, 0},
        {{10, 14}, 3},
        {{10, 11, 12}, 0},
        {{14, 10}, 0},
        {{10, 5, 8}, 2}, // backwards resets the reference
        {{10, std::nullopt, 13}, 2},
    };
    for (const auto& c : cases) {
        PerformanceStats stats(true, clock);
        stats.reset(std::nullopt);
        for (auto id : c.ids) note(stats, 1, 1, id);
        // No case reaches 300 frames, so the window has not been cleared by a report.
        EXPECT_EQ(stats.windowDroppedFrames(), c.dropped);
    }
}

TEST_F(PerformanceStatsTest, slowFramesAndTheAudioQueueRange) {
    PerformanceStats stats(true, clock);
    stats.reset(std::nullopt);
    note(stats, 16'700'000, 0);
    note(stats, 16'700'001, 0);
    // The limit itself is not slow; only the frame one nanosecond above it counts.
    EXPECT_EQ(stats.windowSlowFrames(), 1);
    // Together with the two frames above these make 300 and close the first window.
    for (int i = 0; i < 298; ++i) note(stats, 1, 0);
    // A queue that was empty at one frame reads from 0; the next window's first frame replaces the minimum.
    for (int i = 0; i < 300; ++i) note(stats, 1, i == 0 ? 500 : 900);
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(field(written[0], "audio_queue"), "0-0");
    EXPECT_EQ(field(written[0], "slow_gt_16_7ms"), "0.3%");
    EXPECT_EQ(field(written[0], "rom"), "unknown");
    // A minimum carried over from the first window would still read 0 here.
    EXPECT_EQ(field(written[1], "audio_queue"), "500-900");
}

TEST_F(PerformanceStatsTest, aTitleCannotStartALineOfItsOwn) {
    PerformanceStats stats(true, clock);
    stats.reset("Evil\nrom=forged\r");
    for (int i = 0; i < 300; ++i) note(stats);
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    // rfind with position 0 matches only at the start of the line, so this is a prefix check. The
    // forged field stays inside the title, and the real frame field follows it.
    EXPECT_EQ(written[0].rfind("[Vestari][Perf] rom=Evil\\nrom=forged\\r frame=300 ", 0), 0u) << written[0];
}

TEST_F(PerformanceStatsTest, resetStartsAFreshMeasurement) {
    PerformanceStats stats(true, clock);
    stats.reset("One");
    for (int i = 0; i < 150; ++i) note(stats, 1, 1, static_cast<std::uint64_t>(i));
    stats.reset("Two");
    EXPECT_EQ(stats.frameCount(), 0);
    EXPECT_EQ(stats.windowFrameCount(), 0);
    // The last number before the reset was 149, so a reference that survived it would count 350
    // dropped frames.
    note(stats, 1, 1, 500); // no gap counted against the previous game's numbers
    EXPECT_EQ(stats.windowDroppedFrames(), 0u);
    EXPECT_EQ(stats.romTitle(), "Two");
}
