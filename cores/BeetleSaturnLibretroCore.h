#pragma once
#include <filesystem>
#include <optional>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Beetle Saturn core, opened at run time from "mednafen_saturn_libretro.so".
// Errors: domain "Vestari.BeetleSaturnCore".
class BeetleSaturnLibretroCore final : public LibretroBridge {
public:
    BeetleSaturnLibretroCore(); // the core file from the cores folders
    explicit BeetleSaturnLibretroCore(const std::filesystem::path& library);

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    // Throws DomainError: 1 runtime unavailable, 2 no disc image, 3 no BIOS, 4 refused.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);

    static constexpr std::uintmax_t kBIOSSize = 524288;
    static const LibretroBridgeTraits& traits();
};

const char* BeetleSaturnVariableValue(const char* key);
// The fixed entries of that lookup, in search order.
const LibretroOptionTable& BeetleSaturnOptionTable();
std::filesystem::path BeetleSaturnSupportDirectory(const std::string& name);

} // namespace vestari
