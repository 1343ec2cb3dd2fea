#include "session/BatterySaveStorage.h"

#include "platform/StoragePaths.h"

namespace vestari {

std::filesystem::path BatterySaveStorage::batterySavesDirectory() const {
    return VestariStoragePaths::userDataDirectory() / "Vestari" / "BatterySaves";
}

std::filesystem::path BatterySaveStorage::batterySaveURL(const ROMItem& item) const {
    return batterySavesDirectory() / (item.id.text() + ".sav");
}

} // namespace vestari
