/*
 * Fetches the archives an arcade game needs beside its own: BIOS sets, GD-ROM images and parent
 * sets. Names are resolved to entries by resolve_entry, downloaded from the source and handed to a
 * writer. A required name that resolves to nothing throws and ends the run, while an optional one
 * is skipped. Files are written as the loops go, so those stored before a throw stay in place. The
 * returned list names files that were already present as well as those just fetched.
 */
#include <algorithm>

#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreErrors.h"
#include "library/store/StoreNames.h"

namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// An empty optional equals neither kind, so a game without a console does not count as a NAOMI
// board.
bool is_naomi_board(const std::optional<ConsoleKind>& console) {
    return console == ConsoleKind::naomi || console == ConsoleKind::naomi2;
}

bool has_format(std::string_view format, std::string_view wanted) { return ascii_lowercased(trim(format)) == wanted; }

bool bytes_contain(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != haystack.end();
}

// gdromImages narrows the local list to CHD entries of NAOMI boards. Server lookups are not
// narrowed by it, which is why the GD-ROM loop checks its result again.
enum class Candidates { all, gdromImages };

// Local candidates first (in the caller's order), then the server lookups in the order given.
std::optional<BramblecastDependencyEntry> resolve_entry(std::string_view name,
                                                        const std::vector<BramblecastDependencyEntry>& available,
                                                        Candidates candidates, BramblecastDependencySource& source,
                                                        const std::vector<std::optional<std::string>>& lookups) {
    // Only the wanted name is trimmed and lowercased. Local entries are compared as they stand,
    // and the server receives the name as it was passed in.
    const std::string wanted = ascii_lowercased(trim(name));
    for (const auto& entry : available) {
        if (candidates == Candidates::gdromImages &&
            !(is_naomi_board(entry.importConsole) && has_format(entry.format, "chd")))
            continue;
        if (entry.archiveShortName == wanted) return entry;
    }
    // The first hit ends the search, so {gamePlatform, anyPlatform} asks for the game's own
    // platform before it asks with an empty one.
    for (const auto& platform : lookups)
        if (auto found = source.firstGame(name, platform)) return found;
    return std::nullopt;
}

} // namespace

std::vector<std::string> ROMLibraryStore::installBramblecastDependencies(
    const BramblecastDependencyGame& game, const std::vector<BramblecastDependencyEntry>& availableGames,
    BramblecastDependencySource& source, const std::optional<ROMItem>& contentItem) {
    return installBramblecastDependencies(game, availableGames, source, contentItem,
                                          [this](BramblecastDependencyWrite write) { writeBramblecastDependency(write); });
}

// Routes a write to the installer for its kind. Only the GD-ROM case uses romShortName, because
// those images are stored per game.
void ROMLibraryStore::writeBramblecastDependency(const BramblecastDependencyWrite& write) {
    switch (write.kind) {
    case BramblecastDependencyWrite::Kind::mameBIOS: installMAMEBIOS(write.data, write.fileName); return;
    case BramblecastDependencyWrite::Kind::naomiBIOS: installNaomiBIOS(write.data, write.fileName); return;
    case BramblecastDependencyWrite::Kind::naomiGDROM:
        installNaomiGDROM(write.data, write.fileName, write.romShortName);
        return;
    case BramblecastDependencyWrite::Kind::arcadeDependency: installArcadeDependency(write.data, write.fileName); return;
    }
}

// This overload is const: files reach the disk only through the writer, so a caller can supply its
// own in place of writeBramblecastDependency.
std::vector<std::string> ROMLibraryStore::installBramblecastDependencies(
    const BramblecastDependencyGame& game, const std::vector<BramblecastDependencyEntry>& availableGames,
    BramblecastDependencySource& source, const std::optional<ROMItem>& contentItem,
    const BramblecastDependencyWriter& write) const {
    using Kind = BramblecastDependencyWrite::Kind;
    std::vector<std::string> installed;
    const std::optional<std::string> gamePlatform = game.platform;
    const std::optional<std::string> anyPlatform;
    // Names the server did not write itself are found whatever their case on disk.
    auto presentInROMs = [&](const std::string& relative) {
        return existingPackageFileURL(relative, romsFolder()).has_value();
    };

    for (const std::string& name : game.requiredMAMEBIOSArchiveShortNames) {
        const std::string fileName = name + ".zip";
        if (ascii_lowercased(name) == "coh1000t" && contentItem && contentItem->console == ConsoleKind::mame &&
            lowercased_extension(contentItem->fileName) == "zip") {
            // The game's own archive may carry this board's firmware; then nothing is fetched.
            std::optional<Bytes> tail;
            // An archive that cannot be read leaves tail empty, and the name then takes the
            // ordinary path below instead of failing the install.
            try {
                tail = zipCentralDirectoryTail(fileURL(*contentItem));
            } catch (const std::exception&) {
            }
            // A ZIP central directory holds entry names uncompressed, so a plain byte search finds
            // them. Both chips must be listed. The name is then left out of the result, since no
            // separate file stands for it.
            if (tail && bytes_contain(*tail, "m534002c-14.ic353") && bytes_contain(*tail, "tt01.ic652")) continue;
        }
        if (presentInROMs(fileName)) {
            installed.push_back(fileName);
            continue;
        }
        auto entry = resolve_entry(name, availableGames, Candidates::all, source, {gamePlatform, anyPlatform});
        if (!entry) throw LibraryStoreError::missingDependency(fileName);
        write({Kind::mameBIOS, fileName, {}, source.download(*entry)});
        installed.push_back(fileName);
    }

    for (const std::string& name : game.requiredFlycastBIOSArchiveShortNames) {
        const std::string fileName = name + ".zip";
        if (hasInstalledFlycastBIOS(fileName)) {
            installed.push_back(fileName);
            continue;
        }
        // Unlike the MAME BIOS loop, this one does not try the game's platform first.
        auto entry = resolve_entry(name, availableGames, Candidates::all, source, {anyPlatform});
        if (!entry) throw LibraryStoreError::missingDependency(fileName);
        write({Kind::naomiBIOS, fileName, {}, source.download(*entry)});
        installed.push_back(fileName);
    }

    // GD-ROM names are passed over without an error unless the game is a zipped set for a NAOMI
    // board.
    const bool takesGDROMs = is_naomi_board(game.importConsole) && has_format(game.format, "zip");
    for (const std::string& name : game.requiredNaomiGDROMArchiveShortNames) {
        if (!takesGDROMs) continue;
        const std::string& romShortName = game.archiveShortName;
        const std::string fileName = name + ".chd";
        // Images sit in a folder named after the game: game "abc" with image "gd1" gives
        // "abc/gd1.chd".
        const std::string listed = romShortName + "/" + fileName;
        if (presentInROMs(listed)) {
            installed.push_back(listed);
            continue;
        }
        auto entry = resolve_entry(name, availableGames, Candidates::gdromImages, source, {gamePlatform});
        // A server hit may be something other than a GD-ROM image, so it counts as missing unless
        // the entry says it is a companion.
        if (!entry || !entry->isNaomiGDROMCompanion) throw LibraryStoreError::missingDependency(fileName);
        // This second check needs the entry's size, known only once the name is resolved. A match
        // saves the download, but the image is still reported as installed.
        if (!hasInstalledNaomiGDROM(romShortName, fileName, entry->size))
            write({Kind::naomiGDROM, fileName, romShortName, source.download(*entry)});
        installed.push_back(listed);
    }

    for (const std::string& name : game.optionalMAMEParentArchiveShortNames) {
        auto entry = resolve_entry(name, availableGames, Candidates::all, source, {gamePlatform});
        if (!entry) continue;
        // Parent sets are fetched again on every call: the server's copy may be newer.
        const std::string fileName = name + ".zip";
        write({Kind::mameBIOS, fileName, {}, source.download(*entry)});
        installed.push_back(fileName);
    }

    for (const std::string& name : game.optionalFBNeoParentArchiveShortNames) {
        auto entry = resolve_entry(name, availableGames, Candidates::all, source, {gamePlatform, anyPlatform});
        if (!entry) continue;
        const std::string fileName = name + ".zip";
        // The entry is resolved before the disk is checked because the check compares against its
        // size. An optional parent the server does not know is therefore not listed, even if a
        // copy is on disk.
        if (!hasInstalledArcadeDependency(fileName, entry->size))
            write({Kind::arcadeDependency, fileName, {}, source.download(*entry)});
        installed.push_back(fileName);
    }
    return installed;
}

} // namespace vestari
