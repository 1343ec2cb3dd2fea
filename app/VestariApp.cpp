#include "app/VestariApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QTranslator>

#include <cstdio>

#include <unistd.h>

#include "app/CommandLineFiles.h"
#include "app/EmulatorAppView.h"
#include "app/GameControllerWindowRouter.h"
#include "app/PC98DiskCommands.h"
#include "app/QtMainLoop.h"
#include "app/StorageNoticeAlert.h"
#include "app/StoreSessionLibrary.h"
#include "app/TerminationSignals.h"
#include "app/VestariMainWindow.h"
#include "cores/LibretroCoreFactory.h"
#include "cores/RuntimeCoreRegistration.h"
#include "flycast/FlycastProcessFrameSession.h"
#include "library/store/ROMLibraryStore.h"
#include "mame-host/MAMEHostCore.h"
#include "saves/BatterySaveStorageAdapter.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveStateStorageAdapter.h"
#include "platform/Log.h"
#include "platform/StoragePaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "probes/ProbeCommands.h"
#include "saves/SaveRoot.h"
#include "saves/SaveSyncManifestStore.h"
#include "server/BramblecastClient.h"
#include "server/URLSession.h"
#include "session/EmulationSession.h"
#include "session/GameControllerSource.h"

namespace vestari {

namespace {

// The window speaks Simplified Chinese; Qt's own dialogs (the file picker's buttons and columns) say theirs
// in the same language, from Debian's qt6-translations-l10n.
void installQtTranslations() {
    static bool installed = false;
    if (installed || !QCoreApplication::instance()) return;
    installed = true;
    auto* texts = new QTranslator(QCoreApplication::instance());
    if (texts->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(texts);
    } else {
        log_line("App", "Translations", "Qt's own translations (qt6-translations-l10n) were not found.");
        delete texts;
    }
}

// The window's thread never took a request to quit: the game's battery save is written from the calling thread
// instead, and the process ends with the status returned. Only plain writes: the main thread may hold any lock.
int endUnanswered(EmulationSession* session) {
    using Outcome = EmulationSession::OffThreadBatteryWrite::Outcome;
    const auto result = session ? session->writeBatterySaveFromAnotherThread(std::chrono::seconds(2))
                                : EmulationSession::OffThreadBatteryWrite{Outcome::nothingToWrite, {}};
    std::string text = "Halcyra: the window did not take the request to quit within " +
                       std::to_string(TerminationSignals::unansweredBound.count()) + " s; ";
    int status = 0;
    switch (result.outcome) {
    case Outcome::written: text += "the game's battery save was written.\n"; break;
    case Outcome::nothingToWrite: text += "there was no battery save to write.\n"; break;
    case Outcome::failed:
        text += "Halcyra ends.\nBattery save failed: " + result.failure + "\n";
        status = 1;
        break;
    case Outcome::busy:
        text += "Halcyra ends.\nBattery save failed: the game did not stop within 2 s.\n";
        status = 1;
        break;
    }
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    return status;
}

} // namespace

VestariApp::VestariApp() : VestariApp(FileOperations::real()) {}

VestariApp::VestariApp(FileOperations& files) : files_(files), appDelegate_(std::make_unique<GameControllerWindowRouter>()) {
    // Before any store, session or window: a selected probe owns the process from here.
    CoreRuntimeProbeCommand::runIfRequested();
    FlycastHostProbeCommand::runIfRequested();
    // File detection asks the MAME host's driver lookup from the first import on.
    mame::register_mame_host();
    // A save import killed last time is finished (or forgotten) before anything reads the saves' manifest.
    try {
        SaveSyncManifestStore(save_sync_manifest_path(save_root_directory())).recoverInterruptedImport();
    } catch (const Error& error) {
        log_line("App", "SaveSync", "Could not finish an interrupted save import: " + error.description());
    }
}

VestariApp::~VestariApp() {
    FlycastApplicationActivation::activateSelf() = nullptr;
    closeMainWindow();
    diskCommands_.reset();
    session_.reset();
    sessionLibrary_.reset();
    library_.reset();
    loop_.reset();
}

ROMLibraryStore& VestariApp::library() {
    if (!library_) library_ = std::make_unique<ROMLibraryStore>(files_);
    return *library_;
}

StoreSessionLibrary& VestariApp::sessionLibrary() {
    if (!sessionLibrary_) sessionLibrary_ = std::make_unique<StoreSessionLibrary>(library());
    return *sessionLibrary_;
}

EmulationSession& VestariApp::session() {
    if (!session_) {
        if (!loop_) loop_ = std::make_unique<QtMainLoop>();
        // The factory's rows for the in-process cores are filled once, before the first load.
        register_libretro_cores();
        register_runtime_cores();
        // Saves go through the stores that record them for save sync.
        SessionServices services;
        // A window over a seam of its own (a test's failing disk) writes its battery saves through it too.
        if (&files_ == &FileOperations::real()) services.batterySaves = std::make_shared<BatterySaveStorageAdapter>();
        else
            services.batterySaves = std::make_shared<BatterySaveStorageAdapter>(
                std::make_shared<BatterySaveStore>(BatterySaveStore::at(save_root_directory(), files_)));
        services.saveStates = std::make_shared<SaveStateStorageAdapter>();
        auto controllers = std::make_shared<GameControllerSource>(*loop_, NotificationCenter::defaultCenter(),
                                                                  ControllerMappingStore::shared());
        services.controllerMapping = controllers;
        services.externalControllers = controllers;
        session_ = std::make_unique<EmulationSession>(*loop_, WorkerPool::shared(), std::move(services));
    }
    return *session_;
}

VestariMainWindow* VestariApp::openMainWindow() { return openMainWindow(UserDefaults::standard()); }

VestariMainWindow* VestariApp::openMainWindow(UserDefaults& defaults) {
    if (!window_) {
        installQtTranslations();
        auto& store = library();
        auto& session = this->session();
        if (!diskCommands_)
            diskCommands_ = std::make_unique<PC98DiskCommands>(session, PC98DiskCommands::sessionActions(session));
        auto* view = new EmulatorAppView(store, sessionLibrary(), session, defaults);
        window_ = new VestariMainWindow(view, *diskCommands_);
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        quitSave_ = new QuitBatterySave(session, window_);
        // A Flycast helper's first frame gives the front back to this window; it may come from any thread.
        FlycastApplicationActivation::activateSelf() = [loop = loop_.get(), window = QPointer<VestariMainWindow>(window_)] {
            loop->post([window] {
                if (!window) return;
                window->raise();
                window->activateWindow();
            });
        };
    }
    window_->show();
    // Over the shown window, so that the alerts have it as their parent on screen.
    if (!storageNotices_) storageNotices_ = new StorageNoticeAlert(library(), window_);
    storageNotices_->checkSettingsNotice(defaults);
    if (!didFinishLaunching_) {
        didFinishLaunching_ = true;
        appDelegate_->applicationDidFinishLaunching();
    }
    return window_;
}

std::vector<std::filesystem::path> VestariApp::commandLineFiles() {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    std::error_code ec;
    auto request = CommandLineFiles::parse(arguments, std::filesystem::current_path(ec));
    for (const auto& name : request.missing) log_line("App", "CommandLine", "There is no file to open at " + name + ".");
    return std::move(request.files);
}

void VestariApp::openCommandLineFiles(VestariMainWindow& window, const std::vector<std::filesystem::path>& files) {
    // Each goes the way of a file chosen in the import picker: imported, and a game started.
    if (EmulatorAppView* view = window.appView())
        for (const auto& file : files) view->handleImport({file});
}

StorageRootInstance::Claim VestariApp::claimStorageRoot(const std::vector<std::filesystem::path>& files) {
    auto claim = StorageRootInstance::claim(VestariStoragePaths::applicationSupportDirectory(), files);
    if (claim.outcome != StorageRootInstance::Outcome::running) return claim;
    instance_ = std::move(claim.instance);
    instance_->onRequest = [this](const std::vector<std::filesystem::path>& files) {
        if (!window_) return;
        window_->bringToFront();
        openCommandLineFiles(*window_, files);
    };
    // Temporary files of writes killed last time, off this thread so the window comes up at its speed.
    WorkerPool::shared().submit([] {
        if (const auto removed = VestariStoragePaths::removeAbandonedTemporaryFiles())
            log_line("App", "Storage", "Removed " + std::to_string(removed) + " files left by interrupted writes.");
        if (const auto removed = BramblecastClient::removeAbandonedWorkFolders())
            log_line("App", "Storage", "Removed " + std::to_string(removed) + " folders left by interrupted downloads.");
    });
    return claim;
}

void VestariApp::closeMainWindow() {
    if (window_) delete window_.data();
}

int VestariApp::exec() {
    const auto files = commandLineFiles();
    const auto claim = claimStorageRoot(files);
    if (claim.outcome == StorageRootInstance::Outcome::handedOver && claim.failure.empty()) return 0;
    if (claim.outcome != StorageRootInstance::Outcome::running) {
        std::fprintf(stderr, "%s\n", claim.failure.c_str());
        // Started from a file manager there is no terminal to read it in; with no screen there is no one to ask.
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
            QMessageBox alert(QMessageBox::Critical, "Halcyra", QString::fromStdString(claim.failure), QMessageBox::Ok);
            alert.setObjectName("StartFailureAlert");
            alert.exec();
        }
        return 1;
    }
    VestariMainWindow* window = openMainWindow();
    openCommandLineFiles(*window, files);
    return runEventLoop();
}

int VestariApp::runEventLoop() {
    EmulationSession* session = session_.get();
    TerminationSignals stopRequests([session] { return endUnanswered(session); });
    QObject sessionEnd;
#if QT_CONFIG(sessionmanager)
    // The desktop session is ending, and its manager may end the process without a quit: the running game's
    // battery save is written now. The game plays on, as the logout can still be cancelled.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &sessionEnd, [this](QSessionManager&) {
        if (quitSave_) quitSave_->desktopSessionEnding();
        if (!session_) return;
        if (const auto& selected = session_->selectedROM().get())
            if (const auto failure = session_->flushCurrentBatterySave(*selected))
                std::fprintf(stderr, "Battery save failed: %s\n", failure->c_str());
    });
#endif
    const int status = QApplication::exec();
    const int quitStatus = finishQuit();
    return status != 0 ? status : quitStatus;
}

int VestariApp::finishQuit() {
    // What the closing window settled about the save goes with it.
    const auto choice = quitSave_ ? quitSave_->choice() : QuitBatterySave::Choice::undecided;
    // A quit mid-download: every transfer ends now rather than at its idle limit, the window's models go (late
    // results are dropped), and the workers finish before the store, the session and the loop are destroyed.
    URLSession::invalidateAndCancelAll();
    closeMainWindow();
    // The game ends as leaving it for the library ends it: the frame loop stopped, the battery save written and
    // recorded for save sync, then the core shut down. A load still starting its runtime is stopped with it, or
    // it would hold the workers until its time-out. The closing window wrote the save already (the game paused
    // since), or the user chose to keep the earlier one.
    int status = 0;
    if (session_) {
        if (const auto failure = session_->unloadForQuit(choice == QuitBatterySave::Choice::undecided)) {
            // No window is left to say it: a quit by signal or by the desktop session's end.
            std::fprintf(stderr, "Battery save failed: %s\n", failure->c_str());
            status = 1;
        }
    }
    WorkerPool::shared().stop();
    BramblecastClient::removeWorkFolders();
    return status;
}

} // namespace vestari
