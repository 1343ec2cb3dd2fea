// Cue sheets come from the user's folders and from servers: every text must give a list of names or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/PackageNameCheck.h"
#include "library/store/ROMLibraryStore.h"

using namespace vestari;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : ROMLibraryStore::playStationCueReferencedFileNames(text)) checkStaysInside(name);
    (void)ROMLibraryStore::splitDescriptorFields(text);
    return 0;
}
