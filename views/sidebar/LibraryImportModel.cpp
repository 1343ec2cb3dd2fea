#include "views/sidebar/LibraryImportModel.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "cores/PC98Core.h"
#include "library/model/ConsoleKindDetection.h"
#include "library/store/ROMLibraryStore.h"
#include "library/store/ReviewROMPackage.h"
#include "platform/Error.h"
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

} // namespace

LibraryImportModel::LibraryImportModel(LibraryViewState& state, ROMLibraryStore& library, SessionControls& session,
                                       MainLoop& loop, FileOperations& files)
    : state_(state), library_(library), session_(session), loop_(loop), files_(files) {}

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

LibraryImportModel::Route LibraryImportModel::route(const fs::path& url) const {
    const std::string name = lowerName(url);
    if (name == "neogeo.zip") return Route::fbNeoBIOS;
    if (name == "naomi.zip" || name == "naomi2.zip" || name == "awbios.zip") return Route::naomiBIOS;
    if (name == "sega_101.bin" || name == "mpr-17933.bin" || name.find("bios saturn") != std::string::npos)
        return Route::saturnBIOS;
    if (name == "pcfx.rom") return Route::pcfxBIOS;
    if (name == "3do.zip" || contains(threeDOBIOSNames, name)) return Route::threeDOBIOS;
    if (contains(pc98FirmwareNames, name)) return Route::pc98Firmware;
    // A file that cannot be read fails this test silently.
    if (!files_.isDirectory(url)) {
        try {
            if (PC98Core::isBootableDOSSystemDisk(files_.readRange(url, 0, systemDiskProbeLimit)))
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
    // A posted task alone runs before the window's paint, which waits behind the tasks of the loop: the
    // indicator is drawn first, and the synchronous import work starts on the next turn.
    if (drawIndicator_) drawIndicator_();
    std::weak_ptr<int> alive = alive_;
    loop_.post([this, alive, url] {
        if (!alive.expired()) routeImport(url);
    });
}

void LibraryImportModel::routeImport(const fs::path& url) {
    try {
        const std::string name = lowerName(url);
        switch (route(url)) {
        case Route::fbNeoBIOS: session_.showMessage(library_.importFBNeoBIOS(url)); return;
        case Route::naomiBIOS:
            library_.installNaomiBIOS(files_.readFile(url), lastComponent(url));
            session_.showMessage(naomiInstalledMessage(name));
            return;
        case Route::saturnBIOS: session_.showMessage(library_.importSaturnBIOS(url)); return;
        case Route::pcfxBIOS: session_.showMessage(library_.importPCFXBIOS(url)); return;
        case Route::threeDOBIOS: session_.showMessage(library_.import3DOBIOS(url)); return;
        case Route::pc98Firmware:
        case Route::pc98DOSSystemDisk: session_.showMessage(library_.importPC98Firmware(url)); return;
        case Route::mameSupportArchive:
            library_.installMAMEBIOS(files_.readFile(url), name);
            session_.showMessage(mameInstalledMessage(name));
            return;
        case Route::playableROM: {
            ROMItem item = importPlayableROM(url);
            const bool hasStartProgram = item.dosLaunchProfile && item.dosLaunchProfile->entryFile;
            if (item.console == ConsoleKind::dos && !hasStartProgram && chooseDOSStartupProgram_) {
                chooseDOSStartupProgram_(item);
                return;
            }
            session_.load(item);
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
    if (files_.isDirectory(url)) return library_.importDescriptorPackage(url);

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

    // The model decides what the file is; a ZIP's entry names are all it needs of the archive.
    Bytes archive;
    std::vector<std::string> entryNames;
    if (text::lowercased(url.extension().string()) == ".zip") {
        try {
            archive = files_.readFile(url);
            entryNames = ReviewROMPackage::romEntryNames(archive);
        } catch (...) {
        }
    }
    const console_kind::PickedFilePlatform picked = console_kind::inferPickedFile(url, entryNames);
    if (picked.entry) {
        // An entry that does not extract leaves the archive itself to import below.
        try {
            const std::string entryExtension = text::lowercased(fs::path(*picked.entry).extension().string());
            const auto entry = ReviewROMPackage::extractFirstROM(archive, std::set<std::string>{entryExtension.substr(1)});
            return library_.importROMData(entry.data, entry.fileName);
        } catch (...) {
        }
    }

    const ConsoleKind console = picked.entry ? console_kind::infer(url) : picked.console;
    const std::string baseName = url.stem().string();
    for (const ROMItem& item : library_.items())
        if (item.console == console && item.fileName == fileName) return item;
    for (const ROMItem& item : library_.items()) {
        if (item.console != console || item.title != baseName) continue;
        if (console == ConsoleKind::model3 && item.fileName != fileName) break;
        return item;
    }
    return library_.importROM(url);
}

} // namespace vestari
