// ZIP archives held in memory: the first game, the named firmware entries, the cartridge probe, each listed game
// by its name and the text entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "library/model/ROMImportError.h"
#include "library/store/ReviewROMPackage.h"

using namespace vestari;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes archive(data, data + size);
    try {
        auto entry = ReviewROMPackage::extractFirstROM(archive);
        if (entry.data.size() > ReviewROMPackage::maximumEntrySize) __builtin_trap();
    } catch (const ROMImportError&) {
    }
    try {
        for (const auto& entry : ReviewROMPackage::extractFiles(archive, {"bios.bin", "panafz10.bin", "game.nes"}))
            if (entry.data.size() > ReviewROMPackage::maximumNamedEntrySize) __builtin_trap();
    } catch (const ROMImportError&) {
    }
    (void)ReviewROMPackage::extractCartridgeROMIfPresent(archive);
    // Each listed game comes out under the very name it is listed by.
    const auto names = ReviewROMPackage::romEntryNames(archive);
    for (const auto& name : names) {
        try {
            if (ReviewROMPackage::extractROMNamed(archive, name).fileName != name) __builtin_trap();
        } catch (const ROMImportError&) {
        }
    }
    for (const auto& text : ReviewROMPackage::textEntryNames(archive, {names.begin(), names.end()}))
        if (std::find(names.begin(), names.end(), text) == names.end()) __builtin_trap();
    return 0;
}
