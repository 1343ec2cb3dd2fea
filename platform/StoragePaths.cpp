#include "platform/StoragePaths.h"

#include "platform/FileOperations.h"
#include "platform/UserDefaults.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vestari {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

std::filesystem::path VestariStoragePaths::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::filesystem::path(entry->pw_dir);
    return std::filesystem::path("/");
}

std::filesystem::path VestariStoragePaths::userDataDirectory() {
    // The XDG rules ignore a relative value.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        std::filesystem::path path(data);
        if (path.is_absolute()) return path;
    }
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path VestariStoragePaths::applicationSupportDirectory() {
    // A value pasted with a stray space or line break must not name a different folder.
    if (const char* value = std::getenv("VESTARI_APP_SUPPORT_DIRECTORY"); value && !trimmed(value).empty()) {
        std::filesystem::path path(trimmed(value));
        if (path.is_relative()) {
            std::error_code ec;
            auto cwd = std::filesystem::current_path(ec);
            if (!ec) path = cwd / path;
        }
        return path;
    }
    return userDataDirectory() / "Vestari";
}

// A second library (the variable set) keeps its saves beside it: two windows on two libraries never write one
// save-sync manifest.
std::filesystem::path VestariStoragePaths::saveRootDirectory() { return applicationSupportDirectory(); }

std::vector<std::filesystem::path> VestariStoragePaths::storedFileFolders() {
    const auto storage = applicationSupportDirectory();
    const auto saves = saveRootDirectory();
    return {storage,
            storage / "Covers",
            saves,
            saves / "SaveStates",
            saves / "BatterySaves",
            saves / "SaveSync",
            saves / "Model3Host" / "NVRAM",
            saves / "Model3Modes" / "Solo" / "NVRAM",
            UserDefaults::defaultFilePath().parent_path()};
}

std::size_t VestariStoragePaths::removeAbandonedTemporaryFiles() {
    std::size_t removed = 0;
    for (const auto& folder : storedFileFolders()) removed += remove_abandoned_temporary_files(folder);
    // Imports copy and unpack into "ROMs" and every folder below it (disc sets, DOS games, firmware, packages).
    const auto roms = applicationSupportDirectory() / "ROMs";
    removed += remove_abandoned_temporary_files(roms);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(roms, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) removed += remove_abandoned_temporary_files(it->path());
    return removed;
}

} // namespace vestari
