#pragma once
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "saves/SaveSyncHash.h"
#include "saves/SaveSyncManifest.h"

namespace vestari {

// Reads and replaces "SaveSync/manifest.json". Holds no cache: every load reads the file, every save
// replaces it atomically.
class SaveSyncManifestStore {
public:
    SaveSyncManifestStore(std::filesystem::path manifestURL, FileOperations& fileManager = FileOperations::real(),
                          SaveSyncDateSource now = {});

    const std::filesystem::path& manifestURL() const { return manifestURL_; }
    FileOperations& fileManager() const { return *fileManager_; }
    Date now() const { return save_sync_now(now_); }

    // The manifest on disk, or a new empty one (schemaVersion 1, updatedAt now) when there is no file.
    // A read or decoding error is thrown; the file is left as it is.
    SaveSyncManifest load() const;
    // As load(), also giving the file's bytes as read (none when there was no file).
    std::pair<SaveSyncManifest, std::optional<Bytes>> loadWithBytes() const;
    void save(const SaveSyncManifest& manifest) const;
    void removeIfPresent() const;

    static Bytes encode(const SaveSyncManifest& manifest);

    // An archive import replaces several files and the manifest together. Each new file is first written whole
    // beside its target (stagedURL); then a journal naming the targets is written atomically, the staged files
    // are renamed into place and the journal is removed. A journal left by a killed import is rolled forward,
    // and staged files without one are removed, before the next sequence of exclusively() runs.
    static std::filesystem::path stagedURL(const std::filesystem::path& target);
    // ".save-sync-import.journal" beside the manifest.
    std::filesystem::path importJournalURL() const;
    // The save root the manifest belongs to (the journal names its targets relative to it).
    std::filesystem::path saveRootDirectory() const;
    // Renames the staged files of `targets` (all below the save root) into place through the journal. Call
    // within exclusively(), after every staged file is written.
    void commitStagedFiles(const std::vector<std::filesystem::path>& targets) const;
    // Finishes or clears what a killed import left, and settles the intents of killed save writes, under the lock.
    void recoverInterruptedImport() const;

    // A save store replaces one file and its record: the new record is put down beside the manifest first (an
    // intent, "." + the file's name + ".save-sync-intent"), then `writeFile` replaces the file, then the manifest
    // is updated (stamped by `clock`) and the intent removed. An intent a kill left is settled by the next sequence or load: its record
    // is kept when the file has its size and digest, dropped otherwise. Only such files are ever hashed.
    template <class F>
    void replaceFileAndRecord(const SaveSyncRecord& record, const SaveSyncDateSource& clock, F&& writeFile) const {
        exclusively([&] {
            writeSaveIntent(record);
            try {
                std::forward<F>(writeFile)();
            } catch (...) {
                removeSaveIntent(record); // the file was not replaced
                throw;
            }
            SaveSyncManifest manifest = load();
            manifest.upsert(record, save_sync_now(clock));
            save(manifest);
            removeSaveIntent(record);
        });
    }
    std::filesystem::path saveIntentURL(const SaveSyncRecord& record) const;

    // Runs one read-modify-write sequence of the manifest alone: one lock for the whole process, and an
    // advisory file lock beside the manifest for other processes. Re-entrant on the same thread.
    template <class F>
    decltype(auto) exclusively(F&& sequence) const {
        Exclusive hold(manifestURL_);
        if (hold.outermost()) finishInterruptedImport();
        return std::forward<F>(sequence)();
    }

private:
    class Exclusive {
    public:
        explicit Exclusive(const std::filesystem::path& manifestURL);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        bool outermost() const { return outermost_; }

    private:
        bool outermost_ = false;
        int lockFD_ = -1;
    };

    void finishInterruptedImport() const;
    void writeSaveIntent(const SaveSyncRecord& record) const;
    void removeSaveIntent(const SaveSyncRecord& record) const;
    std::vector<std::filesystem::path> saveIntents() const;
    void settleSaveIntents() const;

    std::filesystem::path manifestURL_;
    FileOperations* fileManager_;
    SaveSyncDateSource now_;
};

} // namespace vestari
