/*
 * Forwards both calls to the shared SaveStateStore; the adapter keeps no state, so all instances
 * save through the same store.
 */
#include "saves/SaveStateStorageAdapter.h"

#include "saves/SaveStateStore.h"

namespace vestari {

std::filesystem::path SaveStateStorageAdapter::saveURL(const ROMItem& item, std::int64_t slot) const {
    return SaveStateStore::shared().saveURL(item, slot);
}

std::filesystem::path SaveStateStorageAdapter::save(const Bytes& data, const ROMItem& item, std::int64_t slot) {
    return SaveStateStore::shared().save(data, item, slot);
}

} // namespace vestari
