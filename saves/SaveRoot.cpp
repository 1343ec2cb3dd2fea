#include "saves/SaveRoot.h"

#include <unistd.h>

#include "platform/StoragePaths.h"

namespace vestari {

std::filesystem::path save_root_directory() { return VestariStoragePaths::userDataDirectory() / "Vestari"; }

std::filesystem::path save_sync_manifest_path(const std::filesystem::path& rootDirectory) {
    return rootDirectory / "SaveSync" / "manifest.json";
}

std::string save_state_file_name(const ROMItem& rom, std::int64_t slot) {
    return rom.id.text() + "-slot-" + std::to_string(slot) + ".savestate";
}

std::string battery_save_file_name(const ROMItem& rom) { return rom.id.text() + ".sav"; }

std::string save_sync_device_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

} // namespace vestari
