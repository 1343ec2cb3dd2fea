/*
 * Writes rising ramps into the ring, so that each value shows its place in the stream and reveals
 * which samples survived. A write returns how many samples were lost to make room, a read how many
 * it delivered, and a discard how many it removed.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "session/FloatRingBuffer.h"

using namespace vestari;

namespace {

std::vector<float> ramp(int count, float from = 0) {
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Asks for the full capacity and shrinks the result to what was really read, which leaves the ring
// empty.
std::vector<float> drain(FloatRingBuffer& ring) {
    std::vector<float> out(static_cast<std::size_t>(ring.capacity()));
    out.resize(static_cast<std::size_t>(ring.read(out.data(), ring.capacity())));
    return out;
}

} // namespace

TEST(FloatRingBuffer, writingMoreThanTheCapacityKeepsTheNewestAndCountsTheRest) {
    FloatRingBuffer ring;
    // The default capacity is 48000, so the first 2000 values are lost and the oldest one kept is
    // 2000.
    EXPECT_EQ(ring.write(ramp(50000)), 2000);
    EXPECT_EQ(ring.availableCount(), 48000);
    auto kept = drain(ring);
    ASSERT_EQ(kept.size(), 48000u);
    EXPECT_EQ(kept.front(), 2000.0f);
    EXPECT_EQ(kept.back(), 49999.0f);
}

TEST(FloatRingBuffer, aFullRingOverwritesTheOldestAcrossTheWrap) {
    FloatRingBuffer ring(10);
    EXPECT_EQ(ring.write(ramp(7)), 0);
    float sink[4];
    EXPECT_EQ(ring.read(sink, 4), 4); // read index now 4, three left
    EXPECT_EQ(ring.write(ramp(9, 100)), 2); // 12 > 10: the two oldest (4, 5) go
    EXPECT_EQ(ring.availableCount(), 10);
    std::vector<float> expected{6, 100, 101, 102, 103, 104, 105, 106, 107, 108};
    EXPECT_EQ(drain(ring), expected);
    EXPECT_EQ(ring.availableCount(), 0);
}

TEST(FloatRingBuffer, readAndDiscardHonourTheirLimits) {
    FloatRingBuffer ring(8);
    float sink[8] = {};
    EXPECT_EQ(ring.read(sink, 4), 0); // empty
    EXPECT_EQ(ring.write(std::vector<float>{}), 0);
    ring.write(ramp(6));
    EXPECT_EQ(ring.read(sink, 0), 0);
    EXPECT_EQ(ring.read(sink, -3), 0);
    EXPECT_EQ(ring.read(sink, 2), 2);
    // The argument is how many samples to keep, not how many to remove: four are left, fewer than
    // ten, so nothing goes.
    EXPECT_EQ(ring.discardOldest(10), 0);
    EXPECT_EQ(ring.discardOldest(3), 1); // 2 is dropped, 3 4 5 stay
    EXPECT_EQ(ring.read(sink, 8), 3);
    EXPECT_EQ(sink[0], 3.0f);
    ring.write(ramp(5));
    // A negative limit acts like zero and empties the ring.
    EXPECT_EQ(ring.discardOldest(-4), 5);
    EXPECT_EQ(ring.availableCount(), 0);
}

TEST(FloatRingBuffer, clearEmptiesTheRing) {
    FloatRingBuffer ring(8);
    ring.write(ramp(5));
    ring.clear();
    EXPECT_EQ(ring.availableCount(), 0);
    ring.write(ramp(3, 10));
    EXPECT_EQ(drain(ring), (std::vector<float>{10, 11, 12}));
}
