/*
 * Turns local files into library items: it infers the console, stores a file or a whole disc
 * package in the ROMs folder, then inserts the item. Folders made on the way are announced by a
 * mark file beside them. ImportMarkScope settles the marks when the outermost import ends, and
 * removeInterruptedImports uses those left by a dead process to clear away folders no item names.
 * Mark first, then folder, then item is the order this recovery relies on.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "library/model/ConsoleKindDetection.h"
#include "library/model/ROMImportError.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreNames.h"
#include "platform/Log.h"
#include "platform/UUID.h"

// Local imports: a picked file, a picked folder holding one disc descriptor, or bytes taken from an archive.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

ROMItem new_local_item(std::string title, ConsoleKind console, const StoredROMFile& stored) {
    ROMItem item = ROMItem::make(std::move(title), console, stored.fileName, stored.fileSize);
    item.compatibilityStatus = ROMCompatibilityStatus::untested;
    item.isFavorite = false;
    item.sourceKind = ROMSourceKind::local;
    return item;
}

// ".<folder>.importing-<pid>" beside the folder: which folder an import is making, and in which process.
constexpr std::string_view import_mark_tag = ".importing-";

// For folder "disc" and process 4321 this gives ".disc.importing-4321". The name carries all the
// information, so the file itself can be empty.
fs::path import_mark_path(const fs::path& folder) {
    return folder.parent_path() /
           ("." + folder.filename().string() + std::string(import_mark_tag) + std::to_string(::getpid()));
}

struct ImportMark {
    fs::path folder;
    pid_t writer;
};

// Reverses import_mark_path and returns nothing for names it could not have made. In
// ".disc.importing-4321" the tag starts at 5, so the folder is the four characters after the dot
// and the writer is 4321. The last tag is used, so a folder whose own name contains the tag still
// parses.
std::optional<ImportMark> parsed_import_mark(const fs::path& mark) {
    const std::string name = mark.filename().string();
    const std::size_t at = name.rfind(import_mark_tag);
    if (name.size() < 2 || name.front() != '.' || at == std::string::npos || at < 2) return std::nullopt;
    const std::string digits = name.substr(at + import_mark_tag.size());
    // Nine digits at most keep the number below 999999999, so stol cannot overflow and the value
    // fits a 32-bit pid_t.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto writer = static_cast<pid_t>(std::stol(digits));
    const std::string folder = name.substr(1, at - 1);
    // The folder may later be deleted, so its name must be one plain component that
    // safe_single_component leaves unchanged. Process 0 is refused because kill would take it as
    // the caller's whole process group.
    if (writer <= 0 || safe_single_component(folder) != folder) return std::nullopt;
    return ImportMark{mark.parent_path() / folder, writer};
}

// Looks at the path itself, so a symbolic link counts as existing even when its target is gone.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

// Scopes nest: the depth counter lets an import that calls another keep its marks until the outer
// one has finished.
ROMLibraryStore::ImportMarkScope::ImportMarkScope(ROMLibraryStore& store) : store_(store) { ++store_.importMarkDepth_; }

ROMLibraryStore::ImportMarkScope::~ImportMarkScope() {
    if (--store_.importMarkDepth_ != 0) return;
    // An exception leaving a destructor would end the program, so a failure to settle is only
    // logged.
    try {
        store_.settleImportMarks();
    } catch (const std::exception& error) {
        log_line("library-store", "import", std::string("Import marks not settled: ") + error.what());
    }
}

// Must be called before the folder is created and inside an ImportMarkScope.
void ROMLibraryStore::markImportFolder(const fs::path& folder) {
    const fs::path mark = import_mark_path(folder);
    // Written before the folder exists, so there is never a moment when it stands unmarked.
    fileOperations_.createDirectories(folder.parent_path());
    fileOperations_.writeFileAtomically(mark, {});
    importMarks_.push_back(mark);
    // With no scope open, nothing would settle the mark later, so it is settled at once. The
    // folder does not normally exist yet, and the mark is then removed again.
    if (importMarkDepth_ == 0) settleImportMarks();
}

void ROMLibraryStore::makeMarkedFolder(const fs::path& folder) {
    markImportFolder(folder);
    fileOperations_.createDirectories(folder);
}

void ROMLibraryStore::settleImportMarks() {
    for (const fs::path& mark : importMarks_) {
        // A mark goes when its folder is absent or an item now uses it. The empty second argument
        // exempts no item from that search.
        const auto parsed = parsed_import_mark(mark);
        // A folder that no item took and that could not be taken back keeps its mark for the next start.
        if (!parsed || !exists_no_follow(parsed->folder) || isPathUsedByOtherItem(parsed->folder, {}))
            removeQuietly(mark);
    }
    importMarks_.clear();
}

// Works through the marks collected in foundImportMarks_ and removes the folders of imports that
// never finished. The list is emptied first, so a second call does nothing.
void ROMLibraryStore::removeInterruptedImports() {
    std::vector<fs::path> marks = std::move(foundImportMarks_);
    foundImportMarks_.clear();
    // Which folders the library names is known only from the index itself: a backup may lack the last import.
    if (!indexReadAsStored_) return;
    for (const fs::path& mark : marks) {
        const auto parsed = parsed_import_mark(mark);
        std::error_code ec;
        // symlink_status does not follow links, so a link or folder that merely has a mark's name
        // is ignored.
        if (!parsed || !fs::is_regular_file(fs::symlink_status(mark, ec))) continue;
        // Only an import whose process is gone: never one still running in another process.
        if (parsed->writer == ::getpid() || ::kill(parsed->writer, 0) == 0 || errno != ESRCH) continue;
        const fs::path& folder = parsed->folder;
        const bool named = isPathUsedByOtherItem(folder, {});
        // A folder that an item names was finished before the process ended, so only its mark
        // goes. A symbolic link is not a directory here and stays untouched.
        if (!named && fs::is_directory(fs::symlink_status(folder, ec))) {
            try {
                fileOperations_.removeItem(folder);
                log_line("library-store", "import", "Removed the interrupted import " + folder.filename().string());
            } catch (const std::exception& error) {
                log_line("library-store", "import", std::string("Interrupted import not removed: ") + error.what());
                // The mark must outlive a failed removal, or the next start would not know that
                // the folder is a leftover.
                continue;
            }
        }
        removeQuietly(mark);
    }
}

// Stores first and inserts last, so the library does not name an item whose files failed to
// arrive. The scope covers both steps, so the marks are settled after the item is known.
ROMItem ROMLibraryStore::importROM(const fs::path& url) {
    ImportMarkScope marks(*this);
    ConsoleKind console = console_kind::infer(url);
    fileOperations_.createDirectories(romsFolder());
    // DOS runs the other way round: the item is made first with an empty stored file and handed to
    // importLocalDOSArchive, then inserted.
    if (console == ConsoleKind::dos) {
        ROMItem item = new_local_item(base_name(url.filename().string()), console, StoredROMFile{});
        importLocalDOSArchive(url, item);
        insertNewItem(item);
        return item;
    }
    StoredROMFile stored = importLocalROMFile(url, console);
    ROMItem item = new_local_item(base_name(url.filename().string()), console, stored);
    // A slash in the stored name means the image went into a package folder. The manifest path is
    // relative to that folder, so "game/disk.fdi" is recorded as "disk.fdi", and the role "entry"
    // puts it first in preferredPC98ManifestEntryFileName.
    if (console == ConsoleKind::pc98 && stored.fileName.find('/') != std::string::npos) {
        ROMMediaItem entry;
        entry.relativePath = last_path_component(stored.fileName);
        entry.role = "entry";
        entry.diskIndex = 0;
        entry.driveHint = "FDD1";
        item.mediaFiles.push_back(std::move(entry));
    }
    insertNewItem(item);
    return item;
}

// Descriptors go to the package importer for their console, since they are useless without the
// tracks they name. Whatever leaves the switch by break is copied as a single file.
StoredROMFile ROMLibraryStore::importLocalROMFile(const fs::path& url, ConsoleKind console) {
    std::string extension = lowercased_extension(url.filename().string());
    switch (console) {
    case ConsoleKind::ps1:
        if (extension == "cue") return importPlayStationCuePackage(url);
        break;
    case ConsoleKind::dreamcast:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
        if (extension == "gdi") return importGDIPackage(url, console_kind::rawValue(console));
        break;
    case ConsoleKind::saturn:
        if (extension == "cue") return importSaturnCuePackage(url);
        if (extension == "m3u") return importSaturnM3UPackage(url);
        if (extension == "iso") return createSaturnISOPackage(url, freshDirectoryName(url.filename().string(), "saturn"));
        break;
    case ConsoleKind::pcfx:
        if (extension == "cue" || extension == "ccd" || extension == "toc" || extension == "m3u")
            return importPCFXDiscDescriptorPackage(url);
        break;
    case ConsoleKind::threeDO:
        if (extension == "cue") return import3DOCuePackage(url);
        break;
    case ConsoleKind::pc98:
        // A PC-98 image becomes a package only when a font override is found for it; otherwise it
        // is copied alone.
        if (auto font = pc98FontOverrideURL(url)) return importPC98ImagePackage(url, *font);
        break;
    default: break;
    }

    std::string sourceName = url.filename().string();
    // Arcade sets keep their set name (a second import replaces the file); everything else gets a fresh name.
    std::string storedName = libraryFileName(sourceName, console) == sourceName ? sourceName : freshFileName(sourceName);
    fs::path destination = romsFolder() / storedName;
    copyReplacingItem(url, destination);
    return {storedName, fileSize(destination)};
}

ROMItem ROMLibraryStore::importROMData(const Bytes& data, const std::string& originalFileName) {
    // The name comes from inside an archive: only its last component is ever used as a stored name.
    auto safeName = safe_single_component(originalFileName);
    if (!safeName) throw ROMImportError::unsupportedFileExtension(lowercased_extension(originalFileName));
    // There is no file on disk to inspect, so the console is inferred from the extension and base
    // name only.
    ConsoleKind console = console_kind::infer(lowercased_extension(*safeName), base_name(*safeName));
    fs::path roms = romsFolder();
    fileOperations_.createDirectories(roms);
    std::string storedName =
        libraryFileName(*safeName, console) == *safeName ? *safeName : freshFileName(*safeName);
    fs::path destination = roms / storedName;
    // The atomic write replaces a file of that name; only a folder in the way has to go first.
    if (fileOperations_.isDirectory(destination)) fileOperations_.removeItem(destination);
    fileOperations_.writeFileAtomically(destination, data);
    ROMItem item = new_local_item(base_name(*safeName), console,
                                  StoredROMFile{storedName, static_cast<std::int64_t>(data.size())});
    insertNewItem(item);
    return item;
}

// The leading dot hides the folder from scans that skip dot names, and the random UUID keeps two
// unpacks of the same disc apart. A name that is not usable as one component becomes "disc".
fs::path ROMLibraryStore::archiveUnpackFolder(std::string_view descriptorName) const {
    const std::string owner = safe_single_component(base_name(descriptorName)).value_or("disc");
    return romsFolder() / ("." + owner + "-" + UUID::random().text() + ".import");
}

// Takes over the unpack folder and removes it on success and failure alike. importROM has stored
// its own copy by then, and the original exception is passed on.
ROMItem ROMLibraryStore::importUnpackedDiscSet(const fs::path& unpackFolder, const fs::path& descriptor) {
    try {
        ROMItem item = importROM(descriptor);
        removeQuietly(unpackFolder);
        return item;
    } catch (...) {
        removeQuietly(unpackFolder);
        throw;
    }
}

ROMItem ROMLibraryStore::importDescriptorPackage(const fs::path& folder) {
    if (!fileOperations_.isDirectory(folder))
        throw ROMImportError::invalidDescriptorPackageDirectory("Select a folder containing the descriptor and all tracks.");
    std::vector<fs::path> entries;
    for (const fs::path& entry : fileOperations_.contentsOfDirectory(folder)) {
        std::string name = entry.filename().string();
        // Dot files are skipped because a companion such as "._Game.cue" would count as a second
        // descriptor and make the folder look ambiguous.
        if (name.empty() || name.front() == '.') continue;
        std::string extension = lowercased_extension(name);
        if (extension == "cue" || extension == "gdi") entries.push_back(entry);
    }
    if (entries.empty()) throw ROMImportError::invalidDescriptorPackageDirectory("No CUE or GDI entry file was found.");
    if (entries.size() > 1)
        throw ROMImportError::invalidDescriptorPackageDirectory(
            "More than one CUE or GDI entry file was found; select a single game package.");
    return importROM(entries.front());
}

// Throws at the first file that is missing and returns quietly if the item is complete. Kinds of
// item without a branch below are checked only for their stored entry file.
void ROMLibraryStore::validateDescriptorPackage(const ROMItem& item) const {
    // The stored path is tested before it is joined to the ROMs folder, so an unsuitable one is
    // reported as missing without touching the disk.
    if (!isSafeStoredRelativePath(item.fileName)) throw ROMImportError::missingImportedFile(item.fileName);
    fs::path entry = romsFolder() / item.fileName;
    if (!fileOperations_.fileExists(entry)) throw ROMImportError::missingImportedFile(item.fileName);
    fs::path package = entry.parent_path();
    std::string extension = lowercased_extension(item.fileName);
    bool gdiBoard =
        item.console == ConsoleKind::dreamcast || item.console == ConsoleKind::naomi || item.console == ConsoleKind::naomi2;
    if (gdiBoard && extension == "gdi") {
        for (const std::string& name : dreamcastGDIReferencedFileNames(entry))
            if (!existingPackageFileURL(name, package)) throw ROMImportError::missingDreamcastGDITrack(name);
        return;
    }
    if (item.console == ConsoleKind::ps1 && extension == "cue") {
        // Track names are looked up from the descriptor's own folder, ignoring case if needed. A
        // cue sheet without any FILE line is refused, as it describes no data to load.
        auto names = playStationCueReferencedFileNames(playStationCueText(entry));
        if (names.empty()) throw ROMImportError::missingPlayStationCueTrack("no FILE entries");
        for (const std::string& name : names)
            if (!existingPackageFileURL(name, package)) throw ROMImportError::missingPlayStationCueTrack(name);
    }
}

} // namespace vestari
