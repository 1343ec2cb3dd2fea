// The frame loop over a scripted runtime: what reaches the runtime, what is published, and
// how the loop ends.
#include <gtest/gtest.h>

#include <csignal>

#include "ringhost/FrameLoop.h"
#include "ringhost/MappingReader.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/SharedMapping.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Runs `frames` frames, then fails the step or the copy, or (neither) asks the loop to stop.
class ScriptedRuntime : public FrameLoopRuntime {
public:
    // Steps 1 to `frames` succeed, and the scripted ending comes in step `frames` + 1. With both
    // flags false that last step asks for a stop but still succeeds, so its frame can be copied
    // and published.
    ScriptedRuntime(SharedMapping& mapping, int frames, bool failStep, bool failCopy)
        : mapping_(mapping), frames_(frames), failStep_(failStep), failCopy_(failCopy) {}
    int SetInput(std::uint32_t word) override {
        inputs.push_back(word);
        return 0;
    }
    int SetRacingInputs(float, float accelerator, float) override {
        racing.push_back(accelerator);
        return 0;
    }
    // The counter goes up before the script is read, so entry 0 is never written: step 1 writes
    // entry 1, which the loop can see before step 2. Once the script runs out, the last word stays
    // in the mapping.
    int Step() override {
        ++steps;
        // The application's input arrives between frames.
        if (steps < int(script.size())) write_input_word(mapping_.Address(), script[steps]);
        // A failing step returns before the stop request, so the loop ends through its error path
        // alone. When the copy is to fail, neither line acts and the step succeeds, which lets the
        // loop get as far as the copy.
        if (steps > frames_ && failStep_) return 2;
        if (steps > frames_ && !failCopy_) StopSignal(SIGTERM);
        return 0;
    }
    int CopyFrameBottomUp(std::uint8_t* buffer, std::size_t size) override {
        if (steps > frames_ && failCopy_) return 3;
        std::fill(buffer, buffer + size, std::uint8_t(steps));
        return 0;
    }
    int CopyNetBoardStats(model3_angle_runtime_netboard_stats* stats) override {
        // Steps 1 and 2 report state 1 and later ones state 3, so a run of three or more steps
        // sees exactly one change.
        stats->state = steps < 3 ? 1 : 3;
        return 0;
    }
    const char* LastError() override { return "the scripted failure"; }
    void Stop() override { ++stops; }

    std::vector<std::uint32_t> script;
    std::vector<std::uint32_t> inputs;
    std::vector<float> racing;
    int steps = 0, stops = 0;

private:
    // Held by reference, so the mapping must outlive the runtime and be open before the first step
    // writes into it.
    SharedMapping& mapping_;
    int frames_;
    bool failStep_, failCopy_;
};

class FrameLoopTest : public ::testing::Test {
protected:
    // The running flag outlives a single test, and a run may end by a stop request. Setting it
    // before and after keeps one test's ending from reaching the next; a test that runs the loop
    // twice must set it again itself.
    void SetUp() override { ringhost_running().store(true); }
    void TearDown() override { ringhost_running().store(true); }
    TempDir dir;
    SharedMapping mapping;
    // This initializer uses `dir`, so `dir` has to stay declared above it.
    std::string logPath = (dir / "loop.log").string();

    struct Result {
        int status;
        std::string log;
        std::uint64_t count;
    };
    // The caller opens the mapping first, with the same 4 by 2 size that is passed to the loop
    // here.
    Result run(ScriptedRuntime& runtime, bool relay = false) {
        std::FILE* log = std::fopen(logPath.c_str(), "w");
        const int status = RunFrameLoop(log, mapping, 4, 2, relay, runtime);
        // Closing flushes the buffered lines, so the log must be closed before it is read back.
        std::fclose(log);
        std::uint64_t count;
        std::memcpy(&count, mapping.Address() + shared_mapping_offsets::kFrameCount, 8);
        return {status, read_text(logPath), count};
    }
};

TEST_F(FrameLoopTest, HowTheLoopEnds) {
    struct Case {
        bool failStep, failCopy;
        int status;
        const char* errorLine;
        std::uint64_t published;
    };
    // All rows allow four good frames. On a clean stop the fifth step still delivers its frame,
    // giving 5 published; when the fifth step or its copy fails, that frame is not counted, giving
    // 4.
    const Case cases[] = {
        {false, false, 0, nullptr, 5},
        {true, false, 70, "[Error] runtime step failed: the scripted failure\n", 4},
        {false, true, 71, "[Error] frame copy failed: the scripted failure\n", 4},
    };
    for (const Case& c : cases) {
        ringhost_running().store(true);
        ASSERT_TRUE(mapping.Open((dir / "m.mmap").c_str(), 4, 2));
        ScriptedRuntime runtime(mapping, 4, c.failStep, c.failCopy);
        const Result r = run(runtime);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(runtime.stops, 1) << "the runtime is stopped (NVRAM stored) however the loop ends";
        EXPECT_EQ(r.count, c.published);
        const std::string stop = "[Info] VESTARI_MODEL3_EXACT_HOST_STOP frames=" + std::to_string(c.published) + "\n";
        EXPECT_NE(r.log.find(stop), std::string::npos) << r.log;
        if (c.errorLine != nullptr) {
            // Searching for the two lines joined together proves that the STOP line follows the
            // error directly, which two separate searches would not.
            EXPECT_NE(r.log.find(std::string(c.errorLine) + stop), std::string::npos) << "error, then STOP: " << r.log;
        }
    }
}

TEST_F(FrameLoopTest, InputWordForwardedOnlyWhenItChangedAndNeverByARelay) {
    ASSERT_TRUE(mapping.Open((dir / "m.mmap").c_str(), 4, 2));
    ScriptedRuntime runtime(mapping, 7, false, false);
    // before frame 1 the word is 0 (not forwarded), then 2, 2, 0, 0, 5
    runtime.script = {0, 2, 2, 0, 0, 5, 5};
    run(runtime);
    // The 2 goes out before step 2, the 0 before step 4 and the 5 before step 6; repeats are
    // dropped. A return to 0 is a change like any other and must be forwarded, though the 0 at the
    // start is not.
    EXPECT_EQ(runtime.inputs, (std::vector<std::uint32_t>{2, 0, 5}));

    ringhost_running().store(true);
    ASSERT_TRUE(mapping.Open((dir / "r.mmap").c_str(), 4, 2));
    ScriptedRuntime relay(mapping, 7, false, false);
    // The word changes at each step and racing values are present, so a relay that forwarded
    // either kind would leave something in the lists.
    relay.script = {0, 2, 3, 4, 5, 6, 7};
    write_racing(mapping.Address(), 128, 255, 0, 1);
    run(relay, true);
    EXPECT_TRUE(relay.inputs.empty());
    EXPECT_TRUE(relay.racing.empty());
}

TEST_F(FrameLoopTest, RacingValuesForwardedWhileValid) {
    ASSERT_TRUE(mapping.Open((dir / "m.mmap").c_str(), 4, 2));
    ScriptedRuntime runtime(mapping, 2, false, false);
    write_racing(mapping.Address(), 128, 51, 0, 1);
    run(runtime);
    // Two frames plus the stopping step make three calls: unlike the input word, racing values are
    // sent again even when unchanged. The accelerator is scaled from a byte, 51 / 255 = 0.2.
    ASSERT_EQ(runtime.racing.size(), 3u);
    EXPECT_NEAR(runtime.racing[0], 0.2f, 1e-4);
}

TEST_F(FrameLoopTest, LinkLinesOnTheFirstPublishAndOnAChange) {
    ASSERT_TRUE(mapping.Open((dir / "m.mmap").c_str(), 4, 2));
    // Seven steps run: two in state 1 and five in state 3. A line for each frame would give seven
    // matches, and one only at the start would give a single match.
    ScriptedRuntime runtime(mapping, 6, false, false);
    const Result r = run(runtime);
    std::size_t states = 0;
    // Each search resumes one character past the last match, so no line is counted twice.
    for (std::size_t at = r.log.find("VESTARI_MODEL3_NETBOARD_STATE"); at != std::string::npos;
         at = r.log.find("VESTARI_MODEL3_NETBOARD_STATE", at + 1))
        ++states;
    EXPECT_EQ(states, 2u) << r.log; // state 1 on the first publish, 3 once it changed
    EXPECT_NE(r.log.find("state=connecting native_state=1"), std::string::npos);
    EXPECT_NE(r.log.find("state=ready native_state=3"), std::string::npos);
}

} // namespace
