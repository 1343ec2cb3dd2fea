// The library index decoder: any bytes either decode or throw, and what decodes survives a save and a load.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "library/model/ROMItem.h"

using namespace vestari;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<ROMItem> items;
    try {
        items = decode_rom_items(Bytes(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    if (decode_rom_items(encode_rom_items(items)) != items) __builtin_trap();
    return 0;
}
