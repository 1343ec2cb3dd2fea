#include <algorithm>
#include <array>
#include <unordered_map>

#include "library/model/ArcadeRouting.h"
#include "library/model/ArcadeSystemKind.h"
#include "library/model/ConsoleKindDetection.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/ReviewROMPackage.h"
#include "library/store/StoreNames.h"
#include "platform/Log.h"

// Migrations run while the index loads: arcade sets get the platform their names imply, and server items move
// from older storage layouts to the names built on their storage stem. Neither ever throws; a failure leaves
// the item as it stood, and nothing outside "ROMs", nor "ROMs" itself, is ever moved or removed.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

bool is_lower_hex_sha1(const std::string& text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_plain_extension(const std::string& text) {
    return !text.empty() && text.size() <= 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

std::optional<std::string> package_suffix(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::ps1: return "ps1";
    case ConsoleKind::saturn: return "saturn";
    case ConsoleKind::pcfx: return "pcfx";
    case ConsoleKind::threeDO: return "3do";
    case ConsoleKind::pc98: return "pc98";
    case ConsoleKind::dreamcast: return "dreamcast";
    default: return std::nullopt;
    }
}

bool is_folder_package_platform(ConsoleKind console) {
    return console == ConsoleKind::ps1 || console == ConsoleKind::saturn || console == ConsoleKind::pcfx ||
           console == ConsoleKind::threeDO || console == ConsoleKind::pc98;
}

bool keeps_arcade_storage(ConsoleKind console) { return console_kind::isArcadeBoard(console); }

constexpr std::int64_t kPlayBatGameID = 19144;

std::string dos_archive_name(std::int64_t gameID, const std::string& sha1) {
    return "DOS/" + std::to_string(gameID) + "/" + sha1 + "/archive.zip";
}

// Whether a server item that is not a package already has the single-file name the storage migration would give
// it (or one it never renames), decided from the name alone. A package's entry is only known from the disk.
// Read without copies: nearly every server item of a loaded index asks.
bool has_settled_single_file_name(const ROMItem& item, const std::string& stem) {
    const std::string_view name = item.fileName;
    if (name.find('/') != std::string_view::npos) return false;
    // One component: the name is its own file name, and its extension is what follows its last dot.
    const auto dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
    if (extension.empty()) return name == stem;
    const bool upper = std::any_of(extension.begin(), extension.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool plain = extension.size() <= 16 && std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!plain) return true; // such a name is never renamed
    // stem + "." + the lower-cased extension
    return !upper && dot == stem.size() && name.substr(0, dot) == stem;
}

// The platforms earlier builds stored arcade sets under before they were told apart.
bool is_arcade_style_platform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2: return true;
    default: return console_kind::isFlycastArcade(console);
    }
}

bool ends_with_zip(std::string_view fileName) {
    if (fileName.size() < 4) return false;
    const std::string_view tail = fileName.substr(fileName.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'z' && (tail[2] | 0x20) == 'i' && (tail[3] | 0x20) == 'p';
}

// What the import makes of a picked archive of this name holding these entries; none when it refuses it.
std::optional<console_kind::PickedFilePlatform> picked_archive(const std::string& name,
                                                               const std::vector<std::string>& entryNames) {
    try {
        return console_kind::inferPickedFile(fs::path(name), entryNames);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_arcade_set(const std::optional<console_kind::PickedFilePlatform>& picked) {
    return picked && !picked->entry && console_kind::isArcadeBoard(picked->console);
}

} // namespace

// Only items an earlier build may have stored as arcade sets move: those under an arcade-style platform, and
// those whose stored file is a ZIP. A game imported as a console game keeps its platform whatever it is called.
bool ROMLibraryStore::migrateLegacyArcadeItems(std::vector<ROMItem>& items) const {
    bool changed = false;
    for (ROMItem& item : items) {
        if (item.console == ConsoleKind::dos) continue;
        const bool arcadePlatform = is_arcade_style_platform(item.console);
        const bool storedZip = ends_with_zip(item.fileName);
        // Nearly every item of a loaded index is neither: those cost no more than these two looks.
        if (!arcadePlatform && !storedZip) continue;
        const std::string name = last_path_component(item.fileName);
        // An archive under a console platform may hold that console's game: its entries decide with its name.
        std::vector<std::string> entryNames;
        if (storedZip && !arcadePlatform && isSafeStoredRelativePath(item.fileName)) {
            try {
                if (auto listing = ReviewROMPackage::listArchiveFile(romsFolder() / item.fileName))
                    entryNames = std::move(listing->romEntryNames);
            } catch (const std::exception&) {
            }
        }
        std::optional<console_kind::PickedFilePlatform> picked;
        if (storedZip) picked = picked_archive(name, entryNames);
        // A console's game inside: the archive is that game, whatever its title.
        if (picked && picked->entry) continue;
        std::optional<ConsoleKind> console;
        if (is_arcade_set(picked)) console = picked->console;
        // Server sets are stored under a storage stem: their title is the set's name.
        if (!console && console_kind::isMAMEStyleSetName(item.title)) {
            std::string title = item.title;
            if (ascii_lowercased(path_extension(title)) != "zip") title += ".zip";
            if (auto byTitle = picked_archive(title, {}); is_arcade_set(byTitle)) console = byTitle->console;
        }
        if (console && *console != item.console) {
            item.console = *console;
            changed = true;
        }
    }
    return changed;
}

bool ROMLibraryStore::migrateLegacyBramblecastStorage(std::vector<ROMItem>& items) {
    bool changed = false;
    if (items.empty()) return changed;
    const fs::path roms = romsFolder(); // one pass, one root
    for (std::size_t index = 0; index < items.size(); ++index) {
        try {
            // The list being loaded is not items() yet: the archive is checked against it.
            if (auto replacement = migrateLegacy32XArchiveIfNeeded(items[index], &items)) {
                if (*replacement != items[index]) changed = true;
                items[index] = std::move(*replacement);
            }
            if (migrateLegacyBramblecastItem(items, index, roms)) changed = true;
        } catch (const std::exception& error) {
            log_line("library-store", "migration", std::string("Item left as it was: ") + error.what());
        }
    }
    return changed;
}

// Something may be removed or moved by a migration only when it lies strictly inside "ROMs" (also once links are
// resolved) and no other item of the list stores files at, below or above it.
bool ROMLibraryStore::isSafeToRemoveDuringMigration(const fs::path& path, const std::vector<ROMItem>& items,
                                                    const UUID& owner) const {
    fs::path roms = romsFolder();
    if (!lexically_contained(path, roms) || standardized(path) == standardized(roms)) return false;
    std::error_code ec;
    fs::path resolvedROMs = fs::weakly_canonical(roms, ec);
    if (ec) return false;
    fs::path resolvedParent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec || !lexically_contained(resolvedParent, resolvedROMs)) return false;
    for (const ROMItem& other : items) {
        if (other.id == owner || !isSafeStoredRelativePath(other.fileName)) continue;
        fs::path otherRoot = storedRootURL(other);
        if (standardized(otherRoot) == standardized(roms)) continue;
        if (lexically_contained(otherRoot, path) || lexically_contained(path, otherRoot)) return false;
    }
    return true;
}

bool ROMLibraryStore::isStoredFileOfAnyItem(const fs::path& path) const { return isPathUsedByOtherItem(path, {}); }

std::optional<ROMItem> ROMLibraryStore::migrateLegacy32XArchiveIfNeeded(const ROMItem& item,
                                                                        const std::vector<ROMItem>* others) {
    if (item.sourceKind != ROMSourceKind::bramblecast || !console_kind::isFlycastArcade(item.console)) return std::nullopt;
    if (!ascii_lowercased(item.fileName).ends_with(".zip") || !item.sourceGameID || !item.sourceServerURL)
        return std::nullopt;
    if (!isSafeStoredRelativePath(item.fileName)) return std::nullopt;
    fs::path roms = romsFolder();
    fs::path archive = roms / item.fileName;
    // Never read or remove anything but a plain file inside "ROMs".
    if (!isURL(archive, roms) || !isRegularNonSymbolicFile(archive)) return std::nullopt;
    try {
        Bytes data = fileOperations_.readFile(archive);
        ReviewROMPackage::Entry entry = ReviewROMPackage::extractFirstROM(data);
        if (lowercased_extension(entry.fileName) != "32x") return std::nullopt;
        std::string newName = bramblecastStorageStem(*item.sourceGameID, *item.sourceServerURL) + ".32x";
        fs::path image = roms / newName;
        bool imageExisted = exists_no_follow(image);
        fileOperations_.writeFileAtomically(image, entry.data);
        if (standardized(archive) != standardized(image) &&
            isSafeToRemoveDuringMigration(archive, others ? *others : items_, item.id)) {
            try {
                fileOperations_.removeItem(archive);
            } catch (const std::exception&) {
                // The item still points at the archive: drop the image again rather than leave it unowned.
                if (!imageExisted) removeQuietly(image);
                return std::nullopt;
            }
        }
        ROMItem migrated = item;
        migrated.console = ConsoleKind::sega32X;
        migrated.fileName = newName;
        migrated.fileSize = static_cast<std::int64_t>(entry.data.size());
        return migrated;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ROMLibraryStore::migrateLegacyBramblecastItem(std::vector<ROMItem>& items, std::size_t index,
                                                   const fs::path& roms) {
    ROMItem& item = items[index];
    bool changed = false;
    const auto rename = [&](const std::string& name) {
        if (item.fileName == name) return;
        item.fileName = name;
        changed = true;
    };
    if (item.sourceKind != ROMSourceKind::bramblecast || !item.sourceGameID || !item.sourceServerURL) return changed;
    if (keeps_arcade_storage(item.console)) return changed;
    // A name that could leave "ROMs" is never acted on.
    if (!isSafeStoredRelativePath(item.fileName)) return changed;

    if (item.console == ConsoleKind::dos && *item.sourceGameID == kPlayBatGameID && item.dosLaunchProfile &&
        !equals_ignoring_case(item.dosLaunchProfile->entryFile.value_or(""), "PLAY.BAT")) {
        const DOSLaunchProfile before = *item.dosLaunchProfile;
        item.dosLaunchProfile->entryFile = "PLAY.BAT";
        item.dosLaunchProfile->entrySource = DOSLaunchProfile::entrySourceCompatibility;
        item.dosLaunchProfile->workingDirectory.reset();
        item.dosLaunchProfile->arguments.clear();
        if (*item.dosLaunchProfile != before) changed = true;
    }

    // Items already under the names this gives are settled without a look at the disk: nearly all, on a load.
    std::optional<std::string> dosSHA1;
    if (item.console == ConsoleKind::dos && item.remoteSHA1) {
        dosSHA1 = ascii_lowercased(*item.remoteSHA1);
        if (!is_lower_hex_sha1(*dosSHA1)) dosSHA1.reset();
    }
    std::string dosTargetName = dosSHA1 ? dos_archive_name(*item.sourceGameID, *dosSHA1) : std::string();
    if (dosSHA1 && item.fileName == dosTargetName) return changed;
    std::string stem = bramblecastStorageStem(*item.sourceGameID, *item.sourceServerURL);
    // A disc image kept as a folder becomes a package: for those platforms the disk has the last word.
    bool settled = !dosSHA1 && has_settled_single_file_name(item, stem);
    bool mayBeFolderPackage = package_suffix(item.console) && is_folder_package_platform(item.console);
    if (settled && !mayBeFolderPackage) return changed;

    fs::path current = roms / item.fileName;
    bool currentExists = fileOperations_.fileExists(current);
    bool currentIsFolder = currentExists && is_real_folder(current);
    if (settled && !currentIsFolder) return changed;

    if (dosSHA1) {
        std::string id = std::to_string(*item.sourceGameID);
        fs::path targetFolder = roms / "DOS" / id / *dosSHA1;
        if (!currentExists || !currentIsFolder || !fileOperations_.fileExists(current / "archive.zip")) return changed;
        if (!isSafeToRemoveDuringMigration(current, items, item.id)) return changed;
        try {
            fileOperations_.createDirectories(roms / "DOS" / id);
            if (!exists_no_follow(targetFolder)) fileOperations_.moveItem(current, targetFolder);
        } catch (const std::exception&) {
            return changed;
        }
        rename(dosTargetName);
        return changed;
    }

    bool hasFolderPart = item.fileName.find('/') != std::string::npos;
    auto suffix = package_suffix(item.console);
    bool isPackage = suffix && (hasFolderPart || (is_folder_package_platform(item.console) && currentIsFolder));

    std::string newName;
    fs::path target;
    fs::path old = storedRootURL(item);
    if (isPackage) {
        std::optional<std::string> entry;
        if (item.console == ConsoleKind::pc98) entry = preferredPC98ManifestEntryFileName(item, old);
        if (!entry) entry = preferredDiscPackageEntryFileName(item.console, old);
        if (!entry) entry = hasFolderPart ? last_path_component(item.fileName) : std::string("disc.cue");
        newName = stem + "." + *suffix + "/" + *entry;
        target = roms / (stem + "." + *suffix);
    } else {
        // A folder never gets a single-file name.
        if (is_real_folder(old)) return changed;
        std::string extension = lowercased_extension(current.filename().string());
        if (!extension.empty() && !is_plain_extension(extension)) return changed;
        newName = extension.empty() ? stem : stem + "." + extension;
        target = roms / newName;
    }
    if (newName == item.fileName || !isSafeStoredRelativePath(newName)) return changed;
    if (!lexically_contained(old, roms) || standardized(old) == standardized(roms)) return changed;
    // A link could stand for anything, a folder outside "ROMs" included: links are left where they are.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(old, ec))) return changed;

    try {
        fileOperations_.createDirectories(target.parent_path());
    } catch (const std::exception&) {
        return changed;
    }
    if (exists_no_follow(target)) {
        // The stem-named copy is already there: the old file goes, unless it is a folder or another item's.
        if (standardized(old) != standardized(target) && exists_no_follow(old) && !is_real_folder(old) &&
            isSafeToRemoveDuringMigration(old, items, item.id)) {
            try {
                fileOperations_.removeItem(old);
            } catch (const std::exception&) {
                return changed;
            }
        }
        rename(newName);
        return changed;
    }
    if (!exists_no_follow(old) || !isSafeToRemoveDuringMigration(old, items, item.id)) return changed;
    try {
        fileOperations_.moveItem(old, target);
    } catch (const std::exception&) {
        return changed;
    }
    rename(newName);
    return changed;
}

} // namespace vestari
