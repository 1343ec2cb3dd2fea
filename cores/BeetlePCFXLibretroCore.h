#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Beetle PC-FX core, opened at run time from "mednafen_pcfx_libretro.so". The BIOS
// a game needs is chosen from its files and copied as "pcfx.rom" into "RuntimeSystem", the folder
// the core is given as its system folder. Errors: domain "Vestari.BeetlePCFXCore".
class BeetlePCFXLibretroCore final : public LibretroBridge {
public:
    BeetlePCFXLibretroCore();
    explicit BeetlePCFXLibretroCore(const std::filesystem::path& library);

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    // Throws DomainError: 1 unavailable, 2 no disc image, 3 no BIOS, 6 BIOS not prepared, 4 refused.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);

    // "pcfx.rom", or "pcfx-langrisser-cn.rom" for the Chinese Der Langrisser FX tracks.
    static std::string chooseBIOS(const std::filesystem::path& discImage);

    static constexpr std::uintmax_t kBIOSSize = 1048576;
    static const LibretroBridgeTraits& traits();
};

const char* BeetlePCFXVariableValue(const char* key);
// The fixed entries of that lookup, in search order.
const LibretroOptionTable& BeetlePCFXOptionTable();
std::filesystem::path BeetlePCFXSupportDirectory(const std::string& name);
// The CRC-32 register over the whole file (reflected 0xEDB88320, start 0xFFFFFFFF, no final
// inversion), read in blocks of 1 MiB; none when the file can't be read.
std::optional<std::uint32_t> BeetlePCFXCRC32ForFile(const std::filesystem::path& path);

} // namespace vestari
