#pragma once
#include <vector>

#include "session/AudioOutputDiagnostics.h"
#include "session/AudioRenderContinuityState.h"
#include "session/FloatRingBuffer.h"

namespace vestari {

// The pull side of the audio output: what the audio thread runs for every buffer the device asks for. It
// drains the ring, fades in after silence, ramps to zero on underrun, and with adaptive playback stretches
// or squeezes the read slightly to hold the ring near its target fill. Built on the main thread with the
// values in force when the device was configured; afterwards only the audio thread touches it. It never
// allocates and never holds the ring's and the diagnostics' locks together.
class AudioRenderCallback {
public:
    // Frames rendered per pass; longer requests are served in passes of this size.
    static constexpr int maxFramesPerPass = 4096;

    AudioRenderCallback(FloatRingBuffer& ring, AudioOutputDiagnostics& diagnostics, int channelCount,
                        int targetFrames, bool adaptive);
    AudioRenderCallback(const AudioRenderCallback&) = delete;
    AudioRenderCallback& operator=(const AudioRenderCallback&) = delete;

    // One non-interleaved buffer per channel; a null buffer is a channel without data. Every given buffer is
    // zeroed first, so a short buffer list plays silence, never stale memory.
    void render(float* const* buffers, int bufferCount, int frameCount);
    // The device's interleaved stream of frameCount × channelCount floats.
    void renderInterleaved(float* stream, int frameCount);

    int channelCount() const { return channelCount_; }
    int targetFrames() const { return targetFrames_; }
    bool isAdaptive() const { return adaptive_; }
    const AudioRenderContinuityState& continuity() const { return continuity_; }

    // Playback rate for a ring at `fill` times its target: 0.92 … 1 below the target, up to 1.04 above it.
    static double adaptiveRate(double fill);
    // Frames to read for a callback of frameCount frames with `available` samples queued.
    static int framesToRead(int available, int channelCount, int targetFrames, bool adaptive, int frameCount);

private:
    void renderPass(float* const* buffers, int frameCount);

    FloatRingBuffer& ring_;
    AudioOutputDiagnostics& diagnostics_;
    const int channelCount_;
    const int targetFrames_;
    const bool adaptive_;
    AudioRenderContinuityState continuity_;
    std::vector<float> temp_;   // interleaved frames read from the ring
    std::vector<float> planar_; // per-channel output of the interleaved path
};

} // namespace vestari
