#pragma once
#include <filesystem>
#include <string>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the mGBA core (Game Boy, Game Boy Color, Game Boy Advance). Errors: "Vestari.MGBACore".
class MGBALibretroCore : public LibretroBridge {
public:
    MGBALibretroCore();
    explicit MGBALibretroCore(const std::filesystem::path& library);
    ~MGBALibretroCore() override;

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    void loadROMData(const Bytes& data); // as "gba"
    // The extension travels in the made-up name "Vestari.<ext>". Throws DomainError 1 or 2.
    void loadROMData(const Bytes& data, const std::string& fileExtension);

    static const LibretroBridgeTraits& traits();
};

} // namespace vestari
