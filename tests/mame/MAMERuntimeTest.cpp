#include <chrono>
#include <future>
#include <thread>

#include "MAMETestSupport.h"
#include "mame-host/MAMEInputMapping.h"

using namespace vestari::mame;
using namespace vestari::mame::testing;
using namespace std::chrono_literals;

namespace {
// Polls every 2 ms and gives up after the limit, so a condition that never holds fails an
// assertion instead of hanging the suite. The condition is tested before the clock, so one that is
// already true succeeds whatever the limit.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
std::string lastOutput(std::size_t capacity = 8192) {
    std::string buffer(capacity, '\0');
    // The returned count leaves out the terminating zero, so the resize cuts the string right
    // after the text. At most capacity - 1 characters can come back.
    const std::size_t n = vestari_mame_rudovida_runtime_copy_last_output(buffer.data(), capacity);
    buffer.resize(n);
    return buffer;
}
} // namespace

class MAMERuntime : public MAMEHostTest {};

// The start answers 0 when the driver runs, 1 when nobody knows its name and 2 when the slot is
// taken. The machine count shows that neither refusal builds a machine: it is 0 after the first
// and still 1 after the second.
TEST_F(MAMERuntime, startAnswersByWhatExists) {
    auto standin = installStandIn();
    standin->behaviour.checkArchives = false;
    EXPECT_EQ(vestari_mame_rudovida_runtime_start_driver("nosuchdriver", folder().c_str()), 1);
    EXPECT_EQ(standin->machinesBuilt(), 0);
    EXPECT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 0);
    EXPECT_EQ(vestari_mame_rudovida_runtime_start_driver("gunbird", folder().c_str()), 2);
    EXPECT_EQ(standin->machinesBuilt(), 1);
    EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 1);
    vestari_mame_rudovida_runtime_stop();
    vestari_mame_rudovida_runtime_stop(); // twice is harmless
    EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 0);
    EXPECT_EQ(vestari_mame_rudovida_runtime_last_run_result(), -1);
    // With no runtime left the copies have nothing to deliver: the frame copy answers 1 and the
    // audio copy 0, and the null buffers are not written to.
    EXPECT_EQ(vestari_mame_rudovida_runtime_copy_frame(nullptr, 0, nullptr, nullptr, 0), 1);
    EXPECT_EQ(vestari_mame_rudovida_runtime_copy_audio(nullptr, 10), 0u);
}

TEST_F(MAMERuntime, aMachineThatEndsKeepsTheSlotUntilStop) {
    auto standin = installStandIn();
    // Like MAME, the stand-in cannot find blandia.zip in an empty folder.
    ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 0);
    // The start above answered 0 although the archive is missing: that failure shows up only once
    // the machine runs, so the test has to wait for the end before it reads the result.
    ASSERT_TRUE(waitUntil([] { return vestari_mame_rudovida_runtime_is_running() == 0; }));
    EXPECT_EQ(vestari_mame_rudovida_runtime_last_run_result(), 2);
    EXPECT_NE(lastOutput().find("error: " + path("blandia.zip") + " NOT FOUND"), std::string::npos);
    // The ended machine still holds the slot, which keeps its result and output readable. A new
    // start gets 2 until stop has been called.
    EXPECT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 2);
    vestari_mame_rudovida_runtime_stop();
    EXPECT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 0);
}

// A failure while the machine is built makes the start itself answer 1. One during the run comes
// after a start that answered 0 and is read from the last run result. A fatal error with code 0 in
// the run ends as 3, the same as a standard or an unknown exception.
TEST_F(MAMERuntime, failuresOfEachKindEndTheRunWithTheirCode) {
    struct Case {
        standin::Failure kind;
        bool inBuild;
        int fatalCode;
        int start;
        int result;
    } cases[] = {
        {standin::Failure::fatal, true, 7, 1, 7},        {standin::Failure::fatal, false, 0, 0, 3},
        {standin::Failure::standard, true, 0, 1, 3},     {standin::Failure::standard, false, 0, 0, 3},
        {standin::Failure::unknown, true, 0, 1, 3},      {standin::Failure::unknown, false, 0, 0, 3},
    };
    for (const auto& c : cases) {
        auto standin = installStandIn();
        standin->behaviour.checkArchives = false;
        (c.inBuild ? standin->behaviour.buildFailure : standin->behaviour.runFailure) = c.kind;
        standin->behaviour.fatalCode = c.fatalCode;
        EXPECT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), c.start) << int(c.kind);
        // The result is compared only for a run that began; a failed build ends at the start's
        // answer.
        if (c.start == 0) {
            ASSERT_TRUE(waitUntil([] { return vestari_mame_rudovida_runtime_is_running() == 0; }));
            EXPECT_EQ(vestari_mame_rudovida_runtime_last_run_result(), c.result) << int(c.kind);
        }
        // Needed after a run that ended by itself too, since its slot would turn the next case's
        // start into 2.
        vestari_mame_rudovida_runtime_stop();
    }
}

TEST_F(MAMERuntime, retainedOutputIsCopiedWithinTheCapacity) {
    auto standin = installStandIn();
    standin->behaviour.checkArchives = false;
    // One message per channel. Errors, warnings and info are kept, each behind its channel's name,
    // and joined without separators; verbose, debug and log are dropped.
    standin->behaviour.output = {{MAMEOutputChannel::error, "E"}, {MAMEOutputChannel::warning, "W"},
                                 {MAMEOutputChannel::info, "I"},  {MAMEOutputChannel::verbose, "V"},
                                 {MAMEOutputChannel::debug, "D"}, {MAMEOutputChannel::log, "L"}};
    ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 0);
    ASSERT_TRUE(waitUntil([] { return !lastOutput().empty(); }));
    // The wait above ends at the first text, when later messages may still be on their way. The
    // pause gives them time to arrive, including any that should have been dropped.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lastOutput(), "error: Ewarning: Winfo: I");
    // Room for one character holds just the terminator, so the count is 0 and the old 'x' is
    // overwritten.
    char one[1] = {'x'};
    EXPECT_EQ(vestari_mame_rudovida_runtime_copy_last_output(one, 1), 0u);
    EXPECT_EQ(one[0], '\0');
    // Five characters of room give four of text and the terminator: "erro".
    char five[5];
    EXPECT_EQ(vestari_mame_rudovida_runtime_copy_last_output(five, 5), 4u);
    EXPECT_STREQ(five, "erro");
}

// No machine is started: the entries write to globals, which are read back directly.
TEST_F(MAMERuntime, inputEntriesClampAndIgnoreUnknownPlayers) {
    vestari_mame_rudovida_runtime_set_input_mask_for_player(1, 0xAB);
    // The masks have places 0 to 3, so player 4 must be ignored rather than written past the end.
    // The loop below checks that no other player's mask was touched.
    vestari_mame_rudovida_runtime_set_input_mask_for_player(4, 0xFFFF);
    EXPECT_EQ(g_runtime_input_masks[1].load(), 0xABu);
    for (int p : {0, 2, 3}) EXPECT_EQ(g_runtime_input_masks[p].load(), 0u);
    // Coordinates are clamped, -5 to 0 and 900 to 511, and a pressed trigger sets a count of 4
    // frames.
    vestari_mame_rudovida_runtime_set_lightgun(-5, 900, 7, 1);
    EXPECT_EQ(g_runtime_lightgun_x.load(), 0);
    EXPECT_EQ(g_runtime_lightgun_y.load(), 511);
    EXPECT_EQ(g_runtime_lightgun_sensor_active.load(), 1);
    EXPECT_EQ(g_runtime_lightgun_trigger_frames.load(), 4);
    // Set by hand to look like a press that is partly counted down, as no machine runs here to do
    // it.
    g_runtime_lightgun_trigger_frames.store(2);
    vestari_mame_rudovida_runtime_set_lightgun(10, 10, 0, 0); // a release leaves the press running
    EXPECT_EQ(g_runtime_lightgun_trigger_frames.load(), 2);
    // Analog values are clamped to 0..255: 300 becomes 255 and -1 becomes 0.
    vestari_mame_rudovida_runtime_set_analog_input(300, -1, 128, 255, 0);
    EXPECT_EQ(g_runtime_model2_steer.load(), 255);
    EXPECT_EQ(g_runtime_model2_throttle.load(), 0);
    vestari_mame_rudovida_runtime_set_input_mask_for_player(1, 0);
    // The globals outlive this test, so everything set above is put back to neutral. The reset
    // returns the gun's x from 10 to 256; the mask and the analog values are restored by their own
    // entries.
    vsmame_reset();
    vestari_mame_rudovida_runtime_set_analog_input(128, 0, 0, 128, 128);
    EXPECT_EQ(g_runtime_lightgun_x.load(), 256);
}

// A machine that ends by itself while stop() asks it to exit: the exit request must never reach
// a machine the worker has destroyed.
TEST_F(MAMERuntime, stopWhileTheMachineEndsNeverReachesADestroyedMachine) {
    auto standin = installStandIn();
    standin->behaviour.checkArchives = false;
    // With no frames to run and no interval between them the machine ends almost at once, which
    // puts its end and the stop below as close together as possible.
    standin->behaviour.framesBeforeExit = 0;
    standin->behaviour.frameIntervalUs = 0;
    const int before = standin::exit_requests_after_destruction();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", "/nowhere"), 0) << cycle;
        // Yielding in every other cycle shifts the timing, so that sometimes the worker and
        // sometimes the stop gets ahead.
        if (cycle % 2) std::this_thread::yield();
        vestari_mame_rudovida_runtime_stop();
    }
    EXPECT_EQ(standin::exit_requests_after_destruction(), before);
    EXPECT_EQ(standin::live_machines(), 0);
}

// The start gives up while the machine is still being built; the stop that follows must not
// wait for a machine that then runs for ever.
TEST_F(MAMERuntime, aStartThatTimesOutDuringABlockedBuildDoesNotHang) {
    // Both limits are 100 ms, well below the 300 ms for which the build stays blocked, so the
    // start's wait runs out while the machine is half built.
    set_mame_runtime_timings({100, 100});
    auto standin = installStandIn();
    standin->behaviour.checkArchives = false;
    standin->behaviour.blockBuild = true;
    // Unblocks the build after the start has given up. From then on the finished machine would run
    // without end unless the runtime tells it to exit.
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        standin->releaseBuild();
    });
    // The start runs on its own thread so that a hang shows up as a 10 s timeout here. The
    // future's destructor waits for that thread, which is why a hung machine is told to exit
    // before the assertion can leave the test.
    auto started = std::async(std::launch::async,
                              [&] { return vestari_mame_rudovida_runtime_start_driver("blandia", "/nowhere"); });
    const bool finished = started.wait_for(10s) == std::future_status::ready;
    if (!finished) standin->exitAll(); // rescue, so the suite can report
    // Joined before the assertion: leaving the test with a joinable std::thread would terminate
    // the process.
    release.join();
    ASSERT_TRUE(finished) << "the start hung after its wait had timed out";
    EXPECT_EQ(started.get(), 1);
    EXPECT_EQ(standin::live_machines(), 0);
    // Every entry is free again.
    EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 0);
}

TEST_F(MAMERuntime, optionsComeAtCommandLinePriorityWithMAMEFoldersUnderTheUsersData) {
    vestari::testing::ScopedHome home;
    auto standin = installStandIn({{"blandia", 0}});
    standin->behaviour.checkArchives = false;
    ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 0);
    const MAMEOptions options = standin->lastOptions();
    EXPECT_EQ(options.systemName, "blandia");
    // The home folder is replaced for this test, so the expected folders can be spelled out in
    // full without touching the real user's data.
    const std::string mame = (home.path() / ".local/share/Vestari/MAME").string();
    struct Expected {
        const char* name;
        std::string value;
    } expected[] = {{"readconfig", "0"},         {"writeconfig", "0"},         {"throttle", "1"},
                    {"skip_gameinfo", "1"},      {"drc", "0"},                 {"drc_rwx", "0"},
                    {"drc_use_c", "1"},          {"rompath", folder()},        {"nvram_directory", mame + "/nvram"},
                    {"cfg_directory", mame + "/cfg"}, {"snapshot_directory", mame + "/snap"},
                    {"diff_directory", mame + "/diff"}, {"input_directory", mame + "/inp"},
                    {"comment_directory", mame + "/comments"}};
    for (const auto& e : expected) {
        const MAMEOption* option = options.find(e.name);
        ASSERT_NE(option, nullptr) << e.name;
        EXPECT_EQ(option->value, e.value) << e.name;
        EXPECT_EQ(option->priority, 151) << e.name;
    }
    // A time limit must be absent, not merely zero, or the check would find an entry.
    EXPECT_EQ(options.find("seconds_to_run"), nullptr);
    // The slot has to be free, or the second start would answer 2 and leave the first options in
    // place.
    vestari_mame_rudovida_runtime_stop();
    // A driver only the host's list knows gets no system name; an empty rompath keeps MAME's.
    ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("gunbird", ""), 0);
    EXPECT_EQ(standin->lastOptions().systemName, "");
    EXPECT_EQ(standin->lastOptions().find("rompath"), nullptr);
}
