#pragma once
// What every descriptor fuzzer asks of the names it gets back.
#include <exception>
#include <filesystem>
#include <string>

#include "library/store/ROMLibraryStore.h"

namespace vestari {

// A named track is either refused or lies inside its package folder, never the folder itself.
inline void checkStaysInside(const std::string& name) {
    const std::filesystem::path folder = "/package";
    std::filesystem::path track;
    try {
        track = ROMLibraryStore::safePackageFileURL(name, folder);
    } catch (const std::exception&) {
        return;
    }
    if (!ROMLibraryStore::isURL(track, folder) || track.lexically_normal() == folder) __builtin_trap();
}

} // namespace vestari
