/*
 * Derives a slot's path from the save root, the item's id and the slot number alone, so saving the
 * same slot again targets the same file.
 */
#include "session/SaveStateStorage.h"

#include "platform/StoragePaths.h"

namespace vestari {

std::filesystem::path SaveStateStorage::saveStatesDirectory() const {
    return VestariStoragePaths::saveRootDirectory() / "SaveStates";
}

std::string SaveStateStorage::fileName(const ROMItem& item, std::int64_t slot) {
    return item.id.text() + "-slot-" + std::to_string(slot) + ".savestate";
}

std::filesystem::path SaveStateStorage::saveURL(const ROMItem& item, std::int64_t slot) const {
    return saveStatesDirectory() / fileName(item, slot);
}

std::filesystem::path SaveStateStorage::save(const Bytes& data, const ROMItem& item, std::int64_t slot) {
    // The folder may not exist before the first save, so it is made ahead of the write.
    files_->createDirectories(saveStatesDirectory());
    const auto url = saveURL(item, slot);
    files_->writeFileAtomically(url, data);
    return url;
}

} // namespace vestari
