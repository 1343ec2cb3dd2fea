/*
 * Keeps game records in memory and finds their files in one folder. The mutex guards the record
 * list alone; path lookups work from the record passed in and ask the file system, so they take no
 * lock and need no stored record.
 */
#include "support/FolderSessionLibrary.h"

#include <algorithm>

#include "library/model/MediaOrder.h"
#include "library/model/ROMImportError.h"

namespace vestari {

FolderSessionLibrary::FolderSessionLibrary(std::filesystem::path folder, FileOperations& files)
    : folder_(std::move(folder)), files_(files) {}

void FolderSessionLibrary::add(const ROMItem& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& stored : items_) {
        if (stored.id == item.id) {
            // The new record takes the old one's place, so the order of the list is kept.
            stored = item;
            return;
        }
    }
    items_.push_back(item);
}

std::vector<ROMItem> FolderSessionLibrary::items() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return items_;
}

std::filesystem::path FolderSessionLibrary::fileURL(const ROMItem& item) const {
    auto path = folder_ / item.fileName;
    // An empty name would leave the path at the folder itself, so it is refused separately.
    if (item.fileName.empty() || !files_.fileExists(path)) throw ROMImportError::missingImportedFile(item.fileName);
    return path;
}

std::vector<std::filesystem::path> FolderSessionLibrary::mediaURLs(const ROMItem& item) const {
    // Called only for its exception: the main file must exist even though its path is not used
    // here.
    fileURL(item);
    std::vector<std::filesystem::path> urls;
    for (const auto& media : sorted_media_files(item.mediaFiles)) {
        auto path = folder_ / media.relativePath;
        if (!files_.fileExists(path)) throw ROMImportError::missingImportedFile(media.relativePath);
        urls.push_back(path);
    }
    return urls;
}

void FolderSessionLibrary::markPlayed(const ROMItem& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& stored : items_) {
        if (stored.id == item.id) stored.lastPlayedAt = Date::now();
    }
}

std::optional<ROMItem> FolderSessionLibrary::item(const UUID& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& stored : items_) {
        if (stored.id == id) return stored;
    }
    return std::nullopt;
}

} // namespace vestari
