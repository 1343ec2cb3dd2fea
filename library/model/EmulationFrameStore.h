#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "library/model/EmulatorFrame.h"

namespace vestari {

// The newest presented frame, shared between the frame loop (writer) and the frame view's draw (reader) on
// any threads. The frame is held as an immutable shared value, so the lock covers only a pointer copy or swap:
// readers never copy pixels under it, and the replaced frame (which may own a mapping) is released after the
// lock is let go.
class EmulationFrameStore {
public:
    EmulationFrameStore(); // holds its own blank frame
    EmulationFrameStore(const EmulationFrameStore&) = delete;
    EmulationFrameStore& operator=(const EmulationFrameStore&) = delete;

    std::shared_ptr<const EmulatorFrame> current() const;
    EmulatorFrame frame() const { return *current(); }
    // The newest frame when no presentation was consumed yet or its number differs from lastConsumed; else null.
    std::shared_ptr<const EmulatorFrame> newerThan(std::optional<std::uint64_t> lastConsumed) const;

    void replace(EmulatorFrame frame);
    void replace(std::shared_ptr<const EmulatorFrame> frame);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const EmulatorFrame> frame_;
};

} // namespace vestari
