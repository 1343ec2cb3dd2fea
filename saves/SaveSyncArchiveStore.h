#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/FileOperations.h"
#include "saves/SaveSyncArchive.h"
#include "saves/SaveSyncArchiveError.h"
#include "saves/SaveSyncHash.h"
#include "saves/SaveSyncManifestStore.h"

namespace vestari {

// Exports manifest records with their files into an archive, validates archives strictly and imports them
// into the save root and the manifest as one transaction, whole or not at all.
// Large archives read, hash and write their files on several threads at once, so the file manager must be
// safe to call from several threads (the real one and the fault-injecting one are).
class SaveSyncArchiveStore {
public:
    // Archives larger than this are refused before they are read.
    static constexpr std::uint64_t maximumArchiveSize = 512ull * 1024 * 1024;

    SaveSyncArchiveStore(std::filesystem::path rootDirectory, SaveSyncManifestStore manifestStore,
                         FileOperations& fileManager = FileOperations::real(), SaveSyncDateSource now = {});
    // Over a save root with its own manifest, all through one file manager.
    static SaveSyncArchiveStore at(const std::filesystem::path& rootDirectory,
                                   FileOperations& fileManager = FileOperations::real(), SaveSyncDateSource now = {});

    const std::filesystem::path& rootDirectory() const { return rootDirectory_; }
    const SaveSyncManifestStore& manifestStore() const { return manifestStore_; }
    FileOperations& fileManager() const { return *fileManager_; }

    // Reads each record's file (missingFile when absent); records are copied unchanged.
    SaveSyncArchive exportArchive(const std::vector<SaveSyncRecord>& records, const std::filesystem::path& destination) const;
    static void writeArchive(const SaveSyncArchive& archive, const std::filesystem::path& destination,
                             FileOperations& fileManager = FileOperations::real());
    static Bytes encode(const SaveSyncArchive& archive);

    // The first failure ends it; every error names the entry at fault.
    std::map<std::string, SaveSyncArchiveFile> validatedFilesByPath(const SaveSyncArchive& archive) const;

    // Decodes, validates, then writes every file and the manifest whole beside their targets and renames them
    // all into place through the manifest store's import journal. A failure before the renames removes what was
    // written and rethrows, leaving files and manifest as they were; a kill at any moment leaves either the
    // whole previous import or the whole new one once the next sequence on the manifest has run.
    // Returns the updated manifest.
    SaveSyncManifest importArchive(const std::filesystem::path& source) const;

    // Whether a path names a save file: exactly "BatterySaves/<name>.sav" or "SaveStates/<name>.savestate"
    // (folder letter case as written, extension in any case).
    static bool isSupportedSavePath(const std::string& relativePath);
    // Below rootDirectory; throws invalidRelativePath for empty, absolute, "~", "." or ".." paths.
    std::filesystem::path url(const std::string& relativePath) const;

private:
    // Index into archive.files per path.
    // `digests` are those of the files' data when already taken.
    std::map<std::string, std::size_t> validatedIndices(const SaveSyncArchive& archive,
                                                        const std::vector<std::string>* digests = nullptr) const;

    std::filesystem::path rootDirectory_;
    SaveSyncManifestStore manifestStore_;
    FileOperations* fileManager_;
    SaveSyncDateSource now_;
};

} // namespace vestari
