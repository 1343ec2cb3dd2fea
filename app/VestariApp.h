#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "app/QuitBatterySave.h"
#include "app/StorageNoticeAlert.h"
#include "app/StorageRootInstance.h"
#include "app/VestariMainWindow.h"

namespace vestari {

class EmulationSession;
class FileOperations;
class GameControllerWindowRouter;
class PC98DiskCommands;
class QtMainLoop;
class ROMLibraryStore;
class StoreSessionLibrary;
class UserDefaults;

// The application object: owns the library store and the emulation session (each made on first use and kept for
// the life of the application), holds the delegate, and opens the one main window. Its constructor gives the
// probe modes their chance before anything else exists; a selected probe ends the process there.
class VestariApp {
public:
    // The store reads and writes its files through `files` (tests hold or fail operations through it).
    explicit VestariApp(FileOperations& files);
    VestariApp();
    ~VestariApp();
    VestariApp(const VestariApp&) = delete;
    VestariApp& operator=(const VestariApp&) = delete;

    // The first read creates the object (the store reads the library index then). The session and the window
    // need the QApplication.
    ROMLibraryStore& library();
    EmulationSession& session();
    StoreSessionLibrary& sessionLibrary();
    bool hasCreatedLibrary() const { return library_ != nullptr; }
    bool hasCreatedSession() const { return session_ != nullptr; }
    GameControllerWindowRouter& appDelegate() { return *appDelegate_; }

    // Opens the main window (once; later calls show the existing one) and tells the delegate launching finished.
    VestariMainWindow* openMainWindow(UserDefaults& defaults);
    VestariMainWindow* openMainWindow();
    VestariMainWindow* mainWindow() const { return window_; }
    // The alerts of the stores' notices over the open window.
    StorageNoticeAlert* storageNotices() const { return storageNotices_; }
    // Closes and destroys the window; the store and the session stay.
    void closeMainWindow();

    // Takes the storage root for this process's window, or hands `files` to the window that has it (then this
    // process ends). Running, the files of every later start on the root go to this window's
    // openCommandLineFiles(), and the window comes forward.
    StorageRootInstance::Claim claimStorageRoot(const std::vector<std::filesystem::path>& files);
    // Files named on a command line, each imported as a file chosen in the import picker is (and a game started).
    void openCommandLineFiles(VestariMainWindow& window, const std::vector<std::filesystem::path>& files);

    // Takes the storage root (or hands the command line's files over and returns 0), opens the window and runs
    // the event loop; returns its exit status. The window is gone when it returns, and so is the game.
    int exec();
    // Over the open window: runs the event loop until a quit (the window closed, a stop signal, the end of the
    // desktop session), then finishQuit(); returns the exit status.
    int runEventLoop();
    // What a quit does once the event loop has ended: transfers cancelled, the window closed, the running game
    // ended as an unload ends it (its battery save written first, unless the closing window wrote it or the user
    // chose to quit without it), the workers finished. The store and the session stay. Returns the exit status:
    // 1, with the failure on stderr, when that last write failed.
    int finishQuit();

private:
    // The files named on the command line; names of files that are not there are logged.
    static std::vector<std::filesystem::path> commandLineFiles();

    FileOperations& files_;
    std::unique_ptr<GameControllerWindowRouter> appDelegate_;
    std::unique_ptr<QtMainLoop> loop_;
    std::unique_ptr<ROMLibraryStore> library_;
    std::unique_ptr<StoreSessionLibrary> sessionLibrary_;
    std::unique_ptr<EmulationSession> session_;
    std::unique_ptr<PC98DiskCommands> diskCommands_;
    std::unique_ptr<StorageRootInstance> instance_;
    QPointer<VestariMainWindow> window_;
    QPointer<StorageNoticeAlert> storageNotices_;
    QPointer<QuitBatterySave> quitSave_;
    bool didFinishLaunching_ = false;
};

} // namespace vestari
