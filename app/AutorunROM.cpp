/*
 * Finds the game to open at start-up, from an environment variable first and a small text file
 * second, and turns relative names into paths under the user's data folder.
 */
#include "app/AutorunROM.h"

#include <fstream>
#include <sstream>

#include "platform/Environment.h"
#include "platform/StoragePaths.h"

namespace vestari {

std::optional<std::string> AutorunROM::autorunROMPath() {
    if (auto value = env_value(environmentVariable); value && !value->empty()) return value;
    std::ifstream in(autorunROMURL(configurationFileName), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string s = text.str();
    const char* space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    const auto last = s.find_last_not_of(space);
    // Both positions are inclusive, hence the + 1: for " a b\n" first is 1 and last is 3, which
    // gives the three characters "a b".
    return s.substr(first, last - first + 1);
}

std::filesystem::path AutorunROM::autorunROMURL(const std::string& path) {
    if (!path.empty() && path.front() == '/') return std::filesystem::path(path);
    return VestariStoragePaths::userDataDirectory() / "Vestari" / path;
}

} // namespace vestari
