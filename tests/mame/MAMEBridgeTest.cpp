#include <chrono>
#include <cstring>
#include <thread>

#include "MAMETestSupport.h"
#include "mame-host/MAMEInputMapping.h"
#include "mame-host/MAMERudovidaBridge.h"

using namespace vestari::mame;
using namespace vestari::mame::testing;
using namespace std::chrono_literals;

namespace {
std::vector<std::string> g_lines;
std::mutex g_lines_mutex;
// Locked because the sink may be called from another thread while a test is taking the list.
void catchLine(const std::string& line) {
    std::lock_guard lock(g_lines_mutex);
    g_lines.push_back(line);
}
// The exchange hands over the old list and leaves an empty one under the same lock, so no line is
// lost or seen twice between reading and clearing.
std::vector<std::string> takeLines() {
    std::lock_guard lock(g_lines_mutex);
    return std::exchange(g_lines, {});
}

class MAMEBridge : public MAMEHostTest {
protected:
    void SetUp() override {
        MAMEHostTest::SetUp();
        set_mame_log_sink(catchLine);
        // The list is global and outlives a test. Lines left by an earlier test would spoil the
        // exact counts checked below, so they are dropped here.
        takeLines();
    }
    void TearDown() override {
        // The sink goes first, so lines logged while the base class tears down no longer reach the
        // list.
        set_mame_log_sink(nullptr);
        MAMEHostTest::TearDown();
    }
    // A running stand-in drawing width x height frames at 60 Hz.
    void startMachine(int width, int height, standin::Picture picture = standin::Picture::rgb32) {
        auto standin = installStandIn({{"blandia", kOrientationSwapXY | kOrientationFlipX}});
        // Nothing here writes a blandia.zip, so the archive check is switched off to let the
        // machine run.
        standin->behaviour.checkArchives = false;
        standin->behaviour.picture = picture;
        standin->behaviour.width = width;
        standin->behaviour.height = height;
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // to its own checks.
        ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", folder().c_str()), 0);
    }
    // Gives up after 100 steps and returns the last frame whatever its report, so callers assert
    // the status or the report before they look at the pixels.
    MAMERudovidaFrame stepUntilCopied() {
        MAMERudovidaFrame frame;
        for (int i = 0; i < 100; ++i) {
            frame = bridge.stepFrame();
            if (frame.report == "MAME primglex frame copied.") break;
        }
        return frame;
    }
    MAMERudovidaBridge bridge;
};
} // namespace

TEST_F(MAMEBridge, stepStatesAndTheirReports) {
    // No runtime.
    auto frame = bridge.stepFrame();
    EXPECT_EQ(frame.statusCode, 4);
    EXPECT_EQ(frame.report, "MAME primglex runtime is not loaded. lastResult=-1");
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    // 640 x 480 x 4 bytes: even without a runtime the caller gets a picture of the full default
    // size.
    EXPECT_EQ(frame.rgba.size(), 1228800u);
    EXPECT_TRUE(frame.audioSamples.empty());

    // Running: frames of their own size, sound as whole stereo floats.
    startMachine(320, 240);
    frame = stepUntilCopied();
    ASSERT_EQ(frame.statusCode, 0);
    EXPECT_EQ(frame.report, "MAME primglex frame copied.");
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    EXPECT_EQ(frame.rgba.size(), 320u * 240 * 4);
    // The size is in bytes: a stereo pair is two 4-byte floats, hence the 8. The limit of 32768
    // bytes is 8192 floats or 4096 pairs.
    EXPECT_EQ(frame.audioSamples.size() % 8, 0u);
    EXPECT_LE(frame.audioSamples.size(), 32768u);

    // Running but nothing new within the wait: black and pending.
    set_mame_runtime_timings({2000, 0});
    // The frame still carries the "copied" report from above, so i == 0 forces a first step. After
    // that the loop ends at the first step that copied nothing.
    for (int i = 0; i < 50 && (i == 0 || frame.report == "MAME primglex frame copied."); ++i) frame = bridge.stepFrame();
    EXPECT_EQ(frame.statusCode, 0);
    EXPECT_EQ(frame.report, "MAME primglex frame pending.");
    // The size goes back from 320 x 240 to the default, and every byte is zero, alpha included.
    EXPECT_EQ(frame.rgba, std::vector<std::uint8_t>(1228800, 0));

    // Finished by itself: the code and the digest.
    set_mame_runtime_timings({2000, 100});
    vestari_mame_rudovida_runtime_stop();
    auto standin = installStandIn();
    // A ROM folder with a space must not leave part of its name in the report.
    remember_mame_start("/roms/My Games/blandia.zip", "/roms/My Games");
    // The start itself succeeds although the set is missing. The failure shows only when the run
    // has ended, as result 2 with the error line in the digest.
    ASSERT_EQ(vestari_mame_rudovida_runtime_start_driver("blandia", "/roms/My Games"), 0);
    // Waits up to 1000 x 5 ms, or 5 seconds, for the run to end; a step taken earlier could still
    // find the runtime running.
    for (int i = 0; i < 1000 && vestari_mame_rudovida_runtime_is_running(); ++i) std::this_thread::sleep_for(5ms);
    frame = bridge.stepFrame();
    EXPECT_EQ(frame.statusCode, 4);
    EXPECT_EQ(frame.report, "MAME primglex runtime is not loaded. lastResult=2\nMAME output:\nerror: blandia.zip NOT FOUND");

    // Shutting down forgets the last result, which is -1 again, and zeroes the step counter: the
    // single step after it makes the count 1.
    bridge.shutdown();
    frame = bridge.stepFrame();
    EXPECT_EQ(frame.report, "MAME primglex runtime is not loaded. lastResult=-1");
    EXPECT_EQ(mame_step_counter(), 1u);
}

// A screen bigger than 640 x 480 must still reach the caller.
TEST_F(MAMEBridge, aFrameLargerThan640By480IsDelivered) {
    startMachine(800, 600);
    const auto frame = stepUntilCopied();
    ASSERT_EQ(frame.report, "MAME primglex frame copied.");
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    ASSERT_EQ(frame.rgba.size(), 800u * 600 * 4);
    // The stand-in numbers its pixels: green is the row, blue the column.
    const std::size_t at = (std::size_t(599) * 800 + 799) * 4;
    // A channel holds only the low byte of the number: row 599 gives 87 and column 799 gives 31.
    EXPECT_EQ(frame.rgba[at + 1], 599 & 0xFF);
    EXPECT_EQ(frame.rgba[at + 2], 799 & 0xFF);
    // The bridge's own size stays 640 x 480 whatever was delivered, so a caller has to go by the
    // frame's width and height.
    EXPECT_EQ(bridge.videoWidth(), 640);
    EXPECT_EQ(bridge.videoHeight(), 480);
}

// The bridge steps through the layer's vsmame_step_frame: the layer copies a frame only into a buffer it fits
// (an 800 x 600 frame stays pending in 640 x 480 of room), so the bridge gives it the room the newest
// published frame needs, and a kept frame's buffer is reused from step to step.
TEST_F(MAMEBridge, theStepGoesThroughTheLayersStepFrameWithRoomForThePublishedFrame) {
    startMachine(800, 600);
    const std::uint64_t before = mame_step_counter();
    // Filled with 0xAA so that the comparison with zeros below proves the layer blackened the
    // whole buffer.
    std::vector<std::uint8_t> small(640 * 480 * 4, 0xAA);
    int width = 0, height = 0;
    char report[2048];
    int status = -1;
    // Waits up to 400 ms for a published 800-wide frame without taking it. Otherwise "pending"
    // below could just mean that nothing had been drawn yet.
    for (int i = 0; i < 20; ++i) {
        int w = 0, h = 0;
        vestari_mame_rudovida_runtime_frame_size(&w, &h);
        if (w == 800) break;
        std::this_thread::sleep_for(20ms);
    }
    status = vsmame_step_frame(small.data(), small.size(), &width, &height, report, sizeof report);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(report, "MAME primglex frame pending.");
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(small, std::vector<std::uint8_t>(640 * 480 * 4, 0));

    MAMERudovidaFrame frame;
    for (int i = 0; i < 100 && frame.report != "MAME primglex frame copied."; ++i) bridge.stepFrame(frame);
    ASSERT_EQ(frame.report, "MAME primglex frame copied.");
    EXPECT_EQ(frame.statusCode, 0);
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.height, 600);
    ASSERT_EQ(frame.rgba.size(), 800u * 600 * 4);
    // Numbered pixels: green is the row, blue the column, alpha opaque.
    for (auto [x, y] : {std::pair{0, 0}, {799, 0}, {0, 599}, {421, 333}, {799, 599}}) {
        const std::size_t at = (std::size_t(y) * 800 + std::size_t(x)) * 4;
        EXPECT_EQ(frame.rgba[at + 1], y & 0xFF) << x << "," << y;
        EXPECT_EQ(frame.rgba[at + 2], x & 0xFF) << x << "," << y;
        EXPECT_EQ(frame.rgba[at + 3], 255) << x << "," << y;
    }
    // The direct call to the layer accounts for one step; anything beyond that must come from the
    // bridge.
    EXPECT_GT(mame_step_counter(), before + 1) << "every bridge step counts as a layer step";
    // An unchanged address after five more steps means no reallocation, whether those steps copied
    // a picture or fell back to the smaller black one.
    const std::uint8_t* kept = frame.rgba.data();
    for (int i = 0; i < 5; ++i) bridge.stepFrame(frame);
    EXPECT_EQ(frame.rgba.data(), kept) << "the kept frame's buffer is reused";
}

TEST_F(MAMEBridge, stateLinesForTheFirstTenStepsThenEvery120th) {
    for (int i = 1; i <= 240; ++i) bridge.stepFrame();
    // Without a runtime every step writes its line.
    EXPECT_EQ(takeLines().size(), 240u);
    // Restarts the step count, so the 240 steps below are numbered from 1 again.
    bridge.shutdown();
    startMachine(64, 64);
    set_mame_runtime_timings({2000, 0});
    std::vector<std::string> steps;
    for (int i = 1; i <= 240; ++i) bridge.stepFrame();
    const auto lines = takeLines();
    // Steps 1 to 10 give ten lines, and steps 120 and 240 one each: 12. The earlier takeLines()
    // had already emptied the list.
    EXPECT_EQ(lines.size(), 12u);
    // With no waiting time a step may or may not find a new picture, so either line is accepted.
    for (const auto& line : lines)
        EXPECT_TRUE(line.find("Vestari MAME frame-ok running=1 lastResult=-1 frame=") == 0 ||
                    line.find("Vestari MAME frame-pending running=1 lastResult=-1 frame=640x480 nonBlack=0 ") == 0)
            << line;
}

TEST_F(MAMEBridge, classQueriesNeedNoMachine) {
    EXPECT_FALSE(MAMERudovidaBridge::supportsROMShortName(""));
    EXPECT_TRUE(MAMERudovidaBridge::supportsROMShortName("PRIMGLEX"));
    EXPECT_TRUE(MAMERudovidaBridge::supportsROMShortName("vcop"));
    EXPECT_FALSE(MAMERudovidaBridge::supportsROMShortName("galaga"));
    // Galaga, refused a line earlier, becomes supported once the machine's own driver list names
    // it.
    installStandIn({{"galaga", 0}, {"r90", 5}, {"r180", 3}, {"r270", 6}, {"flipped", 1}});
    EXPECT_TRUE(MAMERudovidaBridge::supportsROMShortName("Galaga"));
    // Flags 5, 3 and 6 stand for 90, 180 and 270 degrees. A single flip (1) is no rotation, and an
    // empty or unknown name gives 0. Case does not matter, as R180 shows.
    struct Case {
        const char* name;
        std::int64_t degrees;
    } cases[] = {{"", 0}, {"r90", 90}, {"R180", 180}, {"r270", 270}, {"flipped", 0}, {"primglex", 0}, {"none", 0}};
    for (const auto& c : cases) EXPECT_EQ(MAMERudovidaBridge::rotationDegreesForROMShortName(c.name), c.degrees) << c.name;
}

TEST_F(MAMEBridge, reportsAreCutToTheCallersBuffer) {
    // The name alone is longer than the 2048-byte report, so the text has to be cut to 2047
    // characters and a terminator.
    const std::string longName(3000, 'a');
    char report[2048];
    const int status = vsmame_load_rom((std::string("/x/") + longName + ".zip").c_str(), "", report, sizeof report);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::strlen(report), 2047u);
    // Four bytes hold three characters and the terminator.
    char tiny[4];
    vsmame_load_rom("", "", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Mis");
    // A null report of size zero is accepted, and the status still comes back.
    EXPECT_EQ(vsmame_load_rom("", "", nullptr, 0), 1);
}

TEST_F(MAMEBridge, inputGoesToTheRuntimeForPlayersZeroToThree) {
    // Player 4 lies outside 0 to 3, and the call without a player goes to player 0.
    bridge.setInputMask(0x11, 4);
    bridge.setInputMask(0x22, 3);
    bridge.setInputMask(0x33);
    EXPECT_EQ(g_runtime_input_masks[0].load(), 0x33u);
    EXPECT_EQ(g_runtime_input_masks[3].load(), 0x22u);
    // The low 32 bits of 1LL << 40 are all zero, so narrowing before clamping would give 0 instead
    // of 511 for x.
    bridge.setLightgun(1LL << 40, -(1LL << 40), true, true);
    EXPECT_EQ(g_runtime_lightgun_x.load(), 511);
    EXPECT_EQ(g_runtime_lightgun_y.load(), 0);
    // Reset puts the gun back in the middle of 0 to 511 and switches its sensor off.
    bridge.reset();
    EXPECT_EQ(g_runtime_lightgun_x.load(), 256);
    EXPECT_EQ(g_runtime_lightgun_sensor_active.load(), 0);
    // The masks and the trigger count are globals, so they are cleared for the tests that follow.
    bridge.setInputMask(0, 0);
    bridge.setInputMask(0, 3);
    g_runtime_lightgun_trigger_frames.store(0);
}

TEST(MAMEOutputDigest, errorLinesWinPathsShrinkAndTheLastSixRemain) {
    // Where there are error lines, the info lines are left out. Of eight errors, a to h, the last
    // six, c to h, remain in their order. Carriage returns and blank lines vanish, and when
    // nothing is left the heading goes too.
    struct Case {
        const char* name;
        std::string retained;
        std::string digest;
    } cases[] = {
        {"empty", "", ""},
        {"eight errors keep the last six",
         "error: a NOT FOUND\nerror: b NOT FOUND\nerror: c NOT FOUND\nerror: d NOT FOUND\n"
         "error: e NOT FOUND\nerror: f NOT FOUND\nerror: g NOT FOUND\nerror: h NOT FOUND\ninfo: other\n",
         "MAME output:\nerror: c NOT FOUND\nerror: d NOT FOUND\nerror: e NOT FOUND\nerror: f NOT FOUND\n"
         "error: g NOT FOUND\nerror: h NOT FOUND"},
        {"no errors: the last six others",
         "info: 1\ninfo: 2\ninfo: 3\r\ninfo: 4\ninfo: 5\ninfo: 6\ninfo: 7\n\n",
         "MAME output:\ninfo: 2\ninfo: 3\ninfo: 4\ninfo: 5\ninfo: 6\ninfo: 7"},
        {"closing lines are dropped", "info: unzip: closing archive file\n", ""},
        {"paths become their last part",
         "warning: /a/b/c.zip WRONG CHECKSUMS and /x/y here\n",
         "MAME output:\nwarning: c.zip WRONG CHECKSUMS and y here"},
        {"folders with spaces leave nothing of themselves",
         "error: /home/u/My Games/roms/x.zip NOT FOUND\nerror: /roms/My Games/y.zip NOT FOUND\n",
         "MAME output:\nerror: x.zip NOT FOUND\nerror: y.zip NOT FOUND"},
    };
    // A path is taken to end at a space, so the two folders are passed in to be removed whole;
    // cutting at spaces alone would leave a piece of "My Games" behind.
    for (const auto& c : cases)
        EXPECT_EQ(DigestRuntimeOutput(c.retained, "/roms/My Games", "/home/u/My Games"), c.digest) << c.name;
    // Each line has 7 + 700 + 10 = 717 characters, so the pair with its heading passes the limit.
    // The digest is cut to 1200 characters plus three dots.
    const std::string longLine = "error: " + std::string(700, 'x') + " INCORRECT\n";
    const std::string digest = DigestRuntimeOutput(longLine + longLine, "", "");
    EXPECT_EQ(digest.size(), 1203u);
    EXPECT_EQ(digest.substr(1200), "...");
}
