#pragma once
#include <cstddef>
#include <cstdint>

namespace vestari {

// A shared mapping of a file that another process may shrink. Touching a page past the new end raises
// SIGBUS, which would kill the program; while registered here, such a fault instead puts zero pages over the
// lost part (writable ones when any guard over it is writable) and marks every guard whose region holds the
// fault as faulted, so the walk or the write finishes and its caller can refuse what it read or report what it
// could not write. The zero pages stay: a guard made over them later reports faulted() from the start, and
// gets them writable when it is a read-write guard. Guards may overlap and may come and go on any thread
// while another thread faults. Faults anywhere else keep their usual effect.
class MappedFileFaultGuard {
public:
    enum class Access { read, readWrite };
    MappedFileFaultGuard(const void* start, std::size_t length, Access access = Access::read);
    ~MappedFileFaultGuard();
    MappedFileFaultGuard(const MappedFileFaultGuard&) = delete;
    MappedFileFaultGuard& operator=(const MappedFileFaultGuard&) = delete;

    // True once any access hit a page past the file's end.
    bool faulted() const;

    static constexpr std::size_t capacity = 512; // regions registered at once; beyond that, unguarded

    struct Slot;

private:
    Slot* slot_ = nullptr;
    std::uint64_t generation_ = 0; // which use of the slot is this guard's
};

} // namespace vestari
