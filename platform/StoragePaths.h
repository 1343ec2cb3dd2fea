#pragma once
#include <filesystem>

namespace vestari {

// Where the library store keeps its index, games, covers and firmware.
struct VestariStoragePaths {
    // VESTARI_APP_SUPPORT_DIRECTORY trimmed of white space, when that is not empty (made absolute against the
    // working folder), else $XDG_DATA_HOME/Vestari
    // (~/.local/share/Vestari). Resolved afresh on every call; nothing is created.
    static std::filesystem::path applicationSupportDirectory();

    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::filesystem::path userDataDirectory();

    // $HOME, else the password database's home folder of the current user.
    static std::filesystem::path homeDirectory();
};

} // namespace vestari
