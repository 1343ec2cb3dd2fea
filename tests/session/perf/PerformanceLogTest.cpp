/*
 * Sends text through write_performance_log, perf_log and a whole session, then compares what
 * reached the log file or standard error. Two environment variables steer the output: one names
 * the file, the other switches perf_log on, so each test sets them before it logs. The last test
 * runs the full path, from loading a game to the summary at frame 300.
 */
#include <gtest/gtest.h>

#include "session/SessionLoopFixture.h"
#include "session/PerformanceLog.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

TEST(PerformanceLog, linesGoToTheNamedFileWhenThereIsOne) {
    TempDir dir;
    {
        ScopedEnv path("VESTARI_PERF_LOG_PATH", (dir / "perf.log").string());
        write_performance_log("one");
        write_performance_log("two\nthree\r");
        // The two calls give two lines, so the second appends. Its line feed and carriage return
        // come out as backslash escapes, which keeps one call to one line.
        EXPECT_EQ(read_text(dir / "perf.log"), "one\ntwo\\nthree\\r\n");
    }
    {
        // A path made only of blanks, or inside a missing folder, leaves standard error alone.
        ScopedEnv blank("VESTARI_PERF_LOG_PATH", "   \n");
        ::testing::internal::CaptureStderr();
        write_performance_log("blank");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "blank\n");
        ScopedEnv missing("VESTARI_PERF_LOG_PATH", (dir / "missing" / "perf.log").string());
        ::testing::internal::CaptureStderr();
        write_performance_log("missing");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "missing\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    }
}

TEST(PerformanceLog, perfLogWritesOnlyWhenTheSwitchIsExactlyOne) {
    TempDir dir;
    ScopedEnv path("VESTARI_PERF_LOG_PATH", (dir / "perf.log").string());
    for (const char* value : {"true", "1 ", "yes"}) {
        ScopedEnv env("VESTARI_PERF_LOG", value);
        perf_log("nothing");
    }
    {
        ScopedEnv unset("VESTARI_PERF_LOG", std::nullopt);
        perf_log("nothing");
    }
    // One check covers all four attempts, since a single written line would have created the file.
    // It must come before the switch is set to 1 below.
    EXPECT_FALSE(std::filesystem::exists(dir / "perf.log"));
    ScopedEnv on("VESTARI_PERF_LOG", "1");
    perf_log("runtime error=bad\nline");
    EXPECT_EQ(read_text(dir / "perf.log"), "[Vestari][Perf] runtime error=bad\\nline\n");
}

TEST(PerformanceLog, ratesAreWrittenShortestWithAFraction) {
    EXPECT_EQ(perf_log_number(60), "60.0");
    EXPECT_EQ(perf_log_number(120), "120.0");
    EXPECT_EQ(perf_log_number(60.0988), "60.0988");
    EXPECT_EQ(perf_log_number(59.7275), "59.7275");
}

class PerformanceLogSession : public ::testing::Test, public SessionLoopFixture {
protected:
    TempDir dir;
    ScopedEnv on{"VESTARI_PERF_LOG", "1"};
    // Members are built in declaration order, so dir exists before its path is used here.
    ScopedEnv path{"VESTARI_PERF_LOG_PATH", (dir / "perf.log").string()};
};

TEST_F(PerformanceLogSession, theRunWritesItsTimingAndEvery300FramesASummary) {
    auto core = std::make_shared<LambdaCore>();
    core->consoleKind = ConsoleKind::gameCube;
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(load(ConsoleKind::gameCube, "disc.iso", "Disc\nTwo"));
    loop.advance(session->framePeriod() * 300);
    ::testing::internal::GetCapturedStderr();
    const std::string text = read_text(dir / "perf.log");
    EXPECT_NE(text.find("[Vestari][Perf] load requested title=Disc\\nTwo console=ngc\n"), std::string::npos) << text;
    // Polling 120 times a second gives 1,000,000,000 / 120 = 8333333.3 ns, written without the
    // fraction.
    EXPECT_NE(text.find("[Vestari][Perf] timing fps=60.0 pollFPS=120.0 frameNanoseconds=8333333\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[Vestari][Perf] rom=Disc\\nTwo frame=300 "), std::string::npos) << text;
    EXPECT_NE(text.find(" video_publish_interval=1\n"), std::string::npos) << text;
}
