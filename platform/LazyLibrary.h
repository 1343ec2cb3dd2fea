#pragma once
// A shared library loaded on the first call into it rather than when the program starts. Generated
// trampolines (cmake/LazyLibraries.cmake) stand in for the functions the program calls; each jumps
// through a slot that first leads to vestari_lazy_library_resolve.
#include <atomic>
#include <cstdint>

namespace vestari {

struct LazyLibrary {
    const char* soname;
    const char* purpose; // what the program needs it for, in plain words
    const char* package; // the Debian package that brings it; empty when unknown
    const char* const* functions;
    void** slots;
    std::uint32_t count;
    std::atomic<void*> handle{nullptr};
};

} // namespace vestari

// Loads the library (once), looks up function `index` and stores it in its slot, then returns it. A
// missing library or function ends the process with a plain message on standard error and status
// 127, as the dynamic loader would at start-up; nothing the caller could do would make the call work.
extern "C" void* vestari_lazy_library_resolve(vestari::LazyLibrary* library, std::uint64_t index) noexcept;
