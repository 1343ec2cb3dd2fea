/*
 * Feeds blocks of equal samples into the audio output and reads its state and counters to check
 * when a device is opened, what stays queued and what is dropped. A profile is chosen first, since
 * it sets the thresholds and a change of profile tears a configured output down; the enqueues that
 * follow then cross the start threshold or stay below it. Sample counts include every channel
 * while written and dropped counts are in frames, so the two differ by a factor of two in stereo.
 * The device is SDL's dummy driver, a driver that cannot open, or a scripted one whose opens fail
 * in a set order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "session/EmulatorAudioOutput.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using Profile = EmulatorAudioOutput::BufferingProfile;

namespace {

// The count is in samples, not frames: 800 of them are 800 mono frames but only 400 stereo ones.
std::vector<float> samples(int count, float value = 0.25f) { return std::vector<float>(static_cast<std::size_t>(count), value); }

// The variable is a fixture member, so it is set before a test body creates its output and lasts
// until that output is gone.
class EmulatorAudioOutputTest : public ::testing::Test {
protected:
    // SDL's dummy driver: a real device that plays to nowhere.
    ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
};

} // namespace

TEST(EmulatorAudioOutputProfiles, eachProfileSetsItsDurationsAndFrameCountsAt48kHz) {
    struct Row {
        Profile profile;
        // Start, target and maximum are frames at 48 kHz, the preferred device buffer is in
        // seconds. A start of 864 frames is 18 ms, a target of 1536 is 32 ms.
        int start, target;
        double preferred;
        std::optional<int> maximum;
    };
    const Row rows[] = {
        {Profile::standard, 864, 1536, 0.012, std::nullopt}, {Profile::mameNamco3D, 2880, 3840, 0.02, 4800},
        {Profile::cps1LowLatency, 3840, 4800, 0.02, 7680},   {Profile::cps2Heavy, 1536, 2640, 0.02, std::nullopt},
        {Profile::cps3, 2400, 4080, 0.03, 7680},             {Profile::cps3Heavy, 3360, 5760, 0.04, 10080},
    };
    EmulatorAudioOutput output;
    // Before the first profile the output holds values of its own.
    EXPECT_DOUBLE_EQ(output.startBufferDuration(), 0.045);
    EXPECT_DOUBLE_EQ(output.targetBufferDuration(), 0.07);
    EXPECT_EQ(output.maximumBufferDuration(), std::nullopt);
    // One output goes through all the rows, so each profile must replace every value of the one
    // before. The step from cps1LowLatency to cps2Heavy, for instance, has to clear a maximum of
    // 7680.
    for (const auto& row : rows) {
        output.useBufferingProfile(row.profile);
        EXPECT_EQ(output.bufferingProfile(), row.profile);
        EXPECT_EQ(output.startThresholdFrames(), row.start);
        // Durations are doubles in seconds, so the product is rounded before it is compared with a
        // whole frame count.
        EXPECT_EQ(std::llround(output.targetBufferDuration() * 48000), row.target);
        EXPECT_DOUBLE_EQ(output.preferredIOBufferDuration(), row.preferred);
        std::optional<int> maximum;
        if (output.maximumBufferDuration()) maximum = static_cast<int>(std::llround(*output.maximumBufferDuration() * 48000));
        EXPECT_EQ(maximum, row.maximum);
    }
}

TEST_F(EmulatorAudioOutputTest, standardMonoStartsOnTheEnqueueThatReaches864) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    output.enqueue(samples(800), 1);
    EXPECT_FALSE(output.isConfigured());
    EXPECT_FALSE(output.isPrepared());
    output.enqueue(samples(63), 1); // 863
    EXPECT_FALSE(output.isPrepared());
    output.enqueue(samples(1), 1); // 864
    EXPECT_TRUE(output.isConfigured());
    EXPECT_TRUE(output.isPrepared());
    EXPECT_TRUE(output.isRunning());
    EXPECT_EQ(output.driverName(), "dummy");
    // Counts what was enqueued, not what is still queued, so it is exact even though the device
    // may already be taking samples.
    EXPECT_EQ(output.diagnosticsSnapshot().writtenFrames, 864);
}

TEST_F(EmulatorAudioOutputTest, anEmptyEnqueueChangesNothingNotEvenTheChannelCount) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    output.enqueue(samples(100), 1);
    // Taken as a switch to stereo, this call would throw away the 100 mono samples.
    output.enqueue({}, 2);
    EXPECT_EQ(output.channelCount(), 1);
    EXPECT_EQ(output.queuedSampleCount(), 100);
    EXPECT_EQ(output.diagnosticsSnapshot().writtenFrames, 100);
}

TEST_F(EmulatorAudioOutputTest, switchingToStereoTearsDownAndWaitsForTheThresholdAgain) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    output.enqueue(samples(1600), 1);
    ASSERT_TRUE(output.isPrepared());

    output.enqueue(samples(800), 2); // 400 stereo frames
    EXPECT_EQ(output.channelCount(), 2);
    EXPECT_FALSE(output.isConfigured());
    EXPECT_FALSE(output.isPrepared());
    EXPECT_FALSE(output.isRunning());
    EXPECT_EQ(output.queuedSampleCount(), 800); // the mono samples went with the teardown
    EXPECT_EQ(output.diagnosticsSnapshot().writtenFrames, 400);

    // 928 samples are 464 stereo frames, and 400 + 464 reaches the threshold exactly. The 1600
    // mono frames from before the switch do not count towards it.
    output.enqueue(samples(928), 2); // 864 frames in all
    EXPECT_TRUE(output.isPrepared());
    ASSERT_NE(output.renderCallback(), nullptr);
    EXPECT_EQ(output.renderCallback()->channelCount(), 2);
}

// Without a device nothing drains the ring, so what stays queued can be counted exactly.
class EmulatorAudioOutputWithoutDevice : public ::testing::Test {
protected:
    // SDL knows no driver of this name, so opening the device fails each time it is tried.
    ScopedEnv driver{"SDL_AUDIODRIVER", "no-such-driver"};
};

TEST_F(EmulatorAudioOutputWithoutDevice, aMaximumKeepsTheNewestAudioAndCountsTheRestAsDropped) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::cps3Heavy);
    ::testing::internal::CaptureStdout();
    // Each call adds 800 stereo frames, 12000 in all. The profile's maximum of 10080 frames leaves
    // 20160 samples queued and 1920 frames dropped. Output is captured because the failed opens
    // print a message.
    for (int i = 0; i < 15; ++i) output.enqueue(samples(1600), 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.queuedSampleCount(), 20160);
    const auto s = output.diagnosticsSnapshot();
    EXPECT_EQ(s.writtenFrames, 12000);
    EXPECT_EQ(s.droppedFrames, 12000 - 10080);
}

TEST_F(EmulatorAudioOutputTest, aProfileChangeTearsDownAConfiguredOutputButTheSameProfileDoesNot) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    output.enqueue(samples(900), 1);
    ASSERT_TRUE(output.isConfigured());
    // Choosing the current profile again must leave the playing device alone, or each repeated
    // call would interrupt the sound.
    output.useBufferingProfile(Profile::standard);
    EXPECT_TRUE(output.isConfigured());
    EXPECT_TRUE(output.isPrepared());

    output.useBufferingProfile(Profile::mameNamco3D);
    EXPECT_FALSE(output.isConfigured());
    EXPECT_EQ(output.queuedSampleCount(), 0);
    // Exactly this profile's start threshold, so this one call sets the output up again, now with
    // a callback that steers towards the profile's target.
    output.enqueue(samples(2880), 1);
    ASSERT_NE(output.renderCallback(), nullptr);
    EXPECT_TRUE(output.renderCallback()->isAdaptive());
    EXPECT_EQ(output.renderCallback()->targetFrames(), 3840);
}

TEST_F(EmulatorAudioOutputTest, resetEmptiesTheRingAndKeepsThePlayingDevice) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    output.enqueue(samples(4000), 1);
    ASSERT_TRUE(output.isRunning());
    output.reset();
    EXPECT_EQ(output.queuedSampleCount(), 0);
    // The counters start over together with the ring, while the device stays open and needs no new
    // start threshold to keep running.
    EXPECT_EQ(output.diagnosticsSnapshot().writtenFrames, 0);
    EXPECT_TRUE(output.isPrepared());
    EXPECT_TRUE(output.isRunning());
}

TEST_F(EmulatorAudioOutputTest, stopReleasesTheDeviceAndTheNextEnqueueRestartsIt) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    output.enqueue(samples(900), 1);
    output.stop();
    EXPECT_FALSE(output.isPrepared());
    EXPECT_TRUE(output.isConfigured());
    EXPECT_FALSE(output.isRunning());
    // 900 frames pass the threshold by themselves, so the restart does not depend on whether stop
    // kept anything queued.
    output.enqueue(samples(900), 1);
    EXPECT_TRUE(output.isPrepared());
    EXPECT_TRUE(output.isRunning());
}

TEST_F(EmulatorAudioOutputWithoutDevice, samplesOfAnotherRateAreResampledToTheOutputRate) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::cps3Heavy);
    // 735 × 48000 / 44100 = 800. All the amounts here stay below this profile's 3360 starting
    // frames, so no open is tried and nothing is dropped.
    output.enqueue(samples(735), 1, 44100); // one 60 Hz frame at 44.1 kHz
    EXPECT_EQ(output.queuedSampleCount(), 800);
    // The change to stereo discards the 800 mono samples first, which leaves just these 400. The
    // rate is off by 30 in 48000, about 0.06 %.
    output.enqueue(samples(400), 2, 48030); // within 0.1 %: as they are
    EXPECT_EQ(output.queuedSampleCount(), 400);
    // 1067 frames × 1.5 = 1600.5, which comes out as 1601 frames of two samples, added to the 400
    // already there.
    output.enqueue(samples(2 * 1067), 2, 32000);
    EXPECT_EQ(output.queuedSampleCount(), 400 + 2 * 1601);
}

TEST_F(EmulatorAudioOutputWithoutDevice, playsSilenceSaysSoOnceAndKeepsGoing) {
    EmulatorAudioOutput output;
    output.useBufferingProfile(Profile::standard);
    ::testing::internal::CaptureStdout();
    // The standard profile has no maximum, so the ring's own 48000 samples are the limit: of 80000
    // written, 32000 are dropped.
    for (int i = 0; i < 100; ++i) output.enqueue(samples(800), 1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Audio output failed to start: "), 0u) << printed;
    // The search starts past the first message, so a hit would be a second one from a later failed
    // open.
    EXPECT_EQ(printed.find("Audio output failed to start: ", 1), std::string::npos) << printed;
    EXPECT_FALSE(output.isPrepared());
    EXPECT_EQ(output.queuedSampleCount(), 48000);
    EXPECT_EQ(output.diagnosticsSnapshot().droppedFrames, 80000 - 48000);

    // A new run tries again, and the same error is not told twice.
    output.reset();
    ::testing::internal::CaptureStdout();
    output.enqueue(samples(900), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(output.isPrepared());
}

namespace {
// Fails its next opens with the given errors, then opens.
class ScriptedAudioDevice final : public AudioDevice {
public:
    explicit ScriptedAudioDevice(std::deque<std::string> failures) : failures_(std::move(failures)) {}
    bool open(int, int, int, RenderFunction, void*, std::string& error) override {
        // Failed attempts count too, which lets a test tell a retry from an enqueue that did not
        // try.
        ++opens;
        if (!failures_.empty()) {
            error = failures_.front();
            failures_.pop_front();
            return false;
        }
        open_ = true;
        return true;
    }
    void close() override { open_ = playing_ = false; }
    // Without a successful open the device stays silent, so running can only follow a working
    // open.
    void resume() override { playing_ = open_; }
    void pause() override { playing_ = false; }
    bool isOpen() const override { return open_; }
    bool isPlaying() const override { return playing_; }
    std::string driverName() const override { return open_ ? "scripted" : ""; }
    int opens = 0;

private:
    std::deque<std::string> failures_;
    bool open_ = false;
    bool playing_ = false;
};
} // namespace

TEST(EmulatorAudioOutputDevice, aFailedOpenIsRetriedOnTheNextEnqueuePastTheThresholdAndToldOncePerError) {
    // The last "busy" comes after a different error, so remembering only the latest error would
    // print it a second time.
    auto owned = std::make_unique<ScriptedAudioDevice>(std::deque<std::string>{"busy", "busy", "unplugged", "busy"});
    // The output takes ownership of the device. This plain pointer stays usable because the output
    // lives to the end of the test.
    auto* device = owned.get();
    EmulatorAudioOutput output(std::move(owned));
    output.useBufferingProfile(Profile::standard); // starts at 864 frames
    struct Step {
        int samples;
        // A running total of open attempts after the step, not the attempts within it.
        int opens;
        const char* printed;
        bool prepared;
    };
    const Step steps[] = {
        {800, 0, "", false},                                        // below the threshold: no try
        {100, 1, "Audio output failed to start: busy\n", false},     // 900 queued
        {100, 2, "", false},                                        // the same error again: not told
        {100, 3, "Audio output failed to start: unplugged\n", false},
        {100, 4, "", false},                                        // busy was told already
        {100, 5, "", true},                                         // opens
        {100, 5, "", true},                                         // playing: no further opens
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.opens);
        ::testing::internal::CaptureStdout();
        // The scripted device never reads, so the queue only grows: from the second step on, each
        // call is past 864 frames and tries to open until one succeeds.
        output.enqueue(samples(step.samples), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), step.printed);
        EXPECT_EQ(device->opens, step.opens);
        EXPECT_EQ(output.isPrepared(), step.prepared);
    }
    EXPECT_TRUE(output.isRunning());
    EXPECT_EQ(output.driverName(), "scripted");
}
