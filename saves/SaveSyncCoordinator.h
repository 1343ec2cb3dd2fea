#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"
#include "saves/SaveSyncArchiveStore.h"
#include "saves/SaveSyncManifestStore.h"
#include "saves/SaveSyncRecord.h"
#include "server/BramblecastClient.h"

namespace vestari {

struct SaveSyncUploadResult {
    std::int64_t recordCount = 0;
    bool operator==(const SaveSyncUploadResult&) const = default;
};

struct SaveSyncDownloadResult {
    std::int64_t recordCount = 0;
    bool includesBatterySave = false;
    std::vector<std::int64_t> stateSlots; // distinct, ascending
    bool operator==(const SaveSyncDownloadResult&) const = default;
};

class SaveSyncCoordinatorError : public Error {
public:
    enum class Kind {
        unsupportedROM,  // the item is not linked to a game on the server
        noLocalRecords,  // nothing to upload
        uploadRejected,  // the server answered the upload with "ok": false
    };
    explicit SaveSyncCoordinatorError(Kind kind);
    static SaveSyncCoordinatorError unsupportedROM() { return SaveSyncCoordinatorError(Kind::unsupportedROM); }
    static SaveSyncCoordinatorError noLocalRecords() { return SaveSyncCoordinatorError(Kind::noLocalRecords); }
    static SaveSyncCoordinatorError uploadRejected() { return SaveSyncCoordinatorError(Kind::uploadRejected); }
    Kind kind() const { return kind_; }
    bool operator==(const SaveSyncCoordinatorError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// Moves all saves of one server-linked game to and from its server as one archive. Holds no mutable state;
// the transfers block the calling thread (run them on a worker).
class SaveSyncCoordinator {
public:
    // Over the default save root and the default file manager.
    SaveSyncCoordinator();
    SaveSyncCoordinator(SaveSyncArchiveStore archiveStore, SaveSyncManifestStore manifestStore,
                        FileOperations& fileManager = FileOperations::real(),
                        std::optional<std::filesystem::path> temporaryDirectory = std::nullopt);

    SaveSyncUploadResult uploadSaves(const ROMItem& rom, const BramblecastClient& client,
                                     std::optional<std::int64_t> profileID) const;
    SaveSyncDownloadResult downloadSaves(const ROMItem& rom, const BramblecastClient& client,
                                         std::optional<std::int64_t> profileID) const;

    // The item's records: its stable key, or the same server game id and server address.
    std::vector<SaveSyncRecord> saveRecords(const ROMItem& rom) const;
    // Rewrites every record to this library entry and imports it as one undoable transaction.
    SaveSyncDownloadResult importArchiveData(const Bytes& data, const ROMItem& rom) const;
    // As importArchiveData, from an archive file (left in place).
    SaveSyncDownloadResult importArchiveFile(const std::filesystem::path& source, const ROMItem& rom) const;

    const SaveSyncArchiveStore& archiveStore() const { return archiveStore_; }
    const SaveSyncManifestStore& manifestStore() const { return manifestStore_; }
    // The file manager's temporary folder ($TMPDIR, else /tmp) unless one was given.
    std::filesystem::path temporaryDirectory() const;

private:
    std::filesystem::path temporaryArchiveURL() const;
    static std::string localRelativePath(const SaveSyncKind& kind, const ROMItem& rom);
    static SaveSyncDownloadResult downloadResult(const std::vector<SaveSyncRecord>& records);

    SaveSyncArchiveStore archiveStore_;
    SaveSyncManifestStore manifestStore_;
    FileOperations* fileManager_;
    std::optional<std::filesystem::path> temporaryDirectory_;
};

} // namespace vestari
