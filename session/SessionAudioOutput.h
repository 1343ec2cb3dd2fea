#pragma once
#include <cstdint>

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

// The session's view of its audio output. The audio engine implements it; the stand-in plays nothing.
class SessionAudioOutput {
public:
    virtual ~SessionAudioOutput() = default;
    virtual void useBufferingProfile(AudioBufferingProfile profile) { profile_ = profile; }
    // Clears the queued samples and the counters.
    virtual void reset() {}
    // Stops the engine; the next enqueue prepares it again.
    virtual void stop() {}
    virtual double effectiveSampleRate() const { return 48000.0; }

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
