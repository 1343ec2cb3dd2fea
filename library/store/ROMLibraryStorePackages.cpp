/*
 * Turns a picked disc or image set into a self-contained package folder and returns the path of
 * its entry file, relative to "ROMs", with the bytes stored. Most importers take a fresh folder
 * name, mark the folder, store the descriptor and then copy what it names; on an exception they
 * remove the folder and rethrow the same error. File names read from descriptors are checked by
 * the package rule or normalized before they become destinations. The Saturn ISO path differs: its
 * caller picks the name, and the package is built in a staging folder and then moved into place.
 */
#include "library/model/ROMImportError.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/ReviewROMPackage.h"
#include "library/store/StoreNames.h"
#include "platform/UUID.h"

// Importers that copy a descriptor and every file it names into a package folder under "ROMs".
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

// Turns the throwing check into a yes or no, so callers can raise their own error naming the file.
// The root "/" is only a placeholder, as the resulting path is discarded.
bool passes_safe_package_rule(std::string_view name) {
    try {
        ROMLibraryStore::safePackageFileURL(name, fs::path("/"));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Collapses "//", drops "." and a trailing "/", lets ".." take back the component before it; none when the
// result is empty or would climb out of the package.
std::optional<std::string> normalized_relative_name(std::string_view raw) {
    std::string text(raw);
    // Backslashes become separators before the leading "/" test below, so "\a.bin" is refused just
    // as "/a.bin" is, and "cd\a.bin" gives "cd/a.bin".
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is "<=" on purpose: a text ending in "/" gives one last empty part, which is
    // dropped. When no slash is left, start moves to size + 1 and the loop ends.
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        std::string part = text.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // A ".." with nothing to take back is kept, and so can only gather at the front, where the
        // check after the loop finds it. "a/../../b" leaves {"..", "b"} and is refused, while
        // "cd1/../x/a.bin" gives "x/a.bin".
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty() || parts.front() == "..") return std::nullopt;
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined.push_back('/');
        joined += part;
    }
    return joined;
}

} // namespace

// The sheet names "disc.iso", which must stay the name createSaturnISOPackage gives the image
// copy. Its MODE1/2048 track fits the 2048-byte sector check made there.
const std::string& ROMLibraryStore::saturnISOCueSheet() {
    static const std::string sheet = "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    return sheet;
}

// Copies the named files, keeping their relative folders, and returns the sum of the stored sizes.
// A name that is not found and a name that breaks the package rule both raise the error built by
// the caller's missing function. Nothing is undone here: files copied before a failure stay until
// the caller removes the package.
std::int64_t ROMLibraryStore::copySheetFiles(const std::vector<std::string>& names, const fs::path& sourceFolder,
                                             const fs::path& package,
                                             const std::function<ROMImportError(std::string)>& missing) {
    std::int64_t total = 0;
    for (const std::string& name : names) {
        auto source = existingPackageFileURL(name, sourceFolder);
        if (!source || !passes_safe_package_rule(name)) throw missing(name);
        fs::path destination = safePackageFileURL(name, package);
        // A name may carry a folder, as in "audio/02.bin", which has to exist before the copy.
        fileOperations_.createDirectories(destination.parent_path());
        copyReplacingItem(*source, destination);
        total += fileSize(destination);
    }
    return total;
}

// Common path for PlayStation and 3DO sheets; isPlayStation only selects which error is raised.
StoredROMFile ROMLibraryStore::importCuePackage(const fs::path& cue, std::string_view suffix, bool isPlayStation) {
    auto missing = [&](std::string name) {
        return isPlayStation ? ROMImportError::missingPlayStationCueTrack(std::move(name))
                             : ROMImportError::missing3DODiscFile(std::move(name));
    };
    std::string cueName = cue.filename().string();
    // A fresh name never clears another item's package.
    std::string packageName = freshDirectoryName(cueName, suffix);
    fs::path package = romsFolder() / packageName;
    makeMarkedFolder(package);
    try {
        // The sheet is decoded once, and both the stored cue and the list of files come from that
        // text. The package holds the decoded text, not a byte copy of the source.
        std::string text = playStationCueText(cue);
        auto names = playStationCueReferencedFileNames(text);
        // A sheet that names no file would give a package without disc data, so it is refused. The
        // error's file name slot carries the reason instead.
        if (names.empty()) throw missing("no FILE entries");
        fs::path storedCue = package / cueName;
        fileOperations_.writeFileAtomically(storedCue, bytes_from_string(text));
        std::int64_t total = fileSize(storedCue) + copySheetFiles(names, cue.parent_path(), package, missing);
        return {packageName + "/" + cueName, total};
    } catch (...) {
        removeQuietly(package);
        throw;
    }
}

StoredROMFile ROMLibraryStore::importPlayStationCuePackage(const fs::path& cue) {
    return importCuePackage(cue, "ps1", true);
}

StoredROMFile ROMLibraryStore::import3DOCuePackage(const fs::path& cue) { return importCuePackage(cue, "3do", false); }

StoredROMFile ROMLibraryStore::importGDIPackage(const fs::path& gdi, std::string_view packageSuffix) {
    std::string gdiName = gdi.filename().string();
    std::string packageName = freshDirectoryName(gdiName, packageSuffix);
    fs::path package = romsFolder() / packageName;
    makeMarkedFolder(package);
    // A set that does not import whole leaves no folder that no item owns.
    try {
        fs::path storedGDI = package / gdiName;
        copyReplacingItem(gdi, storedGDI);
        // Track names are resolved against the folder of the picked file, then placed at the same
        // relative path in the package.
        std::int64_t total = fileSize(storedGDI) + copySheetFiles(dreamcastGDIReferencedFileNames(gdi), gdi.parent_path(),
                                                                  package, ROMImportError::missingDreamcastGDITrack);
        return {packageName + "/" + gdiName, total};
    } catch (...) {
        removeQuietly(package);
        throw;
    }
}

StoredROMFile ROMLibraryStore::importSaturnCuePackage(const fs::path& cue) {
    std::string cueName = cue.filename().string();
    std::string packageName = freshDirectoryName(cueName, "saturn");
    fs::path package = romsFolder() / packageName;
    makeMarkedFolder(package);
    // A set that does not import whole leaves no folder that no item owns.
    try {
        fs::path storedCue = package / cueName;
        // Unlike importCuePackage, this stores the sheet as a copy of the source file; the decoded
        // text serves only to find the track names.
        copyReplacingItem(cue, storedCue);
        std::int64_t total =
            fileSize(storedCue) + copySheetFiles(playStationCueReferencedFileNames(playStationCueText(cue)),
                                                 cue.parent_path(), package, ROMImportError::missingSaturnCueTrack);
        return {packageName + "/" + cueName, total};
    } catch (...) {
        removeQuietly(package);
        throw;
    }
}

// Walks two levels: the playlist names cue sheets, and each sheet names tracks relative to its own
// folder. The layout is kept, so an entry "d1/game.cue" naming "t1.bin" is stored as "d1/game.cue"
// and "d1/t1.bin", and the copied playlist and sheets still find their files.
StoredROMFile ROMLibraryStore::importSaturnM3UPackage(const fs::path& playlist) {
    std::string playlistName = playlist.filename().string();
    std::string packageName = freshDirectoryName(playlistName, "saturn");
    fs::path package = romsFolder() / packageName;
    makeMarkedFolder(package);
    // A set that does not import whole leaves no folder that no item owns.
    try {
        fs::path storedPlaylist = package / playlistName;
        copyReplacingItem(playlist, storedPlaylist);
        std::int64_t total = fileSize(storedPlaylist);

        Bytes bytes = fileOperations_.readFile(playlist);
        // Entries become file names, so a playlist that is not UTF-8 is refused rather than
        // guessed at.
        if (!is_valid_utf8(bytes)) throw FileOperationError("readFile", playlist, "inapplicable string encoding");
        for (const std::string& line : split_lines(string_from_bytes(bytes))) {
            std::string entry(trim(line));
            if (entry.empty() || entry.front() == '#') continue;
            if (!passes_safe_package_rule(entry)) throw ROMImportError::missingSaturnCueTrack(entry);
            auto cueSource = existingPackageFileURL(entry, playlist.parent_path());
            if (!cueSource) throw ROMImportError::missingSaturnCueTrack(entry);
            fs::path cueDestination = safePackageFileURL(entry, package);
            // A disc listed twice is stored and counted once.
            if (!fileOperations_.fileExists(cueDestination)) {
                fileOperations_.createDirectories(cueDestination.parent_path());
                copyReplacingItem(*cueSource, cueDestination);
                total += fileSize(cueDestination);
            }
            std::string entryFolder = deleting_last_path_component(entry);
            // The folder part is joined to the track names with "/", so an entry written with
            // backslashes must not leave a mix of separators.
            for (char& c : entryFolder)
                if (c == '\\') c = '/';
            // This runs even when the sheet was already stored; its tracks are then found in the
            // package and skipped.
            for (const std::string& name : playStationCueReferencedFileNames(playStationCueText(*cueSource))) {
                std::string stored = entryFolder.empty() ? name : entryFolder + "/" + name;
                // The bare name is looked up beside the cue and the joined name is placed in the
                // package, so both have to pass.
                if (!passes_safe_package_rule(name)) throw ROMImportError::missingSaturnCueTrack(name);
                if (!passes_safe_package_rule(stored)) throw ROMImportError::missingSaturnCueTrack(stored);
                auto trackSource = existingPackageFileURL(name, cueSource->parent_path());
                if (!trackSource) throw ROMImportError::missingSaturnCueTrack(name);
                fs::path trackDestination = safePackageFileURL(stored, package);
                if (fileOperations_.fileExists(trackDestination)) continue; // shared by several discs
                fileOperations_.createDirectories(trackDestination.parent_path());
                copyReplacingItem(*trackSource, trackDestination);
                total += fileSize(trackDestination);
            }
        }
        return {packageName + "/" + playlistName, total};
    } catch (...) {
        removeQuietly(package);
        throw;
    }
}

// Checks the image before touching the disk, then builds the package aside and swaps it in under
// the given name. An existing package of that name is replaced, but only once the new one is
// complete.
StoredROMFile ROMLibraryStore::createSaturnISOPackage(const fs::path& image, const std::string& packageName) {
    std::string imageName = image.filename().string();
    // The name is joined to "ROMs" and whatever stands there may be removed, so it must be a
    // single path component that needs no cleaning.
    if (safe_single_component(packageName) != packageName) throw ROMImportError::invalidSaturnISO(packageName);
    std::int64_t size = fileSize(image);
    // Only whole 2048-byte sectors are accepted: 4096 bytes pass, 4097 and an empty file do not.
    // This also means the 16-byte read below has enough data.
    if (size < 1 || size % 2048 != 0) throw ROMImportError::invalidSaturnISO(imageName);
    Bytes head = fileOperations_.readRange(image, 0, 16);
    for (auto byte : head)
        if (byte >= 0x80) throw ROMImportError::invalidSaturnISO(imageName);
    // The text is 15 characters long, so the 16th byte is not compared; it only had to be below
    // 0x80.
    if (!string_from_bytes(head).starts_with("SEGA SEGASATURN")) throw ROMImportError::invalidSaturnISO(imageName);

    fs::path roms = romsFolder();
    fs::path final = roms / packageName;
    // The random part keeps two imports of one name apart. Staging lies in "ROMs" beside the final
    // folder, so the last step is a move between neighbours.
    fs::path staging = roms / ("." + packageName + "-" + UUID::random().text() + ".import");
    markImportFolder(final);
    fileOperations_.createDirectories(staging);
    try {
        fileOperations_.copyItem(image, staging / "disc.iso");
        fileOperations_.writeFileAtomically(staging / "disc.cue", bytes_from_string(saturnISOCueSheet()));
        std::error_code ec;
        // The status is read without following links, so a link under this name, even a dangling
        // one, counts as present and is cleared before the move.
        if (fs::exists(fs::symlink_status(final, ec))) fileOperations_.removeItem(final);
        fileOperations_.moveItem(staging, final);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
    // The entry is the generated sheet, not the image. The sheet is 67 bytes long, so a 4096-byte
    // image reports 4163.
    return {packageName + "/disc.cue", size + static_cast<std::int64_t>(saturnISOCueSheet().size())};
}

// PC-98

std::optional<fs::path> ROMLibraryStore::pc98FontOverrideURL(const fs::path& image) const {
    static const std::array<const char*, 4> names = {"FONT.bmp", "font.bmp", "PC98_CN.bmp", "pc98_cn.bmp"};
    fs::path folder = image.parent_path();
    for (const char* name : names)
        if (fileOperations_.fileExists(folder / name)) return folder / name;
    // Any other spelling of the same names, as a case-blind volume would find it.
    std::vector<fs::path> entries;
    try {
        entries = fileOperations_.contentsOfDirectory(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Names are the outer loop, so their order decides and not the order of the folder listing:
    // any spelling of "FONT.bmp" wins over any spelling of "PC98_CN.bmp".
    for (const char* name : names)
        for (const fs::path& entry : entries)
            if (equals_ignoring_case(entry.filename().string(), name)) return entry;
    return std::nullopt;
}

// Accepts one exact BMP layout: 2048 by 2048 pixels, one plane, one bit per pixel, uncompressed.
// That is 2048 * 2048 / 8 = 524288 bytes of pixels. The least size of 62 is the 14-byte file
// header, a 40-byte info header and two 4-byte palette entries, so the fixed-offset reads below
// stay within the data.
bool ROMLibraryStore::isValidPC98FontBitmap(const Bytes& data) {
    constexpr std::uint32_t imageSize = 524288;
    if (data.size() < 62) return false;
    if (data[0] != 'B' || data[1] != 'M') return false;
    if (little_endian_uint32(data, 18) != 2048) return false;
    if (little_endian_uint32(data, 22) != 2048) return false;
    if (little_endian_uint16(data, 26) != 1) return false;
    if (little_endian_uint16(data, 28) != 1) return false;
    if (little_endian_uint32(data, 30) != 0) return false;
    if (little_endian_uint32(data, 34) != imageSize) return false;
    auto offset = little_endian_uint32(data, 10);
    // The sum is made in 64 bits, so a huge offset cannot wrap to a small one. With pixels
    // starting at 62, the file needs at least 524350 bytes.
    return offset && data.size() >= static_cast<std::uint64_t>(*offset) + imageSize;
}

StoredROMFile ROMLibraryStore::importPC98ImagePackage(const fs::path& image, const fs::path& font) {
    Bytes fontBytes = fileOperations_.readFile(font);
    // The font is checked before the folder is made, so a bad one leaves nothing to clean up. The
    // bytes checked here are the ones written later.
    if (!isValidPC98FontBitmap(fontBytes)) throw ROMImportError::invalidPC98Firmware(font.filename().string());
    std::string imageName = image.filename().string();
    std::string packageName = freshDirectoryName(imageName, "pc98");
    fs::path package = romsFolder() / packageName;
    makeMarkedFolder(package);
    try {
        copyReplacingItem(image, package / imageName);
        // Whatever the source font was called, it is stored under the first name
        // pc98FontOverrideURL looks for.
        fileOperations_.writeFileAtomically(package / "FONT.bmp", fontBytes);
        return {packageName + "/" + imageName,
                fileSize(package / imageName) + static_cast<std::int64_t>(fontBytes.size())};
    } catch (...) {
        removeQuietly(package);
        throw;
    }
}

// PC-FX

std::vector<std::string> ROMLibraryStore::pcfxDescriptorDependencies(const fs::path& descriptor) const {
    // The extension alone decides how references are found. They are returned as written, relative
    // to the descriptor's folder, for the caller to normalize. Other extensions, such as those of
    // track files, give an empty list, which ends the walk in importPCFXDiscDescriptorPackage.
    std::string extension = lowercased_extension(descriptor.filename().string());
    fs::path folder = descriptor.parent_path();
    if (extension == "cue") return playStationCueReferencedFileNames(playStationCueText(descriptor));
    if (extension == "ccd") {
        // A CCD's companions are taken from its own name, not its contents: "game.ccd" requires
        // "game.img" and adds "game.sub" only when it is there.
        std::string stem = base_name(descriptor.filename().string());
        if (!existingPackageFileURL(stem + ".img", folder)) throw ROMImportError::missingPCFXDiscFile(stem + ".img");
        if (existingPackageFileURL(stem + ".sub", folder)) return {stem + ".img", stem + ".sub"};
        return {stem + ".img"};
    }
    if (extension != "toc" && extension != "m3u") return {};
    std::string text = decode_utf8_or_latin1(fileOperations_.readFile(descriptor));
    std::vector<std::string> result;
    for (const std::string& line : split_lines(text)) {
        if (extension == "toc") {
            // The keyword is the first field, in any case, and the file name the second; lines
            // with other keywords or fewer than two fields are passed over.
            auto fields = splitDescriptorFields(line);
            if (fields.size() < 2) continue;
            std::string keyword = ascii_uppercased(fields[0]);
            if (keyword == "FILE" || keyword == "DATAFILE" || keyword == "AUDIOFILE") result.push_back(fields[1]);
        } else {
            std::string entry(trim(line));
            if (!entry.empty() && entry.front() != '#') result.push_back(entry);
        }
    }
    return result;
}

// Follows references to any depth with a work list instead of recursion: a playlist may name a
// cue, which names its tracks. Names in the list are relative to the picked descriptor's folder,
// so one name serves for both source and destination.
StoredROMFile ROMLibraryStore::importPCFXDiscDescriptorPackage(const fs::path& descriptor) {
    std::string descriptorName = descriptor.filename().string();
    std::string packageName = freshDirectoryName(descriptorName, "pcfx");
    fs::path package = romsFolder() / packageName;
    fs::path sourceFolder = descriptor.parent_path();
    std::vector<std::string> pending = {descriptorName};
    std::set<std::string> seen;
    std::int64_t total = 0;
    makeMarkedFolder(package);
    try {
        while (!pending.empty()) {
            std::string taken = std::move(pending.back());
            pending.pop_back();
            auto name = normalized_relative_name(taken);
            if (!name) throw ROMImportError::missingPCFXDiscFile(taken);
            // Names are compared after normalizing, so "./a.bin" and "a.bin" are stored and
            // counted once. This also ends the loop when descriptors name each other or
            // themselves.
            if (!seen.insert(*name).second) continue;
            auto source = existingPackageFileURL(*name, sourceFolder);
            if (!source) throw ROMImportError::missingPCFXDiscFile(*name);
            fs::path destination = package / *name;
            fileOperations_.createDirectories(destination.parent_path());
            copyReplacingItem(*source, destination);
            total += fileSize(destination);
            std::string parent = deleting_last_path_component(*name);
            for (const std::string& reference : pcfxDescriptorDependencies(*source)) {
                // A reference is relative to the file that holds it, so that file's folder goes in
                // front: "cd1/game.cue" naming "../common/a.bin" gives "common/a.bin". One more
                // ".." would climb out of the package and fail the import.
                std::string candidate = parent.empty() ? reference : parent + "/" + reference;
                auto normalized = normalized_relative_name(candidate);
                if (!normalized) throw ROMImportError::missingPCFXDiscFile(candidate);
                pending.push_back(*normalized);
            }
        }
    } catch (...) {
        removeQuietly(package);
        throw;
    }
    return {packageName + "/" + descriptorName, total};
}

} // namespace vestari
