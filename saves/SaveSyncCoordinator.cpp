/*
 * Turns the manifest's records of one server-linked game into an uploaded archive, and turns a
 * received archive into local save files and manifest records. Downloads and in-memory data are
 * both brought to a file first, so they meet in one import path that checks the archive, rebuilds
 * each record around the local library entry and hands a second archive to the store. Every
 * transfer first requires the server link and puts its archive under a fresh name in the temporary
 * folder, where a scope guard removes it on success or exception.
 */
#include "saves/SaveSyncCoordinator.h"

#include <algorithm>

#include "platform/UUID.h"
#include "saves/SaveRoot.h"
#include "server/TextSupport.h"
#include "session/SaveStateStorage.h"
#include "session/BatterySaveStorage.h"

namespace vestari {

namespace {

const char* coordinatorMessage(SaveSyncCoordinatorError::Kind kind) {
    switch (kind) {
    case SaveSyncCoordinatorError::Kind::unsupportedROM: return "This game is not linked to a game on the server.";
    case SaveSyncCoordinatorError::Kind::noLocalRecords: return "There are no local saves of this game to upload.";
    case SaveSyncCoordinatorError::Kind::uploadRejected: return "The server did not accept the uploaded saves.";
    }
    return "Save sync failed.";
}

// uploadSaves and downloadSaves dereference sourceGameID without a test of their own, so this has
// to run before they do.
void requireServerLink(const ROMItem& rom) {
    if (rom.sourceKind != ROMSourceKind::bramblecast || !rom.sourceGameID) throw SaveSyncCoordinatorError::unsupportedROM();
}

// Removes the temporary archive when the operation ends, whatever the outcome.
class TemporaryFile {
public:
    TemporaryFile(FileOperations& files, std::filesystem::path path) : files_(files), path_(std::move(path)) {}
    // Destructors are noexcept by default, so an exception from the file manager would end the
    // program here; it is swallowed, and the file may then stay behind.
    ~TemporaryFile() {
        try {
            // The guard is created before its file, so an early failure can leave nothing to
            // remove.
            if (files_.fileExists(path_)) files_.removeItem(path_);
        } catch (...) {
        }
    }
    // A copy's destructor would remove the file while the original still uses it.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    FileOperations& files_;
    std::filesystem::path path_;
};

} // namespace

SaveSyncCoordinatorError::SaveSyncCoordinatorError(Kind kind) : Error(coordinatorMessage(kind)), kind_(kind) {}

SaveSyncCoordinator::SaveSyncCoordinator()
    : SaveSyncCoordinator(SaveSyncArchiveStore::at(save_root_directory()),
                          SaveSyncManifestStore(save_sync_manifest_path(save_root_directory()))) {}

// The file manager is kept as a pointer, so it must outlive the coordinator.
SaveSyncCoordinator::SaveSyncCoordinator(SaveSyncArchiveStore archiveStore, SaveSyncManifestStore manifestStore,
                                         FileOperations& fileManager,
                                         std::optional<std::filesystem::path> temporaryDirectory)
    : archiveStore_(std::move(archiveStore)), manifestStore_(std::move(manifestStore)), fileManager_(&fileManager),
      temporaryDirectory_(std::move(temporaryDirectory)) {}

std::filesystem::path SaveSyncCoordinator::temporaryDirectory() const {
    if (temporaryDirectory_) return *temporaryDirectory_;
    // The error_code overload reports failure instead of throwing, which lets the /tmp fallback
    // apply. A folder given by the caller is returned unchecked.
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

std::filesystem::path SaveSyncCoordinator::temporaryArchiveURL() const {
    // The random UUID keeps the downloaded and the rewritten archive apart, as both exist at once
    // during an import.
    return temporaryDirectory() / ("vestari-save-sync-" + UUID::random().text() + ".vestarisaves");
}

std::string SaveSyncCoordinator::localRelativePath(const SaveSyncKind& kind, const ROMItem& rom) {
    if (kind.isBattery()) return "BatterySaves/" + BatterySaveStorage::fileName(rom);
    return "SaveStates/" + SaveStateStorage::fileName(rom, *kind.slot());
}

// recordCount counts records while stateSlots holds distinct slots: a battery record with states
// 3, 1 and 3 gives recordCount 4, includesBatterySave true and stateSlots 1, 3.
SaveSyncDownloadResult SaveSyncCoordinator::downloadResult(const std::vector<SaveSyncRecord>& records) {
    SaveSyncDownloadResult result;
    result.recordCount = static_cast<std::int64_t>(records.size());
    for (const auto& record : records) {
        if (record.kind.isBattery())
            result.includesBatterySave = true;
        else
            result.stateSlots.push_back(*record.kind.slot());
    }
    // unique drops only adjacent equals, so the sort has to come first.
    std::sort(result.stateSlots.begin(), result.stateSlots.end());
    result.stateSlots.erase(std::unique(result.stateSlots.begin(), result.stateSlots.end()), result.stateSlots.end());
    return result;
}

std::vector<SaveSyncRecord> SaveSyncCoordinator::saveRecords(const ROMItem& rom) const {
    requireServerLink(rom);
    const std::string key = SaveSyncROMIdentity::make(rom).stableKey;
    std::vector<SaveSyncRecord> kept;
    // load returns a copy that the loop keeps alive, so records can be moved out of it without
    // changing the stored manifest.
    for (auto& record : manifestStore_.load().records) {
        const bool sameKey = record.identity.stableKey == key;
        // Catches records of the same server game whose stable key differs from the item's present
        // one; both id and address must match, since two servers may use the same id.
        const bool sameServerGame = record.identity.bramblecastGameID == rom.sourceGameID &&
                                    record.identity.sourceServerURL == rom.sourceServerURL;
        if (sameKey || sameServerGame) kept.push_back(std::move(record));
    }
    return kept;
}

SaveSyncUploadResult SaveSyncCoordinator::uploadSaves(const ROMItem& rom, const BramblecastClient& client,
                                                      std::optional<std::int64_t> profileID) const {
    requireServerLink(rom);
    const auto records = saveRecords(rom);
    if (records.empty()) throw SaveSyncCoordinatorError::noLocalRecords();
    TemporaryFile temporary(*fileManager_, temporaryArchiveURL());
    // A record whose file is absent throws here, before anything is sent.
    archiveStore_.exportArchive(records, temporary.path());
    const Bytes archive = fileManager_->readFile(temporary.path());
    const auto response = client.uploadSaveSyncArchive(archive, *rom.sourceGameID, profileID);
    // A refusal in the answer is a failure the user must see, not a success.
    if (!response.ok) throw SaveSyncCoordinatorError::uploadRejected();
    return SaveSyncUploadResult{static_cast<std::int64_t>(records.size())};
}

SaveSyncDownloadResult SaveSyncCoordinator::downloadSaves(const ROMItem& rom, const BramblecastClient& client,
                                                          std::optional<std::int64_t> profileID) const {
    requireServerLink(rom);
    // Streamed to a file: the archive may be large, and the client stops it at the size an import accepts.
    TemporaryFile downloaded(*fileManager_, temporaryArchiveURL());
    client.downloadSaveSyncArchive(*rom.sourceGameID, profileID, downloaded.path());
    return importArchiveFile(downloaded.path(), rom);
}

SaveSyncDownloadResult SaveSyncCoordinator::importArchiveData(const Bytes& data, const ROMItem& rom) const {
    requireServerLink(rom);
    if (data.size() > SaveSyncArchiveStore::maximumArchiveSize)
        throw SaveSyncArchiveTooLargeError(data.size(), SaveSyncArchiveStore::maximumArchiveSize);
    TemporaryFile source(*fileManager_, temporaryArchiveURL());
    fileManager_->writeFileAtomically(source.path(), data);
    return importArchiveFile(source.path(), rom);
}

SaveSyncDownloadResult SaveSyncCoordinator::importArchiveFile(const std::filesystem::path& source,
                                                              const ROMItem& rom) const {
    requireServerLink(rom);
    // Asked before readFile, so an oversized file is refused without being loaded. Exactly
    // 536870912 bytes still passes; one more throws.
    const std::uint64_t size = fileManager_->fileSize(source);
    if (size > SaveSyncArchiveStore::maximumArchiveSize)
        throw SaveSyncArchiveTooLargeError(size, SaveSyncArchiveStore::maximumArchiveSize);
    TemporaryFile temporary(*fileManager_, temporaryArchiveURL());
    SaveSyncArchive downloaded = SaveSyncArchive::decode(fileManager_->readFile(source));
    auto files = archiveStore_.validatedFilesByPath(downloaded);

    const SaveSyncROMIdentity local = SaveSyncROMIdentity::make(rom);
    SaveSyncArchive rewritten;
    rewritten.schemaVersion = downloaded.schemaVersion;
    rewritten.exportedAt = downloaded.exportedAt;
    for (const auto& record : downloaded.records) {
        auto entry = files.find(record.relativePath);
        if (entry == files.end()) throw SaveSyncArchiveError::missingFile(record.relativePath);
        Bytes& payload = entry->second.data;
        // Validation has hashed the payload and found it equal to the file's digest.
        const std::string digest = text::lowercased(entry->second.contentSHA256);
        // Validation has checked this already; a record without a digest passes, as it does there.
        if (record.contentSHA256 && digest != text::lowercased(*record.contentSHA256))
            throw SaveSyncArchiveError::checksumMismatch(record.relativePath);

        SaveSyncRecord localRecord;
        // Id, identity and path come from the local entry, so a save made for the same game under
        // another file name lands on this entry's files. Only kind, date and device name are
        // carried over from the received record.
        localRecord.id = SaveSyncRecord::makeID(local, record.kind);
        localRecord.identity = local;
        localRecord.kind = record.kind;
        localRecord.relativePath = localRelativePath(record.kind, rom);
        // Taken before the move below, which leaves payload without a dependable size.
        localRecord.byteCount = static_cast<std::int64_t>(payload.size());
        localRecord.contentSHA256 = SaveSyncHash::normalizedDigest(digest);
        localRecord.updatedAt = record.updatedAt;
        localRecord.deviceName = record.deviceName;

        SaveSyncArchiveFile localFile;
        localFile.relativePath = localRecord.relativePath;
        localFile.byteCount = localRecord.byteCount;
        localFile.contentSHA256 = digest;
        localFile.data = std::move(payload); // validation refuses two records naming one file
        rewritten.records.push_back(std::move(localRecord));
        rewritten.files.push_back(std::move(localFile));
    }
    // importArchive takes a file, so the rewritten archive goes to disk first. The loop above
    // works in memory only, so a mismatch found there ends the import before the store is asked to
    // change anything.
    SaveSyncArchiveStore::writeArchive(rewritten, temporary.path(), *fileManager_);
    archiveStore_.importArchive(temporary.path());
    return downloadResult(rewritten.records);
}

} // namespace vestari
