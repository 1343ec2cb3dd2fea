#pragma once
#include <vector>

namespace vestari {

// Keeps the sound continuous across render callbacks: a short fade-in after silence, a short ramp to zero
// when the ring runs dry, and each channel's last sample to ramp from. One per configured device; created on
// the main thread, then touched only by the audio thread.
class AudioRenderContinuityState {
public:
    static constexpr int rampFrames = 64;

    explicit AudioRenderContinuityState(int channelCount);

    // Scales the first min(frameCount, 64) samples from 1/L up to L/L when the channel comes back from silence.
    void fadeInIfNeeded(float* output, int frameCount, int channel);
    // Ramps from the last rendered sample (or the previous callback's last) to zero over at most 64 samples
    // after the rendered ones, zeroes the rest, and arms the fade-in.
    void fillUnderrun(float* output, int renderedFrames, int requestedFrames, int channel);
    // Remembers the channel's last output sample.
    void finishCallback(const float* output, int frameCount, int channel);

    bool needsFadeIn(int channel) const { return needsFadeIn_[static_cast<std::size_t>(channel)]; }
    float lastSample(int channel) const { return lastSamples_[static_cast<std::size_t>(channel)]; }
    int channelCount() const { return static_cast<int>(lastSamples_.size()); }

private:
    bool hasChannel(int channel) const { return channel >= 0 && channel < channelCount(); }

    std::vector<bool> needsFadeIn_;
    std::vector<float> lastSamples_;
};

} // namespace vestari
