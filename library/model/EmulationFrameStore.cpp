/*
 * Keeps one current frame behind a mutex: both replace overloads end in a pointer swap, and
 * readers leave with their own reference, so a later swap cannot free pixels they still use.
 */
#include "library/model/EmulationFrameStore.h"

namespace vestari {

EmulationFrameStore::EmulationFrameStore() : frame_(std::make_shared<const EmulatorFrame>(EmulatorFrame::blank())) {}

std::shared_ptr<const EmulatorFrame> EmulationFrameStore::current() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frame_;
}

std::shared_ptr<const EmulatorFrame> EmulationFrameStore::newerThan(std::optional<std::uint64_t> lastConsumed) const {
    auto frame = current();
    // Tests for a different number, not a higher one: with 5 consumed, a stored blank frame
    // numbered 0 is returned just as 6 is.
    if (lastConsumed && frame->presentationID == *lastConsumed) return nullptr;
    return frame;
}

void EmulationFrameStore::replace(EmulatorFrame frame) {
    replace(std::make_shared<const EmulatorFrame>(std::move(frame)));
}

void EmulationFrameStore::replace(std::shared_ptr<const EmulatorFrame> frame) {
    if (!frame) frame = std::make_shared<const EmulatorFrame>(EmulatorFrame::blank());
    {
        std::lock_guard<std::mutex> guard(mutex_);
        frame_.swap(frame);
    }
    // `frame` now holds the previous one and is released here, outside the lock.
}

} // namespace vestari
