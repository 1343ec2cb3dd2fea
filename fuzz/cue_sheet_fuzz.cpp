// Cue sheets come from the user's folders and from servers: every text must give a list of names or nothing, and
// every reading of the bytes, whichever files stand beside the sheet, is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/PackageNameCheck.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreNames.h"

using namespace vestari;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : ROMLibraryStore::playStationCueReferencedFileNames(text)) checkStaysInside(name);
    (void)ROMLibraryStore::splitDescriptorFields(text);

    // Beside the sheet: the names of an odd length.
    const auto decoded = store_names::decode_cue_text(Bytes(data, data + size), [](const std::string& reading) {
        store_names::SheetFiles files;
        for (const std::string& name : ROMLibraryStore::playStationCueReferencedFileNames(reading)) {
            ++files.named;
            if (name.size() % 2 == 1) ++files.found;
        }
        return files;
    });
    if (!decoded || !store_names::is_valid_utf8(Bytes(decoded->begin(), decoded->end()))) __builtin_trap();
    return 0;
}
