/*
 * Tests how the session times its core, from the pure calculations up to a running loop. A core's
 * reported rate becomes a period, the pacer turns the end time of each step into a sleep, a yield
 * or an immediate next step, and the session sends the resulting frame to video, audio and battery
 * saving. The session tests move a manual clock through the fixture's loop, so step times can be
 * compared exactly. Loading already runs the loop's first step, which is why most counts are taken
 * relative to the state after the load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SessionLoopFixture.h"
#include "ToneFakeCore.h"
#include "library/model/ArcadeSystemKind.h"
#include "session/EmulatorAudioOutput.h"
#include "session/FramePacing.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;
using Action = FramePacer::Action;

namespace {

// The title is the same for all items, so only the console and the file name can steer the tuning
// under test.
ROMItem game(ConsoleKind console, std::string fileName) { return ROMItem::make("Game", console, std::move(fileName), 1); }

} // namespace

// Rate maths

TEST(loopPacing, framePeriodFollowsTheRateWithinTheWindow) {
    struct Case {
        double rate;
        std::uint64_t period;
    };
    // NaN compares false with everything, so a range check written as two rejections would let it
    // through; it has to end up at the fallback rate like the other bad values.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The period is one billion divided by the rate, rounded to nearest: 240 gives 4,166,666.67
    // and so 4,166,667. Both ends of the window, 30 and 240, are accepted; anything outside, such
    // as 29.99 or 240.01, is replaced by 60.0988 and gives 16,639,267.
    for (auto c : {Case{59.7275, 16'742'706}, Case{60.0988, 16'639'267}, Case{120, 8'333'333}, Case{30, 33'333'333},
                   Case{240, 4'166'667}, Case{29.99, 16'639'267}, Case{240.01, 16'639'267}, Case{0, 16'639'267},
                   Case{-60, 16'639'267}, Case{300, 16'639'267}, Case{nan, 16'639'267}, Case{inf, 16'639'267}}) {
        EXPECT_EQ(FramePacing::frameDurationNanoseconds(FramePacing::runtimePollingFrameRate(ConsoleKind::nes, c.rate)),
                  c.period)
            << c.rate;
    }
}

TEST(loopPacing, externalFrameRuntimesArePolledAtLeast120TimesASecond) {
    for (auto console : {ConsoleKind::dreamcast, ConsoleKind::psp, ConsoleKind::gameCube, ConsoleKind::model3,
                         ConsoleKind::naomi, ConsoleKind::naomi2}) {
        SCOPED_TRACE(std::string(console_kind::rawValue(console)));
        // The rate is raised to a floor of 120, not doubled: 60 becomes 120, while 120 and 200
        // stay as they are. A rate of 0 also ends at 120 here, not at 60.0988.
        EXPECT_EQ(FramePacing::runtimePollingFrameRate(console, 60), 120);
        EXPECT_EQ(FramePacing::runtimePollingFrameRate(console, 120), 120);
        EXPECT_EQ(FramePacing::runtimePollingFrameRate(console, 200), 200);
        EXPECT_EQ(FramePacing::runtimePollingFrameRate(console, 0), 120);
        EXPECT_EQ(FramePacing::frameDurationNanoseconds(FramePacing::runtimePollingFrameRate(console, 60)), 8'333'333u);
    }
    // Other consoles keep their own rate, even those that play their own sound, such as the 32X
    // and DOS.
    for (auto console : {ConsoleKind::nes, ConsoleKind::sega32X, ConsoleKind::dos, ConsoleKind::mame}) {
        EXPECT_EQ(FramePacing::runtimePollingFrameRate(console, 60), 60);
    }
}

TEST(loopPacing, startThresholdAndQueuedFrames) {
    // The threshold is the sample rate times the seconds of buffering: 48000 * 0.018 = 864.
    EXPECT_EQ(FramePacing::startThresholdFrames(48000, 0.018), 864);
    EXPECT_EQ(FramePacing::startThresholdFrames(48000, 0.21), 10080);
    EXPECT_EQ(FramePacing::startThresholdFrames(44100, 0.0005), 22); // 22.05
    // Samples are divided by channels and a half frame is dropped, so 1601 stereo samples count as
    // 800 frames. A channel count of 0 is treated as 1, which avoids a division by zero.
    EXPECT_EQ(FramePacing::queuedFrames(1601, 2), 800);
    EXPECT_EQ(FramePacing::queuedFrames(1601, 0), 1601);
    // No selected game counts as not playing its own sound.
    EXPECT_TRUE(FramePacing::shouldPrime(true, std::nullopt, false, 863, 864));
    // Priming stops once the queue reaches the threshold: 863 of 864 still primes, 864 does not.
    // The next three cases show that each of the other conditions can stop it alone, even with an
    // empty queue.
    EXPECT_FALSE(FramePacing::shouldPrime(true, ConsoleKind::nes, false, 864, 864));
    EXPECT_FALSE(FramePacing::shouldPrime(true, ConsoleKind::nes, true, 0, 864));
    EXPECT_FALSE(FramePacing::shouldPrime(false, ConsoleKind::nes, false, 0, 864));
    EXPECT_FALSE(FramePacing::shouldPrime(true, ConsoleKind::dos, false, 0, 864));
}

// Schedule

TEST(loopPacing, aStepLessThanAPeriodLateKeepsTheScheduleAndAWholePeriodRestartsIt) {
    // Worked through with this period: a 5 ms step leaves 11,666,667 ns to sleep. A 20 ms step is
    // 3,333,333 ns late and keeps the plan. A 40 ms step is 23,333,333 ns late, more than a
    // period, so the schedule restarts at its end.
    const Nanoseconds period(16'666'667);
    struct Case {
        Nanoseconds stepTime;
        Action action;
        Nanoseconds nextTick; // relative to the step's own tick
    };
    // The edges are included on purpose. A step of exactly one period has nothing left to sleep
    // and yields, yet is not behind; a step of exactly two periods is one whole period late and
    // already restarts the schedule.
    for (auto c : {Case{5ms, Action::sleep, period}, Case{20ms, Action::yieldLate, period},
                   Case{period, Action::yieldLate, period}, Case{40ms, Action::yieldLate, 40ms},
                   Case{2 * period, Action::yieldLate, 2 * period}}) {
        SCOPED_TRACE(c.stepTime.count());
        FramePacer pacer(period, 1s);
        // The first argument is the time at which the step ended, and false means the step was not
        // a priming one.
        const auto decision = pacer.afterStep(1s + c.stepTime, false);
        EXPECT_EQ(decision.action, c.action);
        // The deadline reported is the planned one, even when the tick has been moved on because
        // the step ran too long.
        EXPECT_EQ(decision.deadline, 1s + period);
        EXPECT_EQ(pacer.tick(), 1s + c.nextTick);
        if (c.action == Action::sleep) {
            EXPECT_EQ(decision.sleepFor, period - c.stepTime);
        }
    }
}

TEST(loopPacing, primingStepsAtOnceAndYieldsAfterEverySixth) {
    FramePacer pacer(16ms, 0ns);
    std::vector<Action> actions;
    // Each step ends 1 ns after the one before, so the clock plays almost no part and the actions
    // depend on the burst count alone.
    for (int i = 1; i <= 13; ++i) actions.push_back(pacer.afterStep(Nanoseconds(i), true).action);
    std::vector<Action> expected;
    // Steps 6 and 12 yield; the thirteenth begins a new burst.
    for (int i = 1; i <= 13; ++i) expected.push_back(i % 6 == 0 ? Action::yieldThenStep : Action::stepNow);
    EXPECT_EQ(actions, expected);
    EXPECT_EQ(pacer.tick(), 13ns); // the schedule restarts from the last priming step
    // The last priming step ended at 13 ns, so the next is due at 16 ms + 13 ns, and at 14 ns
    // there is 1 ns less than a period to wait.
    EXPECT_EQ(pacer.afterStep(14ns, false).sleepFor, 16ms - 1ns);
    // One ordinary step restores the full burst, so a later priming phase gets all its steps
    // before its first yield.
    EXPECT_EQ(pacer.burst(), FramePacing::primingBurst);
}

// Per-game tuning

TEST(loopPacing, bufferingProfilesAndPublishIntervalsPerGame) {
    struct Case {
        std::optional<ROMItem> item;
        AudioBufferingProfile profile;
        int interval;
    };
    // The table below relies on this file name being recognised as CPS1, so a change in that
    // lookup is reported here rather than as a wrong profile.
    ASSERT_EQ(arcade_system_kind::infer(game(ConsoleKind::cps, "ffight.zip")), ArcadeSystemKind::cps1);
    // The profile and the publish interval are looked up separately. Within cps the file name
    // decides, in any letter case; the same name on another console has no effect, as redearth.nes
    // shows. An interval of 4 means one frame in four is presented.
    const Case cases[] = {
        {game(ConsoleKind::cps, "redearth.zip"), AudioBufferingProfile::cps3Heavy, 4},
        {game(ConsoleKind::cps, "RedEarth.ZIP"), AudioBufferingProfile::cps3Heavy, 4},
        {game(ConsoleKind::cps, "sfiii3.zip"), AudioBufferingProfile::cps3, 3},
        {game(ConsoleKind::cps, "ssf2t.zip"), AudioBufferingProfile::cps2Heavy, 2},
        {game(ConsoleKind::cps, "ffight.zip"), AudioBufferingProfile::cps1LowLatency, 2},
        {game(ConsoleKind::mame, "sfiii3.zip"), AudioBufferingProfile::standard, 1}, // sets are for cps only
        {game(ConsoleKind::model2, "daytona.zip"), AudioBufferingProfile::mameNamco3D, 2},
        {game(ConsoleKind::nes, "redearth.nes"), AudioBufferingProfile::standard, 2},
        {game(ConsoleKind::model3, "scud.zip"), AudioBufferingProfile::standard, 1},
        {game(ConsoleKind::gameCube, "disc.iso"), AudioBufferingProfile::standard, 1},
        {game(ConsoleKind::sega32X, "game.32x"), AudioBufferingProfile::standard, 2},
        {game(ConsoleKind::dos, "game.zip"), AudioBufferingProfile::standard, 2},
        {std::nullopt, AudioBufferingProfile::standard, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item ? c.item->fileName : std::string("none"));
        EXPECT_EQ(FramePacing::audioBufferingProfile(c.item), c.profile);
        EXPECT_EQ(FramePacing::videoPublishIntervalFrames(c.item), c.interval);
    }
    const ROMItem tekken = game(ConsoleKind::mame, "tekken2jc.zip");
    ASSERT_EQ(arcade_system_kind::infer(tekken), ArcadeSystemKind::namcoSystem11);
    EXPECT_EQ(FramePacing::audioBufferingProfile(tekken), AudioBufferingProfile::mameNamco3D);
    // The same profile as the model2 row gives an interval of 1 here and 2 there, so the interval
    // must not be derived from the profile.
    EXPECT_EQ(FramePacing::videoPublishIntervalFrames(tekken), 1);
    // If either ID is absent the frame counts as new, so cores that do not number their frames are
    // still shown.
    EXPECT_TRUE(FramePacing::isNewSourceFrame(std::nullopt, 4));
    EXPECT_TRUE(FramePacing::isNewSourceFrame(4, std::nullopt));
    EXPECT_TRUE(FramePacing::isNewSourceFrame(5, 4));
    EXPECT_FALSE(FramePacing::isNewSourceFrame(4, 4));
}

// The loop in the session

class loopSession : public ::testing::Test, public SessionLoopFixture {};

TEST_F(loopSession, runChoosesThePeriodFromTheCoresRate) {
    struct Case {
        ConsoleKind console;
        double rate;
        std::int64_t period;
    };
    // The third case shows the polling floor: a core at 60 is polled every 8,333,333 ns, the
    // period of 120. At 200 the core's own rate is kept, giving 5,000,000 ns.
    for (auto c : {Case{ConsoleKind::nes, 59.7275, 16'742'706}, Case{ConsoleKind::nes, 0, 16'639'267},
                   Case{ConsoleKind::gameCube, 60, 8'333'333}, Case{ConsoleKind::gameCube, 200, 5'000'000}}) {
        auto core = std::make_shared<LambdaCore>();
        core->consoleKind = c.console;
        core->frameRate = c.rate;
        makeSession(core, std::make_shared<RecordingAudioOutput>());
        ASSERT_TRUE(load(c.console, "game.bin"));
        EXPECT_EQ(session->framePeriod().count(), c.period);
        // The audio clock keeps the core's own rate and ignores the polling floor, since sound
        // lasts as long as the frames it belongs to; only an unusable rate of 0 is replaced.
        EXPECT_DOUBLE_EQ(session->audioClock().framesPerSecond, c.rate == 0 ? 60.0988 : c.rate);
        session.reset();
    }
}

TEST_F(loopSession, runStepsAtOnceThenOncePerPeriodOnTheClock) {
    auto core = std::make_shared<LambdaCore>();
    std::vector<Nanoseconds> stepTimes;
    core->onStep = [&](int) {
        // The load steps the core once before the loop is active, and that step must not be
        // counted as a loop step.
        if (session && session->isFrameLoopActive()) stepTimes.push_back(clock.now());
    };
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes"));
    EXPECT_EQ(stepTimes, std::vector<Nanoseconds>{clock.now()}); // the load's run stepped without waiting

    const auto period = session->framePeriod();
    session->pause();
    // Moving a second on during the pause takes the clock well past the old deadline, so the times
    // below can come only from the new run.
    loop.advance(1s);
    stepTimes.clear();
    const auto start = clock.now();
    session->run();
    // This runs work that is already due without moving the clock, so the first step must carry
    // the start time itself.
    loop.runPending();
    EXPECT_EQ(stepTimes, std::vector<Nanoseconds>{start});
    // One nanosecond short of the period nothing may happen, and the next nanosecond brings the
    // second step.
    loop.advance(period - 1ns);
    EXPECT_EQ(stepTimes.size(), 1u);
    loop.advance(1ns);
    ASSERT_EQ(stepTimes.size(), 2u);
    EXPECT_EQ(stepTimes[1], start + period);
    // Two steps have run, and 58 more periods make 60: no drift over about a second.
    loop.advance(period * 58);
    EXPECT_EQ(stepTimes.size(), 60u);
}

TEST_F(loopSession, aSlowStepKeepsTheScheduleAndAVerySlowOneRestartsIt) {
    auto core = std::make_shared<LambdaCore>();
    std::vector<Nanoseconds> stepTimes;
    std::map<int, Nanoseconds> slow;
    core->onStep = [&](int step) {
        stepTimes.push_back(clock.now());
        // Moving the clock inside the step makes the core look slow, because the loop measures a
        // step by the same clock.
        if (auto it = slow.find(step); it != slow.end()) clock.advance(it->second);
    };
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes"));
    // The load has already used some step numbers, so the slow steps are placed relative to the
    // next one. With a period of 16.7 ms, the 20 ms step ends 3.3 ms past its deadline and the 40
    // ms step 23.3 ms past it.
    const int first = core->steps + 1;
    slow[first] = 20ms;      // less than a period late
    slow[first + 3] = 40ms;  // more than a period late
    const auto period = session->framePeriod();
    const auto start = clock.now();
    stepTimes.clear();
    loop.advance(period * 8);
    ASSERT_GE(stepTimes.size(), 6u);
    EXPECT_EQ(stepTimes[0], start + period);
    EXPECT_EQ(stepTimes[1], start + period + 20ms); // caught up at once
    EXPECT_EQ(stepTimes[2], start + 3 * period);    // back on the planned schedule
    EXPECT_EQ(stepTimes[3], start + 4 * period);
    EXPECT_EQ(stepTimes[4], start + 4 * period + 40ms);          // stepped at once …
    EXPECT_EQ(stepTimes[5], start + 4 * period + 40ms + period); // … and counted from there
}

TEST_F(loopSession, anEmptyRingIsPrimedBackToBackYieldingAfterEverySixthStep) {
    // The dummy driver gives the real audio output a device to open without sound hardware.
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    auto core = std::make_shared<LambdaCore>();
    std::vector<std::string> order;
    core->frame = [](int) {
        EmulatorFrame frame = visible_frame();
        frame.setAudioSamples(std::vector<float>(100, 0.1f), 1); // 9 steps to reach 864
        return frame;
    };
    int loopSteps = 0;
    core->onStep = [&](int) {
        if (!session || !session->isFrameLoopActive()) return;
        order.push_back("step");
        // Work posted during the first step can run only when the loop gives way, so its place in
        // the list shows where the yield happened.
        if (++loopSteps == 1) loop.post([&] { order.push_back("other work"); });
    };
    auto audio = std::make_shared<EmulatorAudioOutput>();
    makeSession(core, audio);
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes")); // the run primes at once
    // Six steps, the yield that lets the posted work in, then three more: nine steps of 100
    // samples make 900, the first multiple to pass 864.
    std::vector<std::string> expected(6, "step");
    expected.push_back("other work");
    expected.insert(expected.end(), 3, "step");
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(audio->isPrepared());
    EXPECT_GE(audio->diagnosticsSnapshot().writtenFrames, 900);
    // Primed: one step per period again, the period now following the playing device. The dummy device plays in
    // real time and may ask for one step of its own meanwhile (a slow run, under a sanitizer), never for a burst.
    EXPECT_NE(session->pacedFramePeriod(), Nanoseconds::zero());
    // The clock has not moved during priming, so this single period should bring just the tenth
    // step.
    loop.advance(session->pacedFramePeriod());
    EXPECT_GE(loopSteps, 10);
    EXPECT_LE(loopSteps, 11);
}

TEST_F(loopSession, ownSoundAndSilentGamesAreNeverPrimed) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    // The DOS core delivers plenty of samples, but its game plays its own sound; the NES core
    // delivers none, so priming it could never reach the threshold.
    for (auto [console, samples] : {std::pair{ConsoleKind::dos, 800}, std::pair{ConsoleKind::nes, 0}}) {
        auto core = std::make_shared<LambdaCore>();
        core->consoleKind = console;
        core->frame = [samples](int) {
            EmulatorFrame frame = visible_frame();
            frame.setAudioSamples(std::vector<float>(static_cast<std::size_t>(samples), 0.1f), 1);
            return frame;
        };
        auto audio = std::make_shared<EmulatorAudioOutput>();
        makeSession(core, audio);
        ASSERT_TRUE(load(console, "game.bin"));
        const int afterLoad = core->steps;
        loop.advance(session->framePeriod() * 3);
        // Exactly one step per period shows that no step was taken early to fill the queue.
        EXPECT_EQ(core->steps, afterLoad + 3);
        EXPECT_EQ(audio->queuedSampleCount(), 0);
        EXPECT_FALSE(audio->isPrepared());
        session.reset();
    }
}

TEST_F(loopSession, ownSoundSamplesAreDroppedAndOthersGoToTheOutputAtTheCoresRate) {
    for (auto [console, expectEnqueued] : {std::pair{ConsoleKind::sega32X, false}, std::pair{ConsoleKind::dreamcast, false},
                                           std::pair{ConsoleKind::mame, true}, std::pair{ConsoleKind::gb, true}}) {
        SCOPED_TRACE(std::string(console_kind::rawValue(console)));
        auto core = std::make_shared<LambdaCore>();
        core->consoleKind = console;
        core->sampleRate = 44100;
        core->frame = [](int) {
            EmulatorFrame frame = visible_frame();
            frame.setAudioSamples(std::vector<float>(1470, 0.1f), 2);
            return frame;
        };
        auto audio = std::make_shared<RecordingAudioOutput>();
        makeSession(core, audio);
        ASSERT_TRUE(load(console, "game.bin"));
        loop.advance(session->framePeriod() * 3); // the first step came with the load
        // The run's immediate step and the three timed ones make four deliveries; the step taken
        // inside the load itself adds none.
        EXPECT_EQ(audio->enqueued.size(), expectEnqueued ? 4u : 0u);
        if (expectEnqueued) {
            EXPECT_EQ(audio->enqueued.back(), 1470u);
            EXPECT_EQ(audio->lastChannelCount, 2);
            EXPECT_EQ(audio->lastSourceRate, 44100);
            // The clock counts at the output rate, not the core's: 1470 stereo samples are 735
            // frames at 44100, which last as long as 800 at 48000, so four steps give 3200.
            EXPECT_EQ(session->audioClock().queuedSamples, 4 * std::llround(48000 / 60.0));
        }
        session.reset();
    }
}

TEST_F(loopSession, ordinaryGamesPresentEverySecondFrameWithoutSamples) {
    auto core = std::make_shared<LambdaCore>();
    core->frame = [](int) {
        EmulatorFrame frame = visible_frame();
        frame.setAudioSamples(std::vector<float>(800, 0.1f), 1);
        return frame;
    };
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes"));
    int notified = 0;
    auto connection = session->videoOutput().frameChanged.connect([&](auto) { ++notified; });
    // The load has already presented a picture, so IDs are compared with this starting value.
    const auto first = session->videoOutput().frame().presentationID;
    loop.advance(session->framePeriod() * 6);
    const auto frame = session->videoOutput().frame();
    // With an interval of 2, six steps present three frames, each with one notification.
    EXPECT_EQ(frame.presentationID, first + 3);
    EXPECT_EQ(notified, 3);
    // Samples are removed before a frame is presented, so the display does not hold on to sound
    // data; the channel count stays.
    EXPECT_TRUE(frame.audioSamples().empty());
    EXPECT_EQ(frame.audioChannelCount, 1);
    EXPECT_EQ(session->videoOutput().liveFrameStore()->current()->presentationID, first + 3);
}

TEST_F(loopSession, repeatedSourceFramesAreNotPresentedAgain) {
    auto core = std::make_shared<LambdaCore>();
    core->consoleKind = ConsoleKind::mame; // every new frame is presented
    // Load step 1 gives 1; the loop then sees 1, 1, 2, 2, 2, 3.
    const std::vector<std::uint64_t> ids{1, 1, 1, 2, 2, 2, 3};
    // The step number is limited to 7, so an eighth step repeats the last ID. Steps 1 and 2 belong
    // to the load; the six periods take steps 3 to 8 and see 1, 2, 2, 2, 3, 3.
    core->frame = [&](int step) { return visible_frame(64, 64, ids[static_cast<std::size_t>(std::min(step, 7) - 1)]); };
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::mame, "game.zip"));
    const auto first = session->videoOutput().frame().presentationID;
    loop.advance(session->framePeriod() * 6);
    // Only the changes to 2 and to 3 count as new pictures.
    EXPECT_EQ(session->videoOutput().frame().presentationID, first + 2);
    EXPECT_EQ(session->videoOutput().frame().sourceFrameID, 3u);
}

TEST_F(loopSession, externalRuntimesReplaceTheObservableFrameOnlyOnAStructuralChange) {
    auto core = std::make_shared<LambdaCore>();
    core->consoleKind = ConsoleKind::model3;
    // Every frame has its own ID, so whatever is held back below is held back because its size is
    // unchanged, not because it is a repeat.
    core->frame = [](int step) { return visible_frame(step < 5 ? 64 : 96, 64, static_cast<std::uint64_t>(step)); };
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::model3, "scud.zip"));
    int notified = 0;
    auto connection = session->videoOutput().frameChanged.connect([&](auto) { ++notified; });
    const auto observed = session->videoOutput().frame().presentationID;
    loop.advance(session->framePeriod() * 2); // the run took step 2 at once; 3, 4: same size
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(session->videoOutput().frame().presentationID, observed);
    // The live store does receive each new frame, so a renderer reading it stays current without a
    // signal per frame.
    EXPECT_EQ(session->videoOutput().liveFrameStore()->current()->sourceFrameID, 4u);
    loop.advance(session->framePeriod()); // step 5 is wider
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(session->videoOutput().frame().width(), 96);
}

TEST_F(loopSession, theBatterySaveIsWrittenEvery300FramesAndTriedOnEveryFrameWhenThereIsNone) {
    auto gb = std::make_shared<LambdaCore>();
    gb->consoleKind = ConsoleKind::gb;
    gb->saveRAM = Bytes{1, 2, 3};
    makeSession(gb, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::gb, "pocket.gb"));
    const auto period = session->framePeriod();
    // The run's first step counts as frame 1, so 298 periods reach 299, one short of the save.
    loop.advance(period * 298); // after the run's first step
    EXPECT_TRUE(batteries->saved.empty());
    loop.advance(period);
    ASSERT_EQ(batteries->saved.size(), 1u);
    // A successful save sets the count back to 0, so the next one comes after a full 300 frames.
    EXPECT_EQ(session->framesSinceBatterySaveFlush(), 0);
    loop.advance(period * 300);
    EXPECT_EQ(batteries->saved.size(), 2u);

    // A Game Boy core without battery memory writes nothing and is asked again on every frame.
    gb->saveRAM.clear();
    session.reset();
    makeSession(gb, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::gb, "pocket.gb"));
    loop.advance(period * 298);
    // The count stands at 299 here, so each of the next five frames is due for a save and reads
    // the memory once.
    const int reads = gb->saveRAMReads;
    loop.advance(period * 5);
    EXPECT_EQ(gb->saveRAMReads, reads + 5);
    // Nothing was written, so the count is not reset and runs on to 304; that is what makes every
    // later frame try again.
    EXPECT_EQ(session->framesSinceBatterySaveFlush(), 304);
    EXPECT_TRUE(batteries->saved.empty());
}

TEST_F(loopSession, aStepErrorEndsTheRunAfterOneReportAndKeepsThePicture) {
    ScopedEnv perf("VESTARI_PERF_LOG", std::nullopt);
    auto core = std::make_shared<LambdaCore>();
    // The limit starts out of reach so that the load succeeds, and is lowered once the loop is
    // running.
    int failAt = 1 << 30;
    core->onStep = [&](int step) {
        // Every step from the limit on throws, so a loop that tried again would show up as further
        // steps and further failures.
        if (step >= failAt) throw NESCoreError::unsupportedFormat("core crashed");
    };
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes"));
    int failures = 0;
    auto connection = session->status().connect([&](const EmulatorStatus& s) { failures += s.kind() == EmulatorStatus::Kind::failed; });
    // Two more steps succeed and the third throws, which leaves seven of the ten periods below in
    // which a retry would be noticed.
    failAt = core->steps + 3;
    loop.advance(session->framePeriod() * 10);
    EXPECT_EQ(core->steps, failAt); // never stepped again
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(session->status().get(), EmulatorStatus::failed("Unsupported ROM format: core crashed"));
    EXPECT_FALSE(session->isFrameLoopActive());
    // The failure stops only the loop: the core stays loaded and the last picture remains visible.
    EXPECT_NE(session->core(), nullptr);
    EXPECT_GT(session->videoOutput().frame().presentationID, 0u);
}

TEST_F(loopSession, aSecondRunRestartsTheScheduleAndANewLoadStopsTheLoop) {
    auto core = std::make_shared<LambdaCore>();
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes"));
    const auto period = session->framePeriod();
    // Half a period in, the first schedule still has a wake-up waiting, which the second run must
    // replace.
    loop.advance(period / 2);
    session->run(); // one loop only: the old schedule's wake-up is gone
    const int before = core->steps;
    loop.advance(period * 10);
    // If the old schedule were still alive, its wake-ups would add about ten more steps.
    EXPECT_EQ(core->steps, before + 11); // one at once, then one a period

    session->unloadCurrentROM();
    session->run(); // nothing selected: nothing happens
    EXPECT_FALSE(session->isFrameLoopActive());
    const int after = core->steps;
    loop.advance(period * 10);
    EXPECT_EQ(core->steps, after);
    // The loop holds no leftover callback, which is stricter than seeing that the core was not
    // stepped.
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(loopSession, destroyingTheSessionEndsItsLoop) {
    auto core = std::make_shared<LambdaCore>();
    makeSession(core, std::make_shared<RecordingAudioOutput>());
    ASSERT_TRUE(load(ConsoleKind::nes, "cart.nes"));
    // The test still owns the core and the fixture still owns the loop, so a wake-up left behind
    // by the destroyed session would be run by the advance below.
    session.reset();
    const int steps = core->steps;
    loop.advance(1s);
    EXPECT_EQ(core->steps, steps);
}
