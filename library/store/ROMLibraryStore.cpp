/*
 * Keeps the library's items in memory and in an index file with a backup, and manages the files
 * those items own under the ROMs folder. Construction repairs what an earlier run left behind and
 * loads the index, falling back to the backup when the index is damaged. Changes go into items_,
 * are announced through itemsChanged and written by saveIndex, which copies the existing index to
 * the backup first. Deletion derives an item's root from its stored name and removes it only
 * inside ROMs and when no remaining item uses it. Replacing a file goes through a temporary name
 * and renames.
 */
#include "library/store/ROMLibraryStore.h"

#include <chrono>
#include <zlib.h>

#include "library/model/MediaOrder.h"
#include "library/model/ROMImportError.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/StoragePaths.h"

namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

constexpr const char* kIndexSetAsideNotice =
    "The library index could not be read. It was kept as %s and the library starts empty.";
constexpr const char* kIndexUnmovableNotice =
    "The library index could not be read and could not be set aside; the library starts empty.";
constexpr const char* kIndexRecoveredNotice =
    "The library index could not be read. It was kept as %s and the library was restored from Library.backup.json.";
constexpr const char* kIndexRecoveredUnmovableNotice =
    "The library index could not be read and could not be set aside; the library was restored from "
    "Library.backup.json.";

// Replaces the first "%s" only; a pattern without one comes back unchanged, so the unmovable
// notices need no name.
std::string format_notice(const char* pattern, const std::string& name) {
    std::string text(pattern);
    auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

} // namespace

// The order matters: swap recovery is begun before the index is read. loadIndex returns without
// finishing it when there is no index or when neither index nor backup can be read, so the
// explicit call after it covers those paths. After a normal load it is therefore called a second
// time.
ROMLibraryStore::ROMLibraryStore(FileOperations& fileOperations) : fileOperations_(fileOperations) {
    migrateLegacyPC98FirmwareIfNeeded();
    beginInterruptedSwapRecovery();
    loadIndex(); // finishes the recovery before its migrations
    finishInterruptedSwapRecovery();
    removeInterruptedImports();
}

// Changes the list in memory and tells listeners; it does not write the index.
void ROMLibraryStore::setItems(std::vector<ROMItem> items) {
    items_ = std::move(items);
    publishItems();
}

void ROMLibraryStore::publishItems() { itemsChanged.emit(); }

// The text is stored before the signal goes out, so a listener already finds it in lastNotice_.
// Notices raised while the index loads go out during construction, and the stored copy outlasts
// them.
void ROMLibraryStore::publishNotice(std::string text) {
    log_line("library-store", "index", text);
    lastNotice_ = text;
    noticePublished.emit(text);
}

void ROMLibraryStore::setUnixTimeSource(std::function<std::int64_t()> source) { unixTimeSource_ = std::move(source); }

std::int64_t ROMLibraryStore::unixTimeNow() const {
    if (unixTimeSource_) return unixTimeSource_();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Storage root and index

namespace {
// For changes that stay valid in memory when the disk write fails: the error is logged and the
// next successful save writes the whole list, this change included.
template <class Store>
void save_dropping_error(Store& store) {
    try {
        store.saveIndex();
    } catch (const std::exception& error) {
        log_line("library-store", "index", std::string("Saving the index failed: ") + error.what());
    }
}
} // namespace

fs::path ROMLibraryStore::storageRoot() const { return VestariStoragePaths::applicationSupportDirectory(); }
fs::path ROMLibraryStore::romsFolder() const { return storageRoot() / romsFolderName; }
fs::path ROMLibraryStore::indexFileURL() const { return storageRoot() / indexFileName; }
fs::path ROMLibraryStore::backupFileURL() const { return storageRoot() / backupFileName; }

bool ROMLibraryStore::diagnosticIndexExists() const { return fileOperations_.fileExists(indexFileURL()); }

// Ends in one of three ways: no index gives an empty library without consulting the backup, a
// readable index is adopted, and a read or decode failure goes to recoverFromBackup.
void ROMLibraryStore::loadIndex() {
    fs::path index = indexFileURL();
    damagedIndexInPlace_ = false;
    if (!fileOperations_.fileExists(index)) {
        items_.clear();
        indexWasRead_ = true; // a library not begun yet is read as empty, not lost
        indexReadAsStored_ = true;
        return;
    }
    // Declared outside the try so that bytes which were read but did not decode still reach
    // recoverFromBackup, which may have to write them out as a copy. It stays empty when the read
    // itself failed.
    std::optional<Bytes> bytes;
    std::vector<ROMItem> decoded;
    try {
        bytes = fileOperations_.readFile(index);
        decoded = decode_rom_items(*bytes);
    } catch (const std::exception& error) {
        log_line("library-store", "index", std::string("Library index unreadable: ") + error.what());
        recoverFromBackup(bytes);
        return;
    }
    indexWasRead_ = true;
    indexReadAsStored_ = true;
    adoptLoadedItems(std::move(decoded), false);
}

void ROMLibraryStore::adoptLoadedItems(std::vector<ROMItem> decoded, bool save) {
    finishInterruptedSwapRecovery();
    // Both results are stored before they are combined; calling the migrations inside the "||"
    // below would skip the second whenever the first changed something.
    const bool arcadeChanged = migrateLegacyArcadeItems(decoded);
    const bool storageChanged = migrateLegacyBramblecastStorage(decoded);
    // Must come before the save, because saveIndex encodes items_ and not the local list.
    items_ = std::move(decoded);
    if (save || arcadeChanged || storageChanged) {
        try {
            saveIndex();
        } catch (const std::exception& error) {
            // The migrated list stays in use for this run.
            log_line("library-store", "index", std::string("Saving the migrated index failed: ") + error.what());
        }
    }
}

// The backup is the last good list: start from it, and keep the damaged index where no save can push the backup
// out with it.
void ROMLibraryStore::recoverFromBackup(const std::optional<Bytes>& damaged) {
    // Stays empty when the backup is missing as well as when it cannot be decoded; both then end
    // in an empty library.
    std::optional<std::vector<ROMItem>> recovered;
    try {
        if (fileOperations_.fileExists(backupFileURL()))
            recovered = decode_rom_items(fileOperations_.readFile(backupFileURL()));
    } catch (const std::exception& error) {
        log_line("library-store", "index", std::string("Library backup unreadable: ") + error.what());
    }
    items_.clear();
    std::optional<std::string> keptAs = setIndexAside(damaged);
    // Until a save replaces it, the damaged file still lies at the index's name and must not become the backup.
    damagedIndexInPlace_ = fileOperations_.fileExists(indexFileURL());
    // indexWasRead_ is not set on this path, unlike on the recovered one.
    if (!recovered) {
        publishNotice(keptAs ? format_notice(kIndexSetAsideNotice, *keptAs) : std::string(kIndexUnmovableNotice));
        return;
    }
    indexWasRead_ = true;
    // With the damaged bytes kept elsewhere, the recovered list becomes the index at once, so the next start
    // finds it even if nothing changes in between.
    adoptLoadedItems(std::move(*recovered), keptAs && !damagedIndexInPlace_);
    publishNotice(keptAs ? format_notice(kIndexRecoveredNotice, *keptAs) : std::string(kIndexRecoveredUnmovableNotice));
}

// A damaged index is never overwritten: it moves to a name of its own beside the index, so the next save
// neither replaces it nor pushes the last good backup out. Gives the name it was kept under.
std::optional<std::string> ROMLibraryStore::setIndexAside(const std::optional<Bytes>& damaged) {
    fs::path root = storageRoot();
    std::string stamp = std::to_string(unixTimeNow());
    std::string name = "Library.unreadable-" + stamp + ".json";
    // With a stamp of 1700000000 the names tried are "Library.unreadable-1700000000.json", then
    // the same with "-2", "-3" and so on before ".json", so an earlier kept index is not replaced.
    for (int n = 2; fileOperations_.fileExists(root / name); ++n)
        name = "Library.unreadable-" + stamp + "-" + std::to_string(n) + ".json";
    try {
        fileOperations_.moveItem(indexFileURL(), root / name);
    } catch (const std::exception&) {
        try {
            // If the move failed, the bytes are written out as a copy instead. Without bytes the
            // move's error is thrown again, straight into the catch below, and the caller gets no
            // name.
            if (!damaged) throw;
            fileOperations_.writeFileAtomically(root / name, *damaged);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return name;
}

void ROMLibraryStore::saveIndex() {
    fs::path root = storageRoot();
    fileOperations_.createDirectories(root);

    // Encoding comes before either file is written, so a failure here leaves both index and backup
    // as they were.
    Bytes encoded = encode_rom_items(items_);

    // The backup is replaced atomically too, so a failed copy keeps the previous backup.
    fs::path index = indexFileURL();
    if (!damagedIndexInPlace_ && fileOperations_.fileExists(index)) {
        try {
            // The backup receives the index as it was before this save, so it stays one save
            // behind. If the copy fails the save still goes on.
            fileOperations_.writeFileAtomically(backupFileURL(), fileOperations_.readFile(index));
        } catch (const std::exception& error) {
            log_line("library-store", "index", std::string("Backing up the index failed: ") + error.what());
        }
    }
    fileOperations_.writeFileAtomically(index, encoded);
    // Cleared only after the write succeeded: if it throws, the damaged file may still be there
    // and the next save must again keep it out of the backup.
    damagedIndexInPlace_ = false;
    indexWasRead_ = true;
}

// Items

ROMItem* ROMLibraryStore::findItem(const UUID& id) {
    // The pointer leads into items_ and is good only until the vector is changed; null means no
    // such record.
    for (ROMItem& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

const ROMItem* ROMLibraryStore::findItem(const UUID& id) const {
    for (const ROMItem& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

void ROMLibraryStore::insertNewItem(ROMItem item) {
    // Copied, not moved, because the rollback below still needs the item's stored name and id. New
    // items go to the front.
    items_.insert(items_.begin(), item);
    try {
        saveIndex();
    } catch (...) {
        // No record owns the files the import placed: they go, and the library stays as it was. A file an
        // earlier record shares (an arcade set imported again) stays with that record.
        items_.erase(items_.begin());
        try {
            removeStoredFiles(item, {});
        } catch (const std::exception& error) {
            log_line("library-store", "import", std::string("Taking back a failed import's files failed: ") + error.what());
        }
        throw;
    }
    // Reached only after a successful save, so listeners are not told of an item that was taken
    // back.
    publishItems();
}

void ROMLibraryStore::setFavorite(bool favorite, const ROMItem& item) {
    // The argument may be an outdated copy: only its id is used, and the record in items_ is what
    // changes. An unknown id does nothing.
    ROMItem* stored = findItem(item.id);
    if (!stored) return;
    stored->isFavorite = favorite;
    publishItems();
    save_dropping_error(*this);
}

void ROMLibraryStore::setFavorite(bool favorite, const std::set<UUID>& ids) {
    if (ids.empty()) return;
    for (ROMItem& item : items_)
        if (ids.contains(item.id)) item.isFavorite = favorite;
    // One signal and one save cover the whole set, however many items changed.
    publishItems();
    save_dropping_error(*this);
}

void ROMLibraryStore::updateCompatibilityStatus(ROMCompatibilityStatus status, const ROMItem& item) {
    ROMItem* stored = findItem(item.id);
    if (!stored) return;
    stored->compatibilityStatus = status;
    publishItems();
    save_dropping_error(*this);
}

void ROMLibraryStore::markPlayed(const ROMItem& item) {
    ROMItem* stored = findItem(item.id);
    if (!stored) return;
    // Only the time is stored; the item keeps its position in the list.
    stored->lastPlayedAt = Date::now();
    publishItems();
    save_dropping_error(*this);
}

fs::path ROMLibraryStore::fileURL(const ROMItem& item) const {
    // The index may have been edited by hand or written by an older build: never leave "ROMs" through it.
    if (!isSafeStoredRelativePath(item.fileName)) throw ROMImportError::missingImportedFile(item.fileName);
    fs::path entry = romsFolder() / item.fileName;
    if (!fileOperations_.fileExists(entry)) throw ROMImportError::missingImportedFile(item.fileName);
    validateDescriptorPackage(item);
    // The result is what arcadeCompatibleURL gives for the entry, which need not be the entry
    // itself.
    return arcadeCompatibleURL(item, entry);
}

void ROMLibraryStore::deleteItems(const std::set<UUID>& ids) {
    if (ids.empty()) return;
    // Items whose files are already gone leave the list even when a later removal fails, so the index never
    // lists a game that no longer exists.
    std::set<UUID> removed;
    std::optional<std::string> failure;
    for (const ROMItem& item : items_) {
        if (!ids.contains(item.id)) continue;
        try {
            // All leaving ids are passed so that two deleted items sharing one file do not keep it
            // alive for each other. The first removes it; the second finds nothing at the path and
            // counts as removed too.
            removeStoredFiles(item, ids);
        } catch (const Error& error) {
            failure = item.title + " (" + error.description() + ")";
        } catch (const std::exception& error) {
            failure = item.title + " (" + error.what() + ")";
        }
        // The first failure ends the loop; that item and the ones after it stay in the list.
        if (failure) break;
        removed.insert(item.id);
        try {
            // A cover that cannot be removed is only logged, since the game's files are already
            // dealt with and the item must still leave the list.
            removeCachedCover(item, ids);
        } catch (const std::exception& error) {
            log_line("library-store", "delete", std::string("Removing a cover failed: ") + error.what());
        }
    }
    // Erasing waits until the loop is over, because the loop walks items_ and the usage checks
    // inside it read the whole list.
    std::erase_if(items_, [&](const ROMItem& item) { return removed.contains(item.id); });
    if (!removed.empty()) publishItems();
    if (failure) {
        // The caller is about to get deleteFailed, so an index error on top of it is only logged.
        // After a complete deletion the save's own error reaches the caller instead.
        if (!removed.empty()) save_dropping_error(*this);
        throw LibraryStoreError::deleteFailed(*failure);
    }
    saveIndex();
}

// Stored media paths

namespace {
// Platforms whose item, when stored in a folder, owns the whole first folder under ROMs rather
// than one file.
bool is_package_platform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::ps1:
    case ConsoleKind::saturn:
    case ConsoleKind::pcfx:
    case ConsoleKind::threeDO:
    case ConsoleKind::pc98:
    case ConsoleKind::dreamcast: return true;
    default: return false;
    }
}

// Leading and repeated slashes are skipped: "//Game/a.cue" gives "Game". An empty text or one made
// only of slashes gives nothing.
std::optional<std::string> first_component(std::string_view fileName) {
    std::size_t start = 0;
    while (start < fileName.size()) {
        auto slash = fileName.find('/', start);
        if (slash == std::string_view::npos) slash = fileName.size();
        if (slash > start) return std::string(fileName.substr(start, slash - start));
        start = slash + 1;
    }
    return std::nullopt;
}
} // namespace

// Gives the file or folder that is the item's own, the unit that deletion removes and usage checks
// compare. A ps1 item "Game/disc1/a.cue" has the root "ROMs/Game", while a plain "a.zip" is its
// own root. The name is not checked here, so code that removes something has to check it first.
fs::path ROMLibraryStore::storedRootURL(const ROMItem& item) const {
    fs::path roms = romsFolder();
    bool hasFolder = item.fileName.find('/') != std::string::npos;
    if (is_package_platform(item.console) && hasFolder) {
        if (auto first = first_component(item.fileName)) return roms / *first;
    }
    if (item.console == ConsoleKind::dos) {
        // A DOS item without a folder part would otherwise name "ROMs" itself; its root is then its own file.
        std::string folder = deleting_last_path_component(item.fileName);
        // DOS uses the folder directly holding the named file, not the first folder of the path.
        if (!folder.empty()) return roms / folder;
        return roms / item.fileName;
    }
    if (item.bramblecastLaunchCacheIdentity &&
        item.bramblecastLaunchCacheIdentity->mode == BramblecastLaunchCacheIdentity::Mode::resolved && hasFolder) {
        if (auto first = first_component(item.fileName)) return roms / *first;
    }
    return roms / item.fileName;
}

std::vector<fs::path> ROMLibraryStore::mediaURLs(const ROMItem& item) const {
    // Called even when media files are listed, so the checks on the main file apply in both cases.
    fs::path main = fileURL(item);
    if (item.mediaFiles.empty()) return {main};
    fs::path root = standardized(storedRootURL(item));
    std::string prefix = root.string();
    // The closing slash keeps a sibling such as "ROMs/Game2" from passing as part of "ROMs/Game".
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');

    std::vector<fs::path> result;
    for (const ROMMediaItem& media : sorted_media_files(item.mediaFiles)) {
        fs::path url = standardized(root / media.relativePath);
        // One listed file that is missing or outside the root fails the whole call; no partial
        // list is returned.
        if (!url.string().starts_with(prefix) || !fileOperations_.fileExists(url))
            throw ROMImportError::missingImportedFile(media.relativePath);
        result.push_back(url);
    }
    return result;
}

bool ROMLibraryStore::isPathUsedByOtherItem(const fs::path& path, const std::set<UUID>& leaving) const {
    for (const ROMItem& other : items_) {
        if (leaving.contains(other.id)) continue;
        fs::path otherRoot = storedRootURL(other);
        // A record whose root is not strictly inside "ROMs" owns nothing there.
        if (!lexically_contained(otherRoot, romsFolder()) || standardized(otherRoot) == standardized(romsFolder()))
            continue;
        // Overlap counts in both directions: removing "ROMs/Game" would take another item's
        // "ROMs/Game/a.bin" with it, and removing that file would damage an item that owns the
        // folder.
        if (lexically_contained(otherRoot, path) || lexically_contained(path, otherRoot)) return true;
    }
    return false;
}

bool ROMLibraryStore::isCoverUsedByOtherItem(const fs::path& cover, const std::set<UUID>& leaving) const {
    for (const ROMItem& other : items_) {
        if (leaving.contains(other.id)) continue;
        if (auto url = cachedCoverURL(other); url && standardized(*url) == standardized(cover)) return true;
    }
    return false;
}

namespace {
// The path with every link in its existing part followed; the path itself when that fails.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? standardized(path) : result;
}
} // namespace

// Removes an item's root from disk after several checks. A refused check logs and returns instead
// of throwing, so deleteItems treats the item as removed: it leaves the list while the files stay.
// Only a failing removal reaches the caller.
void ROMLibraryStore::removeStoredFiles(const ROMItem& item, const std::set<UUID>& alsoLeaving) {
    // A hand-edited or old index may name anything; only a clean relative name is ever acted on.
    if (!isSafeStoredRelativePath(item.fileName)) {
        log_line("library-store", "delete", "Not removing files of an unsafe stored name: " + item.fileName);
        return;
    }
    fs::path root = storedRootURL(item);
    fs::path roms = romsFolder();
    // Only something strictly inside "ROMs" is ever removed, never "ROMs" or the storage root themselves. Links
    // are followed first: a folder linked in from elsewhere is not the library's to remove.
    fs::path resolvedRoot = resolved(root.parent_path()) / root.filename();
    // For the item's root only the parent's links were followed and the last name appended, so a
    // root that is itself a link is judged by where it lies and not by where it points.
    fs::path resolvedROMs = resolved(roms);
    if (!lexically_contained(root, roms) || standardized(root) == standardized(roms) ||
        !lexically_contained(resolvedRoot, resolvedROMs) || standardized(resolvedRoot) == standardized(resolvedROMs)) {
        log_line("library-store", "delete", "Not removing files outside the ROMs folder: " + root.string());
        return;
    }
    std::set<UUID> leaving = alsoLeaving;
    // Without its own id the item, if still listed, would count as another user of its files and
    // nothing would be removed.
    leaving.insert(item.id);
    if (isPathUsedByOtherItem(root, leaving)) {
        log_line("library-store", "delete", "Keeping files another library item uses: " + root.string());
        return;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link is still found and removed. A root
    // that is already gone is no error.
    if (fs::exists(fs::symlink_status(root, ec))) fileOperations_.removeItem(root);
}

void ROMLibraryStore::removeLibraryArtifacts(const ROMItem& item, const std::set<UUID>& alsoLeaving) {
    // Files go first: if their removal throws, the cover is left in place.
    removeStoredFiles(item, alsoLeaving);
    removeCachedCover(item, alsoLeaving);
}

void ROMLibraryStore::removeCachedCover(const ROMItem& item, const std::set<UUID>& alsoLeaving) {
    auto cover = cachedCoverURL(item);
    // Having no cover, one that may not be deleted or one already gone is normal here and passes
    // silently.
    if (!cover || !isDeletableCoverURL(*cover) || !fileOperations_.fileExists(*cover)) return;
    std::set<UUID> leaving = alsoLeaving;
    leaving.insert(item.id);
    if (isCoverUsedByOtherItem(*cover, leaving)) return;
    fileOperations_.removeItem(*cover);
}

std::optional<fs::path> ROMLibraryStore::cachedCoverURL(const ROMItem& item) const {
    return cachedCoverURL(item, storageRoot());
}

std::optional<fs::path> ROMLibraryStore::cachedCoverURL(const ROMItem& item, const fs::path& root) {
    if (!item.cachedCoverFileName || item.cachedCoverFileName->empty()) return std::nullopt;
    const std::string& name = *item.cachedCoverFileName;
    if (name.front() == '/') return std::nullopt;
    std::size_t start = 0;
    // Each piece between slashes is compared whole, so "covers/../a.png" is refused but
    // "covers/..a.png" is accepted. The "<=" also lets an empty last piece be visited before the
    // loop ends.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return std::nullopt;
        start = slash + 1;
    }
    return root / name;
}

// File operations

std::int64_t ROMLibraryStore::fileSize(const fs::path& url) const {
    return static_cast<std::int64_t>(fileOperations_.fileSize(url));
}

// A hidden name beside target that nothing exists under yet.
fs::path ROMLibraryStore::hiddenSibling(const fs::path& target, std::string_view purpose) {
    // For "game.zip" and "previous" the names are ".game.zip.previous", then
    // ".game.zip.previous-1" and so on. Staying in the target's folder lets the file be set aside
    // by a rename.
    for (int n = 0;; ++n) {
        fs::path candidate = target.parent_path() / ("." + target.filename().string() + "." + std::string(purpose) +
                                                     (n ? "-" + std::to_string(n) : ""));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

// The copy lands under a temporary name first, so a failed copy leaves the old file (which another item may use)
// as it was, and a copy cut short by a kill is swept at the next start; only then is it renamed into place.
// A link in the user's folder is stored as the file it names: the link itself would name something outside the
// library, or (relative) another file inside it.
void ROMLibraryStore::copyReplacingItem(const fs::path& linkOrFile, const fs::path& to) {
    if (standardized(linkOrFile) == standardized(to)) return;
    std::error_code ec;
    fs::path from = linkOrFile;
    if (fs::is_symlink(fs::symlink_status(linkOrFile, ec))) {
        // canonical fails on a link whose target is missing; that is reported as a copy error
        // before anything at the destination is touched.
        from = fs::canonical(linkOrFile, ec);
        if (ec) throw FileOperationError("copyItem", linkOrFile, ec.message());
    }
    fs::path incoming = temporary_file_path(to);
    try {
        fileOperations_.copyItem(from, incoming);
    } catch (const std::exception&) {
        if (fs::exists(fs::symlink_status(incoming, ec))) removeQuietly(incoming);
        throw;
    }
    replaceItemWithIncoming(incoming, to);
}

// Puts incoming at the target's name in up to three steps: the old file moves to a hidden name,
// incoming takes its place, then the old file is deleted. Incoming belongs to this method from the
// call on: each failure path tries to remove it before throwing.
void ROMLibraryStore::replaceItemWithIncoming(const fs::path& incoming, const fs::path& to) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(to, ec))) {
        try {
            fileOperations_.moveItem(incoming, to);
        } catch (const std::exception&) {
            removeQuietly(incoming);
            throw;
        }
        return;
    }
    fs::path previous = hiddenSibling(to, "previous");
    try {
        fileOperations_.moveItem(to, previous);
    } catch (const std::exception&) {
        removeQuietly(incoming);
        throw;
    }
    try {
        fileOperations_.moveItem(incoming, to);
    } catch (const std::exception&) {
        try {
            // The old file goes back under its name. If that fails too, its content remains under
            // the hidden "previous" name, and the caller still gets the error of the failed
            // replacement.
            fileOperations_.moveItem(previous, to);
        } catch (const std::exception& error) {
            log_line("library-store", "import", std::string("Restoring a replaced file failed: ") + error.what());
        }
        removeQuietly(incoming);
        throw;
    }
    // The new file is already in place, so failing to delete the old one must not fail the call.
    removeQuietly(previous);
}

// Looks at neither disk nor items: two calls for one name within a second give the same result.
// freshDirectoryName does check.
std::string ROMLibraryStore::uniqueDirectoryName(std::string_view fileName, std::string_view suffix) const {
    return base_name(fileName) + "-" + std::to_string(unixTimeNow()) + "." + std::string(suffix);
}

std::string ROMLibraryStore::uniqueFileName(std::string_view fileName) const {
    return base_name(fileName) + "-" + std::to_string(unixTimeNow()) + "." + path_extension(fileName);
}

namespace {
// Arcade emulators such as MAME identify a ROM set by its file name, so a time stamp in the name
// would make the set unrecognisable.
bool keeps_own_name(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2:
    case ConsoleKind::model3: return true;
    default: return console_kind::isFlycastArcade(console);
    }
}
} // namespace

bool ROMLibraryStore::keepsIncomingFileName(ConsoleKind console) { return keeps_own_name(console); }

std::string ROMLibraryStore::libraryFileName(std::string_view fileName, ConsoleKind console) const {
    // A kept name can match that of an earlier import, which is how two records may come to share
    // one file.
    if (keeps_own_name(console)) return std::string(fileName);
    return uniqueFileName(fileName);
}

std::string ROMLibraryStore::freshStoredName(const std::string& stem, const std::string& tail) const {
    // Names are unique only to the second; a counter keeps two imports of one name within a second apart.
    std::string stamp = std::to_string(unixTimeNow());
    fs::path roms = romsFolder();
    // With stem "Game", tail ".iso" and stamp 1700000000 this tries "Game-1700000000.iso", then
    // "Game-1700000000-2.iso".
    std::string candidate = stem + "-" + stamp + tail;
    for (int n = 2;; ++n) {
        std::error_code ec;
        // The records are asked as well as the disk, so a name is not reused while an item still
        // refers to it, even if its file is gone.
        bool taken = fs::exists(fs::symlink_status(roms / candidate, ec)) || isPathUsedByOtherItem(roms / candidate, {});
        if (!taken) return candidate;
        candidate = stem + "-" + stamp + "-" + std::to_string(n) + tail;
    }
}

std::string ROMLibraryStore::freshFileName(std::string_view fileName) const {
    return freshStoredName(base_name(fileName), "." + path_extension(fileName));
}

std::string ROMLibraryStore::freshDirectoryName(std::string_view fileName, std::string_view suffix) const {
    return freshStoredName(base_name(fileName), "." + std::string(suffix));
}

// Joins a name to the folder piece by piece without asking whether the file exists. Empty, "." and
// ".." pieces throw, so "tracks/" fails on its empty last piece.
fs::path ROMLibraryStore::safePackageFileURL(std::string_view name, const fs::path& folder) {
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos)
        throw ROMImportError::missingPlayStationCueTrack(std::string(name));
    fs::path url = folder;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        std::string piece = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..")
            throw ROMImportError::missingPlayStationCueTrack(std::string(name));
        url /= piece;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return url;
}

bool ROMLibraryStore::isURL(const fs::path& url, const fs::path& folder) {
    std::error_code ec;
    fs::path resolvedURL = fs::weakly_canonical(url, ec);
    // When links cannot be followed, the path as given is compared instead.
    if (ec) resolvedURL = url;
    fs::path resolvedFolder = fs::weakly_canonical(folder, ec);
    if (ec) resolvedFolder = folder;
    return lexically_contained(resolvedURL, resolvedFolder);
}

bool ROMLibraryStore::isRegularNonSymbolicFile(const fs::path& url) {
    std::error_code ec;
    // exists follows links, so a dangling link ends here; symlink_status below does not, so a link
    // to a regular file gives false as well.
    if (!fs::exists(url, ec)) return false;
    auto status = fs::symlink_status(url, ec);
    if (ec) return false;
    return fs::is_regular_file(status) && !fs::is_symlink(status);
}

// Tests a copy in which backslashes count as separators, so "a\..\b" is refused; the stored name
// itself is not rewritten.
bool ROMLibraryStore::isSafeStoredRelativePath(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return false;
    // Refuses a drive prefix even without a slash, such as "C:game". A colon elsewhere passes, as
    // in "Game: Two/a.iso".
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return false;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        std::string piece = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::uint32_t ROMLibraryStore::crc32(const Bytes& data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < data.size()) {
        // zlib takes the length as uInt, which may be narrower than size_t, so large data goes in
        // pieces of at most 1 GiB: 2.5 GiB takes three calls. Empty data skips the loop and gives
        // 0.
        auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size() - done, 1u << 30));
        crc = ::crc32(crc, data.data() + done, chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// For clean-up inside catch blocks, where a second exception would replace the one about to be
// rethrown.
void ROMLibraryStore::removeQuietly(const fs::path& path) {
    try {
        fileOperations_.removeItem(path);
    } catch (const std::exception&) {
    }
}

} // namespace vestari
