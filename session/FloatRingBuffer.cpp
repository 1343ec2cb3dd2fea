/*
 * Implements a fixed-size sample queue as a circular array under one mutex. Writing advances the
 * write index and reading the read index, each wrapping at the capacity, while a separate count
 * tells how much is queued. That count is what separates a full ring from an empty one, since the
 * two indices are equal in both cases.
 */
#include "session/FloatRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace vestari {

// A capacity below 1 becomes 1, which keeps every modulo by the capacity defined.
FloatRingBuffer::FloatRingBuffer(int capacity)
    : storage_(static_cast<std::size_t>(std::max(capacity, 1)), 0.0f), capacity_(std::max(capacity, 1)) {}

int FloatRingBuffer::write(const float* samples, std::size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count == 0) return 0;
    int dropped = 0;
    if (count > static_cast<std::size_t>(capacity_)) {
        // Only the newest capacity-many samples can be kept.
        dropped += static_cast<int>(count - static_cast<std::size_t>(capacity_));
        // Moves past the skipped head so that the tail of the block is kept. From here on count
        // fits the ring, and the copy needs at most two pieces.
        samples += count - static_cast<std::size_t>(capacity_);
        count = static_cast<std::size_t>(capacity_);
    }
    const int n = static_cast<int>(count);
    // Same result as overwriting sample by sample: the oldest samples beyond the capacity go.
    const int overflow = std::max(0, availableCount_ + n - capacity_);
    // With capacity 8, 6 queued, the read index at 0 and the write index at 6, writing 5 samples
    // gives an overflow of 3: the read index moves to 3 and 3 old samples remain. Two new samples
    // then go to the end and three to the front, leaving the write index at 3 and the ring full.
    if (overflow > 0) {
        readIndex_ = (readIndex_ + overflow) % capacity_;
        availableCount_ -= overflow;
        dropped += overflow;
    }
    const int first = std::min(n, capacity_ - writeIndex_);
    std::memcpy(storage_.data() + writeIndex_, samples, static_cast<std::size_t>(first) * sizeof(float));
    if (n > first) std::memcpy(storage_.data(), samples + first, static_cast<std::size_t>(n - first) * sizeof(float));
    writeIndex_ = (writeIndex_ + n) % capacity_;
    availableCount_ += n;
    return dropped;
}

int FloatRingBuffer::read(float* into, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count <= 0 || availableCount_ == 0) return 0;
    const int n = std::min(count, availableCount_);
    // The first piece runs up to the end of the storage at most; the remainder continues from
    // index 0.
    const int first = std::min(n, capacity_ - readIndex_);
    std::memcpy(into, storage_.data() + readIndex_, static_cast<std::size_t>(first) * sizeof(float));
    if (n > first) std::memcpy(into + first, storage_.data(), static_cast<std::size_t>(n - first) * sizeof(float));
    readIndex_ = (readIndex_ + n) % capacity_;
    availableCount_ -= n;
    return n;
}

int FloatRingBuffer::discardOldest(int keepingAtMost) {
    std::lock_guard<std::mutex> guard(lock_);
    // A negative limit counts as 0 and so drops everything queued.
    const int limit = std::max(keepingAtMost, 0);
    const int excess = std::max(availableCount_ - limit, 0);
    readIndex_ = (readIndex_ + excess) % capacity_;
    availableCount_ -= excess;
    return excess;
}

int FloatRingBuffer::availableCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return availableCount_;
}

void FloatRingBuffer::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    readIndex_ = 0;
    writeIndex_ = 0;
    availableCount_ = 0;
}

} // namespace vestari
