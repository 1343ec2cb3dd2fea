/*
 * Holds the frame loop's rules: stateless functions that sort platforms and games into classes and
 * turn rates into periods and thresholds, followed by the pacer that schedules each step. Per-game
 * rules work on the short name taken from the file name, or on the inferred arcade system. The
 * pacer carries its tick, priming burst and learned rate correction from one step to the next, so
 * it must be told of each step once and in order.
 */
#include "session/FramePacing.h"

#include <algorithm>
#include <cmath>

#include "library/model/ArcadeSystemKind.h"

namespace vestari {

bool FramePacing::isOwnSoundPlatform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::sega32X:
    case ConsoleKind::dos:
    case ConsoleKind::dreamcast:
    case ConsoleKind::psp:
    case ConsoleKind::gameCube:
    case ConsoleKind::model3:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return true;
    default: return false;
    }
}

// These are the own-sound platforms without sega32X and dos, which play their own sound but are
// not polled as external runtimes.
bool FramePacing::isExternalFramePlatform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::dreamcast:
    case ConsoleKind::psp:
    case ConsoleKind::gameCube:
    case ConsoleKind::model3:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return true;
    default: return false;
    }
}

bool FramePacing::isEveryFramePlatform(ConsoleKind console) {
    return console == ConsoleKind::mame || isExternalFramePlatform(console);
}

// An out-of-range rate is replaced by the default, not moved to the nearest bound: 300 gives
// 60.0988, not 240.
double FramePacing::clampedFrameRate(double nominal) {
    if (!std::isfinite(nominal) || nominal < minimumFrameRate || nominal > maximumFrameRate) return defaultFrameRate;
    return nominal;
}

double FramePacing::runtimePollingFrameRate(ConsoleKind console, double nominalFrameRate) {
    const double rate = clampedFrameRate(nominalFrameRate);
    // For an external platform 60 becomes 120 while 144 stays 144. An unusable rate turns into
    // 60.0988 first and so ends at 120 too.
    if (isExternalFramePlatform(console) && rate <= externalRuntimePollingFloor) return externalRuntimePollingFloor;
    return rate;
}

// A rate of 60 gives 16,666,667 ns. The range test also keeps zero out of the division.
std::uint64_t FramePacing::frameDurationNanoseconds(double rate) {
    if (!std::isfinite(rate) || rate < minimumFrameRate || rate > maximumFrameRate) {
        return defaultFramePeriodNanoseconds;
    }
    return static_cast<std::uint64_t>(std::llround(1e9 / rate));
}

// For example, 48,000 Hz with a start buffer of 0.05 s gives 2,400 frames.
std::int64_t FramePacing::startThresholdFrames(double sampleRate, double startBufferDuration) {
    return static_cast<std::int64_t>(std::llround(sampleRate * startBufferDuration));
}

std::int64_t FramePacing::queuedFrames(std::int64_t availableSamples, int channelCount) {
    return availableSamples / std::max<std::int64_t>(1, channelCount);
}

// The queue is compared strictly, so priming stops as soon as it reaches the threshold. A prepared
// output ends priming whatever the queue holds.
bool FramePacing::shouldPrime(bool sessionExists, std::optional<ConsoleKind> console, bool outputIsPrepared,
                              std::int64_t queued, std::int64_t threshold) {
    if (!sessionExists) return false;
    if (console && isOwnSoundPlatform(*console)) return false;
    if (outputIsPrepared) return false;
    return queued < threshold;
}

std::optional<std::string> FramePacing::cpsShortName(const std::optional<ROMItem>& item) {
    if (!item || item->console != ConsoleKind::cps) return std::nullopt;
    std::string name = item->fileName;
    const auto dot = name.rfind('.');
    // Only the last extension goes, so "a.b.zip" becomes "a.b". A name whose only dot comes first,
    // such as ".zip", is kept whole rather than emptied.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    // Lower-cases ASCII letters only, independent of the locale; the name sets are written in
    // lower case, so a match depends on this.
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

const std::unordered_set<std::string>& FramePacing::cps3HeavyShortNames() {
    static const std::unordered_set<std::string> names{"redearth",   "redearthn", "redearthnr1",
                                                       "redearthr1", "warzard",   "warzardr1"};
    return names;
}

// Includes every name of the heavy set as well, so callers that tell the two apart must test the
// heavy set first.
const std::unordered_set<std::string>& FramePacing::cps3ShortNames() {
    static const std::unordered_set<std::string> names{
        "jojo",      "jojoa",      "jojoj",      "jojojr1",   "jojojr2",    "jojon",      "jojonr1",   "jojonr2",
        "jojor1",    "jojor2",     "jojou",      "jojour1",   "jojour2",    "jojoba",     "jojobaner1", "jojobaner2",
        "jojoban",   "jojobanr1",  "jojobanr2",  "jojobanrb", "jojobajr1",  "jojobajr2",  "jojobar1",  "jojobar2",
        "redearth",  "redearthn",  "redearthnr1", "redearthr1", "warzard",  "warzardr1",  "sfiii",     "sfiiia",
        "sfiiih",    "sfiiij",     "sfiiin",     "sfiiina",   "sfiiiu",     "sfiiibh",    "sfiii2",    "sfiii2h",
        "sfiii2j",   "sfiii2n",    "sfiii2bh",   "sfiii3",    "sfiii3j",    "sfiii3jr1",  "sfiii3n",   "sfiii3na",
        "sfiii3nar1", "sfiii3nr1", "sfiii3r1",   "sfiii3u",   "sfiii3ur1",  "sfiii3ws",   "sfiii3th",  "sfiii3bh",
        "sfiii4fs",  "sfiii4n"};
    return names;
}

const std::unordered_set<std::string>& FramePacing::cps2HeavyShortNames() {
    static const std::unordered_set<std::string> names{
        "ssf2",    "ssf2a",    "ssf2ar1", "ssf2h",    "ssf2j",  "ssf2jr1",  "ssf2jr2",
        "ssf2r1",  "ssf2u",    "ssf2t",   "ssf2ta",   "ssf2tb", "ssf2tba",  "ssf2tbd",
        "ssf2tbj", "ssf2tbr1", "ssf2tu",  "ssf2tur1", "ssf2xj", "ssf2xjr1", "ssf2xjr"};
    return names;
}

namespace {
// No item, or an item of another console, yields no short name and therefore no match.
bool cps_name_in(const std::optional<ROMItem>& item, const std::unordered_set<std::string>& names) {
    auto name = FramePacing::cpsShortName(item);
    return name && names.count(*name) != 0;
}
} // namespace

bool FramePacing::usesCPS3HeavyPerformanceProfile(const std::optional<ROMItem>& item) {
    return cps_name_in(item, cps3HeavyShortNames());
}

bool FramePacing::usesCPS3PerformanceProfile(const std::optional<ROMItem>& item) {
    return cps_name_in(item, cps3ShortNames());
}

bool FramePacing::usesCPS2HeavyPerformanceProfile(const std::optional<ROMItem>& item) {
    return cps_name_in(item, cps2HeavyShortNames());
}

// Every model2 game takes this profile; a mame game does so only when its inferred system is Namco
// System 11 or 12.
bool FramePacing::usesMAMENamco3DAudioProfile(const std::optional<ROMItem>& item) {
    if (!item) return false;
    if (item->console == ConsoleKind::model2) return true;
    if (item->console != ConsoleKind::mame) return false;
    const auto kind = arcade_system_kind::infer(*item);
    return kind == ArcadeSystemKind::namcoSystem11 || kind == ArcadeSystemKind::namcoSystem12;
}

// The first match wins. The heavy CPS-3 test has to precede the general one, which would otherwise
// claim those games too.
AudioBufferingProfile FramePacing::audioBufferingProfile(const std::optional<ROMItem>& item) {
    if (usesMAMENamco3DAudioProfile(item)) return AudioBufferingProfile::mameNamco3D;
    if (usesCPS3HeavyPerformanceProfile(item)) return AudioBufferingProfile::cps3Heavy;
    if (usesCPS3PerformanceProfile(item)) return AudioBufferingProfile::cps3;
    if (usesCPS2HeavyPerformanceProfile(item)) return AudioBufferingProfile::cps2Heavy;
    if (item && item->console == ConsoleKind::cps && arcade_system_kind::infer(*item) == ArcadeSystemKind::cps1) {
        return AudioBufferingProfile::cps1LowLatency;
    }
    return AudioBufferingProfile::standard;
}

int FramePacing::videoPublishIntervalFrames(const std::optional<ROMItem>& item) {
    if (!item) return 2;
    if (isEveryFramePlatform(item->console)) return 1;
    if (usesCPS3HeavyPerformanceProfile(item)) return 4;
    if (usesCPS3PerformanceProfile(item)) return 3;
    return 2;
}

// When either number is absent the frame counts as new, so a source without frame numbers is never
// held back.
bool FramePacing::isNewSourceFrame(std::optional<std::uint64_t> frameID, std::optional<std::uint64_t> lastPublished) {
    return !(frameID && lastPublished && *frameID == *lastPublished);
}

FramePacer::FramePacer(Nanoseconds period, Nanoseconds start) : period_(period), pacedPeriod_(period), tick_(start) {}

// Chooses among three schedules: requests from the device, a period corrected by the fill error,
// or the plain nominal period. Priming overrides the first two and leaves the learned correction
// untouched.
FramePacer::Decision FramePacer::afterStep(Nanoseconds t, bool prime, std::optional<double> audioFillError,
                                           bool deviceRequestsSteps) {
    Nanoseconds period = period_;
    if (!prime && deviceRequestsSteps) {
        // The device's requests set the pace; the fallback counts from this step, which may have been one.
        period = Nanoseconds(std::llround(static_cast<double>(period_.count()) * maximumPeriodScale));
        pacedPeriod_ = period;
        burst_ = FramePacing::primingBurst;
        // Counted from the end of this step, not from the old tick, so every step pushes the
        // fallback timer a full stretched period away.
        tick_ = t + period;
        return {Action::sleep, tick_, period};
    }
    if (!prime && audioFillError && std::isfinite(*audioFillError)) {
        // A positive error means too much is queued and lengthens the period. With an error of 0.5
        // and nothing learned yet, the scale is 1 + 0.3 × 0.5 = 1.15, and the integral then
        // becomes 0.005 for the next step.
        const double error = *audioFillError;
        const double wanted = 1.0 + proportionalGain * error + integral_;
        const double scale = std::clamp(wanted, minimumPeriodScale, maximumPeriodScale);
        // Only an unsaturated step learns: a stalled device must not leave a rate behind that overshoots
        // once it plays again.
        if (wanted == scale) {
            integral_ = std::clamp(integral_ + integralGain * error, minimumPeriodScale - 1.0, maximumPeriodScale - 1.0);
        }
        period = Nanoseconds(std::llround(static_cast<double>(period_.count()) * scale));
    }
    pacedPeriod_ = period;
    const Nanoseconds deadline = tick_ + period;
    if (prime) {
        // Restarts the schedule at each priming step, so the time spent filling the ring does not
        // count as lateness afterwards.
        tick_ = t;
        // Starting from 6, the first five steps return stepNow; the sixth reaches 0, refills the
        // counter and yields.
        if (--burst_ <= 0) {
            burst_ = FramePacing::primingBurst;
            return {Action::yieldThenStep, deadline, Nanoseconds::zero()};
        }
        return {Action::stepNow, deadline, Nanoseconds::zero()};
    }
    burst_ = FramePacing::primingBurst;
    if (t < deadline) {
        // Advances to the deadline rather than to the present time, so small timing errors do not
        // add up.
        tick_ = deadline;
        return {Action::sleep, deadline, deadline - t};
    }
    // Less than a period late keeps the schedule; a whole period or more restarts it from now.
    tick_ = t < deadline + period ? deadline : t;
    return {Action::yieldLate, deadline, Nanoseconds::zero()};
}

} // namespace vestari
