#pragma once
#include <filesystem>

#include "session/SaveStateStorage.h"

namespace vestari {

// Plugs the save-state store into the session, so every slot the player saves is also recorded for save sync.
class SaveStateStorageAdapter final : public SaveStateStorage {
public:
    std::filesystem::path saveURL(const ROMItem& item, std::int64_t slot) const override;
    std::filesystem::path save(const Bytes& data, const ROMItem& item, std::int64_t slot) override;
};

} // namespace vestari
