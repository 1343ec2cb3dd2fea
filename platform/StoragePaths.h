#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

namespace vestari {

// Where the library store keeps its index, games, covers and firmware.
struct VestariStoragePaths {
    // VESTARI_APP_SUPPORT_DIRECTORY trimmed of white space, when that is not empty (made absolute against the
    // working folder), else $XDG_DATA_HOME/Vestari
    // (~/.local/share/Vestari). Resolved afresh on every call; nothing is created.
    static std::filesystem::path applicationSupportDirectory();

    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::filesystem::path userDataDirectory();

    // The save root: the storage root, so that a library named by the variable has saves of its own.
    static std::filesystem::path saveRootDirectory();

    // Every folder the stored files are replaced in (atomically): the storage root and its covers, the save
    // root with its save states, battery saves, save-sync manifest and Model 3 NVRAM, and the settings folder
    // (settings and controller mappings).
    static std::vector<std::filesystem::path> storedFileFolders();
    // What a start does, off its window's thread: removes the temporary files killed writes left in those
    // folders and in "ROMs" under the storage root and every folder below it (only of writers that are gone).
    // Returns how many.
    static std::size_t removeAbandonedTemporaryFiles();

    // $HOME, else the password database's home folder of the current user.
    static std::filesystem::path homeDirectory();
};

} // namespace vestari
