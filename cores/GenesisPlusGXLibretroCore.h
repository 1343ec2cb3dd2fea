#pragma once
#include <filesystem>
#include <string>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Genesis Plus GX core (Mega Drive, Master System, Game Gear, SG-1000).
// Errors: domain "Vestari.GenesisPlusGXCore".
class GenesisPlusGXLibretroCore : public LibretroBridge {
public:
    GenesisPlusGXLibretroCore();
    explicit GenesisPlusGXLibretroCore(const std::filesystem::path& library);
    ~GenesisPlusGXLibretroCore() override;

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::frameRate;
    using LibretroBridge::loadSaveRAMData;

    void loadROMData(const Bytes& data);
    void loadROMData(const Bytes& data, const std::string& filePath);
    // The core wants a real file: the game's own when it exists with the same extension, else the bytes
    // written to "Vestari-GenesisPlusGX.<ext>" in the Runtime folder. Throws DomainError 1 or 2.
    void loadROMData(const Bytes& data, const std::string& filePath, const std::string& fileExtension);

    // The file written for the current game; empty when the game's own file is used.
    const std::string& temporaryROMPath() const { return temporaryROMPath_; }

    static const LibretroBridgeTraits& traits();

private:
    std::string temporaryROMPath_;
};

} // namespace vestari
