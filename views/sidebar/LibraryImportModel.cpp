#include "views/sidebar/LibraryImportModel.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include <sys/stat.h>

#include "cores/PC98Core.h"
#include "library/model/ArchiveImportError.h"
#include "library/model/ConsoleKindDetection.h"
#include "library/model/ROMImportError.h"
#include "library/store/DOSArchiveExtractor.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/ReviewROMPackage.h"
#include "platform/Digest.h"
#include "platform/Error.h"
#include "platform/WorkerPool.h"
#include "server/TextSupport.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> threeDOBIOSNames = {
    "panafz1.bin",        "panafz1j.bin",        "panafz1j-norsa.bin",        "panafz10.bin",
    "panafz10-norsa.bin", "panafz10e-anvil.bin", "panafz10e-anvil-norsa.bin", "goldstar.bin",
    "sanyotry.bin",       "3do_arcade_saot.bin", "panafz1-kanji.bin",         "panafz1j-kanji.bin",
    "panafz10ja-anvil-kanji.bin"};
constexpr std::array<std::string_view, 6> pc98FirmwareNames = {"bios.rom", "itf.rom",  "sound.rom",
                                                               "font.rom", "font.bmp", "pc98_cn.bmp"};
constexpr std::array<std::string_view, 4> mameSupportArchiveNames = {"namcoc76.zip", "coh3002c.zip", "segabill.zip",
                                                                     "qsound_hle.zip"};

template <std::size_t N> bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string lastComponent(const fs::path& url) {
    auto name = url.filename().string();
    if (name.empty()) name = url.parent_path().filename().string(); // a folder given with a trailing slash
    return name;
}

std::string lowerName(const fs::path& url) { return text::lowercased(lastComponent(url)); }

fs::path standardized(const fs::path& url) {
    std::error_code error;
    auto absolute = fs::absolute(url, error);
    return (error ? url : absolute).lexically_normal();
}

// What a path names when it is neither a file nor a folder (opening a pipe would wait for a writer); none for a
// file, a folder or a path that stat cannot see, which the import's own reads then report.
std::optional<std::string> unimportableKind(const fs::path& url) {
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return std::nullopt;
    if (S_ISFIFO(info.st_mode)) return "a named pipe";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    return "a special file";
}

std::string extensionWithoutDot(const std::string& name) {
    const std::string extension = text::lowercased(fs::path(name).extension().string());
    return extension.empty() ? extension : extension.substr(1);
}

// Whether the file holds the bytes of this size and SHA-256 digest; the size first, so a digest is taken only of
// a file that may hold them.
bool holdsBytes(const fs::path& file, std::uint64_t size, const std::string& digest) {
    std::error_code error;
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != size || error) return false;
    try {
        return file_digest_hex(DigestAlgorithm::sha256, file) == digest;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether every file of the stored package is in the unpacked set beside its sheet, byte for byte. Each is looked
// up as the importer looked up the file its sheet named (exactly, else without regard to case), so the file is found
// whichever spelling it was stored under; a cue sheet the importer stored as its decoded text matches that text.
bool holdsPackage(FileOperations& files, const fs::path& sheet, const fs::path& package) {
    try {
        bool any = false;
        for (const auto& stored : fs::recursive_directory_iterator(package)) {
            if (stored.is_directory()) continue;
            const std::string relative = fs::relative(stored.path(), package).generic_string();
            const auto counterpart = ROMLibraryStore::existingPackageFileURL(files, relative, sheet.parent_path());
            if (!counterpart) return false;
            const std::uint64_t size = fs::file_size(stored.path());
            const std::string digest = file_digest_hex(DigestAlgorithm::sha256, stored.path());
            if (!holdsBytes(*counterpart, size, digest)) {
                if (*counterpart != sheet || extensionWithoutDot(relative) != "cue") return false;
                const std::string text = ROMLibraryStore::playStationCueText(files, sheet);
                if (text.size() != size || sha256_hex(bytes_from_string(text)) != digest) return false;
            }
            any = true;
        }
        return any;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

LibraryImportModel::LibraryImportModel(LibraryViewState& state, ROMLibraryStore& library, SessionControls& session,
                                       MainLoop& loop, FileOperations& files)
    : state_(state), library_(library), session_(session), loop_(loop), files_(files) {}

LibraryImportModel::~LibraryImportModel() { delivery_->close(); }

void LibraryImportModel::openPicker() {
    state_.isImportingROM = true;
    if (presentPicker_) presentPicker_();
}

void LibraryImportModel::beginROMImport() {
    if (session_.isLoading()) return;
    if (!state_.isLibraryPanelPresented) {
        openPicker();
        return;
    }
    state_.isLibraryPanelPresented = false;
    std::weak_ptr<int> alive = alive_;
    loop_.postAfter(panelCloseDelay, [this, alive] {
        if (!alive.expired()) openPicker();
    });
}

std::string LibraryImportModel::naomiInstalledMessage(const std::string& name) {
    const std::string kind = name == "naomi2.zip" ? "NAOMI 2" : name == "awbios.zip" ? "Atomiswave" : "NAOMI";
    return "Installed " + name + ". Load the " + kind + " game again.";
}

std::string LibraryImportModel::mameInstalledMessage(const std::string& name) {
    return "Installed " + name + ". Load the MAME game again.";
}

LibraryImportModel::Route LibraryImportModel::route(const fs::path& url) const { return routeWith(files_, url); }

LibraryImportModel::Route LibraryImportModel::routeWith(FileOperations& files, const fs::path& url) {
    const std::string name = lowerName(url);
    if (name == "neogeo.zip") return Route::fbNeoBIOS;
    if (name == "naomi.zip" || name == "naomi2.zip" || name == "awbios.zip") return Route::naomiBIOS;
    if (name == "sega_101.bin" || name == "mpr-17933.bin" || name.find("bios saturn") != std::string::npos)
        return Route::saturnBIOS;
    if (name == "pcfx.rom") return Route::pcfxBIOS;
    if (name == "3do.zip" || contains(threeDOBIOSNames, name)) return Route::threeDOBIOS;
    if (contains(pc98FirmwareNames, name)) return Route::pc98Firmware;
    // A file that cannot be read fails this test silently.
    if (!files.isDirectory(url)) {
        try {
            if (PC98Core::isBootableDOSSystemDisk(files.readRange(url, 0, systemDiskProbeLimit)))
                return Route::pc98DOSSystemDisk;
        } catch (...) {
        }
    }
    if (contains(mameSupportArchiveNames, name)) return Route::mameSupportArchive;
    return Route::playableROM;
}

void LibraryImportModel::handleImportFailure(std::exception_ptr error) { session_.report(std::move(error)); }

void LibraryImportModel::handleImport(const std::vector<fs::path>& urls) {
    if (urls.empty()) return;
    const fs::path url = urls.front();
    session_.setLoadingState(LoadingIndicatorState{importIndicatorTitle, lastComponent(url), importIndicatorProgress,
                                                   Date::now()});
    if (drawIndicator_) drawIndicator_();
    readThenRoute(url, PickedFile{});
}

void LibraryImportModel::read(FileOperations& files, const fs::path& url, PickedFile& file) {
    if (file.entryToExtract) {
        if (file.unpackFolder) unpackDiscSet(files, url, file);
        else extractPickedEntry(files, url, file);
        return;
    }
    // Before anything reads it: no thread may wait on a pipe or a device.
    if (const auto kind = unimportableKind(url))
        throw Error(lastComponent(url) + " is not a game: it is " + *kind + ", not a file.");
    file.route = routeWith(files, url);
    if (file.route == Route::naomiBIOS || file.route == Route::mameSupportArchive) file.contents = files.readFile(url);
    if (file.route == Route::playableROM) inspectPlayable(files, url, file);
}

void LibraryImportModel::inspectPlayable(FileOperations& files, const fs::path& url, PickedFile& file) {
    file.isFolder = files.isDirectory(url);
    // The model decides what the file is; of a ZIP it needs the entry names alone, read from its directory.
    if (file.isFolder || text::lowercased(url.extension().string()) != ".zip") return;
    try {
        auto listing = ReviewROMPackage::listArchiveFile(url);
        // Cut short, its end lost: no directory to read, whatever its name would route it to.
        if (!listing) throw ArchiveImportError::damagedArchive(lastComponent(url));
        file.archiveFileCount = listing->fileCount;
        file.archiveEntryNames = std::move(listing->romEntryNames);
        // Only where every member a platform reads has a document's extension could a document pass for the
        // game (".md" is also the Mega Drive's): those members are read to tell text from a cartridge.
        const auto& names = file.archiveEntryNames;
        const bool onlyDocuments = !names.empty() && std::all_of(names.begin(), names.end(), [](const std::string& name) {
            return console_kind::isDocumentExtension(extensionWithoutDot(name));
        });
        if (onlyDocuments)
            file.textEntryNames = ReviewROMPackage::textEntryNames(files.readFile(url), {names.begin(), names.end()});
    } catch (...) {
        // Reported only if the pick is not a game the library already holds.
        file.unreadableArchive = std::current_exception();
    }
}

void LibraryImportModel::extractPickedEntry(FileOperations& files, const fs::path& url, PickedFile& file) {
    // The very member the decision chose, by its name: never another of its extension.
    const Bytes archive = files.readFile(url);
    ReviewROMPackage::Entry entry;
    try {
        entry = ReviewROMPackage::extractROMNamed(archive, *file.entryToExtract);
    } catch (const ROMImportError&) {
        throw ArchiveImportError::memberUnreadable(lastComponent(url), *file.entryToExtract);
    }
    const std::string digest = sha256_hex(entry.data);
    for (const auto& [id, stored] : file.earlierCopies)
        if (holdsBytes(stored, entry.data.size(), digest)) {
            file.sameGameAs = id;
            break;
        }
    file.extracted.emplace(std::move(entry.data), std::move(entry.fileName));
}

void LibraryImportModel::unpackDiscSet(FileOperations& files, const fs::path& url, PickedFile& file) {
    const fs::path folder = *file.unpackFolder;
    try {
        DOSArchiveExtractor::extract(url, folder, files);
        // The sheet the decision chose, the one nearest the top; its tracks stand beside it.
        std::optional<fs::path> descriptor;
        std::size_t depth = 0;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file() || it->path().filename() != *file.entryToExtract) continue;
            if (!descriptor || static_cast<std::size_t>(it.depth()) < depth) {
                descriptor = it->path();
                depth = static_cast<std::size_t>(it.depth());
            }
        }
        if (!descriptor) throw ArchiveImportError::memberUnreadable(lastComponent(url), *file.entryToExtract);
        file.unpackedDescriptor = descriptor;
        for (const auto& [id, package] : file.earlierCopies)
            if (holdsPackage(files, *descriptor, package)) {
                file.sameGameAs = id;
                break;
            }
    } catch (...) {
        try {
            files.removeItem(folder);
        } catch (...) {
        }
        try {
            throw;
        } catch (const DOSArchiveError&) {
            throw ArchiveImportError::memberUnreadable(lastComponent(url), *file.entryToExtract);
        }
    }
}

void LibraryImportModel::readThenRoute(const fs::path& url, PickedFile known) {
    FileOperations& files = files_;
    WorkerPool::shared().run<PickedFile>(
        delivery_,
        [&files, url, known]() mutable {
            read(files, url, known);
            return std::move(known);
        },
        [this, url](PickedFile file) { routeImport(url, [&] { return std::move(file); }); },
        [this, url](std::exception_ptr error) {
            routeImport(url, [&]() -> PickedFile { std::rethrow_exception(error); });
        });
}

void LibraryImportModel::routeImport(const fs::path& url, const std::function<PickedFile()>& take) {
    try {
        PickedFile file = take();
        const std::string name = lowerName(url);
        switch (file.route) {
        case Route::fbNeoBIOS: session_.showMessage(library_.importFBNeoBIOS(url)); return;
        case Route::naomiBIOS:
            library_.installNaomiBIOS(file.contents, lastComponent(url));
            session_.showMessage(naomiInstalledMessage(name));
            return;
        case Route::saturnBIOS: session_.showMessage(library_.importSaturnBIOS(url)); return;
        case Route::pcfxBIOS: session_.showMessage(library_.importPCFXBIOS(url)); return;
        case Route::threeDOBIOS: session_.showMessage(library_.import3DOBIOS(url)); return;
        case Route::pc98Firmware:
        case Route::pc98DOSSystemDisk: session_.showMessage(library_.importPC98Firmware(url)); return;
        case Route::mameSupportArchive:
            library_.installMAMEBIOS(file.contents, name);
            session_.showMessage(mameInstalledMessage(name));
            return;
        case Route::playableROM: {
            std::optional<ROMItem> item = playableItem(url, file);
            // The game comes out of the archive on a worker, then this comes back for the store's record.
            if (!item) return readThenRoute(url, std::move(file));
            // The game that plays, opened again (a second start's file, the picker): loading it once more would
            // start it over and lose what was played since the last save.
            if (session_.isPlaying(*item)) {
                session_.clearImportIndicator();
                return;
            }
            const bool hasStartProgram = item->dosLaunchProfile && item->dosLaunchProfile->entryFile;
            if (item->console == ConsoleKind::dos && !hasStartProgram && chooseDOSStartupProgram_) {
                chooseDOSStartupProgram_(*item);
                return;
            }
            session_.load(*item);
            return;
        }
        }
    } catch (...) {
        if (session_.selectedROM() && reportFailureWhilePlaying_) {
            reportFailureWhilePlaying_(lastComponent(url), error_description(std::current_exception()));
            return;
        }
        session_.report(std::current_exception());
    }
}

ROMItem LibraryImportModel::importPlayableROM(const fs::path& url) {
    PickedFile file;
    inspectPlayable(files_, url, file);
    if (auto item = playableItem(url, file)) return *item;
    read(files_, url, file);
    return *playableItem(url, file);
}

bool LibraryImportModel::isComplete(const ROMItem& item) const {
    try {
        library_.validateDescriptorPackage(item);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<ROMItem> LibraryImportModel::playableItem(const fs::path& url, PickedFile& file) {
    if (file.sameGameAs) {
        // The same game picked again is the item it gave the first time, as with any other file.
        for (const ROMItem& item : library_.items())
            if (item.id == *file.sameGameAs) {
                if (file.unpackFolder) library_.discardArchiveUnpackFolder(*file.unpackFolder);
                return item;
            }
    }
    if (file.extracted) return library_.importROMData(file.extracted->first, file.extracted->second);
    if (file.unpackedDescriptor) return library_.importUnpackedDiscSet(*file.unpackFolder, *file.unpackedDescriptor);
    if (file.isFolder) return library_.importDescriptorPackage(url);

    const std::string fileName = lastComponent(url);
    const auto& items = library_.items();
    // The user picked the library's own stored copy.
    auto sameName = std::find_if(items.begin(), items.end(), [&](const ROMItem& item) { return item.fileName == fileName; });
    if (sameName != items.end()) {
        try {
            if (standardized(library_.fileURL(*sameName)) == standardized(url)) return *sameName;
        } catch (...) {
        }
    }

    if (file.unreadableArchive) std::rethrow_exception(file.unreadableArchive);
    if (file.archiveFileCount == std::size_t{0}) throw ArchiveImportError::emptyArchive(fileName);
    const console_kind::PickedFilePlatform picked =
        console_kind::inferPickedFile(url, file.archiveEntryNames, file.textEntryNames);
    if (picked.entry) {
        // Another archive may hold another game under the same member name: only the same bytes are the same game.
        const std::string entryTitle = fs::path(*picked.entry).stem().string();
        const bool discSet = console_kind::isDiscSetDescriptorName(*picked.entry);
        for (const ROMItem& item : library_.items()) {
            if (item.title != entryTitle || !isComplete(item)) continue;
            const fs::path stored = library_.romsFolder() / item.fileName;
            const bool inPackage = item.fileName.find('/') != std::string::npos;
            if (discSet && inPackage && stored.filename() == *picked.entry)
                file.earlierCopies.emplace_back(item.id, stored.parent_path());
            else if (!discSet && !inPackage && item.console == picked.console)
                file.earlierCopies.emplace_back(item.id, stored);
        }
        file.entryToExtract = *picked.entry;
        if (discSet) file.unpackFolder = library_.archiveUnpackFolder(*picked.entry);
        return std::nullopt;
    }

    const ConsoleKind console = picked.console;
    const std::string baseName = url.stem().string();
    for (const ROMItem& item : library_.items())
        if (item.console == console && item.fileName == fileName && isComplete(item)) return item;
    for (const ROMItem& item : library_.items()) {
        if (item.console != console || item.title != baseName || !isComplete(item)) continue;
        if (console == ConsoleKind::model3 && item.fileName != fileName) break;
        return item;
    }
    return library_.importROM(url);
}

} // namespace vestari
