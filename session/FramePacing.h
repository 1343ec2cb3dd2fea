#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"
#include "platform/Clock.h"
#include "session/SessionAudioOutput.h"

namespace vestari {

// The frame loop's per-game tuning and rate maths, kept apart from the loop so each rule can be checked alone.
struct FramePacing {
    static constexpr double defaultFrameRate = 60.0988;
    static constexpr double minimumFrameRate = 30.0;
    static constexpr double maximumFrameRate = 240.0;
    static constexpr double externalRuntimePollingFloor = 120.0;
    // round(1e9 / 60.0988)
    static constexpr std::uint64_t defaultFramePeriodNanoseconds = 16'639'267;
    // Steps between two yields while the audio ring is being filled.
    static constexpr int primingBurst = 6;
    // Stepped frames between two attempts to write the battery save.
    static constexpr std::int64_t batterySaveFlushFrames = 300;

    // Runtimes that play their own sound: never primed, their samples never enqueued.
    static bool isOwnSoundPlatform(ConsoleKind console);
    // Runtimes that deliver frames on their own clock: polled at 120 Hz or more, observable frame replaced
    // only on a structural change.
    static bool isExternalFramePlatform(ConsoleKind console);
    // Platforms whose every new frame is presented.
    static bool isEveryFramePlatform(ConsoleKind console);

    // The nominal rate when finite and within 30…240 Hz, else 60.0988.
    static double clampedFrameRate(double nominal);
    static double runtimePollingFrameRate(ConsoleKind console, double nominalFrameRate);
    // round(1e9 / rate), halves away from zero, for a rate within the window; else 16,639,267.
    static std::uint64_t frameDurationNanoseconds(double rate);

    // round(sampleRate × startBufferDuration), halves away from zero.
    static std::int64_t startThresholdFrames(double sampleRate, double startBufferDuration);
    // Queued samples as frames: divided by the larger of 1 and the channel count.
    static std::int64_t queuedFrames(std::int64_t availableSamples, int channelCount);
    // Whether the loop steps again at once to fill the audio ring. No selected game counts as not own-sound.
    static bool shouldPrime(bool sessionExists, std::optional<ConsoleKind> console, bool outputIsPrepared,
                            std::int64_t queuedFrames, std::int64_t startThresholdFrames);

    // The lower-cased file name without its last extension, for `cps` games only.
    static std::optional<std::string> cpsShortName(const std::optional<ROMItem>& item);
    static const std::unordered_set<std::string>& cps3HeavyShortNames();
    static const std::unordered_set<std::string>& cps3ShortNames();
    static const std::unordered_set<std::string>& cps2HeavyShortNames();
    static bool usesCPS3HeavyPerformanceProfile(const std::optional<ROMItem>& item);
    static bool usesCPS3PerformanceProfile(const std::optional<ROMItem>& item);
    static bool usesCPS2HeavyPerformanceProfile(const std::optional<ROMItem>& item);
    static bool usesMAMENamco3DAudioProfile(const std::optional<ROMItem>& item);
    static AudioBufferingProfile audioBufferingProfile(const std::optional<ROMItem>& item);
    // 1 for the every-frame platforms, 4 and 3 for the heavy and other CPS-3 sets, 2 otherwise.
    static int videoPublishIntervalFrames(const std::optional<ROMItem>& item);

    // A frame is new unless it and the last presented frame carry equal source numbers.
    static bool isNewSourceFrame(std::optional<std::uint64_t> frameID, std::optional<std::uint64_t> lastPublished);
};

// The schedule of the frame loop: after each step it says whether to step again at once (priming), yield
// first (every sixth priming step, or when late), or sleep until the next deadline, and moves the tick.
// Times are monotonic nanoseconds.
//
// While a sound device plays, the loop follows the device rather than the wall clock: a device never takes
// audio at exactly the core's nominal rate, and fed by the clock alone its queue would grow until the ring
// overflows (a slow device: up to a second of delay) or run dry every few frames (a fast one). The period is
// stretched or shortened by a proportional-integral step on the queue's fill error, within 0.75 to 2
// times the nominal period, so the queue holds near its setpoint and the game runs at the device's pace.
// A device that asks for the steps itself, right after the render that left its queue low, paces the loop
// directly; the timer then only steps at the longest period, for a device that stops asking.
class FramePacer {
public:
    enum class Action {
        stepNow,       // priming: the next step follows at once
        yieldThenStep, // priming: the sixth step in a row; let other work run first
        sleep,         // on time: wait sleepFor, then step
        yieldLate,     // late: let other work run once, then step
    };
    struct Decision {
        Action action;
        Nanoseconds deadline; // tick + period of the step just taken
        Nanoseconds sleepFor; // for `sleep`; zero otherwise
    };

    // Gains of the device pacing, per step, on the fill error (queued minus setpoint, over the target).
    static constexpr double proportionalGain = 0.3;
    static constexpr double integralGain = 0.01;
    static constexpr double minimumPeriodScale = 0.75;
    static constexpr double maximumPeriodScale = 2.0;

    FramePacer(Nanoseconds period, Nanoseconds start);

    // Call after each step, with the time it ended, whether the audio ring still needs priming and, while a
    // device plays, the audio queue's fill error and whether the device asks for the steps. Without either
    // the plain schedule holds.
    Decision afterStep(Nanoseconds t, bool prime, std::optional<double> audioFillError = std::nullopt,
                       bool deviceRequestsSteps = false);

    Nanoseconds period() const { return period_; }
    // The period the last step was scheduled with: the nominal one unless a device paces the loop.
    Nanoseconds pacedPeriod() const { return pacedPeriod_; }
    Nanoseconds tick() const { return tick_; }
    int burst() const { return burst_; }

private:
    Nanoseconds period_;
    Nanoseconds pacedPeriod_;
    Nanoseconds tick_;
    int burst_ = FramePacing::primingBurst;
    // The part of the period's scale that holds the device's steady rate.
    double integral_ = 0;
};

} // namespace vestari
