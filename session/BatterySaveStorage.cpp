/*
 * Derives a game's battery-save path from its id alone; titles and ROM file names play no part.
 */
#include "session/BatterySaveStorage.h"

#include "platform/StoragePaths.h"

namespace vestari {

std::filesystem::path BatterySaveStorage::batterySavesDirectory() const {
    return VestariStoragePaths::saveRootDirectory() / "BatterySaves";
}

// An override of batterySavesDirectory() moves this path too.
std::filesystem::path BatterySaveStorage::batterySaveURL(const ROMItem& item) const {
    return batterySavesDirectory() / fileName(item);
}

std::string BatterySaveStorage::fileName(const ROMItem& item) { return item.id.text() + ".sav"; }

} // namespace vestari
