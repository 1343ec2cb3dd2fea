#pragma once
#include <filesystem>
#include <string>

#include "library/model/ROMItem.h"

namespace vestari {

// The save root: "Vestari" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share). The library's
// storage-root variable does not move it. Resolved afresh on every call; nothing is created.
std::filesystem::path save_root_directory();
// "SaveSync/manifest.json" in a save root.
std::filesystem::path save_sync_manifest_path(const std::filesystem::path& rootDirectory);

// File names in the save root, after the item's id in upper-case text.
std::string save_state_file_name(const ROMItem& rom, std::int64_t slot); // <ID>-slot-<N>.savestate
std::string battery_save_file_name(const ROMItem& rom);                  // <ID>.sav

// The machine's host name, recorded with every save.
std::string save_sync_device_name();

} // namespace vestari
