#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "session/EmulatorAudioOutput.h"
#include "session/SessionLoopFixture.h"
#include "session/ToneFakeCore.h"
#include "session/audio/ClockedAudioDevice.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

// The main loop of a busy application: once `busy`, every task the session posts or schedules runs up to
// `maxDelay` late (uniform, seeded), as when other work holds the main thread. The device's reads are posted
// straight to the inner loop: they come on their own thread, on time.
class BusyMainLoop final : public MainLoop {
public:
    BusyMainLoop(ManualMainLoop& inner, Nanoseconds maxDelay, unsigned seed)
        : inner_(inner), delay_(0, maxDelay.count()), random_(seed) {}
    void post(std::function<void()> task) override {
        if (!busy) return inner_.post(std::move(task));
        inner_.postAfter(lateness(), std::move(task));
    }
    TaskID postAfter(Nanoseconds delay, std::function<void()> task) override {
        return inner_.postAfter(delay + (busy ? lateness() : Nanoseconds::zero()), std::move(task));
    }
    void cancel(TaskID id) override { inner_.cancel(id); }
    const Clock& clock() const override { return inner_.clock(); }
    bool isMainThread() const override { return inner_.isMainThread(); }
    bool busy = false;

private:
    Nanoseconds lateness() { return Nanoseconds(delay_(random_)); }
    ManualMainLoop& inner_;
    std::uniform_int_distribution<std::int64_t> delay_;
    std::mt19937 random_;
};

// The real output, minus the device's step requests: the frame loop then paces itself by its timer alone.
class TimerPacedAudioOutput final : public SessionAudioOutput {
public:
    explicit TimerPacedAudioOutput(std::shared_ptr<EmulatorAudioOutput> output) : output_(std::move(output)) {}
    void useBufferingProfile(AudioBufferingProfile profile) override {
        SessionAudioOutput::useBufferingProfile(profile);
        output_->useBufferingProfile(profile);
    }
    void reset() override { output_->reset(); }
    void stop() override { output_->stop(); }
    double effectiveSampleRate() const override { return output_->effectiveSampleRate(); }
    void enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) override {
        output_->enqueue(samples, channelCount, sourceSampleRate);
    }
    int queuedSampleCount() const override { return output_->queuedSampleCount(); }
    int channelCount() const override { return output_->channelCount(); }
    bool isPrepared() const override { return output_->isPrepared(); }
    double startBufferDuration() const override { return output_->startBufferDuration(); }
    AudioOutputDiagnosticsSnapshot diagnosticsSnapshot() const override { return output_->diagnosticsSnapshot(); }
    std::optional<double> pacingFillError() const override { return output_->pacingFillError(); }

private:
    std::shared_ptr<EmulatorAudioOutput> output_;
};

class DevicePacingTest : public ::testing::Test, public SessionLoopFixture {};

} // namespace

// A device never takes audio at exactly the core's rate. Fed by the wall clock alone, a slow one let the queue
// grow to the ring's whole second and a fast one ran dry every few frames; the loop now follows the device.
TEST_F(DevicePacingTest, theQueueStaysNearItsSetpointWithoutUnderrunsOnASlowOrFastDevice) {
    for (const double speed : {0.8, 0.9, 1.0, 1.1, 1.2}) {
        SCOPED_TRACE("device speed " + std::to_string(speed));
        auto core = std::make_shared<ToneFakeCore>(ToneFakeCore::mono48k());
        auto audio = std::make_shared<EmulatorAudioOutput>(std::make_unique<ClockedAudioDevice>(loop, speed));
        makeSession(core, audio);
        ASSERT_TRUE(load(ConsoleKind::nes, "tone-" + std::to_string(speed) + ".nes", "Tone"));
        ASSERT_EQ(audio->bufferingProfile(), AudioBufferingProfile::standard);
        const int target = static_cast<int>(std::llround(audio->targetBufferDuration() * 48000)); // 1536

        loop.advance(10s); // settling
        ASSERT_TRUE(audio->isRunning());
        const auto settled = audio->diagnosticsSnapshot();
        const auto stepsAtSettle = core->steps;
        std::vector<int> queued;
        for (int i = 0; i < 30 * 60; ++i) { // 30 s, sampled once per nominal frame
            loop.advance(16ms);
            queued.push_back(audio->queuedSampleCount());
        }
        const auto end = audio->diagnosticsSnapshot();

        // Bounded near the setpoint, under the profile's target, and never dry.
        EXPECT_LE(*std::max_element(queued.begin(), queued.end()), target);
        EXPECT_GT(*std::min_element(queued.begin(), queued.end()), 0);
        EXPECT_EQ(end.underrunCallbacks - settled.underrunCallbacks, 0);
        EXPECT_EQ(end.droppedFrames, 0);
        // The game runs at the device's pace: the device took what the core made.
        const double stepsPerSecond = static_cast<double>(core->steps - stepsAtSettle) / (30 * 60 * 0.016);
        EXPECT_NEAR(stepsPerSecond, 60 * speed, 60 * speed * 0.02);

        session.reset();
    }
}

TEST_F(DevicePacingTest, withoutAPlayingDeviceTheLoopKeepsItsPlainSchedule) {
    // The stand-in output plays nothing: the loop steps once per nominal period.
    auto core = std::make_shared<ToneFakeCore>(ToneFakeCore::mono48k());
    makeSession(core, std::make_shared<SessionAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "tone.nes", "Tone"));
    const auto before = core->steps;
    loop.advance(10s);
    EXPECT_NEAR(static_cast<double>(core->steps - before), 600, 1);
}

TEST(DevicePacingPacer, theFillErrorStretchesOrShortensThePeriodWithinItsBounds) {
    const Nanoseconds period(16'000'000);
    struct Case {
        std::optional<double> error;
        bool prime;
        Nanoseconds expected; // the first step's paced period
    };
    const Case cases[] = {
        {std::nullopt, false, period},                 // no device: the plain schedule
        {0.0, false, period},                          // on the setpoint
        {0.5, false, Nanoseconds(18'400'000)},         // too much queued: 1 + 0.3 × 0.5
        {-0.5, false, Nanoseconds(13'600'000)},        // too little: 1 − 0.3 × 0.5
        {10.0, false, Nanoseconds(32'000'000)},        // at most twice
        {-10.0, false, Nanoseconds(12'000'000)},       // at least 0.75 times
        {std::nan(""), false, period},                 // nonsense is ignored
        {0.5, true, period},                           // priming keeps its own rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error ? std::to_string(*c.error) : "none");
        FramePacer pacer(period, 0ns);
        const auto decision = pacer.afterStep(1ms, c.prime, c.error);
        EXPECT_EQ(pacer.pacedPeriod(), c.expected);
        if (!c.prime) {
            EXPECT_EQ(decision.deadline, c.expected);
            EXPECT_EQ(decision.sleepFor, c.expected - 1ms);
        }
    }

    // A lasting error builds up the integral part, which then holds the rate once the error is gone.
    FramePacer pacer(period, 0ns);
    Nanoseconds t = 0ns;
    for (int i = 0; i < 20; ++i) {
        t = pacer.afterStep(t, false, 0.5).deadline;
    }
    pacer.afterStep(t, false, 0.0);
    EXPECT_EQ(pacer.pacedPeriod(), Nanoseconds(std::llround(16e6 * (1 + 20 * 0.01 * 0.5))));
}

// A device buffer (12 ms) and a frame (16.7 ms) drift in phase, so a step only a few milliseconds late used to
// find the queue empty. Asked for by the device right after the render that left the queue low, the step has
// about a whole device period to come.
TEST_F(DevicePacingTest, stepsUpTo8msLateRunTheQueueDryOnTheTimerButNotWhenTheDeviceAsksForThem) {
    struct Case {
        bool deviceAsks;
        double speed;
    };
    const Case cases[] = {{false, 1.0}, {true, 1.0}, {true, 0.9}, {true, 1.1}};
    std::int64_t timerUnderruns = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deviceAsks ? "device asks" : "timer only") + ", speed " + std::to_string(c.speed));
        BusyMainLoop busyLoop(loop, 8ms, 53);
        struct SessionGoesFirst {
            std::unique_ptr<EmulationSession>& session;
            ~SessionGoesFirst() { session.reset(); }
        } goesFirst{session};
        auto core = std::make_shared<ToneFakeCore>(ToneFakeCore::mono48k());
        auto output = std::make_shared<EmulatorAudioOutput>(std::make_unique<ClockedAudioDevice>(loop, c.speed));
        std::shared_ptr<SessionAudioOutput> audio = output;
        if (!c.deviceAsks) audio = std::make_shared<TimerPacedAudioOutput>(output);
        makeSession(core, audio, &busyLoop);
        ASSERT_TRUE(load(ConsoleKind::nes, "busy-" + std::to_string(c.deviceAsks) + std::to_string(c.speed) + ".nes"));
        const int target = static_cast<int>(std::llround(output->targetBufferDuration() * 48000));

        loop.advance(5s); // settling, on time
        ASSERT_TRUE(output->isRunning());
        EXPECT_EQ(output->requestsSteps(), c.deviceAsks);
        busyLoop.busy = true;
        const auto before = output->diagnosticsSnapshot();
        const auto stepsBefore = core->steps;
        int most = 0;
        for (int i = 0; i < 60 * 1000; ++i) { // 60 s, looked at every millisecond
            loop.advance(1ms);
            most = std::max(most, output->queuedSampleCount());
        }
        const auto after = output->diagnosticsSnapshot();
        const auto underruns = after.underrunCallbacks - before.underrunCallbacks;
        if (!c.deviceAsks) {
            timerUnderruns = underruns;
            continue;
        }
        EXPECT_EQ(underruns, 0);
        EXPECT_LE(most, target); // and no more latency than the profile allows
        EXPECT_EQ(after.droppedFrames, 0);
        EXPECT_NEAR(static_cast<double>(core->steps - stepsBefore) / 60, 60 * c.speed, 60 * c.speed * 0.02);
    }
    // The same lateness on the timer alone: the case above is a real one.
    EXPECT_GT(timerUnderruns, 0);
}
