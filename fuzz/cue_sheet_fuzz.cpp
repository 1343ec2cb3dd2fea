// Cue sheets come from the user's folders and from servers: every text must give a list of names or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/store/ROMLibraryStore.h"

using namespace vestari;

namespace {
// A named track is either refused or lies inside its package folder, never the folder itself.
void checkStaysInside(const std::string& name) {
    const std::filesystem::path folder = "/package";
    std::filesystem::path track;
    try {
        track = ROMLibraryStore::safePackageFileURL(name, folder);
    } catch (const std::exception&) {
        return;
    }
    if (!ROMLibraryStore::isURL(track, folder) || track.lexically_normal() == folder) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : ROMLibraryStore::playStationCueReferencedFileNames(text)) checkStaysInside(name);
    (void)ROMLibraryStore::splitDescriptorFields(text);
    return 0;
}
