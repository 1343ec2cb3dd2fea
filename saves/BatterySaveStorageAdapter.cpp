#include "saves/BatterySaveStorageAdapter.h"

namespace vestari {

BatterySaveStorageAdapter::BatterySaveStorageAdapter()
    // The shared store lives for the whole run; the pointer does not own it.
    : store_(std::shared_ptr<BatterySaveStore>(&BatterySaveStore::shared(), [](BatterySaveStore*) {})) {}

BatterySaveStorageAdapter::BatterySaveStorageAdapter(std::shared_ptr<BatterySaveStore> store) : store_(std::move(store)) {}

std::filesystem::path BatterySaveStorageAdapter::batterySavesDirectory() const {
    return store_->rootDirectory() / "BatterySaves";
}

void BatterySaveStorageAdapter::save(const Bytes& data, const ROMItem& item) { store_->save(data, item); }

} // namespace vestari
