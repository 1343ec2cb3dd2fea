#include "saves/SaveSyncArchiveStore.h"

#include <optional>
#include <set>
#include <utility>

#include "saves/SaveRoot.h"
#include "server/TextSupport.h"

namespace vestari {

SaveSyncArchiveStore::SaveSyncArchiveStore(std::filesystem::path rootDirectory, SaveSyncManifestStore manifestStore,
                                           FileOperations& fileManager, SaveSyncDateSource now)
    : rootDirectory_(std::move(rootDirectory)), manifestStore_(std::move(manifestStore)), fileManager_(&fileManager),
      now_(std::move(now)) {}

SaveSyncArchiveStore SaveSyncArchiveStore::at(const std::filesystem::path& rootDirectory, FileOperations& fileManager,
                                              SaveSyncDateSource now) {
    return SaveSyncArchiveStore(rootDirectory,
                                SaveSyncManifestStore(save_sync_manifest_path(rootDirectory), fileManager, now),
                                fileManager, now);
}

std::filesystem::path SaveSyncArchiveStore::url(const std::string& relativePath) const {
    const std::string trimmed = text::trimmed(relativePath);
    // A NUL would cut the name short when it reaches the system.
    if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '~' ||
        trimmed.find('\0') != std::string::npos)
        throw SaveSyncArchiveError::invalidRelativePath(relativePath);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t slash = trimmed.find('/', start);
        if (slash == std::string::npos) slash = trimmed.size();
        if (slash > start) pieces.push_back(trimmed.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.empty()) throw SaveSyncArchiveError::invalidRelativePath(relativePath);
    std::filesystem::path result = rootDirectory_;
    for (const auto& piece : pieces) {
        if (piece == "." || piece == "..") throw SaveSyncArchiveError::invalidRelativePath(relativePath);
        result /= piece;
    }
    return result;
}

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
    archive.files.reserve(records.size());
    for (const auto& record : records) {
        const std::filesystem::path path = url(record.relativePath);
        if (!fileManager_->fileExists(path)) throw SaveSyncArchiveError::missingFile(record.relativePath);
        SaveSyncArchiveFile file;
        file.relativePath = record.relativePath;
        file.data = fileManager_->readFile(path);
        file.byteCount = static_cast<std::int64_t>(file.data.size());
        file.contentSHA256 = SaveSyncHash::sha256Hex(file.data);
        archive.files.push_back(std::move(file));
    }
    archive.schemaVersion = 1;
    archive.exportedAt = save_sync_now(now_);
    archive.records = records;
    writeArchive(archive, destination, *fileManager_);
    return archive;
}

Bytes SaveSyncArchiveStore::encode(const SaveSyncArchive& archive) { return SaveSyncArchive::encode(archive); }

void SaveSyncArchiveStore::writeArchive(const SaveSyncArchive& archive, const std::filesystem::path& destination,
                                        FileOperations& fileManager) {
    if (destination.has_parent_path()) fileManager.createDirectories(destination.parent_path());
    fileManager.writeFileAtomically(destination, encode(archive));
}

std::map<std::string, std::size_t> SaveSyncArchiveStore::validatedIndices(const SaveSyncArchive& archive) const {
    std::map<std::string, std::size_t> byPath;
    std::vector<std::string> digests(archive.files.size());
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        const auto& file = archive.files[i];
        url(file.relativePath);
        if (!isSupportedSavePath(file.relativePath)) throw SaveSyncArchiveError::invalidRelativePath(file.relativePath);
        if (byPath.count(file.relativePath)) throw SaveSyncArchiveError::duplicateFile(file.relativePath);
        if (file.byteCount < 0 || static_cast<std::uint64_t>(file.byteCount) != file.data.size())
            throw SaveSyncArchiveError::sizeMismatch(file.relativePath);
        digests[i] = SaveSyncHash::sha256Hex(file.data);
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
        if (record.contentSHA256 && text::lowercased(*record.contentSHA256) != digests[entry->second])
            throw SaveSyncArchiveError::checksumMismatch(record.relativePath);
    }
    for (const auto& [path, index] : byPath) {
        (void)index;
        if (!named.count(path)) throw SaveSyncArchiveError::unexpectedFile(path);
    }
    return byPath;
}

std::map<std::string, SaveSyncArchiveFile> SaveSyncArchiveStore::validatedFilesByPath(const SaveSyncArchive& archive) const {
    std::map<std::string, SaveSyncArchiveFile> files;
    for (const auto& [path, index] : validatedIndices(archive)) files.emplace(path, archive.files[index]);
    return files;
}

SaveSyncManifest SaveSyncArchiveStore::importArchive(const std::filesystem::path& source) const {
    const std::uint64_t size = fileManager_->fileSize(source);
    if (size > maximumArchiveSize) throw SaveSyncArchiveTooLargeError(size, maximumArchiveSize);
    SaveSyncArchive archive = SaveSyncArchive::decode(fileManager_->readFile(source));
    const auto indices = validatedIndices(archive);

    return manifestStore_.exclusively([&] {
        FileOperations& manifestFiles = manifestStore_.fileManager();
        const bool manifestExisted = manifestFiles.fileExists(manifestStore_.manifestURL());
        auto [previous, previousBytes] = manifestStore_.loadWithBytes();
        SaveSyncManifest updated = previous;
        for (const auto& record : archive.records) updated.upsert(record, save_sync_now(now_));

        std::vector<std::pair<std::filesystem::path, std::optional<Bytes>>> undo;
        try {
            for (const auto& record : archive.records) {
                auto entry = indices.find(record.relativePath);
                if (entry == indices.end()) throw SaveSyncArchiveError::missingFile(record.relativePath);
                const std::filesystem::path path = url(record.relativePath);
                std::optional<Bytes> before;
                if (fileManager_->fileExists(path)) before = fileManager_->readFile(path);
                undo.emplace_back(path, std::move(before));
                fileManager_->createDirectories(path.parent_path());
                fileManager_->writeFileAtomically(path, archive.files[entry->second].data);
            }
            manifestStore_.save(updated);
        } catch (...) {
            for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
                try {
                    if (it->second)
                        fileManager_->writeFileAtomically(it->first, *it->second);
                    else if (fileManager_->fileExists(it->first))
                        fileManager_->removeItem(it->first);
                } catch (...) {
                }
            }
            try {
                // The previous bytes, not a re-encoding: the manifest ends byte-identical.
                if (manifestExisted && previousBytes)
                    manifestFiles.writeFileAtomically(manifestStore_.manifestURL(), *previousBytes);
                else if (manifestExisted)
                    manifestStore_.save(previous);
                else
                    manifestStore_.removeIfPresent();
            } catch (...) {
            }
            throw;
        }
        return updated;
    });
}

} // namespace vestari
