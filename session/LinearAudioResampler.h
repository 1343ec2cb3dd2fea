#pragma once
#include <cstddef>
#include <optional>
#include <vector>

namespace vestari {

// Linear-interpolation resampler for one run of audio. Works on mono or interleaved samples; the
// last input frame of each call is carried into the next one so consecutive blocks join smoothly.
class LinearAudioResampler {
public:
    enum class CountRounding {
        nearest,  // ratio x frames rounded, halves away from zero
        truncate, // ratio x frames truncated toward zero
    };

    explicit LinearAudioResampler(CountRounding rounding = CountRounding::truncate, std::size_t channels = 1);

    CountRounding rounding() const { return rounding_; }
    std::size_t channelCount() const { return channels_; }

    // Converts one block of interleaved samples from inputRate to outputRate. No samples: none out
    // and the carried frame stays. A rate that is not finite or not above 0: the samples come back
    // unchanged and the carried frame stays. |ratio - 1| <= 0.001: the samples pass through and
    // their last frame is carried. Otherwise at least one frame comes out. A trailing incomplete
    // frame (fewer samples than channels) is dropped.
    std::vector<float> process(const std::vector<float>& samples, double inputRate, double outputRate);
    std::vector<float> process(const float* samples, std::size_t sampleCount, double inputRate, double outputRate);

    // Forgets the carried frame (after a reset, a load or a state restore).
    void clearCarry() { carry_.reset(); }
    const std::optional<std::vector<float>>& carriedFrame() const { return carry_; }
    // Mono convenience: the carried sample of channel 0.
    std::optional<float> lastInputSample() const;
    void setLastInputSample(std::optional<float> sample);

    // Number of output frames for a block of `frames` input frames at `ratio` (at least 1).
    static std::size_t outputFrameCount(std::size_t frames, double ratio, CountRounding rounding);

private:
    CountRounding rounding_;
    std::size_t channels_;
    std::optional<std::vector<float>> carry_;
};

} // namespace vestari
