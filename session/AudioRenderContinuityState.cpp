/*
 * Shapes a channel's output block in place to avoid clicks. A fade-in flag and a last sample per
 * channel carry over between calls: fillUnderrun arms the flag, and the next block with frames
 * consumes it. Callers fade in first, fill a shortfall next and finish last.
 */
#include "session/AudioRenderContinuityState.h"

#include <algorithm>

namespace vestari {

AudioRenderContinuityState::AudioRenderContinuityState(int channelCount)
    : needsFadeIn_(static_cast<std::size_t>(std::max(channelCount, 1)), true),
      lastSamples_(static_cast<std::size_t>(std::max(channelCount, 1)), 0.0f) {}

void AudioRenderContinuityState::fadeInIfNeeded(float* output, int frameCount, int channel) {
    if (frameCount < 1 || !hasChannel(channel)) return;
    const auto c = static_cast<std::size_t>(channel);
    if (!needsFadeIn_[c]) return;
    // A short block still reaches full gain: 4 frames are scaled by 0.25, 0.5, 0.75 and 1.
    const int length = std::min(frameCount, rampFrames);
    for (int k = 0; k < length; ++k) {
        output[k] *= static_cast<float>(k + 1) / static_cast<float>(length);
    }
    needsFadeIn_[c] = false;
}

void AudioRenderContinuityState::fillUnderrun(float* output, int renderedFrames, int requestedFrames, int channel) {
    if (renderedFrames >= requestedFrames || !hasChannel(channel)) return;
    const auto c = static_cast<std::size_t>(channel);
    const int rendered = std::max(renderedFrames, 0);
    // With nothing rendered the ramp continues from the previous callback; after a silent one that
    // sample is 0, so silence stays silent.
    const float start = rendered > 0 ? output[rendered - 1] : lastSamples_[c];
    const int ramp = std::min(requestedFrames - rendered, rampFrames);
    for (int k = 0; k < ramp; ++k) {
        output[rendered + k] = start * (1.0f - static_cast<float>(k + 1) / static_cast<float>(ramp));
    }
    std::fill(output + rendered + ramp, output + requestedFrames, 0.0f);
    needsFadeIn_[c] = true;
}

void AudioRenderContinuityState::finishCallback(const float* output, int frameCount, int channel) {
    if (frameCount < 1 || !hasChannel(channel)) return;
    lastSamples_[static_cast<std::size_t>(channel)] = output[frameCount - 1];
}

} // namespace vestari
