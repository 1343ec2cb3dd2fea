/*
 * Moves saves between the save root and a single archive document, in both directions. Exporting
 * resolves each record's path under the root, reads and hashes the files in parallel, then writes
 * the archive to its destination. Importing decodes the document and checks records and files
 * against each other; then, inside the manifest store's exclusive section, it stages the new files
 * and the merged manifest and commits them together. A failed check throws before that section is
 * entered, so a refused archive leaves both the saves and the manifest alone.
 */
#include "saves/SaveSyncArchiveStore.h"

#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "saves/SaveRoot.h"
#include "saves/SaveSyncParallel.h"
#include "server/TextSupport.h"

namespace vestari {

// Keeps a pointer to fileManager, not a copy, so the caller's object must outlive this store.
SaveSyncArchiveStore::SaveSyncArchiveStore(std::filesystem::path rootDirectory, SaveSyncManifestStore manifestStore,
                                           FileOperations& fileManager, SaveSyncDateSource now)
    : rootDirectory_(std::move(rootDirectory)), manifestStore_(std::move(manifestStore)), fileManager_(&fileManager),
      now_(std::move(now)) {}

// Gives the archive store and its manifest store the same file operations and clock, with the
// manifest placed by save_sync_manifest_path under the same root.
SaveSyncArchiveStore SaveSyncArchiveStore::at(const std::filesystem::path& rootDirectory, FileOperations& fileManager,
                                              SaveSyncDateSource now) {
    return SaveSyncArchiveStore(rootDirectory,
                                SaveSyncManifestStore(save_sync_manifest_path(rootDirectory), fileManager, now),
                                fileManager, now);
}

// Resolves a relative path by text alone, without looking at the disk. Surrounding space is
// trimmed first, and errors carry the path as it was given.
std::filesystem::path SaveSyncArchiveStore::url(const std::string& relativePath) const {
    const std::string trimmed = text::trimmed(relativePath);
    // A NUL would cut the name short when it reaches the system.
    if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '~' ||
        trimmed.find('\0') != std::string::npos)
        throw SaveSyncArchiveError::invalidRelativePath(relativePath);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits at slashes and drops empty pieces, so a doubled slash counts as one. For
    // "BatterySaves/a.sav" (18 characters) the slash is at 12: the pieces are [0,12) and [13,18),
    // then start becomes 19 and the loop ends.
    while (start <= trimmed.size()) {
        std::size_t slash = trimmed.find('/', start);
        if (slash == std::string::npos) slash = trimmed.size();
        if (slash > start) pieces.push_back(trimmed.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.empty()) throw SaveSyncArchiveError::invalidRelativePath(relativePath);
    std::filesystem::path result = rootDirectory_;
    for (const auto& piece : pieces) {
        // Refusing dot pieces keeps the joined path from climbing out of the root by name.
        if (piece == "." || piece == "..") throw SaveSyncArchiveError::invalidRelativePath(relativePath);
        result /= piece;
    }
    return result;
}

// Stricter than url: it takes the text untrimmed and wants exactly one slash. The folder must
// match in case but the extension need not, so "SaveStates/A.SAVESTATE" passes and
// "savestates/a.savestate" does not.
bool SaveSyncArchiveStore::isSupportedSavePath(const std::string& relativePath) {
    const std::size_t slash = relativePath.find('/');
    if (slash == std::string::npos || relativePath.find('/', slash + 1) != std::string::npos) return false;
    const std::string folder = relativePath.substr(0, slash);
    const std::string name = text::lowercased(relativePath.substr(slash + 1));
    if (folder == "BatterySaves") return text::endsWith(name, ".sav");
    if (folder == "SaveStates") return text::endsWith(name, ".savestate");
    return false;
}

SaveSyncArchive SaveSyncArchiveStore::exportArchive(const std::vector<SaveSyncRecord>& records,
                                                    const std::filesystem::path& destination) const {
    SaveSyncArchive archive;
    // Sized up front so that each worker fills its own element, in record order, without a lock.
    archive.files.resize(records.size());
    // An estimate used just to choose the thread count. Negative counts are left out because the
    // cast would make them enormous.
    std::size_t expectedBytes = 0;
    for (const auto& record : records)
        if (record.byteCount > 0) expectedBytes += static_cast<std::size_t>(record.byteCount);
    // Each file is read and hashed once, several at a time; the first failure in record order is the one
    // reported, as when they are read one after another.
    save_sync_parallel_for_each(records.size(), save_sync_thread_count(expectedBytes), [&](std::size_t i) {
        const std::filesystem::path path = url(records[i].relativePath);
        if (!fileManager_->fileExists(path)) throw SaveSyncArchiveError::missingFile(records[i].relativePath);
        SaveSyncArchiveFile& file = archive.files[i];
        file.relativePath = records[i].relativePath;
        file.data = fileManager_->readFile(path);
        // Count and digest describe the bytes just read, not what the record claims.
        file.byteCount = static_cast<std::int64_t>(file.data.size());
        file.contentSHA256 = SaveSyncHash::sha256Hex(file.data);
    });
    archive.schemaVersion = 1;
    archive.exportedAt = save_sync_now(now_);
    archive.records = records;
    writeArchive(archive, destination, *fileManager_);
    return archive;
}

Bytes SaveSyncArchiveStore::encode(const SaveSyncArchive& archive) { return SaveSyncArchive::encode(archive); }

void SaveSyncArchiveStore::writeArchive(const SaveSyncArchive& archive, const std::filesystem::path& destination,
                                        FileOperations& fileManager) {
    // A bare file name has no parent, so there is no folder to create.
    if (destination.has_parent_path()) fileManager.createDirectories(destination.parent_path());
    fileManager.writeFileAtomically(destination, encode(archive));
}

// Checks that files and records match one to one and returns each path's index in archive.files.
// The first violation throws, files being checked before records.
std::map<std::string, std::size_t> SaveSyncArchiveStore::validatedIndices(const SaveSyncArchive& archive,
                                                                        const std::vector<std::string>* taken) const {
    std::map<std::string, std::size_t> byPath;
    // Hashing is the one costly step and cannot fail, so every digest is taken first, several at a time.
    std::vector<std::string> digests;
    // Digests taken during decoding spare a second hashing pass; they are used when there is one
    // for each file, and otherwise computed here.
    if (taken && taken->size() == archive.files.size()) {
        digests = *taken;
    } else {
        digests.resize(archive.files.size());
        std::size_t payloadBytes = 0;
        for (const auto& file : archive.files) payloadBytes += file.data.size();
        save_sync_parallel_for_each(archive.files.size(), save_sync_thread_count(payloadBytes), [&](std::size_t i) {
            digests[i] = SaveSyncHash::sha256Hex(archive.files[i].data);
        });
    }
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        const auto& file = archive.files[i];
        // Called for its exception; the resolved path is not needed yet.
        url(file.relativePath);
        if (!isSupportedSavePath(file.relativePath)) throw SaveSyncArchiveError::invalidRelativePath(file.relativePath);
        if (byPath.count(file.relativePath)) throw SaveSyncArchiveError::duplicateFile(file.relativePath);
        // The sign is tested first because -1 cast to unsigned would be 18446744073709551615.
        if (file.byteCount < 0 || static_cast<std::uint64_t>(file.byteCount) != file.data.size())
            throw SaveSyncArchiveError::sizeMismatch(file.relativePath);
        if (digests[i] != text::lowercased(file.contentSHA256))
            throw SaveSyncArchiveError::checksumMismatch(file.relativePath);
        byPath.emplace(file.relativePath, i);
    }
    std::set<std::string> named;
    for (const auto& record : archive.records) {
        url(record.relativePath);
        if (!isSupportedSavePath(record.relativePath))
            throw SaveSyncArchiveError::invalidRelativePath(record.relativePath);
        if (!named.insert(record.relativePath).second) throw SaveSyncArchiveError::duplicateFile(record.relativePath);
        auto entry = byPath.find(record.relativePath);
        if (entry == byPath.end()) throw SaveSyncArchiveError::missingFile(record.relativePath);
        const auto& data = archive.files[entry->second].data;
        if (record.byteCount < 0 || static_cast<std::uint64_t>(record.byteCount) != data.size())
            throw SaveSyncArchiveError::sizeMismatch(record.relativePath);
        // A record's checksum is optional; when present, it is compared with the payload's real
        // digest in either letter case.
        if (record.contentSHA256 && text::lowercased(*record.contentSHA256) != digests[entry->second])
            throw SaveSyncArchiveError::checksumMismatch(record.relativePath);
    }
    // Each record has found its file by now; this catches the reverse, a file that no record
    // names.
    for (const auto& [path, index] : byPath) {
        (void)index;
        if (!named.count(path)) throw SaveSyncArchiveError::unexpectedFile(path);
    }
    return byPath;
}

// Copies each payload into the result, whereas importArchive works from the indices to avoid that.
std::map<std::string, SaveSyncArchiveFile> SaveSyncArchiveStore::validatedFilesByPath(const SaveSyncArchive& archive) const {
    std::map<std::string, SaveSyncArchiveFile> files;
    for (const auto& [path, index] : validatedIndices(archive)) files.emplace(path, archive.files[index]);
    return files;
}

SaveSyncManifest SaveSyncArchiveStore::importArchive(const std::filesystem::path& source) const {
    // The size is checked before reading, so an oversized archive is never loaded into memory.
    const std::uint64_t size = fileManager_->fileSize(source);
    if (size > maximumArchiveSize) throw SaveSyncArchiveTooLargeError(size, maximumArchiveSize);
    std::vector<std::string> digests;
    SaveSyncArchive archive = SaveSyncArchive::decode(fileManager_->readFile(source), digests);
    const auto indices = validatedIndices(archive, &digests);

    // Loading, merging and committing share one exclusive section, so the manifest written is
    // based on the one read there.
    return manifestStore_.exclusively([&] {
        FileOperations& manifestFiles = manifestStore_.fileManager();
        // The merge happens in memory; the stored manifest keeps its old records until the commit.
        SaveSyncManifest updated = manifestStore_.load();
        for (const auto& record : archive.records) updated.upsert(record, save_sync_now(now_));

        struct Step {
            std::filesystem::path path;
            std::size_t file = 0;
        };
        // Steps follow record order while file points into archive.files, whose order may differ:
        // with records A, B and files B, A, steps[0].file is 1. Validation has ruled out repeated
        // paths, so no two steps are given the same target.
        std::vector<Step> steps(archive.records.size());
        std::size_t payloadBytes = 0;
        for (std::size_t i = 0; i < archive.records.size(); ++i) {
            const auto& record = archive.records[i];
            auto entry = indices.find(record.relativePath);
            if (entry == indices.end()) throw SaveSyncArchiveError::missingFile(record.relativePath);
            steps[i].path = url(record.relativePath);
            steps[i].file = entry->second;
            payloadBytes += archive.files[entry->second].data.size();
        }
        // Every file and the manifest are first written whole beside their targets; nothing the save root
        // shows changes until all are, so a failure or a kill up to here leaves the previous import as it was.
        const auto staged = [](const std::filesystem::path& target) { return SaveSyncManifestStore::stagedURL(target); };
        const auto removeStaged = [&] {
            // The error_code overload keeps a failed removal from throwing and hiding the original
            // error. Staged files that were never written are no problem either.
            std::error_code ec;
            for (const auto& step : steps) std::filesystem::remove(staged(step.path), ec);
            std::filesystem::remove(staged(manifestStore_.manifestURL()), ec);
        };
        try {
            // Folders come first, so every parallel write finds its parent in place.
            for (const auto& step : steps) fileManager_->createDirectories(step.path.parent_path());
            // The writes (each with its own fsync) run side by side: the disk takes them far faster together
            // than one after another. None starts after one has failed.
            auto outcome = save_sync_parallel_for(
                steps.size(), save_sync_thread_count(payloadBytes),
                [&](std::size_t i) {
                    try {
                        fileManager_->writeFileAtomically(staged(steps[i].path), archive.files[steps[i].file].data);
                    } catch (const FileOperationError& e) {
                        // Named after the save it was for, not the staged file.
                        throw FileOperationError(e.operation(), steps[i].path, e.reason());
                    }
                },
                true);
            // The parallel call returns a worker's exception instead of throwing it; rethrowing
            // here sends it through the cleanup below.
            if (outcome.failure) std::rethrow_exception(outcome.failure);
            manifestFiles.createDirectories(manifestStore_.manifestURL().parent_path());
            try {
                manifestFiles.writeFileAtomically(staged(manifestStore_.manifestURL()),
                                                  SaveSyncManifestStore::encode(updated));
            } catch (const FileOperationError& e) {
                throw FileOperationError(e.operation(), manifestStore_.manifestURL(), e.reason());
            }
        } catch (...) {
            removeStaged();
            throw;
        }
        std::vector<std::filesystem::path> targets;
        for (const auto& step : steps) targets.push_back(step.path);
        targets.push_back(manifestStore_.manifestURL()); // last: the records follow their files
        // Outside the try block, so removeStaged does not run once the commit has begun. With no
        // records, the manifest is the sole target.
        manifestStore_.commitStagedFiles(targets);
        return updated;
    });
}

} // namespace vestari
