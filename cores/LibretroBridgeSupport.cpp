#include "cores/LibretroBridgeSupport.h"

#include <algorithm>
#include <cctype>

namespace vestari {

LibretroCoreLibrary open_linked_libretro_core(const LibretroBridgeTraits& traits) {
    return LibretroCoreLibrary::openNamed(traits.libraryName, traits.needsMemoryEntryPoints);
}

LibretroCoreLibrary open_linked_libretro_core(const LibretroBridgeTraits& traits, const std::filesystem::path& library) {
    return LibretroCoreLibrary(library, traits.needsMemoryEntryPoints);
}

std::string libretro_lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace vestari
