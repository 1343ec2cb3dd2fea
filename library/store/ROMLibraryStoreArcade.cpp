/*
 * Writes arcade support files into the ROMs folder, reports whether they are already there, and
 * gives a game's archive the short name its emulator expects. The installers reduce the incoming
 * name to one lower-case component, check it and write the bytes atomically; the queries for
 * dependencies, firmware and disc images rebuild the same path. Flycast firmware is also validated
 * in a temporary folder before being stored twice. For aliases, arcadeCompatibleURL picks a short
 * name, links or copies the archive to it and records the result in madeAliases_, which
 * discardAliasMadeFor later consults before removing anything.
 */
#include "library/model/ArcadeRouting.h"
#include "library/model/ArcadeSystemKind.h"
#include "library/model/ROMImportError.h"
#include "library/store/FlycastFirmware.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreNames.h"
#include "platform/Log.h"

// Files arcade games need beside their own set (MAME BIOS and device archives, parent sets, Flycast boot
// firmware, GD-ROM images), and the short-name aliases the arcade emulators find sets by.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// Must stay relative: flycastDataFolder appends it to the core folder, and appending an absolute
// path would replace the storage root instead.
const fs::path kFlycastDataSubfolder = fs::path("home") / "Library" / "Application Support" / "Flycast" / "data";

// The console picks the data folder and the staging name, while atomiswave picks the validation.
// "awbios.zip" therefore lands in the naomi folder but is checked against the Atomiswave names.
struct FlycastFirmwareRow {
    ConsoleKind console;
    bool atomiswave;
};

// Compares exactly, so the caller must pass a lower-cased name. No row means the file is not
// accepted as Flycast firmware.
std::optional<FlycastFirmwareRow> flycast_firmware_row(const std::string& name) {
    if (name == "naomi.zip") return FlycastFirmwareRow{ConsoleKind::naomi, false};
    if (name == "naomi2.zip") return FlycastFirmwareRow{ConsoleKind::naomi2, false};
    if (name == "awbios.zip") return FlycastFirmwareRow{ConsoleKind::naomi, true};
    return std::nullopt;
}

// The lower-cased last component, the way the installs name what they write; none when the name carries a
// folder part (which no install accepts) or is no usable component at all.
std::optional<std::string> installed_name(std::string_view fileName) {
    // Comparing the last component with the whole name detects a folder part: "NeoGeo.zip" becomes
    // "neogeo.zip" and passes, while "sub/neogeo.zip" differs from its last component and gives
    // none.
    std::string lower = ascii_lowercased(fileName);
    std::string last = last_path_component(lower);
    if (last != lower || last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos ||
        last.find('\\') != std::string::npos)
        return std::nullopt;
    return last;
}

// For other consoles arcadeCompatibleURL hands back the file it was given.
bool is_aliased_platform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2: return true;
    default: return false;
    }
}

// Region markers of the JoJo sets, looked for in the archive's central directory; the first one found decides.
const std::array<std::pair<const char*, const char*>, 5>& jojo_region_table() {
    static const std::array<std::pair<const char*, const char*>, 5> table = {{
        {"jojo_asia_nocd.29f400.u2", "jojon"},
        {"jojo_usa.29f400.u2", "jojou"},
        {"jojo_asia.29f400.u2", "jojoa"},
        {"jojo_japan.29f400.u2", "jojoj"},
        {"jojo_euro.29f400.u2", "jojo"},
    }};
    return table;
}

// Case-sensitive search over raw bytes. It works on a zip without parsing it because the central
// directory stores entry names uncompressed.
bool contains_bytes(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace

const std::set<std::string>& ROMLibraryStore::supportedMAMEBIOSFileNames() {
    // "mgcldtex.zip" is the parent set of "mgcldate"; without it that game's dependency install fails.
    static const std::set<std::string> names = {
        "coh1000c.zip", "coh1000t.zip", "coh3002c.zip", "gdarius2.zip", "gunbird.zip",   "gunbird2.zip",
        "mgcldtex.zip", "namcoc76.zip", "psyforce.zip", "qsound_hle.zip", "rvschool.zip", "samuraia.zip",
        "segabill.zip", "sfex.zip",     "sfex2p.zip",   "soulclbr.zip",  "strider2.zip", "techromn.zip",
        "tekken2.zip",  "tekken3.zip",  "tektagt.zip",  "tengai.zip",    "tgm2.zip",     "ym2413.zip",
        "ym2413_instruments.zip"};
    return names;
}

// Consoles other than naomi2 share the "NaomiCore" folder, the Atomiswave firmware included.
fs::path ROMLibraryStore::flycastDataFolder(ConsoleKind console) const {
    return storageRoot() / (console == ConsoleKind::naomi2 ? "Naomi2Core" : "NaomiCore") / kFlycastDataSubfolder;
}

// Joins the name as it stands, so callers must have reduced it to a single component first. The
// folder is created beforehand because a per-game GD-ROM folder may not exist yet.
void ROMLibraryStore::writeArcadeFile(const fs::path& folder, const std::string& name, const Bytes& data) {
    fileOperations_.createDirectories(folder);
    fileOperations_.writeFileAtomically(folder / name, data);
}

// Drops a folder part rather than refusing it: "bios/TEKKEN3.ZIP" is stored as "tekken3.zip". The
// name must then be in the fixed list.
void ROMLibraryStore::installMAMEBIOS(const Bytes& data, std::string_view fileName) {
    std::string name = ascii_lowercased(last_path_component(fileName));
    if (!supportedMAMEBIOSFileNames().contains(name)) throw ROMImportError::unsupportedFileExtension(path_extension(name));
    writeArcadeFile(romsFolder(), name, data);
}

// Takes a zip of any name, without a list, but refuses a name with a folder part. The content is
// not examined here.
void ROMLibraryStore::installArcadeDependency(const Bytes& data, std::string_view fileName) {
    auto name = installed_name(fileName);
    if (!name || path_extension(*name) != "zip")
        throw ROMImportError::unsupportedFileExtension(path_extension(fileName));
    writeArcadeFile(romsFolder(), *name, data);
}

// A size of zero or less means the size is unknown, and presence alone is enough. Otherwise the
// sizes must match exactly: with 1024 expected and 1000 on disk the answer is false, so a cut-off
// file counts as missing. File errors also give false.
bool ROMLibraryStore::hasInstalledArcadeDependency(std::string_view fileName, std::int64_t expectedSize) const {
    // Looked up under the name the install writes, so a mixed-case request finds it on a case-sensitive disk.
    auto name = installed_name(fileName);
    if (!name) return false;
    try {
        fs::path path = romsFolder() / *name;
        if (!fileOperations_.fileExists(path)) return false;
        if (expectedSize <= 0) return true;
        return static_cast<std::int64_t>(fileOperations_.fileSize(path)) == expectedSize;
    } catch (const std::exception&) {
        return false;
    }
}

// The bytes go to a staging folder first because the validation reads an archive from a path. A
// rejected archive thus never touches the data folder or the ROMs folder, and its error reaches
// the caller after the staging folder is removed.
void ROMLibraryStore::installNaomiBIOS(const Bytes& data, std::string_view fileName) {
    std::string name = ascii_lowercased(last_path_component(fileName));
    auto row = flycast_firmware_row(name);
    if (!row) throw ROMImportError::unsupportedFileExtension(path_extension(fileName));

    // The error_code overload does not throw for a missing temporary folder, which lets the
    // fallback below take over.
    std::error_code ec;
    fs::path temporary = fs::temp_directory_path(ec);
    if (ec) temporary = "/tmp";
    // The random part keeps two installs of the same firmware from sharing a staging folder.
    fs::path staging = temporary / ("vestari-" + std::string(console_kind::rawValue(row->console)) + "-bios-" +
                                    UUID::random().text());
    fileOperations_.createDirectories(staging);
    // Logs its own failure instead of throwing, since it also runs inside the catch block, where a
    // new exception would replace the one that explains why the install failed.
    auto removeStaging = [&] {
        try {
            fileOperations_.removeItem(staging);
        } catch (const std::exception& error) {
            log_line("library-store", "firmware", std::string("Staging folder left behind: ") + error.what());
        }
    };
    try {
        fs::path staged = staging / name;
        fileOperations_.writeFileAtomically(staged, data);
        // The Atomiswave row carries the naomi console, so the console alone cannot select the
        // right names; the flag has to be tested first.
        if (row->atomiswave)
            flycast_firmware::validateBIOSArchive(fileOperations_, staged, flycast_firmware::atomiswaveBIOSNames(),
                                                  FlycastFirmwareError::Kind::invalidAtomiswaveBIOS);
        else
            flycast_firmware::validateBIOSArchive(fileOperations_, staged, row->console);
        fs::path dataFolder = flycastDataFolder(row->console);
        // Both folders are made before the first write, so a folder that cannot be created stops
        // the install with neither copy written.
        fileOperations_.createDirectories(dataFolder);
        fileOperations_.createDirectories(romsFolder());
        fileOperations_.writeFileAtomically(dataFolder / name, data);
        fileOperations_.writeFileAtomically(romsFolder() / name, data);
    } catch (...) {
        // An empty staging folder is not worth keeping either.
        removeStaging();
        throw;
    }
    removeStaging();
}

// Validates the archive again instead of relying on its presence. The data folder is tried first,
// then the ROMs folder, and one valid copy is enough.
bool ROMLibraryStore::hasInstalledFlycastBIOS(std::string_view fileName) const {
    auto name = installed_name(fileName);
    if (!name) return false;
    // A name other than "naomi2.zip" and "awbios.zip" is checked as naomi firmware.
    ConsoleKind console = *name == "naomi2.zip" ? ConsoleKind::naomi2 : ConsoleKind::naomi;
    bool atomiswave = *name == "awbios.zip";
    for (const fs::path& candidate : {flycastDataFolder(console) / *name, romsFolder() / *name}) {
        // The try sits inside the loop so that a damaged or unreadable first copy leads on to the
        // second instead of ending the search.
        try {
            if (!fileOperations_.fileExists(candidate)) continue;
            if (atomiswave)
                flycast_firmware::validateBIOSArchive(fileOperations_, candidate, flycast_firmware::atomiswaveBIOSNames(),
                                                      FlycastFirmwareError::Kind::invalidAtomiswaveBIOS);
            else
                flycast_firmware::validateBIOSArchive(fileOperations_, candidate, console);
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Stores the image in a folder named after the set: "DISC.CHD" for the set "Game" becomes
// "game/disc.chd" below the ROMs folder. A folder part is dropped from the file name but refused
// in the short name.
void ROMLibraryStore::installNaomiGDROM(const Bytes& data, std::string_view fileName, std::string_view romShortName) {
    std::string name = ascii_lowercased(last_path_component(fileName));
    if (path_extension(name) != "chd") throw ROMImportError::unsupportedFileExtension(path_extension(name));
    auto shortName = installed_name(romShortName);
    if (!shortName) throw ROMImportError::unsupportedFileExtension(std::string(romShortName));
    writeArcadeFile(romsFolder() / *shortName, name, data);
}

// Lower-cases both names as the install does. An absent size and a size of zero or less both mean
// that presence is enough.
bool ROMLibraryStore::hasInstalledNaomiGDROM(std::string_view romShortName, std::string_view fileName,
                                             std::optional<std::int64_t> expectedSize) const {
    auto shortName = installed_name(romShortName);
    auto name = installed_name(fileName);
    if (!shortName || !name) return false;
    try {
        fs::path path = romsFolder() / *shortName / *name;
        if (!fileOperations_.fileExists(path)) return false;
        if (!expectedSize || *expectedSize <= 0) return true;
        return static_cast<std::int64_t>(fileOperations_.fileSize(path)) == *expectedSize;
    } catch (const std::exception&) {
        return false;
    }
}

// An empty list means no local file is known to be needed for this item.
std::vector<std::string> ROMLibraryStore::requiredLocalArcadeDependencyFileNames(const ROMItem& item) {
    switch (item.console) {
    case ConsoleKind::neoGeo: return {"neogeo.zip"};
    case ConsoleKind::model2: return {"segabill.zip"};
    case ConsoleKind::cps: {
        std::string base = base_name(item.fileName);
        std::string lower = ascii_lowercased(base);
        // Tested in lower case and before the parent lookup, so "WarzardR1.zip" yields
        // "redearth.zip" whatever the parent table holds.
        if (lower == "warzard" || lower == "warzardr1") return {"redearth.zip"};
        if (auto parent = arcade_system_kind::optionalCPSParentShortName(base)) return {*parent + ".zip"};
        return {};
    }
    default: return {};
    }
}

// Short-name aliases

std::optional<Bytes> ROMLibraryStore::zipCentralDirectoryTail(const fs::path& url) const {
    try {
        std::uint64_t size = fileOperations_.fileSize(url);
        // Sizes are unsigned, so subtracting from a file shorter than the tail would wrap around.
        // Such a file is read whole from offset 0.
        std::uint64_t start = size >= zipCentralDirectoryTailSize ? size - zipCentralDirectoryTailSize : 0;
        return fileOperations_.readRange(url, start, static_cast<std::size_t>(size - start));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tries the name on disk, then the item's file name, and returns the first one the console's table
// accepts. If neither fits, the name on disk comes back unchanged. Model 2 falls to the default
// and gets the title.
std::string ROMLibraryStore::macOSArcadeFallbackBaseName(const ROMItem& item, std::string_view currentBaseName) const {
    auto fromTables = [&](bool (*accepts)(std::string_view)) {
        if (accepts(currentBaseName)) return std::string(currentBaseName);
        std::string fileBase = base_name(item.fileName);
        if (accepts(fileBase)) return routing_key(fileBase);
        // The title is considered only when the name on disk has this prefix; for other files a
        // title that happens to be a set name is ignored.
        if (ascii_lowercased(currentBaseName).starts_with("bramblecast-") && accepts(item.title))
            return routing_key(item.title);
        return std::string(currentBaseName);
    };
    switch (item.console) {
    case ConsoleKind::cps: return fromTables(&arcade_system_kind::isCPSShortName);
    case ConsoleKind::neoGeo: return fromTables(&arcade_system_kind::isNeoGeoShortName);
    case ConsoleKind::mame: return std::string(currentBaseName);
    default: return item.title;
    }
}

// Returns currentURL whenever no alias applies, so callers can use the result directly. The name
// is settled in steps and the last one wins: the tables, then the JoJo region, then a routed Model
// 2 or MAME name.
fs::path ROMLibraryStore::arcadeCompatibleURL(const ROMItem& item, const fs::path& currentURL) const {
    if (!is_aliased_platform(item.console)) return currentURL;
    std::string currentName = currentURL.filename().string();
    std::string extension = path_extension(currentName);
    if (ascii_lowercased(extension) != "zip") return currentURL;
    std::string base = base_name(currentName);
    if (item.title.empty()) return currentURL;
    if (item.console == ConsoleKind::mame && base == item.title) return currentURL;

    std::string shortName = macOSArcadeFallbackBaseName(item, base);
    if (item.console == ConsoleKind::cps && shortName.starts_with("jojo")) {
        if (auto tail = zipCentralDirectoryTail(currentURL)) {
            // Read before the name is replaced, so the revision survives the region change:
            // "jojor2" with the USA marker becomes "jojou" plus "r2", giving "jojour2".
            std::string suffix = shortName.ends_with("r2") ? "r2" : shortName.ends_with("r1") ? "r1" : "";
            for (const auto& [marker, name] : jojo_region_table()) {
                if (contains_bytes(*tail, marker)) {
                    shortName = std::string(name) + suffix;
                    break;
                }
            }
        }
    }
    if (auto model2 = item.routedModel2ShortName()) shortName = *model2;
    else if (auto mame = item.routedMAMEShortName()) shortName = *mame;

    // The alias must be one plain name inside "ROMs".
    if (shortName.empty() || shortName == "." || shortName == ".." ||
        shortName.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return currentURL;
    fs::path target = romsFolder() / (shortName + "." + extension);
    if (standardized(currentURL) == standardized(target)) return currentURL;
    // A file already under that name is used as it is and not recorded here as a made alias, since
    // it may be an installed set of its own.
    if (fileOperations_.fileExists(target)) return target;
    try {
        // A hard link shares the data and costs no second copy, but it cannot cross volumes; the
        // copy covers that case. If the copy fails too, the exception leaves before anything is
        // recorded.
        fileOperations_.linkItem(currentURL, target);
    } catch (const std::exception& error) {
        log_line("library-store", "alias", std::string("Hard link failed, copying instead: ") + error.what());
        fileOperations_.copyItem(currentURL, target);
    }
    madeAliases_.insert(standardized(target));
    return target;
}

// Removes a file only if its path is recorded in madeAliases_. Both sides use the standardized
// form, without which the lookup could miss.
void ROMLibraryStore::discardAliasMadeFor(const fs::path& fileURL) {
    auto made = madeAliases_.find(standardized(fileURL));
    if (made == madeAliases_.end()) return;
    // Copied out because erasing the entry invalidates the iterator.
    const fs::path alias = *made;
    madeAliases_.erase(made);
    // The record is already gone at this point, so an alias that another item uses stays on disk
    // and is no longer treated as one made here.
    if (isPathUsedByOtherItem(alias, {})) return;
    std::error_code ec;
    // Looks at the entry itself, so a link whose target has vanished still counts as present.
    if (fs::exists(fs::symlink_status(alias, ec))) removeQuietly(alias);
}

} // namespace vestari
