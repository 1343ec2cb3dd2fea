// ZIP archives held in memory: the first game, the named firmware entries and the cartridge probe.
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
    return 0;
}
