// The vector loops of the frame and audio paths give exactly what the plain per-element forms give.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cores/LibretroPixelConversion.h"

using namespace vestari;

TEST(LibretroPixelConversion, TheMonoMixdownIsMixStereoSampleForEveryLengthAndValue) {
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::int16_t> stereo(2 * 803);
    for (auto& s : stereo) s = static_cast<std::int16_t>(random());
    // The extremes, where the sum meets the clamp.
    stereo[0] = stereo[1] = -32768;
    stereo[2] = stereo[3] = 32767;
    stereo[4] = -32768, stereo[5] = 32767;
    // Lengths on and beside multiples of 4 and 8 reach whole vector blocks as well as leftovers:
    // 801 leaves one frame over, 803 leaves three.
    for (std::size_t frames : {0u, 1u, 3u, 4u, 5u, 8u, 801u, 803u}) {
        std::vector<float> out = {0.5f}; // appended after what is there
        append_mono_mixdown(stereo.data(), frames, out);
        ASSERT_EQ(out.size(), frames + 1);
        EXPECT_EQ(out[0], 0.5f);
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(out[i + 1], mix_stereo_sample(stereo[2 * i], stereo[2 * i + 1])) << frames << " frames, " << i;
    }
}

TEST(LibretroPixelConversion, AFrameCopyIsMemcpyAtEverySizeAndOffset) {
    std::vector<std::uint8_t> source(4096 + 300);
    // Since 131 is odd, any 256 bytes in a row all differ, so a copy from a slightly wrong offset
    // cannot match.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4096u}) {
        for (std::size_t offset : {0u, 1u, 17u}) {
            // The copy starts at byte 3, leaving 61 filler bytes behind it. Comparing the whole
            // buffers also catches a write before or after the requested range.
            std::vector<std::uint8_t> copied(size + 64, 0xEE), expected(size + 64, 0xEE);
            copy_frame_bytes(copied.data() + 3, source.data() + offset, size);
            std::memcpy(expected.data() + 3, source.data() + offset, size);
            ASSERT_EQ(copied, expected) << size << " bytes from " << offset;
        }
    }
}
