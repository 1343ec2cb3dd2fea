#pragma once
#include <filesystem>

namespace vestari {

// The Flycast folder set of one platform or one session; the first five are folders, the last two files.
struct DreamcastCoreRuntimeDirectories {
    std::filesystem::path workDirectory;
    std::filesystem::path homeDirectory;
    std::filesystem::path flycastDataDirectory;
    std::filesystem::path logDirectory;
    std::filesystem::path sharedMemoryDirectory;
    std::filesystem::path inputStateURL;
    std::filesystem::path inputSharedMemoryURL;

    bool operator==(const DreamcastCoreRuntimeDirectories&) const = default;
};

} // namespace vestari
