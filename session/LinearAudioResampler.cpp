/*
 * Converts blocks of interleaved samples between rates by linear interpolation. The last frame of
 * each block is carried over and becomes the first source frame of the next, so interpolation runs
 * across the block boundary without a jump. Blocks of one stream must therefore be processed in
 * order by the same object.
 */
#include "session/LinearAudioResampler.h"

#include <algorithm>
#include <cmath>

namespace vestari {

LinearAudioResampler::LinearAudioResampler(CountRounding rounding, std::size_t channels)
    : rounding_(rounding), channels_(channels == 0 ? 1 : channels) {}

// Reports the first channel of the carried frame only.
std::optional<float> LinearAudioResampler::lastInputSample() const {
    if (!carry_ || carry_->empty()) return std::nullopt;
    return (*carry_)[0];
}

void LinearAudioResampler::setLastInputSample(std::optional<float> sample) {
    if (!sample) {
        carry_.reset();
        return;
    }
    // Gives every channel the same value, so the carried frame always has the full channel count.
    carry_ = std::vector<float>(channels_, *sample);
}

std::size_t LinearAudioResampler::outputFrameCount(std::size_t frames, double ratio, CountRounding rounding) {
    const double exact = ratio * static_cast<double>(frames);
    // For 3 frames at a ratio of 1.5, the exact 4.5 becomes 5 when rounded to nearest and 4 when
    // truncated.
    double count = rounding == CountRounding::nearest ? std::round(exact) : std::trunc(exact);
    // At least one frame results, even when a short block at a low ratio works out to none.
    if (!std::isfinite(count) || count < 1) count = 1;
    return static_cast<std::size_t>(count);
}

std::vector<float> LinearAudioResampler::process(const std::vector<float>& samples, double inputRate,
                                                 double outputRate) {
    return process(samples.data(), samples.size(), inputRate, outputRate);
}

std::vector<float> LinearAudioResampler::process(const float* samples, std::size_t sampleCount, double inputRate,
                                                 double outputRate) {
    const std::size_t ch = channels_;
    // Samples after the last complete frame are left out of the output and the carry.
    const std::size_t frames = sampleCount / ch;
    if (frames == 0) return {};
    const std::size_t used = frames * ch;
    // Unusable rates pass the block through and leave the carry as it was.
    if (!std::isfinite(inputRate) || !std::isfinite(outputRate) || inputRate <= 0 || outputRate <= 0) {
        return std::vector<float>(samples, samples + used);
    }
    const double ratio = outputRate / inputRate;
    const float* lastFrame = samples + (frames - 1) * ch;
    if (std::fabs(ratio - 1.0) <= 0.001) {
        // Rates within 0.1 % are copied unchanged, yet the carry is still updated so that a later
        // change of rate joins on smoothly.
        carry_ = std::vector<float>(lastFrame, lastFrame + ch);
        return std::vector<float>(samples, samples + used);
    }

    // Source = carried frame (when there is one) followed by this block.
    const bool hasCarry = carry_.has_value() && carry_->size() == ch;
    const std::size_t sourceFrames = frames + (hasCarry ? 1 : 0);
    const std::size_t lastIndex = sourceFrames - 1;
    auto source = [&](std::size_t frame, std::size_t c) -> float {
        if (hasCarry) {
            if (frame == 0) return (*carry_)[c];
            return samples[(frame - 1) * ch + c];
        }
        return samples[frame * ch + c];
    };

    const std::size_t outFrames = outputFrameCount(frames, ratio, rounding_);
    std::vector<float> out(outFrames * ch);
    for (std::size_t i = 0; i < outFrames; ++i) {
        // Mono input 2, 4 at ratio 2 with a carried 0 has the source 0, 2, 4. Positions 0, 0.5, 1
        // and 1.5 give 0, 1, 2, 3; the 4 is carried into the next block.
        const double p = static_cast<double>(i) / ratio;
        const std::size_t lo = std::min(static_cast<std::size_t>(p), lastIndex);
        // At the last source frame both neighbours are the same, so positions beyond the end
        // repeat that frame whatever the fraction is.
        const std::size_t hi = std::min(lo + 1, lastIndex);
        const float frac = static_cast<float>(p - static_cast<double>(lo));
        for (std::size_t c = 0; c < ch; ++c) {
            const float a = source(lo, c);
            const float b = source(hi, c);
            out[i * ch + c] = a + (b - a) * frac;
        }
    }
    // Replaced only after the loop, because the source lookup still reads the old carry for frame
    // 0.
    carry_ = std::vector<float>(lastFrame, lastFrame + ch);
    return out;
}

} // namespace vestari
