/*
 * Turns a downloaded server game into one library item: files are put in place first, then a
 * record is built, then the item list is changed and saved. importBramblecastROM picks the road by
 * format and console; a road stores either a single file or a whole folder, and ends in
 * finishBramblecastImport, which replaces the earlier items of that game. A failure before that
 * point leaves items_ as it was. Folder swaps go through hidden .import and .backup folders, which
 * the recovery methods clean up after an interruption. beginInterruptedSwapRecovery comes first,
 * then finishInterruptedSwapRecovery, and imports only after both.
 */
#include <dirent.h>
#include <algorithm>

#include "library/model/ROMImportError.h"
#include "library/store/DOSArchiveExtractor.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/ReviewROMPackage.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"
#include "platform/Log.h"

// Server games becoming library items: the cache match, the single-file and package imports and the staged
// swap of installed packages.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// 64 * 1024 * 1024 bytes, inclusive: a zip package of up to 64 MiB is read into memory to look for
// a cartridge, a larger one is not.
constexpr std::int64_t kCartridgeProbeLimit = 67'108'864;
// 32 hex digits and four hyphens. swap_folder_owner counts back from the end of a name with this,
// so it must match the length of the text UUID::random().text() puts into the folder names.
constexpr std::size_t kUUIDTextLength = 36;

// Looks at the path itself and not at a link's target, so a dangling symbolic link still counts as
// present. A failed status query counts as absent.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The caller passes an address already run through normalizedServerAddress; only the item's own
// address is normalised here. An item without a game ID matches nothing.
bool is_same_server_game(const ROMItem& item, const std::string& normalizedServer, std::int64_t gameID) {
    return item.sourceKind == ROMSourceKind::bramblecast &&
           ROMLibraryStore::normalizedServerAddress(item.sourceServerURL.value_or("")) == normalizedServer &&
           item.sourceGameID && *item.sourceGameID == gameID;
}

// ".<folder>-<UUID>.import" or ".backup": the folder it belongs to, when name has that form.
std::optional<std::string> swap_folder_owner(const std::string& name, std::string_view suffix) {
    // Length of everything after the folder name: hyphen, UUID and suffix. For ".backup" that is 1
    // + 36 + 7 = 44, so a name needs at least 46 characters: the dot, one character of folder name
    // and the tail.
    std::size_t tail = 1 + kUUIDTextLength + suffix.size();
    if (name.size() <= 1 + tail || name.front() != '.' || !name.ends_with(suffix)) return std::nullopt;
    std::string uuid = name.substr(name.size() - suffix.size() - kUUIDTextLength, kUUIDTextLength);
    // The folder name may hold hyphens itself, so the separator is looked for at its fixed
    // distance from the end and not searched for.
    if (name[name.size() - tail] != '-' || !UUID::parse(uuid)) return std::nullopt;
    // ".ab-<UUID>.backup" has 47 characters; 47 - 1 - 44 = 2 characters from position 1 give "ab".
    return name.substr(1, name.size() - 1 - tail);
}

} // namespace

// Entries are lower case and have no dot, so an extension has to be lowercased before the lookup.
// Files with other extensions stay in the package folder but are not listed as media of a PC-98
// item.
const std::set<std::string>& ROMLibraryStore::pc98DiskExtensions() {
    static const std::set<std::string> extensions = {
        "d88", "88d", "d98", "98d", "fdi", "xdf", "hdm", "dup", "2hd", "tfd", "nfd", "hd4", "hd5", "hd9", "fdd", "h01", "hdb",
        "ddb", "dd6", "dcp", "dcu", "flp", "img", "ima", "bin", "fim", "thd", "nhd", "hdi", "vhd", "slh", "hdn", "cmd"};
    return extensions;
}

// Cache match and identity

std::optional<ROMItem> ROMLibraryStore::cachedBramblecastItem(const BramblecastGameFacts& game,
                                                              std::string_view serverURL,
                                                              const BramblecastLaunchCacheIdentity& launchCacheIdentity,
                                                              const std::vector<BramblecastManifestFileFacts>& manifest) {
    // A game without a console cannot be matched or converted, so it counts as a miss. Every other
    // miss below is an empty result too, never an exception from the checks.
    if (!game.importConsole) return std::nullopt;
    ConsoleKind importConsole = *game.importConsole;
    std::string server = normalizedServerAddress(serverURL);
    const ROMItem* match = nullptr;
    for (const ROMItem& item : items_) {
        if (!is_same_server_game(item, server, game.sourceGameID)) continue;
        // An item that was never given an identity is passed over, even when its game and server
        // match.
        if (!item.bramblecastLaunchCacheIdentity || *item.bramblecastLaunchCacheIdentity != launchCacheIdentity)
            continue;
        // Size and SHA1 can only rule an item out when both sides know them. A server size of 0
        // means no comparison, and hashes are compared without regard to case.
        if (game.size >= 1 && item.remoteFileSize && *item.remoteFileSize != game.size) continue;
        if (game.sha1 && item.remoteSHA1 && ascii_lowercased(*game.sha1) != ascii_lowercased(*item.remoteSHA1))
            continue;
        // The stored name is checked before it is joined to the ROMs folder, and the file must
        // still be there: an index entry alone is no cache hit.
        if (!isSafeStoredRelativePath(item.fileName) || !fileOperations_.fileExists(romsFolder() / item.fileName))
            continue;
        match = &item;
        break;
    }
    if (!match) return std::nullopt;
    // A copy, because the conversion below erases this game's items from items_ and inserts a new
    // one, which would leave match pointing at something else.
    ROMItem item = *match;
    try {
        validateDescriptorPackage(item);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // In resolved mode the entry file is not enough: the stored package is also held against the
    // manifest.
    if (launchCacheIdentity.mode == BramblecastLaunchCacheIdentity::Mode::resolved &&
        !resolvedBramblecastCacheIsComplete(item, manifest))
        return std::nullopt;

    bool isoGame = ascii_lowercased(game.format) == "iso";
    bool convert = false;
    // With the console unchanged, the item is returned as it is, except a Saturn game in ISO
    // format still stored as a bare .iso, which is converted. With a changed console, only a
    // Saturn ISO game can reuse the stored file; any other change is a miss.
    if (item.console == importConsole) {
        if (item.console != ConsoleKind::saturn) return item;
        if (!isoGame || !ascii_lowercased(item.fileName).ends_with(".iso")) return item;
        convert = true;
    } else {
        convert = importConsole == ConsoleKind::saturn && isoGame;
    }
    if (!convert) return std::nullopt;
    try {
        // Reads the image from the library itself and ends in finishBramblecastImport, so a
        // successful conversion also replaces the cached item in the index. A failure is logged
        // and reported as a miss.
        return importBramblecastSaturnISOFile(romsFolder() / item.fileName, game.title, game, serverURL);
    } catch (const std::exception& error) {
        log_line("library-store", "server", std::string("Saturn image not converted: ") + error.what());
        return std::nullopt;
    }
}

// Changes the item held in items_, found by ID; the passed item serves only for its ID and for the
// file name in the error. bramblecastRecord sets no identity, so an item imported by the other
// roads becomes a cache match only after this call.
ROMItem ROMLibraryStore::setBramblecastLaunchCacheIdentity(const BramblecastLaunchCacheIdentity& identity,
                                                           const ROMItem& item) {
    ROMItem* stored = findItem(item.id);
    if (!stored) throw ROMImportError::missingImportedFile(item.fileName);
    stored->bramblecastLaunchCacheIdentity = identity;
    stored->lastSyncedAt = Date::now();
    ROMItem updated = *stored;
    publishItems();
    saveIndex();
    return updated;
}

// Records

ROMItem ROMLibraryStore::bramblecastRecord(const std::optional<ROMItem>& earlier, const std::string& title,
                                           ConsoleKind console, const BramblecastGameFacts& game,
                                           std::string_view serverURL) const {
    // The empty file name and zero size are placeholders: each caller fills both in once the files
    // are stored.
    ROMItem record = ROMItem::make(title, console, "", 0);
    // Keeping the ID and the user's own data makes a repeated import look like the same item, with
    // its favourite mark, play date and cached cover. The title, console and remote facts come
    // from the new download.
    if (earlier) {
        record.id = earlier->id;
        record.importedAt = earlier->importedAt;
        record.lastPlayedAt = earlier->lastPlayedAt;
        record.compatibilityStatus = earlier->compatibilityStatus;
        record.isFavorite = earlier->isFavorite;
        record.cachedCoverFileName = earlier->cachedCoverFileName;
        record.cachedCoverETag = earlier->cachedCoverETag;
        record.cachedCoverLastModified = earlier->cachedCoverLastModified;
    }
    record.sourceKind = ROMSourceKind::bramblecast;
    record.sourceServerURL = std::string(serverURL);
    record.sourceGameID = game.sourceGameID;
    record.remoteFileSize = game.size;
    record.remoteSHA1 = game.sha1;
    record.remoteCoverURL = game.coverURL;
    record.lastSyncedAt = Date::now();
    record.inputProfile = game.inputProfile;
    return record;
}

// Call this only once the new files are in their final place: it may delete the earlier files, and
// it saves an index that points at the new ones.
ROMItem ROMLibraryStore::finishBramblecastImport(ROMItem record, const std::optional<ROMItem>& earlier,
                                                 std::string_view serverURL) {
    std::string server = normalizedServerAddress(serverURL);
    std::int64_t gameID = record.sourceGameID.value_or(0);
    // Every item of this game on this server is about to go, not only the earlier one, so all
    // their IDs are collected for removeStoredFiles while items_ still holds them.
    std::set<UUID> leaving;
    for (const ROMItem& item : items_)
        if (is_same_server_game(item, server, gameID)) leaving.insert(item.id);
    // With an equal root the new content already took the old one's place, and deleting the
    // earlier files would delete what was just imported.
    if (earlier && standardized(storedRootURL(*earlier)) != standardized(storedRootURL(record)))
        removeStoredFiles(*earlier, leaving);

    // Also clears duplicates, so exactly one item for this server and game remains after the
    // insertion at the front.
    std::erase_if(items_, [&](const ROMItem& item) { return is_same_server_game(item, server, gameID); });
    publishItems();
    items_.insert(items_.begin(), record);
    publishItems();
    saveIndex();
    return record;
}

// Routing

ROMItem ROMLibraryStore::importBramblecastROM(const BramblecastDownloadedPackageFacts& package,
                                              std::string_view serverURL,
                                              const std::optional<BramblecastLaunchCacheIdentity>& launchCacheIdentity) {
    // The order of the tests matters: a cartridge inside a zip wins over the declared console, a
    // resolved arcade package over the roads by console, and the single-file import takes whatever
    // is left.
    const BramblecastGameFacts& game = package.game;
    std::string format = ascii_lowercased(game.format);
    if (!game.importConsole) throw LibraryStoreError::unsupportedGame(game.title);
    ConsoleKind console = *game.importConsole;
    auto entry = std::find_if(package.files.begin(), package.files.end(),
                              [&](const BramblecastPackageFileFacts& file) { return file.name == package.entryFileName; });
    // The entry has to be one of the package's own files; the roads below read it through this
    // iterator.
    if (entry == package.files.end()) throw LibraryStoreError::missingDependency(package.entryFileName);

    if (format == "zip" && package.totalSize <= kCartridgeProbeLimit) {
        std::optional<Bytes> data;
        try {
            data = fileOperations_.readFile(entry->localURL);
        } catch (const std::exception&) {
            // An unreadable archive simply holds no cartridge here; the roads below report their own errors.
        }
        // The console found in the archive is used here instead of game.importConsole, so a zip
        // can end up under another system than the server named.
        if (data)
            if (auto cartridge = ReviewROMPackage::extractCartridgeROMIfPresent(*data))
                return importBramblecastROMData(cartridge->data, cartridge->fileName, game.title, cartridge->console,
                                                game, serverURL);
    }
    // These consoles depend on their file names, so the package is kept as a folder with its names
    // and not stored as a single renamed file.
    if (launchCacheIdentity && launchCacheIdentity->mode == BramblecastLaunchCacheIdentity::Mode::resolved &&
        keepsIncomingFileName(console))
        return importBramblecastResolvedArcadePackage(package, console, serverURL, launchCacheIdentity);
    if (console == ConsoleKind::dos) return importBramblecastDOSPackage(package, *entry, serverURL);
    // Only GDI sets need a folder here. Other formats of these consoles fall through to the
    // general roads at the end.
    if (console_kind::isFlycastArcade(console) || console == ConsoleKind::dreamcast) {
        if (format == "gdi")
            return importBramblecastGDIPackage(package, console, console_kind::rawValue(console), serverURL);
    }
    // A format not named for its console breaks out to the zip and single-file roads below. PC-98
    // is the exception: it becomes a package whatever its format, because its disks are listed as
    // media.
    switch (console) {
    case ConsoleKind::ps1:
        if (format == "cue") return importBramblecastDiscPackage(package, console, "ps1", serverURL);
        break;
    case ConsoleKind::saturn:
        if (format == "cue" || format == "m3u") return importBramblecastDiscPackage(package, console, "saturn", serverURL);
        if (format == "iso") return importBramblecastSaturnISOFile(entry->localURL, game.title, game, serverURL);
        break;
    case ConsoleKind::pcfx:
        if (format == "cue" || format == "ccd" || format == "toc" || format == "m3u")
            return importBramblecastDiscPackage(package, console, "pcfx", serverURL);
        break;
    case ConsoleKind::threeDO:
        if (format == "cue") return importBramblecastDiscPackage(package, console, "3do", serverURL);
        break;
    case ConsoleKind::pc98: return importBramblecastDiscPackage(package, console, "pc98", serverURL);
    default: break;
    }
    // Reached only when no road above took the package. One ROM is taken from the archive and
    // stored under the name it has there.
    if (game.shouldExtractDownloadedZip) {
        auto rom = ReviewROMPackage::extractFirstROM(fileOperations_.readFile(entry->localURL));
        return importBramblecastROMData(rom.data, rom.fileName, game.title, console, game, serverURL);
    }
    return importBramblecastROMFile(entry->localURL, entry->name, game.title, console, game, serverURL);
}

// Imports bytes already in memory, so the cartridge probe has no size limit. It also runs before
// the console check: a zip with a cartridge is accepted even when the server named no console,
// since the cartridge brings its own.
ROMItem ROMLibraryStore::importBramblecastROM(const BramblecastGameFacts& game, const Bytes& data,
                                              std::string_view fileName, std::string_view serverURL) {
    std::string format = ascii_lowercased(game.format);
    if (format == "zip")
        if (auto cartridge = ReviewROMPackage::extractCartridgeROMIfPresent(data))
            return importBramblecastROMData(cartridge->data, cartridge->fileName, game.title, cartridge->console, game,
                                            serverURL);
    if (!game.importConsole) throw LibraryStoreError::unsupportedGame(game.title);
    ConsoleKind console = *game.importConsole;
    if (game.shouldExtractDownloadedZip) {
        auto rom = ReviewROMPackage::extractFirstROM(data);
        return importBramblecastROMData(rom.data, rom.fileName, game.title, console, game, serverURL);
    }
    if (console == ConsoleKind::saturn && format == "iso") {
        // The conversion reads from a path, so the bytes go through a temporary file. The random
        // UUID keeps two imports apart, and the file is removed after success and after failure
        // alike.
        fs::path image = fs::temp_directory_path() / ("Vestari-Saturn-" + UUID::random().text() + ".iso");
        fileOperations_.writeFileAtomically(image, data);
        try {
            ROMItem item = importBramblecastSaturnISOFile(image, game.title, game, serverURL);
            removeQuietly(image);
            return item;
        } catch (...) {
            removeQuietly(image);
            throw;
        }
    }
    return importBramblecastROMData(data, fileName, game.title, console, game, serverURL);
}

// Single files

ROMItem ROMLibraryStore::storeBramblecastFile(std::string_view originalFileName, const std::string& title,
                                              ConsoleKind console, const BramblecastGameFacts& game,
                                              std::string_view serverURL,
                                              const std::function<std::int64_t(const fs::path&)>& write) {
    // Shared frame of both single-file imports: write receives the destination, puts the content
    // there and returns its size. When it throws, no record is built and items_ stays untouched.
    fs::path roms = romsFolder();
    fileOperations_.createDirectories(roms);
    auto earlier = localBramblecastItem(game, serverURL);
    std::string name = bramblecastLibraryFileName(originalFileName, console, game, serverURL);
    std::int64_t size = write(roms / name);
    ROMItem record = bramblecastRecord(earlier, title, console, game, serverURL);
    record.fileName = name;
    record.fileSize = size;
    return finishBramblecastImport(std::move(record), earlier, serverURL);
}

// Written under a temporary name first and only then moved over the stored name, so a failed write keeps the
// earlier file and its item.
ROMItem ROMLibraryStore::importBramblecastROMData(const Bytes& data, std::string_view originalFileName,
                                                  const std::string& title, ConsoleKind console,
                                                  const BramblecastGameFacts& game, std::string_view serverURL) {
    // The stored size is taken from the data itself, while the file variant below measures the
    // copy on disk.
    return storeBramblecastFile(originalFileName, title, console, game, serverURL, [&](const fs::path& destination) {
        fs::path incoming = temporary_file_path(destination);
        try {
            fileOperations_.writeFileAtomically(incoming, data);
        } catch (...) {
            removeQuietly(incoming);
            throw;
        }
        replaceItemWithIncoming(incoming, destination);
        return static_cast<std::int64_t>(data.size());
    });
}

// copyReplacingItem copies under a temporary name too.
ROMItem ROMLibraryStore::importBramblecastROMFile(const fs::path& url, std::string_view originalFileName,
                                                  const std::string& title, ConsoleKind console,
                                                  const BramblecastGameFacts& game, std::string_view serverURL) {
    return storeBramblecastFile(originalFileName, title, console, game, serverURL, [&](const fs::path& destination) {
        fileOperations_.createDirectories(destination.parent_path());
        copyReplacingItem(url, destination);
        return fileSize(destination);
    });
}

// Package swap

fs::path ROMLibraryStore::installBramblecastPackage(const BramblecastDownloadedPackageFacts& package,
                                                    const std::string& folderName,
                                                    const std::function<void(const fs::path&)>& check) {
    // Staging and backup lie beside the final folder and carry names that swap_folder_owner
    // recognises; that form is what lets a later start tell whose remains they are. The UUID keeps
    // them clear of remains from earlier attempts.
    fs::path roms = romsFolder();
    fs::path final = roms / folderName;
    fs::path staging = roms / ("." + folderName + "-" + UUID::random().text() + ".import");
    fs::path backup = roms / ("." + folderName + "-" + UUID::random().text() + ".backup");
    fileOperations_.createDirectories(staging);
    try {
        std::error_code ec;
        // The parents below are compared as canonical paths, so the staging folder has to be
        // resolved as well; otherwise a library reached through a symbolic link would fail every
        // file.
        fs::path resolvedStaging = fs::canonical(staging, ec);
        if (ec) resolvedStaging = staging;
        for (const BramblecastPackageFileFacts& file : package.files) {
            // The client normalises names, but a name from outside is checked again before anything is written.
            if (!isSafeStoredRelativePath(file.name) || file.name.find('\\') != std::string::npos)
                throw LibraryStoreError::invalidPath(file.name);
            // The joined path is tested as well as the name. It must lie below the staging folder
            // and may not be that folder itself.
            fs::path destination = standardized(staging / file.name);
            if (!lexically_contained(destination, staging) || destination == standardized(staging))
                throw LibraryStoreError::invalidPath(file.name);
            fileOperations_.createDirectories(destination.parent_path());
            // The earlier test compared text only. Resolving the created parent shows where the
            // file would really land, and a symbolic link already at the destination is refused so
            // that the copy cannot follow it.
            fs::path parent = fs::canonical(destination.parent_path(), ec);
            if (ec || !lexically_contained(parent, resolvedStaging) ||
                (exists_no_follow(destination) && fs::is_symlink(fs::symlink_status(destination, ec))))
                throw LibraryStoreError::invalidPath(file.name);
            copyReplacingItem(file.localURL, destination);
        }
        // Runs on the complete staged package while the earlier one is still in place, so a
        // rejected package costs the user nothing. An empty function means no check.
        if (check) check(staging);
        // Marked before the first move: if the process ends before the index is saved, the mark is
        // left behind and the next recovery collects it.
        markImportFolder(final);
        if (exists_no_follow(final)) fileOperations_.moveItem(final, backup);
        fileOperations_.moveItem(staging, final);
    } catch (...) {
        removeQuietly(staging);
        // A backup exists only if the earlier package was already moved away. Whatever stands at
        // the final path is then cleared first, so the backup can go back under its old name. If
        // that fails too, it is logged and the first error is the one thrown on.
        if (exists_no_follow(backup)) {
            if (exists_no_follow(final)) removeQuietly(final);
            try {
                fileOperations_.moveItem(backup, final);
            } catch (const std::exception& error) {
                log_line("library-store", "import", std::string("Earlier package not put back: ") + error.what());
            }
        }
        throw;
    }
    // The import has succeeded by now, so a backup that cannot be deleted is no error; the next
    // recovery finds the final folder present and removes the leftover.
    if (exists_no_follow(backup)) removeQuietly(backup);
    return final;
}

namespace {

// The hidden names in a folder, sorted: swap folders are hidden, so a start over a large folder builds no path
// for each of its games.
std::vector<fs::path> hidden_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (DIR* handle = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(handle)) {
            const std::string_view name = entry->d_name;
            // More than two characters leaves out "." and "..". A folder that cannot be opened
            // gives an empty list.
            if (name.size() > 2 && name.front() == '.') entries.push_back(folder / std::string(name));
        }
        ::closedir(handle);
    }
    // readdir promises no order. Sorting decides which of two backups of the same folder is
    // restored: the first by name, after which the other is surplus.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A symbolic link to a folder does not count, so recovery neither moves nor deletes through links.
bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

} // namespace

void ROMLibraryStore::recoverInterruptedSwapsIn(const fs::path& folder) { recoverInterruptedSwapsIn(folder, hidden_entries(folder)); }

// Two passes, and their order matters. The first puts back each backup whose folder is missing, as
// after a stop between the two moves of a swap; the second deletes the remaining swap folders.
// Deleting first would destroy the only copy of such a package.
void ROMLibraryStore::recoverInterruptedSwapsIn(const fs::path& folder, const std::vector<fs::path>& entries) {
    for (const fs::path& entry : entries) {
        auto owner = swap_folder_owner(entry.filename().string(), ".backup");
        // If the owner folder exists, the swap got through or was undone, and the backup is not
        // needed. The name taken from the disk must also be a valid stored path before it is used
        // as a target.
        if (!owner || !is_real_folder(entry) || !isSafeStoredRelativePath(*owner) || exists_no_follow(folder / *owner))
            continue;
        try {
            fileOperations_.moveItem(entry, folder / *owner);
            log_line("library-store", "import", "Restored the interrupted package " + *owner);
        } catch (const std::exception& error) {
            log_line("library-store", "import", std::string("Interrupted package not restored: ") + error.what());
        }
    }
    for (const fs::path& entry : entries) {
        std::string name = entry.filename().string();
        // Marks of imports cut short; their folders go once the index says which folders are items'.
        if (name.find(".importing-") != std::string::npos) foundImportMarks_.push_back(entry);
        if (!swap_folder_owner(name, ".backup") && !swap_folder_owner(name, ".import")) continue;
        // A backup restored in the first pass is no longer at its old path, so this test skips it.
        if (exists_no_follow(entry) && is_real_folder(entry)) removeQuietly(entry);
    }
}

// A DOS package swaps its version folder inside its game's folder, ROMs/DOS/<game>/.
void ROMLibraryStore::recoverInterruptedSwapsInDOSGames(const fs::path& roms) {
    const fs::path dos = roms / "DOS";
    if (!is_real_folder(dos)) return;
    std::vector<fs::path> games;
    std::error_code ec;
    // The error-code form does not throw: a failing listing ends the loop, and the games found up
    // to then are still recovered.
    for (fs::directory_iterator it(dos, ec), end; !ec && it != end; it.increment(ec))
        if (is_real_folder(it->path())) games.push_back(it->path());
    std::sort(games.begin(), games.end());
    for (const fs::path& game : games) recoverInterruptedSwapsIn(game);
}

// Only starts the listing; nothing on disk changes until finishInterruptedSwapRecovery. No import
// may run in between, because its staging folder could get into the listing and be deleted as a
// leftover.
void ROMLibraryStore::beginInterruptedSwapRecovery() {
    fs::path roms = romsFolder();
    try {
        // Without a ROMs folder there is nothing to recover. swapRecoveryFolder_ then stays unset,
        // which turns the finishing call into a no-op.
        if (!fileOperations_.isDirectory(roms)) return;
    } catch (const std::exception&) {
        return;
    }
    swapRecoveryFolder_ = roms;
    try {
        // The path is captured by value, so the thread touches no member of the store.
        swapListing_ = std::async(std::launch::async, [roms] { return hidden_entries(roms); });
    } catch (const std::exception&) {
        swapListing_.reset(); // no thread to be had: the folder is listed when the recovery runs
    }
}

void ROMLibraryStore::finishInterruptedSwapRecovery() {
    if (!swapRecoveryFolder_) return;
    const fs::path roms = std::move(*swapRecoveryFolder_);
    // A moved-from optional still holds a value, so it needs the explicit reset; with it, a second
    // call returns at once.
    swapRecoveryFolder_.reset();
    std::optional<std::vector<fs::path>> entries;
    if (swapListing_) {
        try {
            // Waits for the listing and rethrows whatever the thread threw. On an exception
            // entries stays empty and the folder is listed again here.
            entries = swapListing_->get();
        } catch (const std::exception&) {
        }
        swapListing_.reset();
    }
    recoverInterruptedSwapsIn(roms, entries ? *entries : hidden_entries(roms));
    // Only once "ROMs" is mended: a restored folder may be the DOS one.
    recoverInterruptedSwapsInDOSGames(roms);
}

// Resolved arcade packages

ROMItem ROMLibraryStore::importBramblecastResolvedArcadePackage(
    const BramblecastDownloadedPackageFacts& package, ConsoleKind console, std::string_view serverURL,
    const std::optional<BramblecastLaunchCacheIdentity>& identity) {
    if (!identity) throw LibraryStoreError::invalidResolvedProfile("Resolved cache identity is missing.");
    // Stays open until finishBramblecastImport has returned, so it covers both the folder swap and
    // the saving of the index.
    ImportMarkScope marks(*this);
    auto entryStaged = [&](const fs::path& staging) {
        if (!exists_no_follow(staging / package.entryFileName))
            throw LibraryStoreError::missingDependency(package.entryFileName);
    };
    std::optional<ROMItem> earlier;
    ROMItem record = stageBramblecastPackage(package, console, "resolved", serverURL, entryStaged, earlier);
    // Set before the finish, so the item and its identity reach the index in the same save.
    record.bramblecastLaunchCacheIdentity = identity;
    return finishBramblecastImport(std::move(record), earlier, serverURL);
}

// DOS packages

ROMItem ROMLibraryStore::importBramblecastDOSPackage(const BramblecastDownloadedPackageFacts& package,
                                                     const BramblecastPackageFileFacts& archiveFile,
                                                     std::string_view serverURL) {
    ImportMarkScope marks(*this);
    const BramblecastGameFacts& game = package.game;
    // The hash names the version folder, hence the strict form: trimmed, lower case, exactly 40
    // hex digits. " ABC…" and "abc…" lead to the same folder, and a missing or malformed hash ends
    // the import before anything is written.
    std::string sha1 = ascii_lowercased(trim(game.sha1.value_or("")));
    bool stable = game.sha1 && sha1.size() == 40 &&
                  std::all_of(sha1.begin(), sha1.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!stable) throw LibraryStoreError::unsupportedGame(game.title + " has no stable DOS archive SHA1");
    if (!package.dosLaunch) throw LibraryStoreError::unsupportedGame(game.title + " has no DOS launch manifest");

    fs::path roms = romsFolder();
    fileOperations_.createDirectories(roms);
    std::string gameFolderName = "DOS/" + std::to_string(game.sourceGameID);
    fs::path gameFolder = roms / gameFolderName;
    fs::path final = gameFolder / sha1;
    fs::path staging = gameFolder / ("." + sha1 + "-" + UUID::random().text() + ".import");
    fs::path backup = gameFolder / ("." + sha1 + "-" + UUID::random().text() + ".backup");
    fileOperations_.createDirectories(staging);

    DOSLaunchProfile profile = *package.dosLaunch;
    std::optional<ROMItem> earlier;
    auto exists = [&](const fs::path& path) { return exists_no_follow(path); };
    // Turns true once the earlier version folder, if there was one, has been moved aside; only
    // then may the catch block put a backup in place.
    bool restore = false;
    try {
        copyReplacingItem(archiveFile.localURL, staging / "archive.zip");
        // The archive stays beside its unpacked workspace, and the item's file name points at the
        // archive.
        fs::path workspace = standardized(staging / "workspace");
        DOSArchiveExtractor::extract(staging / "archive.zip", workspace, fileOperations_);

        // A candidate with a malformed path fails the whole import, while a well-formed one that
        // the archive does not contain is merely dropped. The kept entries retain their original
        // spelling.
        std::vector<DOSLaunchCandidate> kept;
        for (const DOSLaunchCandidate& candidate : profile.candidates) {
            std::string normalizedPath;
            try {
                normalizedPath = normalizedDOSRelativePath(candidate.path);
            } catch (const std::exception&) {
                throw DOSArchiveError::invalidEntry(candidate.path);
            }
            fs::path url;
            try {
                url = resolvedDOSURL(normalizedPath, workspace);
            } catch (const std::exception&) {
                throw DOSArchiveError::invalidEntry(normalizedPath);
            }
            if (exists(url)) kept.push_back(candidate);
        }
        profile.candidates = std::move(kept);
        profile.archiveSHA1 = sha1;

        earlier = localBramblecastItem(game, serverURL);
        // Used for the user's earlier choice, where a path that no longer resolves is a reason to
        // fall back and not an error.
        auto resolvesInWorkspace = [&](const std::string& path) {
            try {
                return exists(resolvedDOSURL(path, workspace));
            } catch (const std::exception&) {
                return false;
            }
        };
        const DOSLaunchProfile* chosen = earlier && earlier->dosLaunchProfile ? &*earlier->dosLaunchProfile : nullptr;
        // The user's own start file, with its working directory, survives a repeated import only
        // if the archive is the same by SHA1 and the file is in the new workspace. Otherwise the
        // manifest's entry applies.
        if (chosen && earlier->remoteSHA1 && ascii_lowercased(*earlier->remoteSHA1) == sha1 &&
            chosen->entrySource == DOSLaunchProfile::entrySourceUser && chosen->entryFile &&
            resolvesInWorkspace(*chosen->entryFile)) {
            profile.entryFile = chosen->entryFile;
            profile.entrySource = DOSLaunchProfile::entrySourceUser;
            profile.workingDirectory = chosen->workingDirectory;
        } else if (profile.entryFile) {
            fs::path url;
            try {
                url = resolvedDOSURL(*profile.entryFile, workspace);
            } catch (const std::exception&) {
                throw DOSArchiveError::invalidEntry(*profile.entryFile);
            }
            // A manifest entry that is well formed but absent leaves the game without a start
            // file, marked unresolved, instead of failing the import.
            if (!exists(url)) {
                profile.entryFile.reset();
                profile.entrySource = DOSLaunchProfile::entrySourceUnresolved;
            }
        }

        fileOperations_.createDirectories(gameFolder);
        markImportFolder(final);
        if (exists(final)) fileOperations_.moveItem(final, backup);
        restore = true;
        fileOperations_.moveItem(staging, final);
        // Unlike the disc swap, a backup that cannot go fails the import: the new folder stays in place.
        if (exists(backup)) fileOperations_.removeItem(backup);
    } catch (...) {
        // The backup returns only if the final path is empty; a new version folder already in
        // place is kept. After a successful return the backup path is gone, so the removal below
        // has nothing to do.
        if (restore && exists(backup) && !exists(final)) {
            try {
                fileOperations_.moveItem(backup, final);
            } catch (const std::exception& error) {
                log_line("library-store", "import", std::string("Earlier DOS package not put back: ") + error.what());
            }
        }
        if (exists(staging)) removeQuietly(staging);
        if (exists(backup)) removeQuietly(backup);
        throw;
    }

    ROMItem record = bramblecastRecord(earlier, game.title, ConsoleKind::dos, game, serverURL);
    // For game 42 this gives "DOS/42/<sha1>/archive.zip", relative to the ROMs folder.
    record.fileName = gameFolderName + "/" + sha1 + "/archive.zip";
    record.fileSize = archiveFile.size;
    // Replaces the server's spelling set by bramblecastRecord with the trimmed, lowercased form
    // that also names the folder.
    record.remoteSHA1 = sha1;
    record.dosLaunchProfile = std::move(profile);
    return finishBramblecastImport(std::move(record), earlier, serverURL);
}

// Disc packages

ROMItem ROMLibraryStore::stageBramblecastPackage(const BramblecastDownloadedPackageFacts& package, ConsoleKind console,
                                                 std::string_view packageSuffix, std::string_view serverURL,
                                                 const std::function<void(const fs::path&)>& check,
                                                 std::optional<ROMItem>& earlier) {
    // The entry name becomes part of the record's file name, so it is checked before any folder is
    // created.
    if (!isSafeStoredRelativePath(package.entryFileName)) throw LibraryStoreError::invalidPath(package.entryFileName);
    fileOperations_.createDirectories(romsFolder());
    // Handed back through the reference, because the caller needs it for finishBramblecastImport
    // after adding its own fields to the record.
    earlier = localBramblecastItem(package.game, serverURL);
    // The same game, server and suffix give the same folder name, so a repeated import swaps that
    // folder instead of adding a second one.
    std::string folder = bramblecastStorageStem(package.game.sourceGameID, serverURL) + "." + std::string(packageSuffix);
    installBramblecastPackage(package, folder, check);
    ROMItem record = bramblecastRecord(earlier, package.game.title, console, package.game, serverURL);
    record.fileName = folder + "/" + package.entryFileName;
    record.fileSize = package.totalSize;
    return record;
}

// Passes no check, so the files are installed just as they were downloaded. The suffix is the
// console's raw value, which keeps the folders of different consoles apart.
ROMItem ROMLibraryStore::importBramblecastGDIPackage(const BramblecastDownloadedPackageFacts& package,
                                                     ConsoleKind console, std::string_view packageSuffix,
                                                     std::string_view serverURL) {
    ImportMarkScope marks(*this);
    std::optional<ROMItem> earlier;
    ROMItem record = stageBramblecastPackage(package, console, packageSuffix, serverURL, {}, earlier);
    return finishBramblecastImport(std::move(record), earlier, serverURL);
}

ROMItem ROMLibraryStore::importBramblecastDiscPackage(const BramblecastDownloadedPackageFacts& package,
                                                      ConsoleKind console, std::string_view packageSuffix,
                                                      std::string_view serverURL) {
    ImportMarkScope marks(*this);
    auto checkCue = [&](const fs::path& staging) {
        // Entries of other formats, such as m3u or ccd, are installed without this check.
        if (!ascii_lowercased(package.entryFileName).ends_with(".cue")) return;
        fs::path cue = staging / package.entryFileName;
        std::string text = playStationCueText(cue);
        auto names = playStationCueReferencedFileNames(text);
        if (names.empty()) throw LibraryStoreError::missingDependency("no CUE FILE entries");
        // Names are looked up from the cue's own folder, which may be a subfolder of the package.
        // A single missing track rejects the package before the earlier one is moved.
        for (const std::string& name : names)
            if (!existingPackageFileURL(name, cue.parent_path())) throw LibraryStoreError::missingDependency(name);
        // Writes back the text that was just checked, so the stored cue and the verified
        // references agree.
        fileOperations_.writeFileAtomically(cue, bytes_from_string(text));
    };
    std::optional<ROMItem> earlier;
    ROMItem record = stageBramblecastPackage(package, console, packageSuffix, serverURL, checkCue, earlier);
    if (console == ConsoleKind::pc98) {
        std::int64_t number = 0;
        for (const BramblecastPackageFileFacts& file : package.files) {
            // Skipped files do not advance number. With a.d88, readme.txt and b.d88, none having
            // an index, the disks get 0 and 1. A disk with its own index still counts: if a.d88
            // says 5, b.d88 still gets 1.
            if (!pc98DiskExtensions().contains(lowercased_extension(file.name))) continue;
            record.mediaFiles.push_back(
                ROMMediaItem{file.name, file.role, file.label, file.diskIndex.value_or(number), file.driveHint});
            ++number;
        }
        record.pc98DOSLaunchProfile = package.launch;
    }
    return finishBramblecastImport(std::move(record), earlier, serverURL);
}

// The image may be a download, a temporary file or a file already in the library, and this method
// does not delete it itself; the callers clean up their temporary files.
ROMItem ROMLibraryStore::importBramblecastSaturnISOFile(const fs::path& image, const std::string& title,
                                                        const BramblecastGameFacts& game, std::string_view serverURL) {
    ImportMarkScope marks(*this);
    fileOperations_.createDirectories(romsFolder());
    auto earlier = localBramblecastItem(game, serverURL);
    // Same stem and suffix as a Saturn CUE or M3U package, so a game that changes format on the
    // server lands in the same folder.
    std::string packageName = bramblecastStorageStem(game.sourceGameID, serverURL) + ".saturn";
    StoredROMFile stored = createSaturnISOPackage(image, packageName);
    ROMItem record = bramblecastRecord(earlier, title, ConsoleKind::saturn, game, serverURL);
    record.fileName = stored.fileName;
    record.fileSize = stored.fileSize;
    return finishBramblecastImport(std::move(record), earlier, serverURL);
}

} // namespace vestari
