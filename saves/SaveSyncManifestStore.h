#pragma once
#include <filesystem>
#include <optional>
#include <utility>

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

    // Runs one read-modify-write sequence of the manifest alone: one lock for the whole process, and an
    // advisory file lock beside the manifest for other processes. Re-entrant on the same thread.
    template <class F>
    decltype(auto) exclusively(F&& sequence) const {
        Exclusive hold(manifestURL_);
        return std::forward<F>(sequence)();
    }

private:
    class Exclusive {
    public:
        explicit Exclusive(const std::filesystem::path& manifestURL);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        bool outermost_ = false;
        int lockFD_ = -1;
    };

    std::filesystem::path manifestURL_;
    FileOperations* fileManager_;
    SaveSyncDateSource now_;
};

} // namespace vestari
