#pragma once
#include <filesystem>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Nestopia core (NES). Errors: domain "Vestari.NestopiaCore".
class NestopiaLibretroCore : public LibretroBridge {
public:
    NestopiaLibretroCore();                                         // nestopia_libretro.so from the cores folders
    explicit NestopiaLibretroCore(const std::filesystem::path& library); // a given core file
    ~NestopiaLibretroCore() override;

    // The cartridge's battery-backed RAM (none when the board has no battery).
    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    // Throws DomainError: 1 empty data, 2 unavailable or refused.
    void loadROMData(const Bytes& data);

    static const LibretroBridgeTraits& traits();
    static const LibretroOptionTable& options();
    // Answer to GET_VARIABLE for `key` (null when the table lacks it).
    static const char* DefaultOptionValue(const char* key);
};

} // namespace vestari
