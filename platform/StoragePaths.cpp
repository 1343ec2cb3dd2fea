#include "platform/StoragePaths.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vestari {

namespace {

bool is_blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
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
    if (const char* value = std::getenv("VESTARI_APP_SUPPORT_DIRECTORY"); value && !is_blank(value)) {
        std::filesystem::path path(value);
        if (path.is_relative()) {
            std::error_code ec;
            auto cwd = std::filesystem::current_path(ec);
            if (!ec) path = cwd / path;
        }
        return path;
    }
    return userDataDirectory() / "Vestari";
}

} // namespace vestari
