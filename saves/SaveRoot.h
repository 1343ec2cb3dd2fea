#pragma once
#include <filesystem>
#include <string>

#include "library/model/ROMItem.h"

namespace vestari {

// The save root (VestariStoragePaths::saveRootDirectory()). The file names in it are the session's
// (SaveStateStorage::fileName, BatterySaveStorage::fileName). Resolved afresh on every call; nothing is created.
std::filesystem::path save_root_directory();
// "SaveSync/manifest.json" in a save root.
std::filesystem::path save_sync_manifest_path(const std::filesystem::path& rootDirectory);

// The machine's host name, recorded with every save.
std::string save_sync_device_name();

} // namespace vestari
