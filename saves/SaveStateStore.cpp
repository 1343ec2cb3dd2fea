/*
 * Writes save states and builds the sync records, also for battery saves. save works out the path,
 * describes the bytes in a record, then lets the manifest store run the file write together with
 * the record change.
 */
#include "saves/SaveStateStore.h"

#include "saves/SaveRoot.h"
#include "saves/SaveSyncManifestStore.h"
#include "session/SaveStateStorage.h"

namespace vestari {

// Size and hash come from the bytes in memory, so the record can be made before the file exists.
// The ID depends on the game's identity and the kind, so a repeated save to one slot gets the same
// ID.
SaveSyncRecord make_save_record(const ROMItem& rom, const SaveSyncKind& kind, std::string relativePath,
                                const Bytes& data, Date now) {
    SaveSyncRecord record;
    record.identity = SaveSyncROMIdentity::make(rom);
    record.kind = kind;
    record.id = SaveSyncRecord::makeID(record.identity, kind);
    record.relativePath = std::move(relativePath);
    record.byteCount = static_cast<std::int64_t>(data.size());
    record.contentSHA256 = SaveSyncHash::normalizedDigest(SaveSyncHash::sha256Hex(data));
    record.updatedAt = now;
    record.deviceName = save_sync_device_name();
    return record;
}

SaveStateStore::SaveStateStore(FileOperations& fileManager, SaveSyncDateSource now)
    : fileManager_(&fileManager), now_(std::move(now)) {}

SaveStateStore& SaveStateStore::shared() {
    static SaveStateStore store;
    return store;
}

std::filesystem::path SaveStateStore::saveURL(const ROMItem& rom, std::int64_t slot) const {
    // Path rules stay with SaveStateStorage; the file must match the relative path recorded in
    // save.
    return SaveStateStorage(*fileManager_).saveURL(rom, slot);
}

std::filesystem::path SaveStateStore::save(const Bytes& data, const ROMItem& rom, std::int64_t slot) {
    const std::filesystem::path root = save_root_directory();
    const std::filesystem::path url = saveURL(rom, slot);
    // Built for each save because the root is resolved afresh each time, so the manifest belongs
    // to the root in use now.
    SaveSyncManifestStore manifestStore(save_sync_manifest_path(root), *fileManager_, now_);
    const Date now = save_sync_now(now_);
    SaveSyncRecord record =
        make_save_record(rom, SaveSyncKind::saveState(slot), "SaveStates/" + SaveStateStorage::fileName(rom, slot), data, now);
    // The file and its record change under one lock, so an archive import cannot land between them.
    manifestStore.replaceFileAndRecord(record, now_, [&] {
        fileManager_->createDirectories(root / "SaveStates");
        fileManager_->writeFileAtomically(url, data);
    });
    return url;
}

} // namespace vestari
