#pragma once
#include <filesystem>
#include <optional>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the PCSX ReARMed core (PlayStation); the disc image is loaded by path.
// Errors: domain "Vestari.PCSXReARMedCore".
class PCSXReARMedLibretroCore : public LibretroBridge {
public:
    PCSXReARMedLibretroCore();
    explicit PCSXReARMedLibretroCore(const std::filesystem::path& library);
    ~PCSXReARMedLibretroCore() override;

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    // Throws DomainError: 1 no URL or no file there, 2 unavailable or refused.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);

    static const LibretroBridgeTraits& traits();
    static const LibretroOptionTable& variables();
    static const char* PCSXDefaultVariableValue(const char* key);
};

} // namespace vestari
