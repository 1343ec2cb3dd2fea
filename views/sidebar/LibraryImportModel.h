#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/model/ROMItem.h"
#include "platform/FileOperations.h"
#include "platform/LoopDelivery.h"
#include "platform/MainLoop.h"
#include "views/sidebar/LibraryViewState.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class ROMLibraryStore;

// The one road from a file or folder the user picks into the library: firmware goes to the store's
// installers, a playable game is imported (or found) and loaded straight into the session, past the launch gate.
class LibraryImportModel {
public:
    // Where a picked item goes, decided by its lower-cased last path component (and, for row 7, its content).
    enum class Route {
        fbNeoBIOS,
        naomiBIOS,
        saturnBIOS,
        pcfxBIOS,
        threeDOBIOS,
        pc98Firmware,
        pc98DOSSystemDisk,
        mameSupportArchive,
        playableROM,
    };

    static constexpr const char* importIndicatorTitle = "Importing ROM";
    static constexpr double importIndicatorProgress = 0.05;
    // The pause that lets the library panel close before the picker opens.
    static constexpr Nanoseconds panelCloseDelay = std::chrono::milliseconds(250);
    // The PC-98 system-disk probe reads at most this much of a file.
    static constexpr std::size_t systemDiskProbeLimit = 16 * 1024 * 1024;

    LibraryImportModel(LibraryViewState& state, ROMLibraryStore& library, SessionControls& session, MainLoop& loop,
                       FileOperations& files = FileOperations::real());
    ~LibraryImportModel();
    LibraryImportModel(const LibraryImportModel&) = delete;
    LibraryImportModel& operator=(const LibraryImportModel&) = delete;

    // Called when isImportingROM turns true: the window presents its file picker then.
    void setPresentPicker(std::function<void()> presentPicker) { presentPicker_ = std::move(presentPicker); }
    // Called once the import indicator is set, before the import starts: the window draws it on the screen then,
    // as the store's copy that follows holds the main thread until it ends.
    void setDrawIndicator(std::function<void()> drawIndicator) { drawIndicator_ = std::move(drawIndicator); }
    // An imported DOS game without a start program goes here (the window's launch road asks for one) instead
    // of into the session, where it cannot start.
    void setChooseDOSStartupProgram(std::function<void(const ROMItem&)> choose) { chooseDOSStartupProgram_ = std::move(choose); }
    // While a game is loaded, a file that cannot be imported is told here (its name, the error's description)
    // and the game plays on; without a game, or without this, the session reports the error.
    void setReportFailureWhilePlaying(std::function<void(const std::string&, const std::string&)> report) {
        reportFailureWhilePlaying_ = std::move(report);
    }

    // The Import command: nothing while a game loads; with the library panel open, closes it and opens the
    // picker a quarter second later.
    void beginROMImport();
    // The picker's completion: its URLs (only the first counts; none for a cancelled pick), or its error. The
    // picked file is read on a worker (a slow disk or a large archive never holds the window); the store and the
    // session are changed back on the loop.
    void handleImport(const std::vector<std::filesystem::path>& urls);
    void handleImportFailure(std::exception_ptr error);
    // The item to play for a file or folder: the library's own copy, an existing record of the same platform,
    // the game inside a cartridge archive, or a new record. Throws the import error.
    ROMItem importPlayableROM(const std::filesystem::path& url);

    Route route(const std::filesystem::path& url) const;
    // "Installed naomi2.zip. Load the NAOMI 2 game again."
    static std::string naomiInstalledMessage(const std::string& lowerCaseName);
    static std::string mameInstalledMessage(const std::string& lowerCaseName);

private:
    // What the workers read of a picked file: only files is used there, never the store or the session.
    struct PickedFile {
        Route route = Route::playableROM;
        Bytes contents; // a firmware archive the store installs from memory
        bool isFolder = false;
        std::optional<std::size_t> archiveFileCount; // a ZIP's, from its directory
        std::vector<std::string> archiveEntryNames;
        std::exception_ptr unreadableArchive;
        std::set<std::string> textEntryNames; // members whose content reads as text: never the game
        std::optional<std::string> entryToExtract;
        // Items that may hold the game the archive holds: their stored file, or for a disc set their package
        // folder. Only the same bytes make the archive's game one of them.
        std::vector<std::pair<UUID, std::filesystem::path>> earlierCopies;
        std::optional<UUID> sameGameAs;
        std::optional<std::pair<Bytes, std::string>> extracted; // the game out of the archive, and its name
        std::optional<std::filesystem::path> unpackFolder;      // a disc set comes out whole, here
        std::optional<std::filesystem::path> unpackedDescriptor;
    };
    static Route routeWith(FileOperations& files, const std::filesystem::path& url);
    // Worker side: the first pass inspects the file, a second one takes out the entry playableItem asked for.
    static void read(FileOperations& files, const std::filesystem::path& url, PickedFile& file);
    static void inspectPlayable(FileOperations& files, const std::filesystem::path& url, PickedFile& file);
    static void extractPickedEntry(FileOperations& files, const std::filesystem::path& url, PickedFile& file);
    static void unpackDiscSet(FileOperations& files, const std::filesystem::path& url, PickedFile& file);
    // Whether the item's stored files are all there: one that is not never stands for a later import.
    bool isComplete(const ROMItem& item) const;
    void readThenRoute(const std::filesystem::path& url, PickedFile known);
    // On the loop: take() gives what the worker read, or throws its failure.
    void routeImport(const std::filesystem::path& url, const std::function<PickedFile()>& take);
    // The item for what was read; none when its game must first come out of the archive (entryToExtract).
    std::optional<ROMItem> playableItem(const std::filesystem::path& url, PickedFile& file);
    void openPicker();

    LibraryViewState& state_;
    ROMLibraryStore& library_;
    SessionControls& session_;
    MainLoop& loop_;
    FileOperations& files_;
    std::function<void()> presentPicker_;
    std::function<void()> drawIndicator_;
    std::function<void(const ROMItem&)> chooseDOSStartupProgram_;
    std::function<void(const std::string&, const std::string&)> reportFailureWhilePlaying_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Closed when the model goes: a read still on a worker then changes nothing.
    std::shared_ptr<LoopDelivery> delivery_ = LoopDelivery::make(loop_);
};

} // namespace vestari
