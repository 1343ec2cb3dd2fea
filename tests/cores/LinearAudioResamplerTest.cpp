/*
 * Checks how LinearAudioResampler turns blocks of samples from one rate to another: how many
 * samples come out, what values they take and what is kept for the next block. The resampler is
 * stateful: a process call leaves its last input frame as the start of the next call, so the order
 * of calls within a test matters. Inputs are short ramps, whose interpolated values can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "session/LinearAudioResampler.h"

using namespace vestari;
using Rounding = LinearAudioResampler::CountRounding;

namespace {

std::vector<float> ramp(int n, float step = 1.0f) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<float>(i) * step);
    return v;
}

TEST(LinearAudioResamplerTest, OutputCountsFollowTheRoundingChoice) {
    struct Case {
        std::size_t frames;
        double in, out;
        std::size_t nearest, truncated;
    };
    // The exact count is frames * out / in. 533 * 48000 / 32040 is just above 798.5, so rounding
    // gives 799 and truncation 798; a count below one is raised to one.
    const Case cases[] = {
        {10, 38400, 48000, 13, 12}, // 12.5 output samples
        {800, 48000, 44100, 735, 735},
        {3, 48000, 8000, 1, 1},     // 0.5: at least one
        {1, 96000, 44100, 1, 1},
        {533, 32040, 48000, 799, 798}, // 798.5
    };
    for (const Case& c : cases) {
        LinearAudioResampler nearest(Rounding::nearest), truncated(Rounding::truncate);
        EXPECT_EQ(nearest.process(ramp(static_cast<int>(c.frames)), c.in, c.out).size(), c.nearest) << c.frames;
        EXPECT_EQ(truncated.process(ramp(static_cast<int>(c.frames)), c.in, c.out).size(), c.truncated) << c.frames;
    }
}

TEST(LinearAudioResamplerTest, InterpolatesAndCarriesTheLastInputSample) {
    // Output i is read at input position i / 2. The sixth falls at 2.5, past the last input, and
    // repeats 2.
    LinearAudioResampler r(Rounding::truncate);
    // Ratio 2: every other output lies halfway between inputs.
    EXPECT_EQ(r.process({0.f, 1.f, 2.f}, 24000, 48000), (std::vector<float>{0.f, 0.5f, 1.f, 1.5f, 2.f, 2.f}));
    EXPECT_EQ(r.lastInputSample(), 2.f);
    // The carried 2 leads the next block, which starts where the last one ended.
    EXPECT_EQ(r.process({4.f, 6.f}, 24000, 48000), (std::vector<float>{2.f, 3.f, 4.f, 5.f}));
    EXPECT_EQ(r.lastInputSample(), 6.f);
    // Without a carry the same block starts at its own first sample, 4, instead of at the earlier
    // 6.
    r.clearCarry();
    EXPECT_EQ(r.process({4.f, 6.f}, 24000, 48000), (std::vector<float>{4.f, 5.f, 6.f, 6.f}));
}

TEST(LinearAudioResamplerTest, PassesThroughNearEqualRatesAndInvalidOnes) {
    LinearAudioResampler r(Rounding::nearest);
    const auto samples = ramp(10, 0.1f);
    EXPECT_EQ(r.process(samples, 48000, 48040), samples);
    EXPECT_EQ(r.lastInputSample(), samples.back());
    // No sample of the ramp is -1, so a write to the carry would show.
    r.setLastInputSample(-1.f);
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        EXPECT_EQ(r.process(samples, bad, 48000), samples);
        EXPECT_EQ(r.process(samples, 48000, bad), samples);
    }
    EXPECT_EQ(r.lastInputSample(), -1.f); // unchanged by invalid rates
    EXPECT_TRUE(r.process({}, 32000, 48000).empty());
    EXPECT_EQ(r.lastInputSample(), -1.f);
    // Just outside the pass-through band the samples are resampled.
    const auto moved = LinearAudioResampler(Rounding::nearest).process(samples, 48000, 48060);
    // 10 * 48060 / 48000 is 10.0125, so the count stays 10 while the values move: the last is read
    // near input position 8.99 and falls below 0.9.
    ASSERT_EQ(moved.size(), 10u);
    EXPECT_NE(moved, samples);
    EXPECT_LT(moved[9], samples[9]);
}

TEST(LinearAudioResamplerTest, InterleavedChannelsStayApart) {
    LinearAudioResampler r(Rounding::truncate, 2);
    // Left counts up, right counts down.
    const std::vector<float> in{0.f, 10.f, 1.f, 9.f, 2.f, 8.f, 99.f}; // trailing half-frame dropped
    const auto out = r.process(in, 22050, 44100);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], 9.5f);
    EXPECT_EQ(out[10], 2.f);
    EXPECT_EQ(out[11], 8.f);
    ASSERT_TRUE(r.carriedFrame().has_value());
    EXPECT_EQ(*r.carriedFrame(), (std::vector<float>{2.f, 8.f}));
    // 48000 -> 48060 passes straight through for stereo too.
    EXPECT_EQ(r.process({1.f, 2.f, 3.f, 4.f}, 48000, 48010), (std::vector<float>{1.f, 2.f, 3.f, 4.f}));
}

} // namespace
