#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

namespace vestari {

// Interleaved samples between the frame loop and the audio thread. Fixed capacity, allocated once; a write
// into a full ring overwrites the oldest samples. Every operation holds the ring's lock for its whole body
// and none allocates, so the audio thread may call them.
class FloatRingBuffer {
public:
    static constexpr int defaultCapacity = 48000;

    explicit FloatRingBuffer(int capacity = defaultCapacity);
    FloatRingBuffer(const FloatRingBuffer&) = delete;
    FloatRingBuffer& operator=(const FloatRingBuffer&) = delete;

    int capacity() const { return capacity_; }
    // Appends the samples; returns how many samples were lost (skipped or overwritten).
    int write(const float* samples, std::size_t count);
    int write(const std::vector<float>& samples) { return write(samples.data(), samples.size()); }
    // Copies out up to count samples, oldest first; returns how many.
    int read(float* into, int count);
    // Drops the oldest samples beyond the limit; returns how many.
    int discardOldest(int keepingAtMost);
    int availableCount() const;
    // Empties the ring; the storage keeps its contents.
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<float> storage_;
    const int capacity_;
    int readIndex_ = 0;
    int writeIndex_ = 0;
    int availableCount_ = 0;
};

} // namespace vestari
