/*
 * Writes a game's battery save and its manifest record as one step. save builds the record from
 * the bytes first, then hands the manifest store a function that writes the file, so the record's
 * relative path and saveURL must name the same file.
 */
#include "saves/BatterySaveStore.h"

#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "session/BatterySaveStorage.h"

namespace vestari {

BatterySaveStore::BatterySaveStore(std::filesystem::path rootDirectory, SaveSyncManifestStore manifestStore,
                                   FileOperations& fileManager, SaveSyncDateSource now)
    : rootDirectory_(std::move(rootDirectory)), manifestStore_(std::move(manifestStore)), fileManager_(&fileManager),
      now_(std::move(now)) {}

BatterySaveStore BatterySaveStore::at(const std::filesystem::path& rootDirectory, FileOperations& fileManager,
                                      SaveSyncDateSource now) {
    // File and manifest share one file manager and one clock.
    return BatterySaveStore(rootDirectory, SaveSyncManifestStore(save_sync_manifest_path(rootDirectory), fileManager, now),
                            fileManager, now);
}

BatterySaveStore& BatterySaveStore::shared() {
    // The save root is resolved on the first call and then kept for the whole run.
    static BatterySaveStore store = at(save_root_directory());
    return store;
}

std::filesystem::path BatterySaveStore::saveURL(const ROMItem& rom) const {
    return rootDirectory_ / "BatterySaves" / BatterySaveStorage::fileName(rom);
}

void BatterySaveStore::save(const Bytes& data, const ROMItem& rom) {
    // Empty data leaves an earlier save and its record in place.
    if (data.empty()) return;
    SaveSyncRecord record = make_save_record(rom, SaveSyncKind::battery(), "BatterySaves/" + BatterySaveStorage::fileName(rom),
                                             data, save_sync_now(now_));
    // The file and its record change under one lock, so an archive import cannot land between them.
    manifestStore_.replaceFileAndRecord(record, now_, [&] {
        fileManager_->createDirectories(rootDirectory_ / "BatterySaves");
        fileManager_->writeFileAtomically(saveURL(rom), data);
    });
}

} // namespace vestari
