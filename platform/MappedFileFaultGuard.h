#pragma once
#include <atomic>
#include <cstddef>

namespace vestari {

// A shared mapping of a file that another process may shrink. Touching a page past the new end raises
// SIGBUS, which would kill the program; while registered here, such a fault instead puts zero pages over the
// lost part (writable ones for a writable mapping) and marks the region as faulted, so the walk or the write
// finishes and its caller can refuse what it read or report what it could not write. Faults anywhere else
// keep their usual effect.
class MappedFileFaultGuard {
public:
    enum class Access { read, readWrite };
    MappedFileFaultGuard(const void* start, std::size_t length, Access access = Access::read);
    ~MappedFileFaultGuard();
    MappedFileFaultGuard(const MappedFileFaultGuard&) = delete;
    MappedFileFaultGuard& operator=(const MappedFileFaultGuard&) = delete;

    // True once any access hit a page past the file's end.
    bool faulted() const { return faulted_.load(std::memory_order_acquire); }

    static constexpr std::size_t capacity = 512; // regions registered at once; beyond that, unguarded

    struct Slot;

private:
    Slot* slot_ = nullptr;
    std::atomic<bool> faulted_{false};
};

} // namespace vestari
