/*
 * Supplies the save root, the manifest path under it and the host name for records.
 */
#include "saves/SaveRoot.h"

#include <unistd.h>

#include "platform/StoragePaths.h"

namespace vestari {

std::filesystem::path save_root_directory() { return VestariStoragePaths::saveRootDirectory(); }

std::filesystem::path save_sync_manifest_path(const std::filesystem::path& rootDirectory) {
    return rootDirectory / "SaveSync" / "manifest.json";
}

std::string save_sync_device_name() {
    // gethostname may fill 255 bytes, so the last one stays zero and ends even a truncated name.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

} // namespace vestari
