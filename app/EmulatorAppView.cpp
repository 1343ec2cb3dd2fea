/*
 * Builds the content of the main window and keeps it in step with the session, the library, the
 * settings and the server panel. Their signals lead to refreshWorkspace(), which derives the
 * visible layers, hands fresh values to the child views, opens or closes the library sheet and
 * then lets layoutWorkspace() place everything. A single game screen moves between the workspace,
 * the floating panel, the pure view and the full-screen view. Loading, importing and deleting are
 * left to helper objects that share state_ with this view. Showing the view starts keyboard input
 * and the cover refresh, and hiding it stops both.
 */
#include "app/EmulatorAppView.h"
#include "views/server-panel/BramblecastTokenSaver.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPainter>
#include <QStyle>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QWindow>

#include <algorithm>
#include <array>
#include <exception>

#include "app/BackgroundArtView.h"
#include "app/BramblecastClientCoverSource.h"
#include "app/Model3CabinetSettings.h"
#include "app/NaomiCabinetSettings.h"
#include "app/SelectedGameReaction.h"
#include "library/bramblecast/BramblecastDependencyInstall.h"
#include "app/QtMainLoop.h"
#include "input/KeyboardInputBridge.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastCredentialStore.h"
#include "server/BramblecastPlayStatsCoordinator.h"
#include "session/EmulationSession.h"
#include "views/game-screen/ElidedLabel.h"
#include "views/game-screen/FrameGeometry.h"
#include "views/game-screen/FrameView.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/game-screen/LibraryLoadFailureOverlay.h"
#include "views/game-screen/NativeLayer.h"
#include "views/game-screen/QtKeyEventMonitor.h"
#include "views/game-screen/WidgetStacking.h"
#include "views/game-screen/FloatingGameScreenPanel.h"
#include "views/game-screen/GameScreenSkinProfile.h"
#include "views/game-screen/InputPadView.h"
#include "views/game-screen/PC98Controls.h"
#include "views/game-screen/PresentationGeometry.h"
#include "views/sidebar/StatusWidgets.h"
#include "server/BramblecastClient.h"

namespace vestari {

namespace {
// Erases the connection's type, so that connections to signals of different types fit in one
// vector. The shared_ptr remembers how to destroy the real type, so clearing the vector still runs
// each connection's own destructor.
template <class C> std::shared_ptr<void> keep(C connection) { return std::make_shared<C>(std::move(connection)); }

const QColor headerTitleColor(0xf2, 0xf2, 0xf7);


// The Import picker: "Open" on a file picks it, and on a folder (a disc set or a descriptor package) picks the
// folder; double-clicking a folder still opens it.
class ImportFilePicker final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // QFileDialog::accept() in its existing-file mode would enter a chosen folder and stay open.
    // For a single folder the call therefore goes past it to QDialog::accept(), which closes the
    // dialog with that folder still selected.
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

// The flag belongs to the caller, one for each message, so a condition that is met again and again
// leaves a single line in the log.
void tellOnce(bool& told, const char* text) {
    if (told) return;
    told = true;
    log_line("Halcyra", "window", text);
}

} // namespace

// Makes the helpers first, then the widgets, then the signal connections, and ends with one
// refresh. Members are initialised in the order of their declaration, and *loop_ is dereferenced
// in this list, so loop_ has to be declared ahead of sheets_, importer_ and coverLoader_. The
// lambdas handed over here reach members that the body makes later, so a helper must not call them
// while it is being constructed.
EmulatorAppView::EmulatorAppView(ROMLibraryStore& library, SessionLibrary& sessionLibrary, EmulationSession& session,
                                 UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      library_(library),
      sessionLibrary_(sessionLibrary),
      session_(session),
      defaults_(defaults),
      settings_(defaults),
      bramblecastToken_(BramblecastCredentialStore::loadBearerToken(defaults)),
      loop_(std::make_unique<QtMainLoop>()),
      controls_(session, sessionLibrary),
      negotiator_(controls_),
      sheets_(WindowSheets::Services{state_, library, controls_, defaults, *loop_,
                                     [&session] { return session.gameControllerBridge(); },
                                     [this](const ROMItem& item, Model3CabinetNetworkMode mode, const std::string& peer) {
                                         startModel3LinkSession(item, mode, peer);
                                     },
                                     [this] { refreshWorkspace(); }},
              this),
      gate_(state_, library, controls_, negotiator_, sheets_),
      list_(state_, library, controls_,
            [this](const ROMItem& item, bool authorised) { loadLibraryItem(item, authorised); }),
      importer_(state_, library, controls_, *loop_, library.fileOperations()),
      deleter_(state_, library, controls_),
      coverLoader_(*loop_, WorkerPool::shared()),
      covers_(&coverLoader_) {
    setObjectName("EmulatorAppView");
    // The first hook runs its task in a later turn of the event loop. As this view is the context
    // object, Qt drops a task still waiting when the view is destroyed.
    fullScreenPlayer_ = std::make_unique<FullScreenPlayer>(
        state_, settings_, fullScreenWindow_,
        FullScreenPlayer::Hooks{
            [this](std::function<void()> task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); },
            [this](PresentationOptions options) {
                // No Dock here; the menu bar that hides is the window's own.
                if (auto* main = qobject_cast<QMainWindow*>(window()))
                    main->menuBar()->setVisible(!(options.bits & PresentationOptions::autoHideMenuBar));
            },
            // Queued: the player also reports while the window is being hidden.
            [this] { QMetaObject::invokeMethod(this, [this] { refreshWorkspace(); }, Qt::QueuedConnection); }});
    // A plain child widget fills itself from its palette only with this flag; without it the dark
    // colour set below would not be painted.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(24, 26, 32));
    setPalette(palette);
    list_.setCoverAccessToken(bramblecastToken_);
    importer_.setPresentPicker([this] { presentFilePicker(); });
    // Painted now and sent to the X server: the import that follows holds this thread.
    importer_.setDrawIndicator([this] {
        // The refresh puts the indicator into the overlay, and repaint() paints before it returns.
        // With update() the paint would wait for the event loop, which does not run during the
        // import.
        refreshWorkspace();
        window()->repaint();
    });
    // The launch road's start-program step: the sheet asks for the program, then starts the game.
    importer_.setChooseDOSStartupProgram([this](const ROMItem& item) { loadLibraryItem(item, false); });
    importer_.setReportFailureWhilePlaying(
        [this](const std::string& fileName, const std::string& description) { presentImportFailure(fileName, description); });

    backgroundArt_ = new BackgroundArtView([this] { return settings_.backgroundArtMode(); }, this);
    // The panel's rules: its pickers write through the settings (whose change the window reacts to), its
    // cabinet sections go through the window's apply operations, re-download through the server panel.
    LibraryPanelModel::Hooks panelHooks;
    panelHooks.writeSetting = [this](const std::string& key, const std::string& raw) { settings_.setDisplaySetting(key, raw); };
    panelHooks.applyModel3 = [this] { applySelectedModel3NetworkSettings(); };
    panelHooks.applyNaomi = [this] { applySelectedNaomiNetworkSettings(); };
    panelHooks.setNaomiMode = [this](NaomiCabinetNetworkMode mode) { setNaomiCabinetNetworkMode(mode); };
    // serverPanel_ is made further down in this constructor, so this hook and the next must not be
    // called before that point.
    panelHooks.canRedownloadSelectedBramblecastROMs = [this] { return serverPanel_->canRedownloadSelectedBramblecastROMs(); };
    panelHooks.redownloadSelectedBramblecastROMs = [this] { serverPanel_->redownloadSelectedBramblecastROMs(); };
    panelModel_ = std::make_unique<LibraryPanelModel>(state_, state_, library_, controls_, defaults_, std::move(panelHooks));

    // Has to come this early: the save-sync row below is put into runtimeControls_, and
    // refreshWorkspace() uses the header, the pad and the player views without checking them for
    // null.
    buildWorkspace();
    // The Model 3 mode and address and the NAOMI ports and address are only noted in state_ and
    // wait for their apply action. The NAOMI mode is different: it goes to
    // setNaomiCabinetNetworkMode() as soon as it is picked.
    cabinetSection_ = new CabinetNetworkSection(
        CabinetNetworkSection::Actions{
            [this](Model3CabinetNetworkMode mode) { state_.model3CabinetNetworkMode = mode; },
            [this](const std::string& address) { state_.model3CabinetDestinationAddress = address; },
            [this] {
                applySelectedModel3NetworkSettings();
                refreshWorkspace();
            },
            [this](NaomiCabinetNetworkMode mode) {
                setNaomiCabinetNetworkMode(mode);
                refreshWorkspace();
            },
            [this](std::int64_t local, const std::string& address, std::int64_t server) {
                state_.naomiCabinetLocalPort = local;
                state_.naomiCabinetServerAddress = address;
                state_.naomiCabinetServerPort = server;
            },
            [this] {
                applySelectedNaomiNetworkSettings();
                refreshWorkspace();
            }},
        this);
    // Over the workspace's dark background: its headings and labels in the header title's light text.
    QPalette cabinetText = cabinetSection_->palette();
    cabinetText.setColor(QPalette::WindowText, headerTitleColor);
    cabinetSection_->setPalette(cabinetText);

    loadingOverlay_ = new LoadingOverlay(LoadingIndicatorState{}, [this] { session_.cancelLoading(); }, this);
    loadingOverlay_->setObjectName("LoadingOverlay");
    loadingOverlay_->hide();
    failureOverlay_ = new LibraryLoadFailureOverlay("", [this] { session_.clearTransientStatus(); }, this);
    failureOverlay_->setObjectName("LoadFailureOverlay");
    failureOverlay_->hide();

    // Escape: the first of these that applies takes it. The keyboard bridge sees the key before any widget does
    // (a PC-98 game gets it first of all); a key none of these takes goes on to the focused widget, where the
    // full-screen player's own exit command (FullScreenGameView::keyPressEvent) ends the player.
    escapeChain_.append({"failureOverlay", [this] { return layers().showsFailureOverlay; },
                         [this] { session_.clearTransientStatus(); }});
    // Escape takes the window out of the system's full screen and keeps the player, whose bar then shows
    // (display mode, filters, Exit, Library); Exit is what ends the player.
    escapeChain_.append({"fullScreenPlayer",
                         [this] { return state_.isFullScreenPlayerPresented && window() && window()->isFullScreen(); },
                         [this] {
                             exitNativeFullScreenKeepingPlayer();
                             refreshWorkspace();
                         }});
    escapeChain_.append({"pureEnjoy", [this] { return settings_.isPureEnjoyMode(); },
                         [this] {
                             settings_.setPureEnjoyMode(false);
                             refreshWorkspace();
                         }});
    diskBanner_ = new PC98DiskHUD(this);

    // Puts the refresh off to a later turn of the event loop, when the code that emitted the
    // signal has returned. Each call posts a refresh of its own.
    auto queued = [this] { QMetaObject::invokeMethod(this, [this] { refreshWorkspace(); }, Qt::QueuedConnection); };
    // Selection and status are handled at once and not queued. The reaction to a new selection
    // runs ahead of the refresh, so the refresh already shows the modes that the reaction has set.
    observers_.push_back(keep(session_.selectedROM().connect([this](const auto&) {
        selectedROMChanged();
        refreshWorkspace();
    })));
    observers_.push_back(keep(session_.status().connect([this](const EmulatorStatus& status) {
        // The status can be reported again with the same running flag. The reaction object lets
        // only a flip of that flag through to the focus and full-screen steps, while the refresh
        // follows each report.
        if (runningReaction_.update(status.isRunning())) runningStateChanged(status.isRunning());
        refreshWorkspace();
    })));
    observers_.push_back(keep(session_.loadingState().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.pc98DiskHUDMessage().connect([queued](const auto&) { queued(); })));
    // The runtime controls show these.
    observers_.push_back(keep(session_.lastSaveStateURL().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.runNotice().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.pc98MediaFiles().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.pc98SelectedDiskIndex().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.pc98TargetDrive().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.isPC98MouseCaptured().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.cpsButtonPreset().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(controls_.importIndicator().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(library_.itemsChanged.connect([queued] { queued(); })));
    // New frames are the game screen's own (it fits the picture inside the area it is given here); display
    // settings that the running game's core reads at load reset it when they change.
    observers_.push_back(
        keep(settings_.changed.connect([this](const std::string& key) { displaySettingChanged(key); })));
    // The server panel and the play statistics of server games.
    serverPanel_ = std::make_unique<BramblecastServerPanelModel>(
        state_, library_, controls_, defaults, *loop_, WorkerPool::shared(), bramblecastToken_,
        [this](const ROMItem& item, bool authorised) { loadLibraryItem(item, authorised); });
    // Legacy games' firmware, parent sets and GD-ROM images: looked up and downloaded on a worker, written into
    // the store (which lives on this loop) through the panel's writer. The store outlives this view.
    serverPanel_->setDependencyInstaller([&store = library_](const BramblecastGame& game,
                                                             const std::vector<BramblecastGame>& available,
                                                             const BramblecastClient& client,
                                                             const std::optional<ROMItem>& content,
                                                             const BramblecastDependencyWriter& write) {
        return vestari::installBramblecastDependencies(store, game, available, client, content, write);
    });
    serverPanel_->setLibraryViewState(&state_);
    // The flush goes to the session because the running game's battery save may be newer there
    // than on disk.
    serverPanel_->setBatterySaveFlush([this](const ROMItem& item) { session_.flushCurrentBatterySave(item); });
    serverPanel_->setSaveStateSlotSink([this](std::int64_t slot) { state_.saveStateSlot = slot; });
    // The negotiator was made before the panel existed, so it receives the pointer here; the
    // destructor takes it back before the panel is destroyed.
    negotiator_.attach(serverPanel_.get());
    playStatsCoordinator_ = std::make_unique<BramblecastPlayStatsCoordinator>(defaults, *loop_, WorkerPool::shared());
    tokenSaver_ = std::make_unique<BramblecastTokenSaver>(*loop_, WorkerPool::shared(), [&defaults](const std::string& token) {
        BramblecastCredentialStore::saveBearerToken(token, defaults);
    });
    // The inputs are gathered by a function at the moment they are asked for. The reactions below
    // therefore pass no values: they only tell playStats_ that something it reads has changed.
    playStats_ = std::make_unique<BramblecastPlayStatsLifecycle>(
        *playStatsCoordinator_, *serverPanel_,
        [this] {
            BramblecastPlayStatsLifecycle::Inputs in;
            in.isSceneActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
            in.selectedROM = session_.selectedROM().get();
            in.status = session_.status().get();
            in.isLoading = session_.loadingState()->has_value();
            in.isImportingROM = state_.isImportingROM;
            in.isLibraryPanelPresented = state_.isLibraryPanelPresented;
            in.isBramblecastBrowserPresented = state_.isBramblecastBrowserPresented;
            return in;
        },
        [this](const std::string& token) { tokenSaver_->tokenChanged(token); });
    observers_.push_back(keep(serverPanel_->stateChanged.connect([queued] { queued(); })));
    // Only the id is compared, so the same game published again with other details does not count
    // as a new selection for the statistics.
    observers_.push_back(keep(session_.selectedROM().connect([this](const std::optional<ROMItem>& item) {
        if (playStatsSelectionReaction_.update(item ? std::optional<UUID>(item->id) : std::nullopt))
            playStats_->synchronizePlayStats();
    })));
    observers_.push_back(keep(session_.status().connect([this](const EmulatorStatus& status) {
        if (playStatsStatusReaction_.update(status)) playStats_->synchronizePlayStats();
    })));
    observers_.push_back(keep(session_.loadingState().connect([this](const auto& state) {
        if (playStatsLoadingReaction_.update(state.has_value())) playStats_->synchronizePlayStats();
    })));
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) {
        playStats_->synchronizePlayStats();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { playStats_->applicationWillTerminate(); });
    openServerCatalogueAction_ = new QAction("Bramblecast…", this);
    openServerCatalogueAction_->setObjectName("OpenServerCatalogueAction");
    // As the panel's server button: not while loading, syncing or managing the library.
    connect(openServerCatalogueAction_, &QAction::triggered, this, [this] {
        // Checked when the action is triggered, so a load or sync that began after the menu was
        // opened still stops it.
        if (session_.isLoading() || state_.isSyncingBramblecast || state_.isManagingLibrary) return;
        serverPanel_->setBramblecastBrowserPresented(true);
    });
    // The catalogue sheet, the save-sync row and the re-download action.
    observers_.push_back(keep(serverPanel_->browserPresentedChanged.connect([this](bool) {
        // Queued, so that the sheet is not opened or closed in the middle of the signal that
        // reports the change. syncBramblecastSheet() reads the flag as it is by then, which is why
        // the bool is not passed on.
        QMetaObject::invokeMethod(this, [this] { syncBramblecastSheet(); }, Qt::QueuedConnection);
    })));
    auto* saveSyncSlot = new QHBoxLayout(runtimeControls_->saveSyncSlot());
    saveSyncSlot->setContentsMargins(0, 0, 0, 0);
    saveSyncControls_ = new BramblecastSaveSyncControls(*serverPanel_, runtimeControls_->saveSyncSlot());
    saveSyncSlot->addWidget(saveSyncControls_);
    reloadServerCatalogAction_ = new QAction("Reload Server Catalogue", this);
    reloadServerCatalogAction_->setObjectName("ReloadServerCatalogAction");
    connect(reloadServerCatalogAction_, &QAction::triggered, this, [this] { serverPanel_->loadBramblecastCatalog(); });
    controllerMappingAction_ = new QAction("手柄映射…", this);
    controllerMappingAction_->setObjectName("ControllerMappingAction");
    connect(controllerMappingAction_, &QAction::triggered, this,
            [this] { sheets_.requestControllerMappingEditor(currentSelectedROM()); });

    // The library browser's model: fed the catalogue and the library, its actions routed to this view.
    LibraryBrowserHost::Hooks host;
    host.loadLibraryItem = [this](const ROMItem& item, bool authorised) { loadLibraryItem(item, authorised); };
    host.deleteLocalROM = [this](const ROMItem& item) { deleteLocalROM(item); };
    // The browser's per-game commands open their sheets here, as the window's own menu items do.
    host.changeDOSStartupProgram = [this](const ROMItem& item) {
        state_.pendingDOSLaunchItem = item;
        sheets_.presentDOSStartupSheet(item);
    };
    host.requestControllerMapping = [this](const UUID& id, const std::optional<ROMItem>& item) {
        sheets_.requestControllerMappingEditor(item, id);
    };
    host.openLocalNetworkSettings = openLocalNetworkSettings;
    host.controllerStatus = [this] { return session_.externalControllerStatus().get(); };
    host.changed = [this] { refreshWorkspace(); };
    browserHost_ = std::make_unique<LibraryBrowserHost>(*serverPanel_, state_, library_, controls_, importer_, std::move(host));
    // The inputs, bindings and callbacks are all taken from browserHost_, so the host has to exist
    // before the model is made.
    archive_ = std::make_unique<CuratedArchiveModel>(archiveInputs(), browserHost_->bindings(), archiveCallbacks(),
                                                        defaults, *loop_);
    // The browser's inputs are replaced at once for this signal and the two after it. For the
    // library and the server panel the window's own refresh is queued as well, so it finds the
    // browser already up to date.
    observers_.push_back(keep(library_.itemsChanged.connect([this] { archive_->setInputs(archiveInputs()); })));
    observers_.push_back(keep(serverPanel_->stateChanged.connect([this] { archive_->setInputs(archiveInputs()); })));
    observers_.push_back(
        keep(session_.externalControllerStatus().connect([this](const auto&) { archive_->setInputs(archiveInputs()); })));
    // The browser has its own settings object over the same defaults, and what is changed there
    // does not arrive through settings_.changed. This connection gives such a change the same core
    // reset, and then the refresh.
    observers_.push_back(keep(archive_->settings().changed.connect([this, queued](const std::string& key) {
        displaySettingChanged(key);
        queued();
    })));
    // The browser is the main content while no game is selected; the window is never smaller than it needs.
    archiveView_ = new CuratedArchiveView(*archive_, *loop_, this);
    connect(archiveView_, &CuratedArchiveView::minimumSizeChanged, this, [this] { followMinimumSize(); });

    // Reactions fire for changes only: record the values found now.
    playStatsSelectionReaction_.update(session_.selectedROM()->has_value()
                                           ? std::optional<UUID>(session_.selectedROM()->value().id)
                                           : std::nullopt);
    playStatsStatusReaction_.update(session_.status().get());
    playStatsLoadingReaction_.update(session_.loadingState()->has_value());
    playStatsSheetsReaction_.update({state_.isImportingROM, state_.isLibraryPanelPresented});
    // A game that already runs at this point is taken as known, so it does not bring up the
    // full-screen player until its running flag changes.
    runningReaction_.update(session_.status()->isRunning());
    selectionReaction_.update(session_.selectedROM()->has_value() ? std::optional<UUID>(session_.selectedROM()->value().id)
                                                                   : std::nullopt);
    refreshWorkspace();
}

EmulatorAppView::~EmulatorAppView() {
    // Hidden while its members live: a shown view would otherwise be hidden by QWidget's destructor, after them,
    // and the children's hide handlers would reach the models they use after those are gone.
    if (isVisible()) hide();
    // The negotiator only borrows the server panel, so it lets go of it before any member is
    // destroyed.
    negotiator_.attach(nullptr);
    stopCoverRefresh();
    stopKeyboardInput();
    // The connections go before the objects their handlers use; a signal sent during the rest of
    // the destruction then finds nobody. playStats_ follows because it holds references to the
    // coordinator and the server panel.
    observers_.clear();
    playStats_.reset();
    // As child widgets the sheets would be deleted by QWidget's destructor, after panelModel_,
    // serverPanel_ and covers_, which their views refer to. Deleting them here keeps that order
    // right, and a null pointer is no problem for delete.
    delete panelSheet_.data();
    delete bramblecastSheet_.data();
}

// Works everything out anew from the session, state_ and the settings at each call, with no cached
// copy. The refresh, the layout, the minimum size and the Escape check thus agree as long as
// nothing changes between them.
MainWindowLayers EmulatorAppView::layers() const {
    MainWindowInputs in;
    if (const auto& selected = session_.selectedROM().get()) in.selectedPlatform = selected->console;
    in.status = session_.status().get();
    // An import counts as loading, so the same overlay serves both; refreshWorkspace() chooses
    // whose indicator it shows.
    in.hasLoadingState = session_.loadingState()->has_value() || controls_.importIndicator()->has_value();
    in.hasPC98DiskMessage = session_.pc98DiskHUDMessage()->has_value();
    in.isFullScreenPlayerPresented = state_.isFullScreenPlayerPresented;
    in.isPureEnjoyMode = settings_.isPureEnjoyMode();
    in.isScreenFloating = settings_.isScreenFloating();
    return main_window_layers(in);
}

// Runs again whenever the view is shown, so its steps have to bear repetition: the keyboard
// objects are reused, a window already watched is left alone, and a flag limits the catalogue load
// to the first time. Keyboard input and the window watch are in place before the autorun step,
// which may import a file within this call.
void EmulatorAppView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!session_.selectedROM().get()) {
        // Pure mode is a persisted setting, so it can still be on from the last run when there is
        // no game to show. It is taken back here together with the full-screen flag, and the
        // window then starts in the library.
        if (settings_.isPureEnjoyMode()) settings_.setPureEnjoyMode(false);
        state_.isFullScreenPlayerPresented = false;
    }
    if (auto* frame = frameView()) frame->setFocus(Qt::OtherFocusReason);
    state_.gameInputFocused = true;
    session_.startExternalControllerMonitoring();
    startKeyboardInput();
    watchWindowState();
    settings_.sanitizeThemeSelection();
    playStats_->viewAppeared();
    // A configured server's catalogue is loaded once the window first shows.
    if (!didLoadServerCatalog_ && serverPanel_->hasBramblecastServerURL()) {
        didLoadServerCatalog_ = true;
        serverPanel_->loadBramblecastCatalog();
    }
    handleAutorunROMIfNeeded();
    scheduleCoverRefresh();
}

void EmulatorAppView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Also clears the pending flag, so a refresh that was posted but has not started does not
    // begin while the view is hidden.
    stopCoverRefresh();
    stopKeyboardInput();
    // The content going away ends a full-screen cycle.
    fullScreenPlayer_->windowDidExitFullScreen();
    playStats_->viewDisappeared();
}

// coverRefresh_ holds one refresh, so an earlier one is closed before the next starts. The last
// argument is called when the work is done and drops the handle by the same route. The server
// address is read from the settings at this moment, so a later change needs a new start.
void EmulatorAppView::startCoverRefresh() {
    stopCoverRefresh();
    // The network waits on a worker; the store changes on this loop, and its itemsChanged redraws the rows.
    coverRefresh_ = library_.refreshCachedCoversInBackground(bramblecastToken_, settings_.bramblecastBaseURL(),
                                                             BramblecastClientCoverSource::factory(), *loop_,
                                                             WorkerPool::shared(), [this](int) { stopCoverRefresh(); });
}

// Puts the refresh off until the window has been on screen. With an exposed window, or none to
// wait for, it is posted straight away; otherwise this view filters the native window's events,
// and eventFilter() posts it at the first exposure.
void EmulatorAppView::scheduleCoverRefresh() {
    stopCoverRefresh();
    coverRefreshPending_ = true;
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    if (!handle || handle->isExposed()) {
        postCoverRefresh();
        return;
    }
    // The filter is installed once for each native window. If the view has meanwhile come into
    // another one, the filter moves along, so the old window's exposure starts nothing.
    if (coverRefreshWindow_ != handle) {
        if (coverRefreshWindow_) coverRefreshWindow_->removeEventFilter(this);
        coverRefreshWindow_ = handle;
        handle->installEventFilter(this);
    }
}

void EmulatorAppView::postCoverRefresh() {
    // Posted: the paint of this turn goes first.
    QMetaObject::invokeMethod(this, [this] {
        // The flag is read when the posted call runs and not when it is posted: hiding the view in
        // between clears it, and the call then does nothing.
        if (coverRefreshPending_) startCoverRefresh();
    }, Qt::QueuedConnection);
}

// With no refresh under way this only clears the flag, so both the start and the hide path can
// call it without asking first.
void EmulatorAppView::stopCoverRefresh() {
    coverRefreshPending_ = false;
    if (coverRefresh_) coverRefresh_->close();
    coverRefresh_.reset();
}

// Null until the first game makes the screen, and still null after that when the screen has no
// picture view, so callers have to check it.
FrameView* EmulatorAppView::frameView() const { return gameScreen_ ? gameScreen_->frameView() : nullptr; }

void EmulatorAppView::startKeyboardInput() {
    if (!keyMonitor_) keyMonitor_ = new QtKeyEventMonitor(qApp);
    if (!keyboard_) keyboard_ = std::make_unique<KeyboardInputBridge>(*loop_, *keyMonitor_);
    keyboard_->setModalQuery([] { return QApplication::activeModalWidget() != nullptr; });
    // The handlers are told apart by position alone: held keys, the Escape action, whether Escape
    // belongs to the game, the mouse capture toggle, the previous and the next disk, and whether
    // the Escape chain would take the key. They read the session when called, so a change of game
    // needs no restart.
    keyboard_->start(
        [this](const std::set<KeyboardKey>& keys) { session_.setHardwareKeyboardKeys(keys); },
        [this] { escapeChain_.handle(); },
        [this] {
            const auto& selected = session_.selectedROM().get();
            return forwards_escape_to_game(selected ? std::optional(selected->console) : std::nullopt);
        },
        [this] { session_.setPC98MouseCapture(!session_.isPC98MouseCaptured().get()); },
        [this] { session_.selectPreviousPC98Disk(); }, [this] { session_.selectNextPC98Disk(); },
        [this] { return escapeChain_.canHandle(); });
}

void EmulatorAppView::stopKeyboardInput() {
    // Stopping releases every held key in the session.
    if (keyboard_) keyboard_->stop();
    // The bridge was made with a reference to the monitor, so it is stopped and destroyed first.
    // The monitor, a child of the application object, would otherwise live on until the program
    // ends, so it is deleted by hand.
    keyboard_.reset();
    delete keyMonitor_.data();
}

void EmulatorAppView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutWorkspace();
}

// Makes the screen at the first call and returns at once on later ones. Without OpenGL one line
// goes to the log and the screen is made all the same, so the rest of the layout works as usual.
bool EmulatorAppView::ensureGameScreen() {
    if (gameScreen_) return true;
    if (!FrameView::isOpenGLAvailable()) {
        static bool told = false;
        tellOnce(told, "OpenGL is not available on this display: the game picture is not shown.");
    }
    // The game screen makes its own picture view when the display has OpenGL.
    gameScreen_ = new GameScreenWindow(session_.videoOutput(), this);
    // The touch comes with the size of the area it was made in, which lets the session scale the
    // position for itself.
    gameScreen_->setOnTouch([this](double x, double y, double w, double h, bool pressed) {
        session_.setTouchLocation(x, y, w, h, pressed);
    });
    gameScreen_->setOnMouseInput([this](std::int64_t dx, std::int64_t dy, bool left, bool right) {
        const auto& selected = session_.selectedROM().get();
        const auto platform = selected ? std::optional<ConsoleKind>(selected->console) : std::nullopt;
        auto* core = session_.core();
        // core is used without a check of its own: forwards_pc98_mouse() is told whether there is
        // one and has to answer false when there is not.
        if (forwards_pc98_mouse(session_.isPC98MouseCaptured().get(), platform, core != nullptr))
            core->setMouseInput(dx, dy, left, right);
    });
    if (auto* frame = gameScreen_->frameView()) frame->setObjectName("GameFrameView");
    gameScreen_->show();
    return true;
}

// Brings the whole view in line with the session, state_ and the settings; whoever changes one of
// these and gets no signal for it has to call this. Visibility is set before the layout, which
// comes last because its measurements depend on it: the column, for example, keeps room for the
// cabinet section only while that is not hidden.
void EmulatorAppView::refreshWorkspace() {
    // The import and library panel flags are plain fields of state_ without a signal, so a change
    // of either is noticed here.
    if (playStats_ && playStatsSheetsReaction_.update({state_.isImportingROM, state_.isLibraryPanelPresented}))
        playStats_->synchronizePlayStats();
    const auto& selected = session_.selectedROM().get();
    const bool hasGame = selected.has_value();
    std::optional<ConsoleKind> console;
    if (selected) console = selected->console;
    const MainWindowLayers layers = this->layers();
    const bool showsGame = layers.content != MainWindowContent::libraryBrowser;

    const bool workspace = layers.content == MainWindowContent::workspace;
    const bool full = layers.content == MainWindowContent::fullScreenPlayer;
    const bool pure = layers.content == MainWindowContent::pureEnjoy;
    backgroundArt_->setVisible(layers.showsBackgroundArt);
    if (archiveView_) {
        archiveView_->setVisible(!showsGame);
        followMinimumSize();
    }
    for (QWidget* part : {workspaceHeader_.data(), static_cast<QWidget*>(runtimeControls_), static_cast<QWidget*>(inputPad_)})
        part->setVisible(workspace);
    // Fills the gap in the column that the game screen leaves when it moves to the floating panel.
    placeholder_->setVisible(workspace && settings_.isScreenFloating());
    floatingPanel_->setVisible(layers.showsFloatingPanel);
    pureView_->setVisible(pure);
    fullScreenView_->setVisible(full);
    if (cabinetSection_) {
        CabinetNetworkSection::Values cabinet;
        cabinet.showsModel3 = Model3CabinetSettings::selectedShortName(selected).has_value();
        cabinet.model3Mode = state_.model3CabinetNetworkMode;
        cabinet.model3Address = state_.model3CabinetDestinationAddress;
        cabinet.showsNaomi = NaomiCabinetSettings::selectedShortName(selected).has_value();
        cabinet.naomiMode = state_.naomiCabinetNetworkMode;
        cabinet.naomiLocalPort = state_.naomiCabinetLocalPort;
        cabinet.naomiServerAddress = state_.naomiCabinetServerAddress;
        cabinet.naomiServerPort = state_.naomiCabinetServerPort;
        cabinetSection_->present(cabinet);
        cabinetSection_->setVisible(workspace && cabinetSection_->showsAnything());
    }
    const auto header = WorkspaceHeaderModel::make(selected, session_.status().get(), session_.isLoading(),
                                                   session_.runNotice().get());
    // The texts, the badge and the state of the Home button come from one model made above, so the
    // header cannot mix values of two games.
    headerTitle_->setText(QString::fromStdString(header.title));
    headerStatus_->setText(QString::fromStdString(header.statusText));
    homeButton_->setEnabled(header.homeEnabled);
    headerBadge_->setVisible(header.badge.has_value());
    if (header.badge) headerBadge_->setConsole(*header.badge);
    // The game screen (and its GL view) is made with the first game, so a window without one needs no OpenGL.
    if (hasGame) ensureGameScreen();
    if (gameScreen_) {
        gameScreen_->setVisible(showsGame);
        // Each setter re-lays the screen out: only hand over what changed.
        const GameScreenInputs& shown = gameScreen_->inputs();
        // inputs() tells what the screen was last given, and the comparisons below rely on it. The
        // reference keeps showing the screen's own values while the setters run.
        if (shown.console != console) gameScreen_->setConsole(console);
        if (shown.skin != settings_.screenSkin()) gameScreen_->setSkin(settings_.screenSkin());
        if (shown.screenMaskMode != settings_.screenMaskMode()) gameScreen_->setScreenMaskMode(settings_.screenMaskMode());
        gameScreen_->setStatus(session_.status().get());
        gameScreen_->setDisplayStyle(settings_.activeFrameDisplayStyle(console));
        gameScreen_->setCapturesMouse(session_.isPC98MouseCaptured().get());
    }
    refreshRuntimeControls();
    if (saveSyncControls_) saveSyncControls_->present(currentSelectedROM());
    if (bramblecastButton_)
        bramblecastButton_->present(state_.isSyncingBramblecast, session_.isLoading(), state_.isManagingLibrary);

    if (layers.showsLoadingOverlay) {
        // A load by the session goes before an import when both have an indicator to show.
        const auto& indicator = session_.loadingState()->has_value() ? session_.loadingState().get()
                                                                      : controls_.importIndicator().get();
        if (indicator) loadingOverlay_->setState(*indicator);
    }
    loadingOverlay_->setVisible(layers.showsLoadingOverlay);
    if (layers.showsFailureOverlay) failureOverlay_->setMessage(layers.failureMessage);
    failureOverlay_->setVisible(layers.showsFailureOverlay);
    diskBanner_->setVisible(layers.showsPC98DiskHUD);
    // The first dereference reaches the observable's value and the second the optional inside it.
    // It relies on layers() having reported a message, so it must stay under this condition.
    if (layers.showsPC98DiskHUD) diskBanner_->setMessage(**session_.pc98DiskHUDMessage());

    // The panel is opened ahead of the alerts, since alertHost() puts an alert over the panel when
    // that is visible.
    syncLibraryPanelSheet();
    presentPendingAlerts();
    layoutWorkspace();
}

// Places the children for the present size and layers. It runs after a refresh, on a resize and
// when the scroll bar moves, so it only reads state_ and the settings and changes neither.
void EmulatorAppView::layoutWorkspace() {
    if (archiveView_) {
        archiveView_->setGeometry(rect());
        archiveView_->lower();
    }
    backgroundArt_->setGeometry(rect());
    // Both full-size layers are sent to the back and the art goes last, so it ends up behind the
    // browser.
    backgroundArt_->lower();
    const MainWindowLayers layers = this->layers();
    const bool pure = layers.content == MainWindowContent::pureEnjoy;
    const bool full = layers.content == MainWindowContent::fullScreenPlayer;
    const bool floating = layers.showsFloatingPanel;

    // The workspace column: header, screen (or placeholder), runtime controls, pad.
    const bool workspace = layers.content == MainWindowContent::workspace;
    // Measured first as if there were no scroll bar. If the content is then taller than the view,
    // the bar takes some of the width, the controls may wrap into more rows, and the heights have
    // to be measured again.
    WorkspaceColumn column = measureWorkspaceColumn(false);
    const bool scrolls = workspace && column.contentHeight > height();
    if (scrolls) column = measureWorkspaceColumn(true);
    {
        // setRange() can pull the value back and would then emit valueChanged, which is connected
        // to this very method. The blocker keeps the layout from calling itself halfway through.
        const QSignalBlocker quiet(workspaceScrollBar_);
        // Content 900 high in a view 800 high gives a range of 0 to 100. Without scrolling the
        // range is 0 to 0, which also brings an old position back to the top.
        workspaceScrollBar_->setRange(0, scrolls ? column.contentHeight - height() : 0);
        workspaceScrollBar_->setPageStep(height());
        workspaceScrollBar_->setGeometry(width() - workspaceScrollBar_->sizeHint().width(), 0,
                                         workspaceScrollBar_->sizeHint().width(), height());
        workspaceScrollBar_->setVisible(scrolls);
    }
    constexpr int top = WorkspaceColumn::top, gap = WorkspaceColumn::gap;
    // Read after setRange(), which has already corrected the value if the window has grown.
    const int offset = scrolls ? workspaceScrollBar_->value() : 0;
    const int x = column.x, columnWidth = column.width;
    int y = top - offset;
    workspaceHeader_->setGeometry(x, y, columnWidth, column.headerHeight);
    y += column.headerHeight + gap;
    // The screen takes what the fixed parts leave: a height of 900 with 400 fixed gives it 500.
    // Below the least height it stops shrinking, and the column scrolls instead.
    const int screenHeight = std::max(WorkspaceColumn::leastScreenHeight, height() - column.fixedHeight);
    const QRect screenArea(x, y, columnWidth, screenHeight);
    placeholder_->setGeometry(screenArea);
    runtimeControls_->setGeometry(x, y + screenHeight + gap, columnWidth, column.barHeight);
    inputPad_->setGeometry(x, y + screenHeight + gap + column.barHeight + gap, columnWidth, column.padHeight);
    // The sidebar's place, left of the workspace column.
    if (cabinetSection_)
        cabinetSection_->setGeometry(WorkspaceColumn::padding, top - offset, column.sidebarEdge - 2 * WorkspaceColumn::padding,
                                     column.cabinetHeight);
    followMinimumSize();

    if (gameScreen_) {
        QWidget* home = full       ? static_cast<QWidget*>(fullScreenView_.data())
                        : pure     ? pureView_.data()
                        : floating ? floatingPanel_->screenSlot()
                                   : this;
        if (gameScreen_->parentWidget() != home) {
            // Qt hides a widget that gets a new parent, so it has to be shown again. The
            // comparison above keeps this from happening on an ordinary layout, where it would
            // flicker.
            gameScreen_->setParent(home);
            gameScreen_->setVisible(true);
        }
        GameScreenPresentation presentation;
        if (pure) presentation = {GameScreenPresentation::Kind::pureEnjoy, settings_.pureCabinetSize()};
        if (full)
            presentation = {GameScreenPresentation::Kind::fullScreen, PureCabinetSize::medium,
                            settings_.fullScreenDisplayMode() == GameFullScreenDisplayMode::stretch};
        // A preferred height is set by layoutFullScreen(); elsewhere it is cleared, so the last
        // full-screen value does not stay in force.
        if (!full) gameScreen_->setPreferredDrawableHeight(std::nullopt);
        if (gameScreen_->inputs().presentation != presentation) gameScreen_->setPresentation(presentation);
        // In the pure, floating and full-screen views the container decides the size, so the
        // screen just fills it. The user's size setting applies directly in the workspace, and the
        // floating panel is given it below for its own size.
        const GameScreenSize size = pure || floating || full ? GameScreenSize::fill : settings_.screenSize();
        if (gameScreen_->inputs().size != size) gameScreen_->setSize(size);
        if (floating) {
            const auto& selected = session_.selectedROM().get();
            const double ratio = GameScreenSkinProfile::of(settings_.screenSkin()).shellAspectRatio;
            floatingPanel_->place({state_.floatingScreenOffsetWidth, state_.floatingScreenOffsetHeight}, width() / 2.0,
                                  height() / 2.0, settings_.screenSize(), ratio);
            floatingPanel_->setShowsMousePicker(selected && selected->console == ConsoleKind::pc98,
                                                session_.isPC98MouseCaptured().get());
            // The screen is a child of the slot here, so the rectangle is in the slot's
            // coordinates; in the workspace it is a child of this view and takes screenArea.
            gameScreen_->setGeometry(floatingPanel_->screenSlot()->rect());
        } else if (!pure && !full) {
            gameScreen_->setGeometry(screenArea);
        }
    }
    // These two place the game screen themselves, which is why the branches above leave its
    // geometry alone in both modes.
    if (pure) layoutPureEnjoy();
    if (full) layoutFullScreen();

    loadingOverlay_->setGeometry(rect());
    failureOverlay_->setGeometry(rect());
    // The banner takes the size of its message first, because the centring on the next line uses
    // its width.
    diskBanner_->adjustSize();
    diskBanner_->move((width() - diskBanner_->width()) / 2, 56);
    // Layer order, from the back: content, floating panel, loading overlay, failure overlay, disk banner.
    stack_on_top({floatingPanel_, loadingOverlay_, failureOverlay_, diskBanner_});
}

// Called once, from the constructor, before the models and the server panel exist. Several
// handlers below call refreshWorkspace(), which needs those, so no control may fire while this
// method runs.
void EmulatorAppView::buildWorkspace() {
    // Header: title and status, Home, the platform badge.
    workspaceHeader_ = new QWidget(this);
    workspaceHeader_->setObjectName("WorkspaceHeader");
    auto* header = new QHBoxLayout(workspaceHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(6);
    headerTitle_ = new ElidedLabel(workspaceHeader_);
    headerTitle_->setObjectName("WorkspaceTitle");
    // As plain text, so a name that contains characters such as < is shown as it is and not read
    // as markup.
    headerTitle_->setTextFormat(Qt::PlainText);
    headerTitle_->setStyleSheet(QString("color: %1; font-size: 26px; font-weight: 600;").arg(headerTitleColor.name()));
    headerStatus_ = new ElidedLabel(workspaceHeader_);
    headerStatus_->setObjectName("WorkspaceStatus");
    headerStatus_->setTextFormat(Qt::PlainText);
    headerStatus_->setStyleSheet("color: #9a9aa6;");
    titles->addWidget(headerTitle_);
    titles->addWidget(headerStatus_);
    // The stretch of 1 gives the titles the spare width, which keeps the buttons and the badge at
    // the right edge.
    header->addLayout(titles, 1);
    homeButton_ = new QPushButton(symbol_icon(WorkspaceHeaderModel::homeSymbol), WorkspaceHeaderModel::homeTitle);
    homeButton_->setObjectName("ReturnToLibraryButton");
    homeButton_->setToolTip(WorkspaceHeaderModel::homeHelp);
    homeButton_->setDefault(true);
    auto* games = new QPushButton("Games");
    games->setObjectName("OpenLibraryPanelButton");
    header->addWidget(games);
    header->addWidget(homeButton_);
    headerBadge_ = new ConsoleBadge(workspaceHeader_);
    header->addWidget(headerBadge_);
    connect(homeButton_, &QPushButton::clicked, this, [this] { returnToROMSelection(); });
    connect(games, &QPushButton::clicked, this, [this] {
        state_.isLibraryPanelPresented = true;
        refreshWorkspace();
    });

    placeholder_ = new FloatingScreenPlaceholder(this);
    RuntimeControlsActions actions;
    actions.activate = [this](RuntimeControlID id) { runtimeControlActivated(id); };
    actions.pick = [this](RuntimeControlID id, int row) { runtimeControlPicked(id, row); };
    actions.setCompatibility = [this](ROMCompatibilityStatus status) {
        // The status is stored for the game as currentSelectedROM() gives it; without a selection
        // only the refresh happens.
        if (auto item = currentSelectedROM()) library_.updateCompatibilityStatus(status, *item);
        refreshWorkspace();
    };
    actions.setMouseCapture = [this](bool on) { session_.setPC98MouseCapture(on); };
    actions.selectDisk = [this](std::int64_t index) { session_.selectPC98Disk(index); };
    actions.setTargetDrive = [this](RemovableMediaDrive drive) { session_.setPC98TargetDrive(drive); };
    runtimeControls_ = new RuntimeControlsBar(std::move(actions), this);
    inputPad_ = new InputPadView(session_, this);
    workspaceScrollBar_ = new QScrollBar(Qt::Vertical, this);
    workspaceScrollBar_->setObjectName("WorkspaceScrollBar");
    workspaceScrollBar_->setSingleStep(40);
    workspaceScrollBar_->hide();
    // There is no scroll area: a new value lays the whole column out again at that offset.
    connect(workspaceScrollBar_, &QScrollBar::valueChanged, this, [this] { layoutWorkspace(); });
    // A control the keyboard reaches comes into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { scrollWorkspaceTo(now); });

    floatingPanel_ = new FloatingGameScreenPanel(
        [this] {
            // The offset goes back to zero when the panel is closed, so the next floating screen
            // starts from the default place.
            settings_.setScreenFloating(false);
            state_.floatingScreenOffsetWidth = 0;
            state_.floatingScreenOffsetHeight = 0;
            refreshWorkspace();
        },
        [this](bool on) { session_.setPC98MouseCapture(on); },
        [this](FloatingPanelDrag::Offset offset) {
            // Only noted for later layouts. No refresh is needed here, as this merely reports
            // where the drag has put the panel.
            state_.floatingScreenOffsetWidth = offset.width;
            state_.floatingScreenOffsetHeight = offset.height;
        },
        this);
    floatingPanel_->hide();

    // Pure enjoy: the cabinet alone on black, a thin row of pickers and "Library".
    pureView_ = new QWidget(this);
    pureView_->setObjectName("PureEnjoyView");
    pureView_->setAutoFillBackground(true);
    QPalette black = pureView_->palette();
    black.setColor(QPalette::Window, Qt::black);
    pureView_->setPalette(black);
    std::vector<QString> sizes;
    // fromUtf8() gets the bare pointer without a length, so label() has to give text that ends in
    // a null character, as a string literal does.
    for (auto size : allCases<PureCabinetSize>()) sizes.push_back(QString::fromUtf8(label(size).data()));
    pureSizePicker_ = new SegmentedPicker("Pure Size", sizes, [this](int row) {
        // The picker's rows were filled from the same list in the same order, so a row number is
        // the index of its value.
        settings_.setPureCabinetSize(allCases<PureCabinetSize>()[static_cast<std::size_t>(row)]);
        refreshWorkspace();
    });
    pureSizePicker_->setObjectName("PureSizePicker");
    pureSizePicker_->setToolTip("Pure mode size");
    pureMousePicker_ = new PC98MouseModePicker(false, [this](bool on) { session_.setPC98MouseCapture(on); });
    // The three labels are written out here while the handler indexes
    // pcfx_display_style::allCases(), so the two must keep the same order and length.
    pureFilterPicker_ = new SegmentedPicker("Display", {"Sharp", "Smooth HD", "CRT"}, [this](int row) {
        const auto style = pcfx_display_style::allCases()[static_cast<std::size_t>(row)];
        const auto& selected = session_.selectedROM().get();
        if (!selected) return;
        // The picker is one widget for three platforms, and the style goes into the setting of the
        // game that is selected; for another platform nothing is stored.
        if (selected->console == ConsoleKind::pcfx) settings_.setPCFXDisplayStyle(style);
        if (selected->console == ConsoleKind::n64) settings_.setN64DisplayStyle(style);
        if (selected->console == ConsoleKind::model2) settings_.setModel2DisplayStyle(style);
        refreshWorkspace();
    });
    pureFilterPicker_->setObjectName("PureFilterPicker");
    pureLibraryButton_ = new QPushButton(symbol_icon("sidebar.left"), "Library");
    pureLibraryButton_->setObjectName("PureLibraryButton");
    pureLibraryButton_->setToolTip("Stop the current game and return to the ROM library");
    pureLibraryButton_->setMinimumHeight(34);
    connect(pureLibraryButton_, &QPushButton::clicked, this, [this] { returnToROMSelection(); });
    // A cabinet larger than the window lies under the controls: each is a layer over the picture.
    const std::array<QWidget*, 4> pureControls{pureSizePicker_, pureMousePicker_, pureFilterPicker_, pureLibraryButton_};
    // The positions matter: layoutPureEnjoy() addresses these layers by number, with 0 for the
    // size, 1 for the mouse, 2 for the filter and 3 for the Library button.
    for (std::size_t i = 0; i < pureControls.size(); ++i) pureLayers_[i] = new NativeLayer(pureControls[i], pureView_);
    pureView_->hide();

    FullScreenGameActions full;
    full.setMode = [this](GameFullScreenDisplayMode mode) {
        settings_.setFullScreenDisplayMode(mode);
        refreshWorkspace();
    };
    full.setPCFXDisplayStyle = [this](PCFXDisplayStyle style) {
        settings_.setPCFXDisplayStyle(style);
        refreshWorkspace();
    };
    full.setN64DisplayStyle = [this](PCFXDisplayStyle style) {
        settings_.setN64DisplayStyle(style);
        refreshWorkspace();
    };
    full.setModel2DisplayStyle = [this](PCFXDisplayStyle style) {
        settings_.setModel2DisplayStyle(style);
        refreshWorkspace();
    };
    full.setModel2OutputResolution = [this](Model2OutputResolution resolution) {
        settings_.setModel2OutputResolution(resolution);
        refreshWorkspace();
    };
    full.onMouseCaptureChange = [this](bool on) { session_.setPC98MouseCapture(on); };
    full.onExit = [this] {
        // The flag is cleared first because the next call leaves only the system's full screen and
        // keeps the player, which is what Escape uses it for. Together the two end the player.
        state_.isFullScreenPlayerPresented = false;
        exitNativeFullScreenKeepingPlayer();
        refreshWorkspace();
    };
    full.onLibrary = [this] { returnToROMSelection(); };
    fullScreenView_ = new FullScreenGameView(std::move(full), this);
    fullScreenView_->hide();
}

std::optional<ROMItem> EmulatorAppView::currentSelectedROM() const {
    return current_selected_rom(session_.selectedROM().get(), library_.items());
}

// Collects a plain snapshot for the grid model on each refresh, so a control added to that model
// also needs its value copied here. The signals queued in the constructor make sure that a change
// in the session leads back to this method.
void EmulatorAppView::refreshRuntimeControls() {
    RuntimeControlGridInputs in;
    in.selectedROM = session_.selectedROM().get();
    in.status = session_.status().get();
    in.isLoading = session_.isLoading();
    in.canControlRuntime = session_.canControlRuntime();
    in.canLoadSelectedSaveState = can_load_selected_save_state(session_, state_.saveStateSlot);
    in.cpsButtonPreset = session_.cpsButtonPreset().get();
    in.saveStateSlot = state_.saveStateSlot;
    in.screenSize = settings_.screenSize();
    in.screenSkin = settings_.screenSkin();
    in.screenMaskMode = settings_.screenMaskMode();
    in.backgroundArtMode = settings_.backgroundArtMode();
    in.isScreenFloating = settings_.isScreenFloating();
    in.autoEnterPureMode = settings_.autoEnterPureMode();
    in.pureCabinetSize = settings_.pureCabinetSize();
    in.model2DisplayStyle = settings_.model2DisplayStyle();
    in.model2OutputResolution = settings_.model2OutputResolution();
    RuntimeControlsBar::PC98Values pc98{session_.isPC98MouseCaptured().get(), session_.pc98MediaFiles().get(),
                                        session_.pc98SelectedDiskIndex().get(), session_.pc98TargetDrive().get()};
    runtimeControls_->present(RuntimeControlGridModel::make(in),
                           RuntimeControlsBarModel::make(session_, currentSelectedROM(), state_.saveStateSlot), pc98);
}

// Controls that act at once arrive here, and the refresh at the end runs also for an id without a
// case. Controls that choose a row go to runtimeControlPicked().
void EmulatorAppView::runtimeControlActivated(RuntimeControlID id) {
    using ID = RuntimeControlID;
    switch (id) {
    case ID::pauseResume:
        // One button serves both directions, so the status decides at the moment of the click.
        if (session_.status()->isRunning()) session_.pause();
        else session_.run();
        break;
    case ID::reset: session_.reset(); break;
    case ID::save: session_.saveState(state_.saveStateSlot); break;
    case ID::load: session_.loadState(state_.saveStateSlot); break;
    case ID::pure:
        // Floating is turned off as well, so leaving pure mode later returns to the plain
        // workspace and not to a floating panel.
        settings_.setScreenFloating(false);
        settings_.setPureEnjoyMode(true);
        break;
    case ID::floating: settings_.setScreenFloating(!settings_.isScreenFloating()); break;
    case ID::autoPure: settings_.setAutoEnterPureMode(!settings_.autoEnterPureMode()); break;
    case ID::fullScreen: enterFullScreenPlayer(); break;
    default: break;
    }
    refreshWorkspace();
}

void EmulatorAppView::runtimeControlPicked(RuntimeControlID id, int row) {
    using ID = RuntimeControlID;
    // The row is used as an index without a check, so it must be at least 0 and below the size of
    // the list. The order of each list is also the order the picker has to show.
    const auto at = [row](const auto& cases) { return cases[static_cast<std::size_t>(row)]; };
    switch (id) {
    // The slot number is the row itself, counted from 0.
    case ID::slot: state_.saveStateSlot = row; break;
    case ID::size: settings_.setScreenSize(at(allCases<GameScreenSize>())); break;
    case ID::skin: settings_.setScreenSkin(at(allCases<GameScreenSkin>())); break;
    case ID::mask: settings_.setScreenMaskMode(at(allCases<GameScreenMaskMode>())); break;
    case ID::art: settings_.setBackgroundArtMode(at(allCases<BackgroundArtMode>())); break;
    case ID::pureSize: settings_.setPureCabinetSize(at(allCases<PureCabinetSize>())); break;
    // The preset binding: the session stores it, releases what it hides and tells the core.
    case ID::buttons: session_.setCPSButtonPreset(at(cps_button_preset::allCases())); break;
    case ID::model2Filter: settings_.setModel2DisplayStyle(at(pcfx_display_style::allCases())); break;
    case ID::model2Output: settings_.setModel2OutputResolution(at(model2_output_resolution::allCases())); break;
    default: break;
    }
    refreshWorkspace();
}

// Places the cabinet and then the row of controls over it from left to right. A control that does
// not fit the platform is hidden and takes no room, so the next one moves up.
void EmulatorAppView::layoutPureEnjoy() {
    pureView_->setGeometry(rect());
    const double W = width(), H = height();
    const auto cabinet = pure_cabinet_rect(W, H, GameScreenSkinProfile::of(settings_.screenSkin()).shellAspectRatio,
                                           settings_.pureCabinetSize());
    if (gameScreen_)
        gameScreen_->setGeometry(static_cast<int>(std::lround(cabinet.x)), static_cast<int>(std::lround(cabinet.y)),
                                 static_cast<int>(std::lround(cabinet.width)), static_cast<int>(std::lround(cabinet.height)));
    const auto& selected = session_.selectedROM().get();
    const auto console = selected ? std::optional(selected->console) : std::nullopt;
    const auto& sizes = allCases<PureCabinetSize>();
    pureSizePicker_->setSelected(static_cast<int>(std::find(sizes.begin(), sizes.end(), settings_.pureCabinetSize()) - sizes.begin()));
    // Takes 28 percent of the width, held between 260 and 360: 800 gives 224 and so 260, 1000
    // gives 280, and 1400 gives 392 and so 360.
    pureSizePicker_->setFixedWidth(static_cast<int>(std::min(std::max(0.28 * W, 260.0), 360.0)));
    const auto& layer = pureLayers_;
    layer[0]->place({12, 12});
    // Read after the layer has been placed. A layer 280 wide at 12 puts the next one at 300, with
    // 8 between them.
    int x = 12 + layer[0]->width() + 8;
    layer[1]->setVisible(console == ConsoleKind::pc98);
    if (console == ConsoleKind::pc98) {
        pureMousePicker_->setGameMode(session_.isPC98MouseCaptured().get());
        layer[1]->place({x, 12});
        x += layer[1]->width() + 8;
    }
    // The condition names the same three platforms as the picker's handler and
    // activeFrameDisplayStyle(). A platform added to one of them has to be added to the others, or
    // the picker would show a style it cannot change.
    const bool filter = console == ConsoleKind::pcfx || console == ConsoleKind::n64 || console == ConsoleKind::model2;
    layer[2]->setVisible(filter);
    if (filter) {
        const auto& styles = pcfx_display_style::allCases();
        const auto style = settings_.activeFrameDisplayStyle(console);
        pureFilterPicker_->setSelected(static_cast<int>(std::find(styles.begin(), styles.end(), style) - styles.begin()));
        // The picker of three styles takes 30 percent of the width between 300 and 360, so a width
        // of 1100 gives it 330.
        pureFilterPicker_->setFixedWidth(static_cast<int>(std::min(std::max(0.3 * W, 300.0), 360.0)));
        layer[2]->place({x, 12});
    }
    // Counted from the right edge and independent of x, so the Library button stays in its corner
    // whatever else is shown.
    layer[3]->place({width() - 12 - layer[3]->sizeHint().width(), 12});
    // A widget that has just been given this parent lies on top of its siblings, so the controls
    // are raised over the picture on each layout.
    for (NativeLayer* l : layer) l->raise();
}

void EmulatorAppView::layoutFullScreen() {
    fullScreenView_->setGeometry(rect());
    const auto& selected = session_.selectedROM().get();
    FullScreenGameValues values;
    if (selected) values.console = selected->console;
    values.mode = settings_.fullScreenDisplayMode();
    values.pcfxDisplayStyle = settings_.pcfxDisplayStyle();
    values.n64DisplayStyle = settings_.n64DisplayStyle();
    values.model2DisplayStyle = settings_.model2DisplayStyle();
    values.model2OutputResolution = settings_.model2OutputResolution();
    values.status = session_.status().get();
    // The bar with the controls shows only while the window is not in the system's full screen.
    // After Escape has left that state, the player is still there and the bar appears.
    values.showsControls = !(window() && window()->isFullScreen());
    values.isMouseCaptured = session_.isPC98MouseCaptured().get();
    values.notice = session_.runNotice().get();
    // The view has to hold the new values before it is asked below for the drawable height and the
    // picture's rectangle, as the rectangle depends on the display mode.
    fullScreenView_->present(values);
    if (gameScreen_) {
        gameScreen_->setPreferredDrawableHeight(fullScreenView_->preferredDrawableHeight());
        gameScreen_->setGeometry(fullScreenView_->pictureRect(session_.videoOutput().frame()));
        // Lowered under the other children of the full-screen view, so the bar stays visible and
        // can be clicked.
        gameScreen_->lower();
    }
}

// The lists, the importer, the browser and the server panel start a game through this method. The
// gate handles the request, and the refresh then shows what it has changed in state_. The flag is
// passed on untouched: it tells whether a server launch has already been authorised.
void EmulatorAppView::loadLibraryItem(const ROMItem& item, bool bramblecastLaunchAuthorized) {
    gate_.loadLibraryItem(item, bramblecastLaunchAuthorized);
    refreshWorkspace();
}

void EmulatorAppView::handleAutorunROMIfNeeded() {
    gate_.handleAutorunROMIfNeeded([this](const std::filesystem::path& url) { return importPlayableROM(url); });
}

ROMItem EmulatorAppView::importPlayableROM(const std::filesystem::path& url) { return importer_.importPlayableROM(url); }

// The importer asks for files through the hook set in the constructor, which opens the picker. The
// picker's end comes back through handleImport(), so the import itself does not happen within this
// call.
void EmulatorAppView::beginROMImport() {
    importer_.beginROMImport();
    refreshWorkspace();
}

void EmulatorAppView::handleImport(const std::vector<std::filesystem::path>& urls) { importer_.handleImport(urls); }

void EmulatorAppView::deleteSelectedROMs() {
    deleter_.deleteSelectedROMs();
    refreshWorkspace();
}

void EmulatorAppView::deleteLocalROM(const ROMItem& item) {
    deleter_.deleteLocalROM(item);
    refreshWorkspace();
}

// The gate receives the way out of the system's full screen as a function, so that it can leave it
// at the right point among its own steps.
void EmulatorAppView::returnToROMSelection() {
    gate_.returnToROMSelection(settings_, [this] { exitNativeFullScreenKeepingPlayer(); });
    refreshWorkspace();
}

void EmulatorAppView::displaySettingChanged(std::string_view settingKey) {
    const auto& selected = session_.selectedROM().get();
    const auto reaction = display_setting_reaction(settingKey, selected ? std::optional(selected->console) : std::nullopt);
    if (reaction == DisplaySettingReaction::none) return;
    // Read before the reset, which may itself change the status. The game is set going again only
    // if it was running and the reaction asks for it; a paused game stays as reset() leaves it.
    const bool wasRunning = session_.status()->isRunning();
    session_.reset();
    if (reaction == DisplaySettingReaction::resetAndResume && wasRunning) session_.run();
}

// Runs for both directions of the flag. The picture view gets the focus each time, so keys do not
// stay with the button that was clicked. Only a start goes on to the full-screen player, and
// resuming after a pause counts as a start.
void EmulatorAppView::runningStateChanged(bool running) {
    state_.gameInputFocused = true;
    if (auto* frame = frameView()) frame->setFocus(Qt::OtherFocusReason);
    if (!running) return;
    const auto& selected = session_.selectedROM().get();
    // A Model 3 game with a native display and a DOS game do not bring up the player by
    // themselves.
    if (selected && selected->console == ConsoleKind::model3 && FullScreenPlayer::usesNativeModel3Display()) return;
    if (selected && selected->console == ConsoleKind::dos) return;
    if (!state_.isFullScreenPlayerPresented) enterFullScreenPlayer();
}

// Watches two objects: the top-level widget for being blocked by a modal sheet, and the native
// window for its first exposure. Events are only observed and go on to their receivers.
bool EmulatorAppView::eventFilter(QObject* watched, QEvent* event) {
    // A modal sheet opened by a click blocks the window: a key held then would stay held in the game, as its
    // release goes to the sheet.
    if (watched == filteredWindow_ && event->type() == QEvent::WindowBlocked && keyboard_) keyboard_->releaseAllKeys();
    // The window's first exposure paints it; the cover refresh waits until after that.
    if (watched == coverRefreshWindow_ && event->type() == QEvent::Expose && coverRefreshWindow_->isExposed()) {
        // The filter is needed once, so it is removed before the refresh is posted; a later
        // exposure starts nothing.
        coverRefreshWindow_->removeEventFilter(this);
        coverRefreshWindow_ = nullptr;
        if (coverRefreshPending_) postCoverRefresh();
    }
    return QWidget::eventFilter(watched, event);
}

void EmulatorAppView::watchWindowState() {
    // The filter goes on the top-level widget, as that is where the blocking event arrives. When
    // this view is itself the top level there is nothing to filter.
    if (window() && window() != this && window() != filteredWindow_) {
        if (filteredWindow_) filteredWindow_->removeEventFilter(this);
        filteredWindow_ = window();
        filteredWindow_->installEventFilter(this);
    }
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // The native window may not exist yet, and then a later show tries again. For a window already
    // watched the method ends here, so the signal is not connected twice.
    if (!handle || handle == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->disconnect(this);
    watchedWindow_ = handle;
    windowWasFullScreen_ = handle->windowState() & Qt::WindowFullScreen;
    // Entering and leaving full screen, as the window manager answers the request.
    connect(handle, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        const bool full = state & Qt::WindowFullScreen;
        // The signal also comes for minimising and maximising. Only a flip of the full-screen
        // state is passed on, measured against the state found when the watch began.
        if (full == windowWasFullScreen_) return;
        windowWasFullScreen_ = full;
        if (full) fullScreenPlayer_->windowDidEnterFullScreen();
        else fullScreenPlayer_->windowDidExitFullScreen();
    });
}

void EmulatorAppView::selectedROMChanged() {
    const auto& selected = session_.selectedROM().get();
    const auto id = selected ? std::optional<UUID>(selected->id) : std::nullopt;
    // The session can publish the selected game again under the same id; the reaction below would
    // then touch the modes of a game that has not changed.
    if (!selectionReaction_.update(id)) return;
    // The running state is passed as a function, so the reaction reads it when it needs it and not
    // when it is built.
    SelectedGameReaction reaction{[this] { enterFullScreenPlayer(); }, [this] { exitNativeFullScreenKeepingPlayer(); },
                                  [this] { return session_.status()->isRunning(); }};
    reaction.handleSelectedROMChange(id, selected, state_, settings_, defaults_);
}

void EmulatorAppView::applySelectedNaomiNetworkSettings() {
    NaomiCabinetSettings::applySelected(state_, controls_, defaults_);
    // An alert that the apply step has left in state_ is shown now, without waiting for the next
    // refresh.
    presentPendingAlerts();
}

void EmulatorAppView::setNaomiCabinetNetworkMode(NaomiCabinetNetworkMode mode) {
    NaomiCabinetSettings::setSelectedMode(state_, controls_, mode, defaults_);
}

void EmulatorAppView::applySelectedModel3NetworkSettings() {
    Model3CabinetSettings::applySelected(state_, controls_, defaults_);
    presentPendingAlerts();
}

void EmulatorAppView::startModel3LinkSession(const ROMItem& item, Model3CabinetNetworkMode mode,
                                             const std::string& peerAddress) {
    const std::string shortName = Model3CabinetNetworkSupport::linkKey(item.fileName);
    // The settings are stored before the load, so the game starts with the new link. A refusal
    // comes back as a message; it is shown, and the game is then not loaded.
    if (auto refusal = Model3CabinetSettings::store(shortName, mode, peerAddress, defaults_)) {
        state_.model3CabinetAlertMessage = *refusal;
        state_.isShowingModel3CabinetAlert = true;
        presentPendingAlerts();
        return;
    }
    session_.load(item, sessionLibrary_);
}

// The player may decline, and then the flag stays false and only the refresh happens. Otherwise
// the refresh has to come before the focus, because it makes the full-screen view visible, and
// that view needs the focus to receive its exit key.
void EmulatorAppView::enterFullScreenPlayer() {
    fullScreenPlayer_->enterFullScreenPlayer(session_.selectedROM().get());
    refreshWorkspace();
    if (state_.isFullScreenPlayerPresented && fullScreenView_) fullScreenView_->setFocus(Qt::OtherFocusReason);
}

void EmulatorAppView::exitNativeFullScreenKeepingPlayer() { fullScreenPlayer_->exitNativeFullScreenKeepingPlayer(); }

void EmulatorAppView::presentFilePicker() {
    // One picker at a time: a second request while it is open changes nothing.
    if (filePicker_) return;
    auto* dialog = new ImportFilePicker(this, "Import");
    dialog->setObjectName("ImportROMFilePicker");
    // The folder rule in ImportFilePicker::accept() works on Qt's own dialog. A dialog of the
    // platform would decide by itself what Open does with a folder.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Cancelling comes here too and passes an empty list, so the importer learns that the picking
    // has ended in either case. The dialog can still be read in this handler, as its deletion on
    // close is deferred.
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        state_.isImportingROM = false;
        std::vector<std::filesystem::path> urls;
        if (result == QDialog::Accepted)
            for (const QString& file : dialog->selectedFiles()) urls.emplace_back(file.toStdString());
        handleImport(urls);
    });
    filePicker_ = dialog;
    dialog->open();
}

// The game that plays is left as it was; the alert names the file that could not come in, and why.
void EmulatorAppView::presentImportFailure(const std::string& fileName, const std::string& description) {
    // Cleared before the refresh; otherwise the import's loading overlay would stay up behind the
    // alert.
    controls_.clearImportIndicator();
    refreshWorkspace();
    auto* box = new QMessageBox(QMessageBox::Warning, "Import", QString::fromStdString(importFailureTitle(fileName)),
                                QMessageBox::Ok, alertHost());
    box->setObjectName("ImportFailureAlert");
    box->setInformativeText(QString::fromStdString(description));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the event loop of the running game is not held up while the box
    // waits.
    box->open();
}

std::string EmulatorAppView::importFailureTitle(const std::string& fileName) {
    return "Could not import " + fileName + ".";
}

// Over the library panel while it is open, so the sheet does not cover what it asked for.
QWidget* EmulatorAppView::alertHost() {
    if (panelSheet_ && panelSheet_->isVisible()) return panelSheet_;
    return this;
}

void EmulatorAppView::presentBatchDeleteConfirmation() {
    // Tells the shared state that the question is open; the handler below clears it whichever way
    // the box ends, and before anything is deleted.
    state_.isConfirmingBatchDelete = true;
    auto* box = new QMessageBox(QMessageBox::Warning, LibraryDeleteModel::confirmationTitle,
                                LibraryDeleteModel::confirmationTitle, QMessageBox::NoButton, alertHost());
    box->setObjectName("BatchDeleteConfirmation");
    box->setInformativeText(LibraryDeleteModel::confirmationMessage);
    // Return and Escape both keep the games: only a click on the destructive button deletes.
    auto* cancel = box->addButton(LibraryDeleteModel::cancelButtonTitle, QMessageBox::RejectRole);
    auto* destroy = box->addButton(
        QString::fromStdString(LibraryDeleteModel::deleteButtonTitle(state_.selectedLibraryItemIDs.size())),
        QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, destroy](int) {
        state_.isConfirmingBatchDelete = false;
        // The clicked button is compared and not the result code, as buttons with custom texts
        // have no standard code to test for.
        if (box->clickedButton() == destroy) deleteSelectedROMs();
    });
    box->open();
}

// Called on each refresh and after the apply steps, so it has to cope with a flag that is still
// set. `showing` marks a box that is already up and keeps a second one from opening over it.
void EmulatorAppView::presentPendingAlerts() {
    auto alert = [this](bool& showing, bool& flag, const char* title, const std::string& message) {
        if (!flag || showing) return;
        showing = true;
        auto* box = new QMessageBox(QMessageBox::Information, title, QString::fromStdString(message), QMessageBox::Ok,
                                    alertHost());
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The captured references lead to members of this view, and the view is also the context
        // of the connection, so the handler does not outlive them. Both flags are cleared
        // together, which makes the next alert possible.
        connect(box, &QMessageBox::finished, this, [&showing, &flag] {
            showing = false;
            flag = false;
        });
        box->open();
    };
    alert(showingModel3Alert_, state_.isShowingModel3CabinetAlert, "Model 3 Cabinet Link", state_.model3CabinetAlertMessage);
    alert(showingNaomiAlert_, state_.isShowingNaomiCabinetAlert, "NAOMI Cabinet", state_.naomiCabinetAlertMessage);
}

// Makes the sheet match the flag in state_: it is taken down when the flag is off, refreshed when
// it is already open, and built when it is missing. Code that wants the panel opened or closed
// therefore sets the flag and refreshes.
void EmulatorAppView::syncLibraryPanelSheet() {
    if (!state_.isLibraryPanelPresented) {
        if (panelSheet_) {
            panelSheet_->hide();
            // Deleted later and not at once, because the refresh that leads here may have been
            // started by a control inside the sheet, whose handler is still running.
            panelSheet_->deleteLater();
        }
        return;
    }
    if (panelSheet_) {
        if (panelSheetView_) panelSheetView_->refresh();
        return;
    }
    auto* sheet = new QDialog(this);
    sheet->setObjectName("LibraryPanelSheet");
    sheet->setWindowTitle("Library");
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(420, 560);
    sheet->resize(520, 720);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    panelSheetView_ = new LibraryPanelView(*panelModel_, list_, importer_, state_, &covers_, sheet);
    panelSheetView_->setOnRequestBatchDelete([this] { presentBatchDeleteConfirmation(); });
    panelSheetView_->setOnStateChanged([this] { refreshWorkspace(); });
    // The sheet's own server button; the window presents it whenever the panel refreshes.
    auto* server = new BramblecastServerButton(36, [this] { serverPanel_->setBramblecastBrowserPresented(true); });
    server->setObjectName("LibraryPanelServerButton");
    bramblecastButton_ = server;
    panelSheetView_->addHeaderAccessory(server);
    // The refresh handler keeps a guarded pointer, which turns null if the button is destroyed
    // before the handler is called again.
    QPointer<BramblecastServerButton> shown(server);
    panelSheetView_->setOnRefresh([this, shown] {
        if (shown) shown->present(state_.isSyncingBramblecast, session_.isLoading(), state_.isManagingLibrary);
    });
    // Comes after setOnRefresh(), so the server button gets its first state before the sheet is
    // seen.
    panelSheetView_->refresh();
    layout->addWidget(panelSheetView_);
    connect(sheet, &QDialog::finished, this, [this] {
        // The panel writes the display settings straight to the defaults: the browser's pane reads them again.
        if (archiveView_)
            if (ArchivePane* settings = archiveView_->pane(ArchiveSection::settings)) settings->refresh();
        // A flag already off means that the closing was asked for elsewhere. If it is still on,
        // the user has closed the sheet, so the flag follows, and the queued refresh then removes
        // the sheet.
        if (!state_.isLibraryPanelPresented) return;
        state_.isLibraryPanelPresented = false;
        QMetaObject::invokeMethod(this, [this] { refreshWorkspace(); }, Qt::QueuedConnection);
    });
    panelSheet_ = sheet;
    sheet->open();
}

// Linux has no per-application Local Network permission to open: the sheet's and the browser's
// "Privacy Settings" only say so in the log.
void EmulatorAppView::openLocalNetworkSettings() {
    log_line("Halcyra", "window", "There is no Local Network privacy setting to open on this system.");
}

// The same pattern as for the library panel, but it runs on the server panel's presented signal
// and not on each refresh. An open sheet is left as it is.
void EmulatorAppView::syncBramblecastSheet() {
    if (!state_.isBramblecastBrowserPresented) {
        if (bramblecastSheet_) {
            bramblecastSheet_->hide();
            bramblecastSheet_->deleteLater();
        }
        return;
    }
    if (bramblecastSheet_) return;
    bramblecastSheet_ = new BramblecastCatalogSheet(*serverPanel_, &covers_, openLocalNetworkSettings, this);
    bramblecastSheet_->open();
}

CuratedArchiveInputs EmulatorAppView::archiveInputs() const { return browserHost_->inputs(); }

CuratedArchiveCallbacks EmulatorAppView::archiveCallbacks() { return browserHost_->callbacks(); }

void EmulatorAppView::followMinimumSize() {
    // The main window's layout takes its central widget's minimum: the browser's while it shows; while the
    // workspace does, the width its controls need and the height that scrolls no further than the header (the
    // picture is a window of its own, which nothing clips: it must not go up under the menu bar); none for the
    // players.
    QSize minimum(0, 0);
    // isHidden() is asked and not isVisible(): before the window itself is shown the browser is
    // not visible yet, but it already counts for the minimum.
    if (archiveView_ && !archiveView_->isHidden()) {
        minimum = archiveView_->designMinimumSize();
    } else if (layers().content == MainWindowContent::workspace) {
        // Measured beside a scroll bar, the narrower case, so the minimum still holds once the bar
        // appears.
        const WorkspaceColumn column = measureWorkspaceColumn(true);
        const int leading = column.showsCabinet ? column.sidebarEdge : WorkspaceColumn::padding;
        // Allowing the header to scroll away takes its height off the minimum: content of 700 with
        // 80 for the margin, header and gap gives 620, so the column scrolls by 80 at most.
        minimum = {leading + column.need + WorkspaceColumn::padding + workspaceScrollBar_->sizeHint().width(),
                   column.contentHeight - (WorkspaceColumn::top + column.headerHeight + WorkspaceColumn::gap)};
    }
    // Never more than the screen leaves: a window larger than its screen can be neither moved nor resized whole
    // into sight; the browser and the workspace scroll instead.
    minimum = minimum.boundedTo(minimumSizeRoom_);
    // Set only when it differs. A new minimum can resize the window, which runs the layout and so
    // this method again; the comparison ends that circle.
    if (minimumSize() != minimum) setMinimumSize(minimum);
}

void EmulatorAppView::setMinimumSizeRoom(QSize room) {
    // An unchanged room ends here, so the owner of the window can report it as often as it likes.
    if (room == minimumSizeRoom_) return;
    minimumSizeRoom_ = room;
    followMinimumSize();
}

// Measures without moving anything, so the layout and the minimum size can both use it, each with
// or without the scroll bar. The widths are settled first, as the height of the controls depends
// on them.
EmulatorAppView::WorkspaceColumn EmulatorAppView::measureWorkspaceColumn(bool besideScrollBar) const {
    // The column keeps clear of the sidebar's place while the window leaves the grid its seven columns; a
    // narrower window lends it the free room at the left (not while the cabinet settings stand there), and the
    // grid wraps into more rows where even that is too narrow. Beside a scroll bar it ends before the bar.
    WorkspaceColumn column;
    column.showsCabinet = cabinetSection_ && !cabinetSection_->isHidden();
    column.sidebarEdge = static_cast<int>(BackgroundArtLayout::freeLeadingWidth) + WorkspaceColumn::padding;
    // The widest of the three minimum widths: below it one of the parts would be cut off.
    column.need = std::max({runtimeControls_->minimumColumnWidth(), inputPad_->minimumSizeHint().width(),
                            workspaceHeader_->minimumSizeHint().width()});
    const int wanted = std::max(column.need, static_cast<int>(RuntimeControlGridModel::fullRowWidth));
    const int right = width() - WorkspaceColumn::padding - (besideScrollBar ? workspaceScrollBar_->sizeHint().width() : 0);
    // The column is as wide as the full grid needs and ends at `right`. With right 1000 and 800
    // wanted it starts at 200, in the sidebar's free room; with right 1600 it would start at 800
    // and is held at the sidebar's edge. A negative start is held at the padding.
    column.x = column.showsCabinet ? column.sidebarEdge
                                   : std::clamp(right - wanted, static_cast<int>(WorkspaceColumn::padding), column.sidebarEdge);
    // Not below what the parts need, even if the column then runs past the right edge of a very
    // narrow window.
    column.width = std::max(column.need, right - column.x);
    column.headerHeight = workspaceHeader_->sizeHint().height();
    // Asked for the width just worked out, since a narrower bar wraps into more rows and grows
    // taller.
    column.barHeight = runtimeControls_->heightForWidth(column.width);
    column.padHeight = inputPad_->sizeHint().height();
    column.cabinetHeight = column.showsCabinet ? cabinetSection_->sizeHint().height() : 0;
    constexpr int top = WorkspaceColumn::top, gap = WorkspaceColumn::gap;
    // Everything in the column but the screen: margin, header, the gaps above and below the
    // screen, controls, gap, pad and margin. layoutWorkspace() steps through the same parts in the
    // same order, so a part added there has to be added here too.
    column.fixedHeight = top + column.headerHeight + gap + gap + column.barHeight + gap + column.padHeight + top;
    // The cabinet settings stand beside the column, so the taller of the two decides how far there
    // is to scroll.
    column.contentHeight =
        std::max(column.fixedHeight + WorkspaceColumn::leastScreenHeight, top + column.cabinetHeight + top);
    return column;
}

// Called for each change of focus in the application, so the widget can be null or belong to
// another window; those cases end before anything is measured.
void EmulatorAppView::scrollWorkspaceTo(QWidget* widget) {
    if (!workspaceScrollBar_->isVisible() || !widget) return;
    const std::array<QWidget*, 4> column{workspaceHeader_.data(), runtimeControls_.data(), inputPad_.data(),
                                         cabinetSection_.data()};
    const bool inColumn = std::any_of(column.begin(), column.end(), [&](QWidget* part) {
        return part && (part == widget || part->isAncestorOf(widget));
    });
    if (!inColumn) return;
    // mapTo() needs this view to be an ancestor of the widget, which the check above has made sure
    // of.
    const QRect shown(widget->mapTo(this, QPoint(0, 0)), widget->size());
    constexpr int margin = 8;
    int value = workspaceScrollBar_->value();
    // In a view 600 high, a widget whose bottom is at 650 moves the value by 59; it then ends at
    // 591, with the margin of 8 below it.
    if (shown.bottom() + margin >= height()) value += shown.bottom() + margin - height() + 1;
    // A widget whose top is at -20 moves the value by -28 and then starts at 8.
    if (shown.top() - margin < 0) value += shown.top() - margin;
    // The bar keeps the value within its range, and its signal lays the column out at the new
    // offset.
    workspaceScrollBar_->setValue(value);
}

void EmulatorAppView::wheelEvent(QWheelEvent* event) {
    // What the controls under the pointer leave unused scrolls the workspace.
    if (workspaceScrollBar_ && workspaceScrollBar_->isVisible()) {
        // The bar applies its own step and limits to the event, and the workspace moves through
        // the bar's value signal. While the bar is hidden there is nothing to scroll, and the
        // event takes its usual way.
        QCoreApplication::sendEvent(workspaceScrollBar_, event);
        return;
    }
    QWidget::wheelEvent(event);
}

} // namespace vestari
