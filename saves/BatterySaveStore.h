#pragma once
#include <filesystem>

#include "library/model/ROMItem.h"
#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "saves/SaveSyncHash.h"
#include "saves/SaveSyncManifestStore.h"

namespace vestari {

// One battery save per library entry, "BatterySaves/<ID>.sav" in the save root, recorded in the
// save-sync manifest.
class BatterySaveStore {
public:
    BatterySaveStore(std::filesystem::path rootDirectory, SaveSyncManifestStore manifestStore,
                     FileOperations& fileManager = FileOperations::real(), SaveSyncDateSource now = {});
    // Over a save root with its own manifest, all through one file manager.
    static BatterySaveStore at(const std::filesystem::path& rootDirectory,
                               FileOperations& fileManager = FileOperations::real(), SaveSyncDateSource now = {});

    // Over the default save root, created on first use.
    static BatterySaveStore& shared();

    const std::filesystem::path& rootDirectory() const { return rootDirectory_; }
    const SaveSyncManifestStore& manifestStore() const { return manifestStore_; }
    FileOperations& fileManager() const { return *fileManager_; }

    // Empty bytes are skipped silently. Otherwise writes the file atomically and records it; a failed folder
    // or file write leaves the manifest alone; a manifest failure is thrown after the file is written.
    void save(const Bytes& data, const ROMItem& rom);
    std::filesystem::path saveURL(const ROMItem& rom) const;

private:
    std::filesystem::path rootDirectory_;
    SaveSyncManifestStore manifestStore_;
    FileOperations* fileManager_;
    SaveSyncDateSource now_;
};

} // namespace vestari
