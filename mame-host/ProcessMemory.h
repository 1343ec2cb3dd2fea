#pragma once
#include <cstdint>

namespace vestari::mame {

// The process's footprint (private dirty pages) and resident size from /proc; 0 where unreadable.
struct ProcessMemory {
    std::uint64_t footprintBytes = 0;
    std::uint64_t residentBytes = 0;
};
ProcessMemory read_process_memory();

} // namespace vestari::mame
