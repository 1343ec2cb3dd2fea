#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "session/AudioOutputDiagnosticsSnapshot.h"

namespace vestari {

// How much audio a game queues before playback starts and how much it may keep; chosen per game.
enum class AudioBufferingProfile {
    standard,
    mameNamco3D,
    cps1LowLatency,
    cps2Heavy,
    cps3,
    cps3Heavy,
};

// The session's view of its audio output. EmulatorAudioOutput plays through the sound device; this base is a
// stand-in that plays nothing and is always ready, so a loop driving it never waits to prime.
class SessionAudioOutput {
public:
    virtual ~SessionAudioOutput() = default;
    virtual void useBufferingProfile(AudioBufferingProfile profile) { profile_ = profile; }
    // Clears the queued samples and the counters.
    virtual void reset() {}
    // Stops the engine; the next enqueue prepares it again.
    virtual void stop() {}
    virtual double effectiveSampleRate() const { return 48000.0; }
    // Queues one frame's interleaved samples made at sourceSampleRate; they are resampled to the output
    // rate when the two differ by more than 0.1 %.
    virtual void enqueue(const std::vector<float>& samples, int channelCount, double sourceSampleRate) {
        (void)samples;
        (void)channelCount;
        (void)sourceSampleRate;
    }
    // Samples in the ring (all channels).
    virtual int queuedSampleCount() const { return 0; }
    virtual int channelCount() const { return 1; }
    // Whether playback was started since the last stop or reconfiguration.
    virtual bool isPrepared() const { return true; }
    virtual double startBufferDuration() const { return 0.0; }
    virtual AudioOutputDiagnosticsSnapshot diagnosticsSnapshot() const { return {}; }
    // How far the queue stands from the fill the frame loop should hold, as a fraction of the profile's
    // target (above zero: too much queued), while a device plays it. Absent while nothing plays: the loop
    // then keeps its plain schedule.
    virtual std::optional<double> pacingFillError() const { return std::nullopt; }
    // Called on the device's audio thread, at most once until taken, when the queue runs so low that the
    // frame loop should step now rather than wait for its timer. Set on the main thread; an empty handler
    // stops the calls (returns after one in progress ended).
    virtual void setStepRequestHandler(std::function<void()> handler) { (void)handler; }
    // Whether the playing device asks for the steps: the loop's timer is then only a fallback.
    virtual bool requestsSteps() const { return false; }
    // Takes a pending request (a later one may follow); true while the queue is still low enough to want a step.
    virtual bool takeStepRequest() { return false; }

    AudioBufferingProfile bufferingProfile() const { return profile_; }

private:
    AudioBufferingProfile profile_ = AudioBufferingProfile::standard;
};

// Bookkeeping of what the frame loop queued; nothing decides on it.
struct AudioSyncClock {
    double sampleRate = 48000.0;
    double framesPerSecond = 60.0988;
    std::int64_t queuedSamples = 0;
};

} // namespace vestari
