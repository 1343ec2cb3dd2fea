#pragma once
#include <cstdint>
#include <filesystem>

#include "library/model/ROMItem.h"
#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "saves/SaveSyncHash.h"
#include "saves/SaveSyncRecord.h"

namespace vestari {

// Numbered save-state slots, "SaveStates/<ID>-slot-<N>.savestate" in the save root, each recorded in the
// save-sync manifest.
class SaveStateStore {
public:
    explicit SaveStateStore(FileOperations& fileManager = FileOperations::real(), SaveSyncDateSource now = {});

    static SaveStateStore& shared();

    FileOperations& fileManager() const { return *fileManager_; }

    // Writes the bytes atomically (replacing the slot), records the file and returns its path. A failed
    // folder or file write leaves the manifest alone; a manifest failure is thrown after the file is written.
    std::filesystem::path save(const Bytes& data, const ROMItem& rom, std::int64_t slot);
    // The slot's file; nothing is created or looked at.
    std::filesystem::path saveURL(const ROMItem& rom, std::int64_t slot) const;

private:
    FileOperations* fileManager_;
    SaveSyncDateSource now_;
};

// The manifest record of a save file just written (shared by the two stores).
SaveSyncRecord make_save_record(const ROMItem& rom, const SaveSyncKind& kind, std::string relativePath,
                                const Bytes& data, Date now);

} // namespace vestari
