/*
 * Runs the core runtime probe command in-process from environment maps and checks the report or
 * failure line it returns. Most tests go through a fixture that hands the command scripted cores,
 * a manual clock and a recording sleep, so frame timing is exact and nothing waits. A test sets
 * its core script first, runs the probe through a helper that checks status and first line or
 * prefix, then reads the report next to the log each core leaves behind. The last group swaps the
 * hooks for a real emulator core and a built cartridge.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cores/LibretroCoreLibrary.h"
#include "platform/FileOperations.h"
#include "probes/CoreRuntimeProbeCommand.h"
#include "probes/ProbeTestSupport.h"
#include "session/NESCoreError.h"
#include "session/PlaceholderCore.h"
#include "support/TestSupport.h"

namespace vestari::testing {
namespace {

using Command = CoreRuntimeProbeCommand;

// Runs the probe over scripted cores on a manual clock whose sleeps advance it.
class CoreProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests compare the loaded bytes and path with exactly this file, and one test points the
        // path at a file that does not exist.
        rom_ = dir_ / "game.bin";
        write_file(rom_, Bytes{1, 2, 3});
    }

    // The hooks capture this fixture and point at its clock, so they must not outlive it. The core
    // script is read when a core is made, not when the hooks are built.
    Command::Hooks hooks() {
        Command::Hooks h;
        h.makeCore = [this](ConsoleKind console) -> std::unique_ptr<EmulatorCore> {
            auto core = std::make_unique<ScriptedProbeCore>(console);
            if (configure) configure(*core);
            // The command takes ownership of the core, so the shared log is kept here to read
            // steps and shutdowns after the run.
            cores.push_back(core->log());
            return core;
        };
        h.sleep = [this](std::chrono::milliseconds d) {
            sleeps.push_back(d.count());
            // Time moves only here. A run without delays therefore sees every frame arrive at the
            // same instant.
            clock.advance(d);
        };
        h.clock = &clock;
        return h;
    }

    // A helper that returns a value cannot use ASSERT, so an unselected probe is recorded as a
    // failure and a default outcome lets the test carry on.
    ProbeOutcome run(std::map<std::string, std::string> extra = {}, const std::string& console = "nes") {
        auto outcome = Command::run(core_probe_environment(console, rom_.string(), std::move(extra)), hooks());
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(ProbeOutcome{});
    }

    // Checks status 0 and the success marker on the first line before parsing. The emptiness guard
    // is needed because EXPECT does not stop the function and front() on an empty vector is
    // undefined.
    ProbeLines succeed(std::map<std::string, std::string> extra = {}, const std::string& console = "nes") {
        ProbeOutcome outcome = run(std::move(extra), console);
        EXPECT_EQ(outcome.status, 0) << outcome.failureLine;
        EXPECT_FALSE(outcome.lines.empty());
        if (!outcome.lines.empty()) {
            EXPECT_EQ(outcome.lines.front(), "VESTARI_CORE_RUNTIME_PROBE_OK");
        }
        return parse_probe_lines(outcome.lines);
    }

    // Expects status 2 with no report lines, and returns the message with its prefix removed so
    // tests compare only the reason.
    std::string failure(std::map<std::string, std::string> extra = {}, const std::string& console = "nes") {
        ProbeOutcome outcome = run(std::move(extra), console);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.lines.empty());
        const std::string prefix = "VESTARI_CORE_RUNTIME_PROBE_FAILED: ";
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix check.
        EXPECT_EQ(outcome.failureLine.rfind(prefix, 0), 0u) << outcome.failureLine;
        // The min keeps substr from throwing when the line is shorter than the prefix; the result
        // is then empty.
        return outcome.failureLine.substr(std::min(prefix.size(), outcome.failureLine.size()));
    }

    TempDir dir_;
    std::filesystem::path rom_;
    ManualClock clock;
    std::vector<std::int64_t> sleeps;
    // One entry per core made, in creation order, growing across runs within a test. Tests either
    // clear it before using index 0 or read the last entry.
    std::vector<std::shared_ptr<ProbeCoreLog>> cores;
    // Stays in force for later runs of the same test until it is replaced or set to null. When
    // empty, the scripted core keeps its own defaults.
    std::function<void(ScriptedProbeCore&)> configure;
};

TEST(CoreRuntimeProbeSelection, OnlyTheExactValueOneSelectsTheProbe) {
    for (const char* value : {"true", "yes", "0", "01", " 1", "1 ", ""}) {
        ProbeEnvironment env{{"VESTARI_CORE_RUNTIME_PROBE", value}};
        // No outcome means the probe was not asked for, which differs from a requested probe that
        // fails with status 2.
        EXPECT_FALSE(Command::run(env).has_value()) << '"' << value << '"';
    }
    EXPECT_FALSE(Command::run(ProbeEnvironment{}).has_value());
}

TEST_F(CoreProbeFixture, MissingOrUnknownSettingsFailWithTheirMessages) {
    struct Case {
        ProbeEnvironment env;
        std::string line;
    } cases[] = {
        {{{"VESTARI_CORE_RUNTIME_PROBE", "1"}, {"VESTARI_CORE_PROBE_ROM", rom_.string()}},
         "Missing required environment variable: VESTARI_CORE_PROBE_CONSOLE"},
        {{{"VESTARI_CORE_RUNTIME_PROBE", "1"}, {"VESTARI_CORE_PROBE_CONSOLE", ""}, {"VESTARI_CORE_PROBE_ROM", "x"}},
         "Missing required environment variable: VESTARI_CORE_PROBE_CONSOLE"},
        {{{"VESTARI_CORE_RUNTIME_PROBE", "1"}, {"VESTARI_CORE_PROBE_CONSOLE", "nes"}},
         "Missing required environment variable: VESTARI_CORE_PROBE_ROM"},
        {{{"VESTARI_CORE_RUNTIME_PROBE", "1"}, {"VESTARI_CORE_PROBE_CONSOLE", "NES"}, {"VESTARI_CORE_PROBE_ROM", "x"}},
         "Unknown console: NES"},
    };
    // An empty console counts as missing, and console names are case-sensitive, so "NES" is
    // unknown while "nes" is accepted elsewhere.
    for (const auto& c : cases) {
        auto outcome = Command::run(c.env, hooks());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, 2);
        EXPECT_EQ(outcome->failureLine, "VESTARI_CORE_RUNTIME_PROBE_FAILED: " + c.line);
    }
    // Settings are rejected before a core is made, so a bad environment leaves nothing to shut
    // down.
    EXPECT_TRUE(cores.empty());
}

TEST_F(CoreProbeFixture, PrintsEveryLineInOrderForAPlainRun) {
    ProbeLines lines = succeed();
    // This is the plain set. Lines such as sourceFrameSpan, reloadPreloadFrames and
    // removableMediaIndex are absent here and appear only in runs that have something to report
    // for them.
    const std::vector<std::string> expected = {
        "console", "coreType", "nominalFrameRate", "audioSampleRate", "frames", "warmupMilliseconds",
        "frameDelayMilliseconds", "checksumStride", "skipsTransientInput", "pauseMilliseconds",
        "pausedSourceFrameSpan", "reloadedROM", "removableMediaCount", "removableMediaSwitched",
        "removableMediaInitialIndex", "inputReplayChangedState", "distinctFrameChecksums", "distinctSourceFrames",
        "presentedFrames", "repeatedSourcePolls", "droppedSourceFrames", "sourceSpacingP50Milliseconds",
        "sourceSpacingP95Milliseconds", "sourceSpacingP99Milliseconds", "width", "height", "videoTransport",
        "cpuPixelBytes", "nonZeroColorPixels", "audioSamples", "frameDiagnostic"};
    EXPECT_EQ(lines.order, expected);
    EXPECT_EQ(lines.at("console"), "nes");
    EXPECT_EQ(lines.at("coreType"), "Halcyra.ScriptedProbeCore");
    EXPECT_EQ(lines.at("nominalFrameRate"), "59.727500");
    EXPECT_EQ(lines.at("audioSampleRate"), "32040.5");
    EXPECT_EQ(lines.at("frames"), "120");
    EXPECT_EQ(lines.at("distinctFrameChecksums"), "120");
    // This run reports no source frames, so there are no spacings and the percentile falls back to
    // zero instead of an empty value.
    EXPECT_EQ(lines.at("distinctSourceFrames"), "0");
    EXPECT_EQ(lines.at("sourceSpacingP50Milliseconds"), "0.000");
    EXPECT_EQ(lines.at("pausedSourceFrameSpan"), "");
    EXPECT_EQ(lines.at("inputReplayChangedState"), "");
    EXPECT_EQ(lines.at("width"), "4");
    EXPECT_EQ(lines.at("height"), "2");
    EXPECT_EQ(lines.at("videoTransport"), "cpu-upload");
    // 4 x 2 pixels at 4 bytes each give 32 bytes, and the next line counts all 8 pixels as
    // coloured.
    EXPECT_EQ(lines.at("cpuPixelBytes"), "32");
    EXPECT_EQ(lines.at("nonZeroColorPixels"), "8");
    EXPECT_EQ(lines.at("audioSamples"), "1200");

    ASSERT_EQ(cores.size(), 1u);
    const auto& log = *cores[0];
    EXPECT_EQ(log.loadedData, (Bytes{1, 2, 3}));
    EXPECT_EQ(log.loadedURL, rom_);
    // The rate passed to the core is 48000, separate from the 32040.5 that the report gives as the
    // audio sample rate.
    EXPECT_EQ(log.sampleRate, 48000);
    EXPECT_EQ(log.steps, 120);
    EXPECT_EQ(log.shutdowns, 1);
    EXPECT_TRUE(sleeps.empty());
    // The transient press: on at frame 40, off at frame 42.
    const std::vector<std::pair<bool, std::int64_t>> presses = {{true, 40}, {false, 42}};
    EXPECT_EQ(log.controllerStates, presses);
}

TEST_F(CoreProbeFixture, FrameCountIsRaisedToTwoAndMalformedValuesTakeTheDefault) {
    // A number that parses but is too small becomes 2, while text that does not parse gives the
    // default 120. A leading space counts as malformed; a leading plus sign does not.
    const std::pair<const char*, const char*> cases[] = {{"1", "2"}, {"0", "2"}, {"-5", "2"}, {"abc", "120"},
                                                         {" 7", "120"}, {"+7", "7"}};
    for (auto [value, frames] : cases) {
        cores.clear();
        ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", value}});
        EXPECT_EQ(lines.at("frames"), frames) << value;
    }
    // With two frames the press starts at index 0 and is never released.
    cores.clear();
    succeed({{"VESTARI_CORE_PROBE_FRAMES", "2"}});
    // The press falls a third of the way in: 120 / 3 = 40 in the plain run, 2 / 3 = 0 here. The
    // release two frames later would be index 2, past the last index 1.
    const std::vector<std::pair<bool, std::int64_t>> presses = {{true, 0}};
    EXPECT_EQ(cores[0]->controllerStates, presses);
}

TEST_F(CoreProbeFixture, SkippingTheTransientPressLeavesThePadAlone) {
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_SKIP_TRANSIENT_INPUT", "1"}});
    EXPECT_EQ(lines.at("skipsTransientInput"), "true");
    // The transient press is the only pad input in a plain run, so skipping it leaves no
    // controller calls at all.
    EXPECT_TRUE(cores[0]->controllerStates.empty());
}

TEST_F(CoreProbeFixture, ChecksumStrideSamplesEveryNthFrameFromTheFirst) {
    // With 10 frames, stride 3 samples indices 0, 3, 6 and 9, giving 4 checksums. Stride 0 turns
    // checksums off, and a negative stride is treated as 0.
    const std::pair<const char*, const char*> cases[] = {{"3", "4"}, {"1", "10"}, {"0", "0"}, {"-2", "0"}};
    for (auto [stride, distinct] : cases) {
        ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "10"}, {"VESTARI_CORE_PROBE_CHECKSUM_STRIDE", stride}});
        EXPECT_EQ(lines.at("distinctFrameChecksums"), distinct) << stride;
        // The report shows the stride in effect after clamping, so "-2" is printed as "0".
        EXPECT_EQ(lines.at("checksumStride"), std::string(stride)[0] == '-' ? "0" : stride);
    }
}

TEST_F(CoreProbeFixture, EqualPicturesInFreshBuffersShareOneChecksum) {
    // Pictures A, A, B, A, B in separate buffers, and one buffer handed out twice.
    auto shared = EmulatorFrame::share(Bytes(16, 3));
    configure = [shared](ScriptedProbeCore& core) {
        core.frames = [shared](int step) {
            if (step >= 5) return EmulatorFrame(2, 2, shared);
            // Steps 0 to 4 give the values 1, 1, 2, 1, 2 and steps 5 and 6 the shared buffer of
            // 3s. Seven frames thus hold three pictures, which shows that checksums follow content
            // and not buffer identity.
            const std::uint8_t value = (step == 2 || step == 4) ? 2 : 1;
            return EmulatorFrame(2, 2, Bytes(16, value));
        };
    };
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "7"}});
    EXPECT_EQ(lines.at("distinctFrameChecksums"), "3");
}

TEST_F(CoreProbeFixture, SourceFramesGiveCountsSpacingsAndRates) {
    configure = [](ScriptedProbeCore& core) {
        core.sourceIDs = [](int step) -> std::optional<std::uint64_t> {
            // The array has four entries and is indexed by step without a check, so the frame
            // count must stay at 4.
            const std::uint64_t ids[] = {5, 5, 6, 9};
            return ids[step];
        };
    };
    // Each 10 ms frame delay advances the manual clock: arrivals at 10, 20, 30 and 40 ms.
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "4"}, {"VESTARI_CORE_PROBE_FRAME_DELAY_MS", "10"}});
    EXPECT_EQ(lines.at("frameDelayMilliseconds"), "10");
    EXPECT_EQ(lines.at("distinctSourceFrames"), "3");
    EXPECT_EQ(lines.at("presentedFrames"), "3");
    EXPECT_EQ(lines.at("repeatedSourcePolls"), "1");
    // The second 5 is a repeated poll. Going from 6 to 9 skips 7 and 8, hence two dropped frames,
    // and the span is 9 - 5 = 4.
    EXPECT_EQ(lines.at("droppedSourceFrames"), "2");
    EXPECT_EQ(lines.at("sourceFrameSpan"), "4");
    // New frames arrive at 10, 30 and 40 ms, so two intervals in 30 ms give 66.667 per second. The
    // producer rate uses the ID span instead: 4 in 30 ms gives 133.333.
    EXPECT_EQ(lines.at("effectiveSourceFPS"), "66.667");
    EXPECT_EQ(lines.at("producerSourceFPS"), "133.333");
    // The spacings are 20 and 10 ms. Sorted, the 50th percentile takes rank 1 and the 95th and
    // 99th take rank 2.
    EXPECT_EQ(lines.at("sourceSpacingP50Milliseconds"), "10.000");
    EXPECT_EQ(lines.at("sourceSpacingP95Milliseconds"), "20.000");
    EXPECT_EQ(lines.at("sourceSpacingP99Milliseconds"), "20.000");
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{10, 10, 10, 10}));
    // The span and rate lines sit between the dropped count and the percentiles.
    auto at = [&](const std::string& key) { return std::find(lines.order.begin(), lines.order.end(), key); };
    EXPECT_EQ(at("sourceFrameSpan") - at("droppedSourceFrames"), 1);
    EXPECT_EQ(at("sourceSpacingP50Milliseconds") - at("producerSourceFPS"), 1);
}

TEST_F(CoreProbeFixture, RatesAreZeroWhenAllSourceFramesArriveAtOnce) {
    configure = [](ScriptedProbeCore& core) {
        // IDs 100 to 104 span 4, but nothing sleeps, so the elapsed time is zero. The rates must
        // then be reported as 0 and not come from a division by zero.
        core.sourceIDs = [](int step) -> std::optional<std::uint64_t> { return 100 + step; };
    };
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "5"}});
    EXPECT_EQ(lines.at("distinctSourceFrames"), "5");
    EXPECT_EQ(lines.at("sourceFrameSpan"), "4");
    EXPECT_EQ(lines.at("effectiveSourceFPS"), "0.000");
    EXPECT_EQ(lines.at("producerSourceFPS"), "0.000");
}

TEST(CoreRuntimeProbePercentile, PicksTheCeilingRankAndConvertsToMilliseconds) {
    // Values are nanoseconds in ascending order. For 0.5 the rank is 2 of 4, giving 2 ms; for 0.95
    // it is 3.8 rounded up to 4. A fraction of 0 still takes the first value, and an empty list
    // gives 0.
    const std::vector<std::uint64_t> values = {1'000'000, 2'000'000, 3'000'000, 4'000'000};
    EXPECT_EQ(Command::percentileMilliseconds({}, 0.5), 0.0);
    EXPECT_EQ(Command::percentileMilliseconds(values, 0.5), 2.0);
    EXPECT_EQ(Command::percentileMilliseconds(values, 0.95), 4.0);
    EXPECT_EQ(Command::percentileMilliseconds(values, 0.0), 1.0);
    EXPECT_EQ(Command::percentileMilliseconds({2'500'000}, 0.99), 2.5);
}

TEST_F(CoreProbeFixture, PauseTestMeasuresTheSpanAndFailsAboveThree) {
    // A span of 3 is the largest still accepted; 0 is a core that truly stands still, and 5 must
    // fail.
    for (int advance : {0, 3, 5}) {
        cores.clear();
        sleeps.clear();
        configure = [advance](ScriptedProbeCore& core) {
            // The extra paused step (index 5 of the core's steps) jumps by `advance`.
            core.sourceIDs = [advance](int step) -> std::optional<std::uint64_t> {
                if (step < 5) return 10 + step;
                // The pause comes halfway, after steps 0 to 4 with IDs 10 to 14. The measured span
                // is this ID minus 14, which is exactly `advance`.
                if (step == 5) return 14 + advance;
                return 100 + step;
            };
        };
        std::map<std::string, std::string> env = {{"VESTARI_CORE_PROBE_FRAMES", "10"},
                                                  {"VESTARI_CORE_PROBE_PAUSE_MS", "25"}};
        if (advance > 3) {
            EXPECT_EQ(failure(env), "Core advanced 5 source frames during pause");
            // Failing during the pause must still shut the core down once.
            EXPECT_EQ(cores[0]->shutdowns, 1);
            continue;
        }
        ProbeLines lines = succeed(env);
        EXPECT_EQ(lines.at("pauseMilliseconds"), "25");
        EXPECT_EQ(lines.at("pausedSourceFrameSpan"), std::to_string(advance));
        EXPECT_EQ(cores[0]->pauses, (std::vector<bool>{true, false}));
        EXPECT_EQ(cores[0]->steps, 11); // the extra frame is stepped but not measured
        // Five IDs come before the pause and five after it, from steps 6 to 10. With an advance of
        // 3 the paused step shows a new ID, 17, and counting it would give 11.
        EXPECT_EQ(lines.at("distinctSourceFrames"), "10");
        EXPECT_EQ(sleeps, (std::vector<std::int64_t>{25}));
    }
}

TEST_F(CoreProbeFixture, PauseTestNeedsASourceFrameBeforeIt) {
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "4"}, {"VESTARI_CORE_PROBE_PAUSE_MS", "5"}});
    // With no source frame seen there is nothing to measure a span from, so the whole pause is
    // skipped: no pause calls, no sleep, and an empty value in an otherwise successful report.
    EXPECT_EQ(lines.at("pausedSourceFrameSpan"), "");
    EXPECT_TRUE(cores[0]->pauses.empty());
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(CoreProbeFixture, OneMediumConfiguresNothing) {
    // Empty pieces between the separators are dropped, so this list holds one medium. With nothing
    // to switch to, the initial index is reported but not applied.
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_MEDIA", "|a.fdi||"}, {"VESTARI_CORE_PROBE_MEDIA_INITIAL_INDEX", "0"}});
    EXPECT_EQ(lines.at("removableMediaCount"), "1");
    EXPECT_EQ(lines.at("removableMediaSwitched"), "false");
    EXPECT_EQ(lines.at("removableMediaInitialIndex"), "0");
    EXPECT_FALSE(lines.has("removableMediaIndex"));
    EXPECT_FALSE(lines.has("removableMediaDrive"));
    EXPECT_EQ(cores[0]->count("configureRemovableMedia"), 0);
    EXPECT_TRUE(cores[0]->selections.empty());
}

TEST_F(CoreProbeFixture, TwoMediaAreConfiguredSelectedAndSwitched) {
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "8"},
                                {"VESTARI_CORE_PROBE_MEDIA", "a.fdi|b.fdi"},
                                {"VESTARI_CORE_PROBE_MEDIA_INITIAL_INDEX", "0"},
                                {"VESTARI_CORE_PROBE_MEDIA_DRIVE", "1"}});
    EXPECT_EQ(lines.at("removableMediaCount"), "2");
    EXPECT_EQ(lines.at("removableMediaSwitched"), "true");
    // No media index was given, so the switch goes to the second medium by default.
    EXPECT_EQ(lines.at("removableMediaIndex"), "1");
    EXPECT_EQ(lines.at("removableMediaDrive"), "FDD2");
    const auto& log = *cores[0];
    EXPECT_EQ(log.configuredMedia, (std::vector<std::filesystem::path>{"a.fdi", "b.fdi"}));
    // The initial selection right after loading, the switch before measured frame 8 / 2.
    const std::vector<std::pair<std::int64_t, RemovableMediaDrive>> selections = {{0, RemovableMediaDrive::fdd2},
                                                                                   {1, RemovableMediaDrive::fdd2}};
    EXPECT_EQ(log.selections, selections);
    EXPECT_EQ(log.count("selectRemovableMedia@0"), 1);
    EXPECT_EQ(log.count("selectRemovableMedia@4"), 1);
    auto order = log.calls;
    // Media must be configured after the load, and the initial pick made before the sample rate is
    // set, so the first frame already runs with the chosen medium.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"load", "configureRemovableMedia", "selectRemovableMedia@0",
                                        "setAudioSampleRate"}));

    // A malformed initial index means none; the switch frame is raised to at least 1; other drives are FDD1.
    cores.clear();
    lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "8"},
                     {"VESTARI_CORE_PROBE_MEDIA", "a.fdi|b.fdi"},
                     {"VESTARI_CORE_PROBE_MEDIA_INITIAL_INDEX", "x"},
                     {"VESTARI_CORE_PROBE_MEDIA_SWITCH_FRAME", "-3"},
                     {"VESTARI_CORE_PROBE_MEDIA_INDEX", "0"},
                     {"VESTARI_CORE_PROBE_MEDIA_DRIVE", "2"}});
    EXPECT_EQ(lines.at("removableMediaInitialIndex"), "");
    EXPECT_EQ(lines.at("removableMediaDrive"), "FDD1");
    EXPECT_EQ(cores[0]->count("selectRemovableMedia@1"), 1);
    // Without a valid initial index there is no selection after loading, and only the switch
    // remains.
    EXPECT_EQ(cores[0]->selections.size(), 1u);
}

TEST_F(CoreProbeFixture, SecondGameReplacesTheCoreAfterThePreloadFrames) {
    const auto second = dir_ / "second.bin";
    write_file(second, Bytes{9, 9});
    // A preload count of 0 is raised to 1, so the first game runs at least one frame before it is
    // replaced.
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_SECOND_ROM", second.string()},
                                {"VESTARI_CORE_PROBE_PRELOAD_FRAMES", "0"},
                                {"VESTARI_CORE_PROBE_FRAME_DELAY_MS", "2"},
                                {"VESTARI_CORE_PROBE_FRAMES", "6"}});
    EXPECT_EQ(lines.at("reloadedROM"), "true");
    EXPECT_EQ(lines.at("reloadPreloadFrames"), "1");
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_EQ(cores[0]->steps, 1);
    // Each of the two cores is shut down exactly once, the replaced one included.
    EXPECT_EQ(cores[0]->shutdowns, 1);
    EXPECT_EQ(cores[1]->loadedData, (Bytes{9, 9}));
    EXPECT_EQ(cores[1]->loadedURL, second);
    // The second core is a new object, so the sample rate has to be set on it again.
    EXPECT_EQ(cores[1]->sampleRate, 48000);
    // All measured frames come from the second core; the preload frame is not among them.
    EXPECT_EQ(cores[1]->steps, 6);
    EXPECT_EQ(cores[1]->shutdowns, 1);
    EXPECT_EQ(sleeps.size(), 7u); // one preload frame and six measured frames

    // An empty second game is none.
    cores.clear();
    lines = succeed({{"VESTARI_CORE_PROBE_SECOND_ROM", ""}});
    EXPECT_EQ(lines.at("reloadedROM"), "false");
    EXPECT_FALSE(lines.has("reloadPreloadFrames"));
    EXPECT_EQ(cores.size(), 1u);
}

TEST_F(CoreProbeFixture, InputReplayPassesOnlyWhenThePressChangesTheState) {
    // A negative preload count becomes 0 and a held count of 0 becomes 1, which gives the shortest
    // possible replay.
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_VERIFY_INPUT", "1"},
                                {"VESTARI_CORE_PROBE_INPUT_PRELOAD_FRAMES", "-4"},
                                {"VESTARI_CORE_PROBE_INPUT_HELD_FRAMES", "0"},
                                {"VESTARI_CORE_PROBE_FRAMES", "3"},
                                {"VESTARI_CORE_PROBE_WARMUP_MS", "7"}});
    EXPECT_EQ(lines.at("inputReplayChangedState"), "true");
    EXPECT_EQ(lines.at("warmupMilliseconds"), "7");
    // No preload, one held frame per leg, then the three measured frames.
    EXPECT_EQ(cores[0]->steps, 2 + 3);
    // One snapshot marks the common start, which is restored once between the two legs. Each leg
    // then ends in a snapshot, and those two are compared.
    EXPECT_EQ(cores[0]->count("serializeState"), 3);
    EXPECT_EQ(cores[0]->count("restoreState"), 1);
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{7}));

    cores.clear();
    configure = [](ScriptedProbeCore& core) { core.inputChangesState = false; };
    EXPECT_EQ(failure({{"VESTARI_CORE_PROBE_VERIFY_INPUT", "1"}, {"VESTARI_CORE_PROBE_INPUT_PRELOAD_FRAMES", "2"}}),
              "Controller input did not change the emulated state");
    // Two preload frames, then the default of 30 held frames for each leg. The check fails before
    // any measured frame is stepped.
    EXPECT_EQ(cores[0]->steps, 2 + 30 + 30);
    EXPECT_EQ(cores[0]->shutdowns, 1);

    // A core without save states fails at the first snapshot with its own error.
    cores.clear();
    configure = [](ScriptedProbeCore& core) { core.hasSaveStates = false; };
    EXPECT_EQ(failure({{"VESTARI_CORE_PROBE_VERIFY_INPUT", "1"}}), NESCoreError::invalidSaveState().description());
}

TEST_F(CoreProbeFixture, InvalidFramesFailWithTheirIndex) {
    configure = [](ScriptedProbeCore& core) {
        core.frames = [](int step) {
            if (step < 3) return EmulatorFrame(2, 2, Bytes(16, 7));
            // A 2 x 2 picture at 4 bytes per pixel needs exactly 16 bytes, so 20 are refused. The
            // first three frames are valid, which makes the reported index 3, counted from zero.
            return EmulatorFrame(2, 2, Bytes(20, 7)); // more bytes than the picture
        };
    };
    EXPECT_EQ(failure(), "Invalid frame payload at frame 3");
    configure = [](ScriptedProbeCore& core) {
        // A default-constructed frame has no picture and is refused at once, at index 0.
        core.frames = [](int) { return EmulatorFrame(); };
    };
    EXPECT_EQ(failure(), "Invalid frame payload at frame 0");
}

TEST_F(CoreProbeFixture, ABlackLastFrameFailsExceptOn32X) {
    configure = [](ScriptedProbeCore& core) {
        // Of the six frames only index 5 is black. The colour check looks at the last frame, so
        // the five coloured ones before it do not help.
        core.frames = [](int step) { return EmulatorFrame(2, 2, Bytes(16, step < 5 ? 9 : 0)); };
    };
    EXPECT_EQ(failure({{"VESTARI_CORE_PROBE_FRAMES", "6"}}), "Last frame has no non-zero color pixels");
    EXPECT_EQ(cores.back()->shutdowns, 1);

    // The same script succeeds for this console, and the count of 0 is reported instead of failing
    // the run.
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "6"}}, "32x");
    EXPECT_EQ(lines.at("nonZeroColorPixels"), "0");
    // 32X loads from the path: no bytes are read.
    EXPECT_TRUE(cores.back()->loadedData.empty());
    EXPECT_EQ(cores.back()->loadedURL, rom_);
}

TEST_F(CoreProbeFixture, FailuresShutTheCoreDownAndPassItsDescriptionOn) {
    configure = [](ScriptedProbeCore& core) {
        // The load throws after the core was made. The error's own description must follow the
        // prefix unchanged, and the core must still be shut down.
        core.failLoad = [] { throw NESCoreError::unsupportedFormat("broken cartridge"); };
    };
    EXPECT_EQ(failure(), "Unsupported ROM format: broken cartridge");
    EXPECT_EQ(cores[0]->shutdowns, 1);

    // Removes the throwing load so that the missing file is the only cause of the next failure.
    configure = nullptr;
    cores.clear();
    rom_ = dir_ / "missing.bin";
    const std::string message = failure();
    EXPECT_NE(message.find("missing.bin"), std::string::npos) << message;
    // The file is read before load is called but after the core is made, so the log shows no load
    // yet still one shutdown.
    EXPECT_EQ(cores[0]->count("load"), 0);
    EXPECT_EQ(cores[0]->shutdowns, 1);
}

TEST(CoreRuntimeProbePaths, PathLoadingPlatformsAreTheSixteenListed) {
    const std::set<ConsoleKind> fromPath = {
        ConsoleKind::sega32X, ConsoleKind::ps1,      ConsoleKind::saturn, ConsoleKind::pcfx,
        ConsoleKind::pc98,    ConsoleKind::dreamcast, ConsoleKind::n64,   ConsoleKind::psp,
        ConsoleKind::gameCube, ConsoleKind::naomi,   ConsoleKind::naomi2, ConsoleKind::cps,
        ConsoleKind::neoGeo,  ConsoleKind::mame,     ConsoleKind::model3, ConsoleKind::threeDS};
    // Every console is checked in both directions, so a new one that loads from its path must be
    // added to the set above or this fails.
    for (ConsoleKind console : console_kind::allCases())
        EXPECT_EQ(Command::loadsFromPath(console), fromPath.count(console) == 1) << console_kind::rawValue(console);
}

TEST_F(CoreProbeFixture, MappedFramesUseTheStorageForChecksumsCountsAndImages) {
    // 2 x 1 pixels in rows of 12 bytes: the padding must stay out of the image.
    auto storage = SharedPixelStorage::fromBytes(
        "mmap-metal-direct", 2, 1, 12, EmulatorFrame::share(Bytes{0, 0, 0, 255, 0, 0, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    configure = [storage](ScriptedProbeCore& core) {
        // The lambda holds its own reference to the storage, and each step wraps that same storage
        // in a new frame.
        core.frames = [storage](int) {
            auto frame = EmulatorFrame::mapped(2, 1, storage, EmulatorFramePixelFormat::bgra8);
            frame.diagnosticText = "mapped frame";
            return frame;
        };
    };
    const auto ppm = dir_ / "last.ppm";
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_FRAMES", "3"}, {"VESTARI_CORE_PROBE_PPM", ppm.string()}});
    EXPECT_EQ(lines.at("videoTransport"), "mmap-metal-direct");
    // The pixels live in the mapped storage and not in a buffer of the frame, so no CPU bytes are
    // counted.
    EXPECT_EQ(lines.at("cpuPixelBytes"), "0");
    // All three frames show the same storage, so they share one checksum.
    EXPECT_EQ(lines.at("distinctFrameChecksums"), "1");
    EXPECT_EQ(lines.at("nonZeroColorPixels"), std::to_string(storage->nonZeroColorPixelCount()));
    EXPECT_EQ(lines.at("frameDiagnostic"), "mapped frame");
    // P6 is the binary PPM form: a text header, then three bytes per pixel. Two pixels make six
    // bytes, so copied row padding would show up as extra 0xEE bytes.
    const std::string header = "P6\n2 1\n255\n";
    Bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 1});
    EXPECT_EQ(read_file(ppm), expected);
}

TEST_F(CoreProbeFixture, TwoPixelFrameCountsOneColourPixelAndWritesItsImage) {
    configure = [](ScriptedProbeCore& core) {
        // The first pixel is non-zero only in its fourth byte, which does not count as colour. The
        // second has a non-zero byte among its first three and counts although its fourth is zero.
        core.frames = [](int) { return EmulatorFrame(2, 1, Bytes{0, 0, 0, 255, 0, 0, 1, 0}); };
    };
    const auto ppm = dir_ / "frame.ppm";
    ProbeLines lines = succeed({{"VESTARI_CORE_PROBE_PPM", ppm.string()}});
    EXPECT_EQ(lines.at("nonZeroColorPixels"), "1");
    const std::string header = "P6\n2 1\n255\n";
    Bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 1});
    EXPECT_EQ(read_file(ppm), expected);

    // An image that cannot be written fails the probe with the write error.
    FaultInjectingFileOperations files;
    files.failAlways("writeFileAtomically");
    auto h = hooks();
    // The hooks keep only a pointer, so the file operations object has to live until the run has
    // ended.
    h.files = &files;
    auto outcome = Command::run(core_probe_environment("nes", rom_.string(), {{"VESTARI_CORE_PROBE_PPM", ppm.string()}}), h);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 2);
    EXPECT_NE(outcome->failureLine.find("writeFileAtomically"), std::string::npos) << outcome->failureLine;
}

TEST_F(CoreProbeFixture, FactoryPlaceholderIsRefusedWithThePlatformName) {
    auto h = hooks();
    // No scripted core is made in this test, so the fixture's core logs stay empty and only the
    // outcome can be checked.
    h.makeCore = nullptr; // the real factory
    auto outcome = Command::run(core_probe_environment("nds", rom_.string()), h);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failureLine, "VESTARI_CORE_RUNTIME_PROBE_FAILED: Nintendo DS is routed to PlaceholderCore on macOS");
}

TEST_F(CoreProbeFixture, PlaceholderMeasuredDirectlyReportsItsRatesAndAChangingPicture) {
    auto h = hooks();
    h.makeCore = [](ConsoleKind console) { return std::make_unique<PlaceholderCore>(console); };
    // Turns off the refusal tested above, so that the placeholder is measured like any other core.
    h.refusesPlaceholder = false;
    auto outcome = Command::run(core_probe_environment("nds", rom_.string(), {{"VESTARI_CORE_PROBE_FRAMES", "30"}}), h);
    ASSERT_TRUE(outcome);
    // Stops here on failure because a failed probe returns no report lines for the lookups below.
    ASSERT_EQ(outcome->status, 0) << outcome->failureLine;
    ProbeLines lines = parse_probe_lines(outcome->lines);
    EXPECT_EQ(lines.at("coreType"), "Halcyra.PlaceholderCore");
    EXPECT_EQ(lines.at("nominalFrameRate"), "60.098800");
    EXPECT_EQ(lines.at("audioSampleRate"), "48000.0");
    // All 30 pictures differ, so the picture changes on every frame, while the audio line below
    // shows that no samples are produced.
    EXPECT_EQ(lines.at("distinctFrameChecksums"), "30");
    EXPECT_EQ(lines.at("width"), "256");
    EXPECT_EQ(lines.at("height"), "384");
    EXPECT_EQ(lines.at("audioSamples"), "0");
}

// The real Nestopia core on the cc65 cartridge, in-process.
class NestopiaProbeTest : public ::testing::Test {
protected:
    // A missing cartridge or core fails the test instead of skipping it, and an ASSERT failing in
    // SetUp keeps the test body from running.
    void SetUp() override {
        rom_ = std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
        ASSERT_TRUE(std::filesystem::exists(rom_)) << "the cc65 cartridge " << rom_ << " was not built";
        ASSERT_TRUE(find_libretro_core("nestopia")) << "Nestopia is not installed (tools/install-deps installs libretro-nestopia)";
    }
    ProbeLines probe(std::map<std::string, std::string> extra) {
        // No hooks are passed, so the command uses its own defaults for making the core, sleeping
        // and reading the clock.
        auto outcome = Command::run(core_probe_environment("nes", rom_.string(), std::move(extra)));
        EXPECT_TRUE(outcome);
        if (!outcome) return {};
        EXPECT_EQ(outcome->status, 0) << outcome->failureLine;
        return parse_probe_lines(outcome->lines);
    }
    ScopedHome home_;
    std::filesystem::path rom_;
};

TEST_F(NestopiaProbeTest, PressingAChangesTheStateAndThePicture) {
    ProbeLines lines = probe({{"VESTARI_CORE_PROBE_VERIFY_INPUT", "1"}, {"VESTARI_CORE_PROBE_FRAMES", "30"}});
    EXPECT_EQ(lines.at("coreType"), "Halcyra.NestopiaNESCore");
    EXPECT_EQ(lines.at("inputReplayChangedState"), "true");
    EXPECT_EQ(lines.at("width"), "256");
    EXPECT_EQ(lines.at("height"), "240");
    // Only a positive count is required here and for audio, so the test does not pin the
    // emulator's exact output.
    EXPECT_GT(std::stoll(lines.at("nonZeroColorPixels")), 0);
    EXPECT_GT(std::stoll(lines.at("audioSamples")), 0);

    // The press at frame 10 blanks the background for a while: pictures the run without it lacks.
    const auto pressed = probe({{"VESTARI_CORE_PROBE_FRAMES", "30"}});
    const auto steady = probe({{"VESTARI_CORE_PROBE_SKIP_TRANSIENT_INPUT", "1"}, {"VESTARI_CORE_PROBE_FRAMES", "30"}});
    // Both runs take 30 frames and differ only in the press at 30 / 3 = 10. Comparing them with
    // each other avoids a fixed count of pictures.
    EXPECT_GT(std::stoll(pressed.at("distinctFrameChecksums")), std::stoll(steady.at("distinctFrameChecksums")));
}

} // namespace
} // namespace vestari::testing
