#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vestari {

// The game opened at start-up: VESTARI_AUTORUN_ROM_PATH, else the path in "autorun-rom.txt".
struct AutorunROM {
    static constexpr const char* environmentVariable = "VESTARI_AUTORUN_ROM_PATH";
    static constexpr const char* configurationFileName = "autorun-rom.txt";

    // The variable's value when it is set and not empty (untrimmed); else the file's text trimmed of white space
    // and line breaks when that is not empty; else none (an unreadable file too).
    static std::optional<std::string> autorunROMPath();
    // An absolute path as it is; any other path inside the "Vestari" folder of the user's data folder (the
    // storage-root override does not move it).
    static std::filesystem::path autorunROMURL(const std::string& path);
};

} // namespace vestari
