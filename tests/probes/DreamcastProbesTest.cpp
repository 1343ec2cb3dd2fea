// The Dreamcast runtime, Dreamcast input and NAOMI input probes: the real Halcyra binary with the fake
// Flycast as the helper, and the check tables in-process.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "platform/Bytes.h"
#include "probes/DreamcastInputProbes.h"
#include "probes/DreamcastRuntimeProbes.h"
#include "probes/HalcyraProbeRun.h"
#include "probes/ProbeTestSupport.h"
#include "support/TestSupport.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// Runs the check table in-process, without the Halcyra binary. The table must agree with itself
// first, with 22 rows and no mismatch, so the messages seen after the swap below come from the
// swap alone.
TEST(DreamcastInputProbes, FighterMismatchesAreAllReportedInRowOrder) {
    EXPECT_EQ(DreamcastInputProbes::fighterChecks().size(), 22u);
    EXPECT_TRUE(DreamcastInputProbes::fighterMismatches(DreamcastInputProbes::fighterChecks()).empty());
    // Expectations of B and A swapped under fighter6: both rows fail, in one list.
    auto swapped = DreamcastInputProbes::fighterChecks();
    // The rows are edited in a copy, so the table that fighterChecks returns is unaffected. The
    // two new expectations are each other's real masks: B still yields 256 but now expects 512,
    // and A yields 512 but expects 256.
    for (auto& check : swapped) {
        if (check.label == "B") check.expectedMask = 512;
        else if (check.label == "A") check.expectedMask = 256;
    }
    // A message gives the mask obtained first and the expected one second. The list must hold both
    // rows with B ahead of A, so a check that stopped at the first mismatch would fail here.
    EXPECT_EQ(DreamcastInputProbes::fighterMismatches(swapped),
              (std::vector<std::string>{"B=256, expected 512", "A=512, expected 256"}));
}

// Builds an input file by hand and reads it back through sharedAnalog, then probes the length
// limit from both sides. The fields sit at fixed byte offsets: the magic at 1568, the stick at
// 1584 and the two triggers at 1588 and 1590.
TEST(DreamcastInputProbes, SharedAnalogReadsTheBlockAndRefusesAShortFile) {
    Bytes file(2048, 0);
    std::memcpy(file.data() + 1568, "XAMV", 4);
    // A negative value shows that the stick is read as signed: the same two bytes taken as
    // unsigned would give 49152.
    const std::int16_t joyX = -16384;
    // The triggers are unsigned, and 65535 is the value that proves it, since a signed 16-bit read
    // would return -1. Different values left and right also catch swapped offsets.
    const std::uint16_t left = 7, right = 65535;
    // The values are copied in the host's own byte order, so the reader has to use that order too.
    std::memcpy(file.data() + 1584, &joyX, 2);
    std::memcpy(file.data() + 1588, &left, 2);
    std::memcpy(file.data() + 1590, &right, 2);
    const auto analog = DreamcastInputProbes::sharedAnalog(file);
    EXPECT_TRUE(analog.magicIsXAMV);
    EXPECT_EQ(analog.joyX, -16384);
    EXPECT_EQ(analog.leftTrigger, 7);
    EXPECT_EQ(analog.rightTrigger, 65535);
    // One wrong letter in the magic is enough to clear the flag. It is reported through the result
    // and does not throw, so a caller has to look at magicIsXAMV before relying on the axes.
    file[1568] = 'Y';
    EXPECT_FALSE(DreamcastInputProbes::sharedAnalog(file).magicIsXAMV);
    // The sizes are an empty file, one that ends just where the magic would begin, and one that is
    // a single byte short. The right trigger takes bytes 1590 and 1591, so 1591 bytes cut it in
    // half.
    for (std::size_t size : {std::size_t(0), std::size_t(1568), std::size_t(1591)}) {
        try {
            DreamcastInputProbes::sharedAnalog(Bytes(size, 0));
            // Reached only when the read did not throw. The failure is not fatal, so the remaining
            // sizes are still tried.
            ADD_FAILURE() << size << " bytes were read";
        } catch (const Error& e) {
            EXPECT_EQ(e.description(), "The NAOMI input file holds " + std::to_string(size) +
                                           " bytes; its analog block ends at byte 1592.");
        }
    }
    // 1592 bytes is the smallest accepted length. The bytes are all zero, so this also shows that
    // a missing magic is no reason to refuse a file.
    EXPECT_NO_THROW(DreamcastInputProbes::sharedAnalog(Bytes(1592, 0)));
}

#if VESTARI_BUILDS_HALCYRA

// Fixture for the tests that start the real binary. It lays out the paths under the test's home
// folder and builds the environment for a run; the inherited run() then starts Halcyra with that
// map, and the tests compare its status and output. Tests that need no folders or helper pass
// run() a map of their own.
class DreamcastProbeRun : public HalcyraProbeTest {
protected:
    // The base class is set up first because the steps after it use the home folder. A missing
    // fake helper is a fatal failure here, so the test body is skipped instead of failing later
    // with a less clear message.
    void SetUp() override {
        HalcyraProbeTest::SetUp();
        ASSERT_TRUE(fs::exists(fake_)) << fake_ << " was not built";
        fs::create_directories(tmp_);
        write_file(game_, std::string("fake dreamcast game"));
    }
    // Points TMPDIR at the test's own folder, replacing a value already in the map. The tests that
    // look at what a probe left in tmp_ depend on this. The map is taken by value, so the caller's
    // copy stays as it was.
    std::map<std::string, std::string> with(std::map<std::string, std::string> env) {
        env["TMPDIR"] = tmp_.string();
        return env;
    }
    // Environment for the core probe. The switch, ROM, helper, work folder and render scale are
    // assigned after the caller's settings and win over them; other keys, such as the minimum
    // frame count, pass through untouched.
    std::map<std::string, std::string> coreProbe(std::map<std::string, std::string> extra = {}) {
        extra["VESTARI_DREAMCAST_CORE_PROBE"] = "1";
        extra["VESTARI_DREAMCAST_CORE_ROM"] = game_.string();
        extra["VESTARI_DREAMCAST_CORE_HOST_APP"] = fake_.string();
        extra["VESTARI_DREAMCAST_CORE_WORK_DIR"] = (home_.path() / "dc-work").string();
        extra["VESTARI_FLYCAST_RENDER_SCALE"] = "Native";
        // The time-out is the one setting here that a caller may replace: the 60 seconds are
        // filled in only when the key is absent, which is how the deadline case below can ask for
        // 0.
        if (!extra.count("VESTARI_DREAMCAST_CORE_TIMEOUT_SECONDS")) extra["VESTARI_DREAMCAST_CORE_TIMEOUT_SECONDS"] = "60";
        return with(extra);
    }
    // Serves probes whose variables share a prefix. With VESTARI_DREAMCAST_SHUTDOWN, for example,
    // it sets VESTARI_DREAMCAST_SHUTDOWN_PROBE, _HOST_APP, _ROM and _WORK_DIR. These four
    // overwrite equal keys in extra, so a test that wants one of them missing must build its map
    // with with() instead.
    std::map<std::string, std::string> helperProbe(const std::string& prefix, std::map<std::string, std::string> extra = {}) {
        extra[prefix + "_PROBE"] = "1";
        extra[prefix + "_HOST_APP"] = fake_.string();
        extra[prefix + "_ROM"] = game_.string();
        extra[prefix + "_WORK_DIR"] = work_.string();
        return with(extra);
    }

    // The initialisers of game_, work_ and tmp_ read home_, which belongs to the base class and is
    // therefore constructed before them.
    fs::path fake_ = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    fs::path game_ = home_.path() / "game.gdi";
    fs::path work_ = home_.path() / "helper-work";
    fs::path tmp_ = home_.path() / "tmp";
};

// Covers how the minimum frame count is read and what a successful run prints, then two failures:
// a deadline that has already passed and a missing ROM setting.
TEST_F(DreamcastProbeRun, CoreProbeCountsDistinctFramesWithinItsDeadline) {
    struct Case {
        std::map<std::string, std::string> settings;
        std::string framesRead;
    };
    // With no setting the probe reads 3 frames. Minimums of -2 and 0 still give one frame, and
    // text that is not a number gives 3 again, as if the variable were unset.
    const Case cases[] = {
        {{}, "3"},
        {{{"VESTARI_DREAMCAST_CORE_MIN_FRAMES", "-2"}}, "1"},
        {{{"VESTARI_DREAMCAST_CORE_MIN_FRAMES", "0"}}, "1"},
        {{{"VESTARI_DREAMCAST_CORE_MIN_FRAMES", "abc"}, {"VESTARI_DREAMCAST_CORE_POLL_INTERVAL_SECONDS", "0.01"}}, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framesRead);
        HalcyraRun r = run(coreProbe(c.settings));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = r.lines();
        ASSERT_EQ(lines.size(), 10u) << r.out;
        EXPECT_EQ(lines[0], "VESTARI_DREAMCAST_CORE_PROBE_OK");
        const ProbeLines values = parse_probe_lines(lines);
        EXPECT_EQ(values.at("dreamcastCoreFramesRead"), c.framesRead);
        // Not a strict comparison, because a run that reads one frame has the same first and last
        // index. That case is pinned to equality just below.
        EXPECT_LE(std::stoull(values.at("firstFrameIndex")), std::stoull(values.at("lastFrameIndex")));
        if (c.framesRead == "1") {
            EXPECT_EQ(values.at("firstFrameIndex"), values.at("lastFrameIndex"));
        }
        EXPECT_EQ(values.at("pixelFormat"), "RGBA8");
        EXPECT_EQ(values.at("firstFrameIsVerticallyFlipped"), "true"); // the fake's metadata says so
        EXPECT_GT(std::stoll(values.at("nonZeroBytes")), 0);
        EXPECT_EQ(values.at("nonZeroBytes"), values.at("nonZeroColorBytes"));
        EXPECT_EQ(values.at("width"), "640");
        EXPECT_EQ(values.at("height"), "480");
    }
    // The deadline includes the load: a time-out of 0 has passed when the load returns.
    expectFailure(run(coreProbe({{"VESTARI_DREAMCAST_CORE_TIMEOUT_SECONDS", "0"}})),
                  "VESTARI_DREAMCAST_CORE_PROBE_FAILED: Timed out reading live Flycast shared-memory frames after 0 frames.");
    // Only the switch is set, so several settings are missing at once; the message names the ROM,
    // which fixes it as the first one reported.
    expectFailure(run(with({{"VESTARI_DREAMCAST_CORE_PROBE", "1"}})),
                  "VESTARI_DREAMCAST_CORE_PROBE_FAILED: Missing required environment variable: VESTARI_DREAMCAST_CORE_ROM.");
}

// Goes through a successful read, a missing setting, a read that times out and a helper that exits
// early. The three runs with a helper share work_, so the log path checked in the first is the one
// read back after the time-out.
TEST_F(DreamcastProbeRun, ExternalHelperProbeReadsLiveFramesAndNamesItsLogs) {
    HalcyraRun r = run(helperProbe("VESTARI_DREAMCAST_EXTERNAL_HELPER",
                                   {{"VESTARI_DREAMCAST_EXTERNAL_HELPER_POLL_INTERVAL_SECONDS", "0.02"}}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 13u) << r.out;
    EXPECT_EQ(lines[0], "VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE_OK");
    const ProbeLines values = parse_probe_lines(lines);
    EXPECT_EQ(values.at("dreamcastExternalHelperFramesRead"), "3");
    // Strict here, unlike in the core probe test: three frames were read, so the last index has to
    // lie above the first.
    EXPECT_LT(std::stoull(values.at("firstFrameIndex")), std::stoull(values.at("lastFrameIndex")));
    EXPECT_EQ(values.at("pixelFormat"), "BGRA8");
    // The size is derived from the reported stride and height, not from the width, so the check
    // still holds if rows carry padding.
    EXPECT_EQ(values.at("byteCount"),
              std::to_string(std::stoll(values.at("bytesPerRow")) * std::stoll(values.at("height"))));
    EXPECT_EQ(values.at("nonZeroBytes"), values.at("nonZeroColorBytes"));
    EXPECT_EQ(values.at("flycastStdout"), (work_ / "logs" / "flycast-dreamcast-external-helper-stdout.log").string());
    EXPECT_EQ(values.at("flycastStderr"), (work_ / "logs" / "flycast-dreamcast-external-helper-stderr.log").string());

    // Without its application the probe names it before anything starts.
    expectFailure(run(with({{"VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE", "1"}})),
                  "VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE_FAILED: Missing required environment variable: "
                  "VESTARI_DREAMCAST_EXTERNAL_HELPER_HOST_APP.");
    // A live read that times out drops the session, and dropping it stops the helper: once the probe has
    // exited, the helper it started is gone rather than left running.
    HalcyraRun slow = run(helperProbe("VESTARI_DREAMCAST_EXTERNAL_HELPER",
                                      {{"VESTARI_DREAMCAST_EXTERNAL_HELPER_MIN_FRAMES", "1000000"},
                                       {"VESTARI_DREAMCAST_EXTERNAL_HELPER_TIMEOUT_SECONDS", "0.5"}}));
    // The frame target cannot be met in half a second, so the run has to end by its deadline.
    // Standard output stays empty: no success lines are printed before the failure is known. The
    // frame count in the message depends on timing, so the check stops just before it.
    EXPECT_EQ(slow.status, 2);
    EXPECT_EQ(slow.out, "");
    EXPECT_NE(slow.err.find("VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE_FAILED: Timed out reading live Flycast shared-memory "
                            "frames after "),
              std::string::npos)
        << slow.err;
    // The helper's process number is taken from its own output, since the failed probe prints
    // nothing that would name it.
    const std::string helperLog = read_text(work_ / "logs" / "flycast-dreamcast-external-helper-stdout.log");
    // Searching from the end picks the newest entry should the log hold more than one. Adding 4
    // then skips "pid=", and std::stol stops at the first character that is not a digit.
    const auto at = helperLog.rfind("pid=");
    ASSERT_NE(at, std::string::npos) << helperLog;
    const pid_t helper = static_cast<pid_t>(std::stol(helperLog.substr(at + 4)));
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A non-zero
    // result is the wanted one. A helper that had ended but was never reaped would still answer 0,
    // so the check covers reaping as well.
    EXPECT_NE(::kill(helper, 0), 0) << "helper " << helper << " outlived the probe";

    // A helper that exits before its first frame fails the start with the session's own text.
    HalcyraRun exited = run(helperProbe("VESTARI_DREAMCAST_EXTERNAL_HELPER", {{"FAKE_FLYCAST_MODE", "exit"}}));
    EXPECT_EQ(exited.status, 2);
    EXPECT_EQ(exited.out, "");
    // rfind without a start position finds the last occurrence, so a result of 0 means that the
    // text begins with this prefix and that it does not appear a second time.
    EXPECT_EQ(exited.err.rfind("VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE_FAILED: "), 0u) << exited.err;
}

// Runs the shutdown probe against two behaviours of the fake. Both must end with status 0 and the
// process gone; what differs is whether SIGKILL was needed.
TEST_F(DreamcastProbeRun, ShutdownProbeEndsTheHelperAndKillsOneThatIgnoresTerminate) {
    struct Case {
        const char* mode;
        std::string usedKill;
    };
    // The mode reaches the fake through FAKE_FLYCAST_MODE. A helper in ignore-term mode has to be
    // reported with usedSIGKILL=true, while a normal one must go without it.
    for (const Case& c : {Case{"normal", "false"}, Case{"ignore-term", "true"}}) {
        SCOPED_TRACE(c.mode);
        HalcyraRun r = run(helperProbe("VESTARI_DREAMCAST_SHUTDOWN", {{"FAKE_FLYCAST_MODE", c.mode}}));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = r.lines();
        ASSERT_EQ(lines.size(), 8u) << r.out;
        EXPECT_EQ(lines[0], "VESTARI_DREAMCAST_SHUTDOWN_PROBE_OK");
        EXPECT_EQ(lines[1], "dreamcastShutdownSessionMode=external-helper");
        const ProbeLines values = parse_probe_lines(lines);
        EXPECT_GT(std::stoll(values.at("dreamcastShutdownProcessIdentifier")), 0);
        EXPECT_EQ(values.at("dreamcastShutdownProcessGone"), "true");
        EXPECT_EQ(values.at("dreamcastShutdownUsedSIGKILL"), c.usedKill);
        // A frame index above zero and some non-zero colour bytes show that the helper was really
        // delivering pictures before it was stopped, so the shutdown is not that of an idle
        // process.
        EXPECT_GT(std::stoull(values.at("dreamcastShutdownFrameIndex")), 0u);
        EXPECT_GT(std::stoll(values.at("dreamcastShutdownNonZeroColorBytes")), 0);
        EXPECT_EQ(r.err.find("_FAILED"), std::string::npos) << r.err;
    }
}

// A helper that outlives its stop: every line, then status 2 and no failure line.
TEST(DreamcastShutdownProbe, ProcessThatOutlivesItsStopGivesStatusTwoWithEveryLine) {
    // The evidence is filled in by hand because a process that survives its stop is hard to stage
    // with a real helper. terminationStatus is left at its default, which is the -1 expected in
    // the lines below.
    DreamcastRuntimeProbes::ShutdownEvidence evidence;
    evidence.processIdentifier = 4242;
    evidence.processGone = false;
    evidence.usedSIGKILL = true;
    evidence.frameIndex = 17;
    evidence.nonZeroColorBytes = 921600;
    const ProbeOutcome outcome = DreamcastRuntimeProbes::shutdownOutcome(evidence);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.failureLine, "");
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                                 "VESTARI_DREAMCAST_SHUTDOWN_PROBE_OK", "dreamcastShutdownSessionMode=external-helper",
                                 "dreamcastShutdownProcessIdentifier=4242", "dreamcastShutdownProcessGone=false",
                                 "dreamcastShutdownTerminationStatus=-1", "dreamcastShutdownUsedSIGKILL=true",
                                 "dreamcastShutdownFrameIndex=17", "dreamcastShutdownNonZeroColorBytes=921600"}));
    // The same evidence with the process now gone. usedSIGKILL is still true, yet the status
    // becomes 0: the result hangs on whether the process ended, not on how hard it was to end.
    evidence.processGone = true;
    evidence.terminationStatus = 9;
    const ProbeOutcome gone = DreamcastRuntimeProbes::shutdownOutcome(evidence);
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.lines[3], "dreamcastShutdownProcessGone=true");
    EXPECT_EQ(gone.lines[4], "dreamcastShutdownTerminationStatus=9");
}

// Two tables: the first shows which values of the enable switch select the placeholder core, the
// second how the session mode text is interpreted. Neither needs a ROM or a helper, so their maps
// are built without the fixture's environment helpers.
TEST_F(DreamcastProbeRun, FactoryAndRuntimeConfigurationFollowTheSwitches) {
    struct Case {
        // An optional keeps an unset variable apart from one set to an empty string.
        std::optional<std::string> enabled;
        std::string flag, type;
    };
    // The core is on unless it is switched off by a recognised word. 0, false, no and NO do so;
    // off and disabled are not recognised and leave it running, as do an unset and an empty
    // variable.
    const Case cases[] = {
        {"0", "false", "PlaceholderCore"},   {"false", "false", "PlaceholderCore"}, {"no", "false", "PlaceholderCore"},
        {"NO", "false", "PlaceholderCore"},  {std::nullopt, "true", "DreamcastCore"}, {"", "true", "DreamcastCore"},
        {"off", "true", "DreamcastCore"},    {"disabled", "true", "DreamcastCore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled.value_or("(unset)"));
        std::map<std::string, std::string> env{{"VESTARI_DREAMCAST_FACTORY_PROBE", "1"}};
        if (c.enabled) env["VESTARI_DREAMCAST_CORE_ENABLED"] = *c.enabled;
        HalcyraRun r = run(env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines(), (std::vector<std::string>{"VESTARI_DREAMCAST_FACTORY_PROBE_OK",
                                                       "dreamcastRuntimeEnabled=" + c.flag,
                                                       "dreamcastFactoryCoreType=" + c.type}));
    }
    struct Mode {
        std::optional<std::string> raw;
        std::string mode, helper, runtimeService;
    };
    // The mode has to match exactly. Capitals or a leading space make the text unknown, and
    // unknown or unset text falls back to xpc-service.
    const Mode modes[] = {
        {"HOST-SESSION", "xpc-service", "false", "true"},
        {"host-session", "host-session", "false", "false"},
        {"external-helper", "external-helper", "true", "false"},
        {" external-helper", "xpc-service", "false", "true"},
        {std::nullopt, "xpc-service", "false", "true"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.raw.value_or("(unset)"));
        // The core is disabled in these runs, which shows that the session mode is worked out and
        // reported independently of the switch.
        std::map<std::string, std::string> env{{"VESTARI_DREAMCAST_RUNTIME_CONFIGURATION_PROBE", "1"},
                                               {"VESTARI_DREAMCAST_CORE_ENABLED", "no"}};
        if (m.raw) env["VESTARI_DREAMCAST_CORE_SESSION_MODE"] = *m.raw;
        HalcyraRun r = run(env);
        ASSERT_EQ(r.status, 0) << r.err;
        // The raw line repeats the setting as given, so HOST-SESSION appears there unchanged while
        // the mode line reads xpc-service. An unset variable leaves the raw value empty.
        EXPECT_EQ(r.lines(), (std::vector<std::string>{
                                 "VESTARI_DREAMCAST_RUNTIME_CONFIGURATION_PROBE_OK", "dreamcastRuntimeEnabled=false",
                                 "dreamcastFactoryCoreType=PlaceholderCore", "dreamcastSessionMode=" + m.mode,
                                 "dreamcastSessionModeRaw=" + m.raw.value_or(""),
                                 "dreamcastSessionModeIsExternalHelper=" + m.helper,
                                 "dreamcastSessionModeIsXPCService=" + m.runtimeService}));
    }
}

// Runs the contract probe once with the default work folder and once with an explicit one outside
// the product's data folder, which turns the application support flag to false.
TEST_F(DreamcastProbeRun, ProductContractMakesTheFoldersAndStatesTheAudioContract) {
    const fs::path data = home_.path() / "data";
    const fs::path defaultWork = data / "Vestari" / "DreamcastCore";
    const fs::path elsewhere = home_.path() / "elsewhere";
    for (const auto& [work, inProduct] : {std::pair{std::optional<fs::path>(), std::string("true")},
                                          std::pair{std::optional<fs::path>(elsewhere), std::string("false")}}) {
        SCOPED_TRACE(inProduct);
        std::map<std::string, std::string> env{{"VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE", "1"}};
        if (work) env["VESTARI_DREAMCAST_CORE_WORK_DIR"] = work->string();
        HalcyraRun r = run(env);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = r.lines();
        ASSERT_EQ(lines.size(), 17u) << r.out;
        EXPECT_EQ(lines[0], "VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE_OK");
        const ProbeLines values = parse_probe_lines(lines);
        EXPECT_EQ(values.at("dreamcastRuntimeWorkDirectory"), work.value_or(defaultWork).string());
        EXPECT_EQ(values.at("dreamcastRuntimeWorkDirectoryIsApplicationSupport"), inProduct);
        EXPECT_EQ(values.at("dreamcastRuntimeFlycastDataDirectoryExists"), "true");
        // The fixture creates neither of these folders, so finding them on disk after the run
        // proves that the probe made them, in both rounds.
        EXPECT_TRUE(fs::is_directory(values.at("dreamcastRuntimeFlycastDataDirectory")));
        EXPECT_TRUE(fs::is_directory(values.at("dreamcastRuntimeSharedMemoryDirectory")));
        EXPECT_EQ(values.at("dreamcastRuntimeAudioChannelCount"), "2");
        EXPECT_EQ(values.at("dreamcastRuntimeAudioSampleRate"), "48000");
        EXPECT_EQ(values.at("dreamcastRuntimeAudioSamplesPerVideoFrame"), "1600");
        // Looks at the printed order, not just at presence: this key has to be on the last line.
        EXPECT_EQ(values.order.back(), "dreamcastRuntimeMapleInjectionPending");
    }
}

TEST_F(DreamcastProbeRun, HostResolverTable) {
    const fs::path bundle = home_.path() / "Flycast.app";
    struct Case {
        std::string value;
        std::string resolved, executable;
    };
    // A path ending in .app is resolved to the executable inside the bundle by its form alone.
    // Nothing exists at that place in the test home, so the path is still printed but marked as
    // not executable. A plain file resolves to itself.
    const Case cases[] = {
        {bundle.string(), (bundle / "Contents" / "MacOS" / "Flycast").string(), "false"},
        {fake_.string(), fake_.string(), "true"},
    };
    for (const auto& c : cases) {
        HalcyraRun r = run({{"VESTARI_DREAMCAST_HOST_RESOLVER_PROBE", "1"}, {"VESTARI_DREAMCAST_CORE_HOST_APP", c.value}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines(), (std::vector<std::string>{"VESTARI_DREAMCAST_HOST_RESOLVER_PROBE_OK",
                                                       "dreamcastHostApp=" + c.value,
                                                       "dreamcastHostResolvedExecutable=" + c.resolved,
                                                       "dreamcastHostExecutable=" + c.executable}));
    }
    // An empty value searches beside Halcyra (never on PATH), where this build has no Flycast.
    HalcyraRun none = run({{"VESTARI_DREAMCAST_HOST_RESOLVER_PROBE", "1"}, {"VESTARI_DREAMCAST_CORE_HOST_APP", ""}});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("VESTARI_DREAMCAST_HOST_RESOLVER_PROBE_FAILED: Unsupported ROM format: "), std::string::npos)
        << none.err;
}

// The hand-off reports an input state without touching the disk, and the sidecar probe writes the
// same state to a JSON file. Both must give the mask 3121, which is 0xc31 (12 * 256 + 3 * 16 + 1),
// and the same five pressed names.
TEST_F(DreamcastProbeRun, InputHandoffAndSidecar) {
    HalcyraRun handoff = run(with({{"VESTARI_DREAMCAST_INPUT_HANDOFF_PROBE", "1"}}));
    ASSERT_EQ(handoff.status, 0) << handoff.err;
    EXPECT_EQ(handoff.lines(), (std::vector<std::string>{"VESTARI_DREAMCAST_INPUT_HANDOFF_PROBE_OK", "dreamcastInputPlayer=0",
                                                         "dreamcastInputMask=3121", "dreamcastInputMaskHex=0xc31",
                                                         "dreamcastInputPressed=up,a,r,start,select",
                                                         "dreamcastInputFlycastInjection=false"}));
    // with() made tmp_ the temporary folder of this run, so a stray file would show up here. This
    // has to come before the sidecar runs, two of which write below that folder.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the hand-off writes nothing";

    const fs::path nested = home_.path() / "not-yet" / "sidecar";
    // An unset and an empty folder setting both lead to the default place under TMPDIR, so the
    // second round writes over the first one's file. The third names a folder whose parent is
    // missing too, so the probe has to create both levels.
    for (const auto& [dir, file] :
         {std::pair{std::optional<std::string>(), tmp_ / "Vestari-DreamcastInputSidecar" / "flycast-input-state.json"},
          std::pair{std::optional<std::string>(""), tmp_ / "Vestari-DreamcastInputSidecar" / "flycast-input-state.json"},
          std::pair{std::optional<std::string>(nested.string()), nested / "flycast-input-state.json"}}) {
        SCOPED_TRACE(file.string());
        auto env = with({{"VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE", "1"}});
        if (dir) env["VESTARI_DREAMCAST_INPUT_SIDECAR_DIR"] = *dir;
        HalcyraRun r = run(env);
        ASSERT_EQ(r.status, 0) << r.err;
        // The expected size is read from disk after the run has finished, so the reported byte
        // count is compared with what was really written. If the file were missing, file_size
        // would throw and fail the test.
        EXPECT_EQ(r.lines(),
                  (std::vector<std::string>{"VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE_OK",
                                            "dreamcastInputSidecarPath=" + file.string(),
                                            "dreamcastInputSidecarBytes=" + std::to_string(fs::file_size(file)),
                                            "dreamcastInputSidecarWriteSucceeded=true", "dreamcastInputSidecarMask=3121",
                                            "dreamcastInputSidecarMaskHex=0xc31",
                                            "dreamcastInputSidecarPressed=up,a,r,start,select",
                                            "dreamcastInputSidecarHostEnvironment=VESTARI_FLYCAST_INPUT_STATE_PATH",
                                            "dreamcastInputSidecarFlycastConsumption=false",
                                            "dreamcastInputSidecarContainsMask=true",
                                            "dreamcastInputSidecarContainsAnalog=true"}));
    }
    // A folder below a plain file cannot be made: the read-back fails and nothing reaches standard output.
    write_file(home_.path() / "plain", std::string("x"));
    HalcyraRun blocked = run(with({{"VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE", "1"},
                                   {"VESTARI_DREAMCAST_INPUT_SIDECAR_DIR", (home_.path() / "plain" / "below").string()}}));
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.out, "");
    // Starting the backward search at position 0 makes this a prefix test; the rest of the message
    // is left open.
    EXPECT_EQ(blocked.err.rfind("VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE_FAILED: ", 0), 0u) << blocked.err;
}

TEST_F(DreamcastProbeRun, NaomiFighterAndDrivingProbesPrintTheirLayouts) {
    HalcyraRun fighter = run(with({{"VESTARI_NAOMI_FIGHTER_INPUT_PROBE", "1"}}));
    ASSERT_EQ(fighter.status, 0) << fighter.err;
    EXPECT_EQ(fighter.lines(),
              (std::vector<std::string>{"VESTARI_NAOMI_FIGHTER_INPUT_PROBE_OK", "naomiFighterPunches=Y,X,R",
                                        "naomiFighterKicks=B,A,ZR",
                                        "naomiMVC2Buttons=LP:Y,HP:X,AssistA:R,LK:B,HK:A,AssistB:ZR",
                                        "naomiFighterService=L", "naomiFighterFunction=ZL", "naomiFighterCoin=Options",
                                        "naomiFighterStart=Menu", "naomiCVS1Punches=Y,R", "naomiCVS1Kicks=B,ZR",
                                        "naomiGGXXButtons=K:B,S:X,HS:R,P:Y,D:ZR",
                                        "naomiVS2KButtons=ShortPass:B,LongPass:A,Shoot:Y"}));
    // The fighter probe leaves no file behind. This also gives the driving run a clean folder,
    // which the file count further down relies on.
    EXPECT_TRUE(fs::is_empty(tmp_));

    HalcyraRun driving = run(with({{"VESTARI_NAOMI_DRIVING_INPUT_PROBE", "1"}}));
    ASSERT_EQ(driving.status, 0) << driving.err;
    EXPECT_EQ(driving.lines(),
              (std::vector<std::string>{"VESTARI_NAOMI_DRIVING_INPUT_PROBE_OK", "naomiDrivingWheel=LeftStickX",
                                        "naomiDrivingAccelerator=A", "naomiDrivingBrake=B", "naomiDrivingGearUp=X",
                                        "naomiDrivingGearDown=Y", "naomiDrivingTriggersIgnored=true",
                                        "naomiDrivingView=DPadDown", "naomiDrivingCoin=Options", "naomiDrivingStart=Menu",
                                        "naomiDrivingSharedMemoryAnalog=true", "naomiDrivingDigitalFallback=true"}));
    // The input file stays in the temporary folder under its own name.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tmp_)) files.push_back(entry.path());
    // Exactly one entry, and since the folder was empty before, it must come from the driving
    // probe. The assertion is fatal because files[0] is used next.
    ASSERT_EQ(files.size(), 1u);
    // regex_match has to cover the whole name: the prefix, a UUID in capital hexadecimal digits
    // grouped 8-4-4-4-12, and the .bin ending.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("vestari-naomi-driving-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.bin")))
        << files[0];
    // The length equals that of the hand-built file in the shared analog test, and so lies beyond
    // the 1592 bytes that sharedAnalog needs.
    EXPECT_EQ(fs::file_size(files[0]), 2048u);
}

#endif

} // namespace
} // namespace vestari::testing
