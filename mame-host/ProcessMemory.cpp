#include "mame-host/ProcessMemory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace vestari::mame {

ProcessMemory read_process_memory() {
    ProcessMemory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t rssAnon = 0, swap = 0;
    while (std::getline(status, line)) {
        std::istringstream in(line);
        std::string key;
        std::uint64_t kb = 0;
        in >> key >> kb;
        if (key == "VmRSS:") memory.residentBytes = kb * 1024;
        else if (key == "RssAnon:") rssAnon = kb * 1024;
        else if (key == "VmSwap:") swap = kb * 1024;
    }
    // Anonymous resident pages plus swapped ones: what the process itself holds.
    memory.footprintBytes = rssAnon + swap;
    return memory;
}

} // namespace vestari::mame
