#pragma once
#include <filesystem>
#include <memory>

#include "saves/BatterySaveStore.h"
#include "session/BatterySaveStorage.h"

namespace vestari {

// Plugs the battery-save store into the session: the session flushes through it and reads the files from
// the same folder.
class BatterySaveStorageAdapter final : public BatterySaveStorage {
public:
    // Over BatterySaveStore::shared().
    BatterySaveStorageAdapter();
    explicit BatterySaveStorageAdapter(std::shared_ptr<BatterySaveStore> store);

    std::filesystem::path batterySavesDirectory() const override;
    void save(const Bytes& data, const ROMItem& item) override;

private:
    std::shared_ptr<BatterySaveStore> store_;
};

} // namespace vestari
