/*
 * Checks how the render callback fills output buffers from the ring: how much it reads, how it
 * smooths gaps and what the diagnostics count. A test writes known samples, renders, then looks at
 * the output, the ring's level and the snapshot. The ring counts single samples while the callback
 * and the diagnostics count frames, so stereo figures differ by a factor of two. The callback
 * remembers its last sample and fade between calls, so call order matters, and tests for exact
 * samples look past the 64-frame fade-in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "session/AudioRenderCallback.h"

using namespace vestari;

namespace {

struct Fixture {
    FloatRingBuffer ring;
    AudioOutputDiagnostics diagnostics;
};

std::vector<float> constant(int count, float value) { return std::vector<float>(static_cast<std::size_t>(count), value); }

// Interleaved stereo frames whose left channel counts up from 0 and whose right channel is its negative.
std::vector<float> stereo_ramp(int frames) {
    // A frame's value is its position, so an output sample tells which ring frame it came from,
    // and the sign tells the channel.
    std::vector<float> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(static_cast<float>(i));
        v.push_back(-static_cast<float>(i));
    }
    return v;
}

} // namespace

TEST(AudioRenderCallback, anEmptyRingRampsFromTheLastSampleToZeroThenFadesBackIn) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        Fixture f;
        // With adaptive playback off, the target of 1536 does not change the amount read: a call
        // takes 512 frames.
        AudioRenderCallback callback(f.ring, f.diagnostics, channels, 1536, false);
        std::vector<float> out(512 * static_cast<std::size_t>(channels));

        f.ring.write(constant(512 * channels, 0.5f));
        callback.renderInterleaved(out.data(), 512);
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(511 * channels)], 0.5f);

        // 9 lies outside the expected output, so a sample the callback fails to write is noticed.
        std::fill(out.begin(), out.end(), 9.0f);
        callback.renderInterleaved(out.data(), 512);
        for (int k = 0; k < 64; ++k) {
            for (int c = 0; c < channels; ++c) {
                // k = 0 gives 0.492 and k = 63 gives exactly 0: the ramp begins one step below the
                // last sample instead of repeating it.
                EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(k * channels + c)], 0.5f * (1.0f - (k + 1) / 64.0f)) << k;
            }
        }
        for (int k = 64; k < 512; ++k) ASSERT_EQ(out[static_cast<std::size_t>(k * channels)], 0.0f) << k;

        f.ring.write(constant(512 * channels, 0.8f));
        callback.renderInterleaved(out.data(), 512);
        for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(k * channels)], 0.8f * (k + 1) / 64.0f);
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(64 * channels)], 0.8f);

        auto s = f.diagnostics.snapshot();
        EXPECT_EQ(s.callbacks, 3);
        EXPECT_EQ(s.requestedFrames, 1536);
        // Two of the three calls found data, 2 * 512 = 1024 frames; the empty one is a single
        // underrun of 512. These are frames, so mono and stereo give the same figures.
        EXPECT_EQ(s.renderedFrames, 1024);
        EXPECT_EQ(s.underrunCallbacks, 1);
        EXPECT_EQ(s.underrunFrames, 512);
        EXPECT_EQ(s.maxUnderrunFrames, 512);
        EXPECT_EQ(s.minAvailableBeforeRead, 0);
        EXPECT_EQ(s.maxAvailableBeforeRead, 512);
    }
}

TEST(AudioRenderCallback, aShortUnderrunRampsRightAfterTheRenderedSamples) {
    Fixture f;
    AudioRenderCallback callback(f.ring, f.diagnostics, 1, 0, false);
    std::vector<float> out(512);
    f.ring.write(constant(512, 1.0f));
    callback.renderInterleaved(out.data(), 512); // fades in once
    // The fade-in is used up by now, so these samples come out unchanged and out[499] is the level
    // the ramp starts from.
    f.ring.write(constant(500, 0.25f));
    callback.renderInterleaved(out.data(), 512);
    EXPECT_FLOAT_EQ(out[499], 0.25f);
    // 12 missing frames: the ramp is 12 long and ends at zero.
    for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(500 + k)], 0.25f * (1.0f - (k + 1) / 12.0f));
    EXPECT_EQ(f.diagnostics.snapshot().maxUnderrunFrames, 12);
}

TEST(AudioRenderCallback, adaptiveRateFollowsTheFill) {
    struct Case {
        double fill, rate;
    };
    // Up to the target the rate is 0.92 + 0.08 * fill, so 0.25 gives 0.94. Above it the rate is 1
    // + 0.04 * (fill - 1), so 1.5 gives 1.02. Fills outside 0 to 2 are held at the ends.
    for (auto c : {Case{-1, 0.92}, Case{0, 0.92}, Case{0.25, 0.94}, Case{0.5, 0.96}, Case{1, 1.0}, Case{1.5, 1.02},
                   Case{2, 1.04}, Case{5, 1.04}}) {
        EXPECT_NEAR(AudioRenderCallback::adaptiveRate(c.fill), c.rate, 1e-12) << c.fill;
    }
    // Without adaptive playback, or without a target, a callback reads what it plays.
    EXPECT_EQ(AudioRenderCallback::framesToRead(99999, 2, 3840, false, 512), 512);
    EXPECT_EQ(AudioRenderCallback::framesToRead(99999, 2, 0, true, 512), 512);
    // One frame at rate 0.92 rounds up to 1, but the result is never below 2 here, since
    // interpolating needs two points.
    EXPECT_EQ(AudioRenderCallback::framesToRead(0, 2, 3840, true, 1), 2);
}

TEST(AudioRenderCallback, adaptivePlaybackReadsMoreAboveTheTargetAndLessBelowAndResamplesTo512) {
    // 7680 frames are twice the target: 512 * 1.04 = 532.48, rounded up to 533. 1920 are half of
    // it: 512 * 0.96 = 491.52, so 492.
    struct Case {
        int queuedFrames;
        int expectedRead;
    };
    // mameNamco3D at 48 kHz: target 3840 frames.
    for (auto c : {Case{7680, 533}, Case{1920, 492}, Case{3840, 512}}) {
        SCOPED_TRACE(c.queuedFrames);
        Fixture f;
        AudioRenderCallback callback(f.ring, f.diagnostics, 2, 3840, true);
        f.ring.write(stereo_ramp(c.queuedFrames));
        // Play the fade-in away first on a callback we do not look at.
        std::vector<float> out(2 * 512);
        const int before = f.ring.availableCount();
        callback.renderInterleaved(out.data(), 512);
        const int read = (before - f.ring.availableCount()) / 2;
        EXPECT_EQ(read, c.expectedRead);

        // The next callback's frames are an even stretch of what it read: linear in, linear out.
        const int available = f.ring.availableCount() / 2;
        // The fill has dropped since the first read, so the amount is worked out anew: in the
        // first case 7147 frames are left, which gives 530.
        const int expected = AudioRenderCallback::framesToRead(available * 2, 2, 3840, true, 512);
        // The next unread ramp value equals the number of frames read so far, 533 in the first
        // case.
        const float first = static_cast<float>(c.queuedFrames - available);
        callback.renderInterleaved(out.data(), 512);
        EXPECT_FLOAT_EQ(out[0], first);
        EXPECT_FLOAT_EQ(out[1], -first);
        // The first and last output frames sit on the first and last frames read, so 511 steps of
        // output cover expected - 1 steps of input.
        EXPECT_NEAR(out[2 * 511], first + static_cast<float>(expected - 1), 1e-3);
        EXPECT_NEAR(out[2 * 256], first + static_cast<float>(expected - 1) * 256.0f / 511.0f, 1e-2);
        EXPECT_EQ(f.diagnostics.snapshot().underrunCallbacks, 0);
    }
}

TEST(AudioRenderCallback, adaptivePlaybackBelow85PercentCopiesAndFillsTheUnderrun) {
    Fixture f;
    AudioRenderCallback callback(f.ring, f.diagnostics, 2, 3840, true);
    // At this fill the callback would like 476 frames. Stretching the 400 there are over 512 would
    // slow the sound too much, so they are copied and the other 112 count as an underrun.
    f.ring.write(stereo_ramp(400)); // 400 < 435 of 512
    std::vector<float> out(2 * 512);
    callback.renderInterleaved(out.data(), 512);
    EXPECT_EQ(f.ring.availableCount(), 0);
    EXPECT_FLOAT_EQ(out[2 * 399], 399.0f); // copied, not stretched
    // The ramp down takes 64 frames, 400 to 463, so frame 500 is already silent.
    EXPECT_EQ(out[2 * 500], 0.0f);
    auto s = f.diagnostics.snapshot();
    EXPECT_EQ(s.renderedFrames, 400);
    EXPECT_EQ(s.underrunFrames, 112);
    EXPECT_EQ(s.maxAvailableBeforeRead, 400);
}

TEST(AudioRenderCallback, aShortBufferListPlaysSilenceAndRecordsNothing) {
    Fixture f;
    AudioRenderCallback callback(f.ring, f.diagnostics, 2, 0, false);
    f.ring.write(constant(1024, 0.7f));
    std::vector<float> left(256, 123.0f); // stale memory
    float* buffers[] = {left.data()};
    // Two channels do not fit one buffer, so the request is refused as a whole: the ring keeps its
    // 1024 samples for a later call.
    callback.render(buffers, 1, 256);
    for (float v : left) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(f.ring.availableCount(), 1024);
    EXPECT_EQ(f.diagnostics.snapshot().callbacks, 0);
}

TEST(AudioRenderCallback, aChannelWithoutABufferIsSkippedAndTheOtherPlays) {
    Fixture f;
    AudioRenderCallback callback(f.ring, f.diagnostics, 2, 0, false);
    f.ring.write(stereo_ramp(128));
    std::vector<float> right(128, 5.0f);
    // The left samples are still taken from the ring and dropped, which keeps the right channel in
    // step.
    float* buffers[] = {nullptr, right.data()};
    callback.render(buffers, 2, 128);
    EXPECT_FLOAT_EQ(right[100], -100.0f);
    EXPECT_EQ(f.diagnostics.snapshot().renderedFrames, 128);
}

TEST(AudioRenderCallback, longRequestsAreServedInPasses) {
    Fixture f;
    AudioRenderCallback callback(f.ring, f.diagnostics, 1, 0, false);
    // 100 frames more than one pass takes, so a second pass is needed. Output equal to its index
    // at the far end shows that the passes join without a gap or a repeat.
    const int frames = AudioRenderCallback::maxFramesPerPass + 100;
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(i);
    f.ring.write(samples);
    std::vector<float> out(static_cast<std::size_t>(frames));
    callback.renderInterleaved(out.data(), frames);
    EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(frames - 1)], static_cast<float>(frames - 1));
    EXPECT_FLOAT_EQ(out[100], 100.0f);
    EXPECT_EQ(f.diagnostics.snapshot().underrunCallbacks, 0);
}
