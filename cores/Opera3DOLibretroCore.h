#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Opera core (3DO), opened at run time from "opera_libretro.so" in the cores
// folders, or from the absolute path in VESTARI_OPERA_RUNTIME_PATH. Before each load it picks a
// BIOS and an optional kanji font from "System" and answers them as the core's options.
// Errors: domain "Vestari.Opera3DOCore".
class Opera3DOLibretroCore final : public LibretroBridge {
public:
    Opera3DOLibretroCore();
    explicit Opera3DOLibretroCore(const std::filesystem::path& library);

    using LibretroBridge::copySaveRAMData;
    using LibretroBridge::loadSaveRAMData;

    // Throws DomainError: 1 unavailable, 2 no disc image, 3 no BIOS, 4 refused.
    void loadROMAtURL(const std::optional<std::filesystem::path>& url);

    // The core file to open: VESTARI_OPERA_RUNTIME_PATH when it is an absolute path, else the cores folders.
    static std::filesystem::path runtimeLibraryPath();
    // The names chosen at the last load; empty when none.
    static const std::string& chosenBIOSName();
    static const std::string& chosenFontName();

    static const LibretroBridgeTraits& traits();
};

const char* Opera3DOVariableValue(const char* key);
// The fixed entries of that lookup, in search order.
const LibretroOptionTable& Opera3DOOptionTable();
std::filesystem::path Opera3DOSupportDirectory(const std::string& name);
std::filesystem::path Opera3DOSystemFileURL(const std::string& name);

} // namespace vestari
