#include "app/EmulatorAppView.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/BackgroundArtView.h"
#include "app/QtMainLoop.h"
#include "input/MacKeyboardInputBridge.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastCredentialStore.h"
#include "server/BramblecastPlayStatsCoordinator.h"
#include "session/EmulationSession.h"
#include "views/game-screen/FrameGeometry.h"
#include "views/game-screen/FrameView.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/game-screen/MacLibraryLoadFailureOverlay.h"
#include "views/game-screen/QtKeyEventMonitor.h"
#include "views/game-screen/WidgetStacking.h"

namespace vestari {

namespace {
template <class C> std::shared_ptr<void> keep(C connection) { return std::make_shared<C>(std::move(connection)); }
constexpr int workspaceMargin = 24;
constexpr int workspaceHeaderHeight = 44;

// The Import picker: "Open" on a file picks it, and on a folder (a disc set or a descriptor package) picks the
// folder; double-clicking a folder still opens it.
class ImportFilePicker final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

void tellOnce(bool& told, const char* text) {
    if (told) return;
    told = true;
    log_line("Halcyra", "window", text);
}

} // namespace

EmulatorAppView::EmulatorAppView(ROMLibraryStore& library, SessionLibrary& sessionLibrary, EmulationSession& session,
                                 UserDefaults& defaults, QWidget* parent)
    : QWidget(parent),
      library_(library),
      sessionLibrary_(sessionLibrary),
      session_(session),
      settings_(defaults),
      bramblecastToken_(BramblecastCredentialStore::loadBearerToken(defaults)),
      loop_(std::make_unique<QtMainLoop>()),
      controls_(session, sessionLibrary),
      negotiator_(controls_),
      sheets_(state_, controls_),
      gate_(state_, library, controls_, negotiator_, sheets_),
      list_(state_, library, controls_,
            [this](const ROMItem& item, bool authorised) { loadLibraryItem(item, authorised); }),
      importer_(state_, library, controls_, *loop_),
      deleter_(state_, library, controls_),
      coverLoader_(*loop_, WorkerPool::shared()),
      covers_(&coverLoader_) {
    setObjectName("EmulatorAppView");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(24, 26, 32));
    setPalette(palette);
    list_.setCoverAccessToken(bramblecastToken_);
    importer_.setPresentPicker([this] { presentFilePicker(); });

    backgroundArt_ = new BackgroundArtView([this] { return settings_.backgroundArtMode(); }, this);
    // The slot of the library browser: the library column is the main content while no game is selected.
    libraryColumn_ = new LibraryPanelView(list_, importer_, state_, &covers_, this);
    libraryColumn_->setOnRequestBatchDelete([this] { presentBatchDeleteConfirmation(); });
    libraryColumn_->setOnStateChanged([this] { refreshWorkspace(); });

    // The slot of the game workspace's header: the way back to the library.
    workspaceHeader_ = new QWidget(this);
    workspaceHeader_->setObjectName("WorkspaceHeader");
    auto* header = new QHBoxLayout(workspaceHeader_);
    header->setContentsMargins(workspaceMargin, 6, workspaceMargin, 6);
    auto* back = new QPushButton("Library");
    back->setObjectName("ReturnToLibraryButton");
    auto* games = new QPushButton("Games");
    games->setObjectName("OpenLibraryPanelButton");
    header->addWidget(back);
    header->addWidget(games);
    header->addStretch();
    connect(back, &QPushButton::clicked, this, [this] { returnToROMSelection(); });
    connect(games, &QPushButton::clicked, this, [this] {
        state_.isLibraryPanelPresented = true;
        refreshWorkspace();
    });

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("SessionStatusLabel");
    statusLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_->setStyleSheet("color: #e8e8ee;");
    statusLabel_->setWordWrap(true);

    loadingOverlay_ = new LoadingOverlay(LoadingIndicatorState{}, [this] { session_.cancelLoading(); }, this);
    loadingOverlay_->setObjectName("LoadingOverlay");
    loadingOverlay_->hide();
    failureOverlay_ = new MacLibraryLoadFailureOverlay("", [this] { session_.clearTransientStatus(); }, this);
    failureOverlay_->setObjectName("LoadFailureOverlay");
    failureOverlay_->hide();

    saveStateAction_ = new QAction("Save State", this);
    saveStateAction_->setObjectName("SaveStateAction");
    saveStateAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(saveStateAction_, &QAction::triggered, this, [this] { session_.saveState(1); });
    loadStateAction_ = new QAction("Load State", this);
    loadStateAction_->setObjectName("LoadStateAction");
    loadStateAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(loadStateAction_, &QAction::triggered, this, [this] { session_.loadState(1); });
    pauseResumeAction_ = new QAction("Resume", this);
    pauseResumeAction_->setObjectName("PauseResumeAction");
    connect(pauseResumeAction_, &QAction::triggered, this, [this] {
        if (session_.status()->isRunning()) session_.pause();
        else session_.run();
    });

    // Escape: the first of these that applies takes it.
    escapeChain_.append({"failureOverlay", [this] { return layers().showsFailureOverlay; },
                         [this] { session_.clearTransientStatus(); }});
    escapeChain_.append({"fullScreenPlayer", [this] { return state_.isFullScreenPlayerPresented; },
                         [this] {
                             state_.isFullScreenPlayerPresented = false;
                             exitNativeFullScreenKeepingPlayer();
                             refreshWorkspace();
                         }});
    escapeChain_.append({"pureEnjoy", [this] { return settings_.isPureEnjoyMode(); },
                         [this] {
                             settings_.setPureEnjoyMode(false);
                             refreshWorkspace();
                         }});
    diskBanner_ = new QLabel(this);
    diskBanner_->setObjectName("PC98DiskHUD");
    diskBanner_->setAlignment(Qt::AlignCenter);
    diskBanner_->setStyleSheet("color: white; background: rgba(0,0,0,0.7); border-radius: 8px; padding: 8px 14px;");

    auto queued = [this] { QMetaObject::invokeMethod(this, [this] { refreshWorkspace(); }, Qt::QueuedConnection); };
    observers_.push_back(keep(session_.selectedROM().connect([this](const auto&) {
        selectedROMChanged();
        refreshWorkspace();
    })));
    observers_.push_back(keep(session_.status().connect([this](const EmulatorStatus& status) {
        if (runningReaction_.update(status.isRunning())) runningStateChanged(status.isRunning());
        refreshWorkspace();
    })));
    observers_.push_back(keep(session_.loadingState().connect([queued](const auto&) { queued(); })));
    observers_.push_back(keep(session_.pc98DiskHUDMessage().connect([queued](const auto&) { queued(); })));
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
    playStatsCoordinator_ = std::make_unique<BramblecastPlayStatsCoordinator>(defaults, *loop_, WorkerPool::shared());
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
        [&defaults](const std::string& token) { BramblecastCredentialStore::saveBearerToken(token, defaults); });
    observers_.push_back(keep(serverPanel_->stateChanged.connect([queued] { queued(); })));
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
    playServerGameAction_ = new QAction("Play Server Game", this);
    playServerGameAction_->setObjectName("PlayServerGameAction");
    connect(playServerGameAction_, &QAction::triggered, this, [this] {
        const auto& games = state_.bramblecastGames;
        auto chosen = std::find_if(games.begin(), games.end(), [this](const BramblecastGame& game) {
            return state_.selectedBramblecastGameIDs.count(game.id) > 0;
        });
        if (chosen == games.end()) chosen = games.begin();
        if (chosen != games.end()) serverPanel_->loadBramblecastGame(*chosen);
        else serverPanel_->loadBramblecastCatalog();
    });
    reloadServerCatalogAction_ = new QAction("Reload Server Catalogue", this);
    reloadServerCatalogAction_->setObjectName("ReloadServerCatalogAction");
    connect(reloadServerCatalogAction_, &QAction::triggered, this, [this] { serverPanel_->loadBramblecastCatalog(); });

    // Reactions fire for changes only: record the values found now.
    playStatsSelectionReaction_.update(session_.selectedROM()->has_value()
                                           ? std::optional<UUID>(session_.selectedROM()->value().id)
                                           : std::nullopt);
    playStatsStatusReaction_.update(session_.status().get());
    playStatsLoadingReaction_.update(session_.loadingState()->has_value());
    playStatsSheetsReaction_.update({state_.isImportingROM, state_.isLibraryPanelPresented});
    runningReaction_.update(session_.status()->isRunning());
    selectionReaction_.update(session_.selectedROM()->has_value() ? std::optional<UUID>(session_.selectedROM()->value().id)
                                                                   : std::nullopt);
    refreshWorkspace();
}

EmulatorAppView::~EmulatorAppView() {
    stopKeyboardInput();
    observers_.clear();
    playStats_.reset();
    delete panelSheet_.data();
}

MainWindowLayers EmulatorAppView::layers() const {
    MainWindowInputs in;
    if (const auto& selected = session_.selectedROM().get()) in.selectedPlatform = selected->console;
    in.status = session_.status().get();
    in.hasLoadingState = session_.loadingState()->has_value() || controls_.importIndicator()->has_value();
    in.hasPC98DiskMessage = session_.pc98DiskHUDMessage()->has_value();
    in.isFullScreenPlayerPresented = state_.isFullScreenPlayerPresented;
    in.isPureEnjoyMode = settings_.isPureEnjoyMode();
    in.isScreenFloating = settings_.isScreenFloating();
    return main_window_layers(in);
}

void EmulatorAppView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!session_.selectedROM().get()) {
        if (settings_.isPureEnjoyMode()) settings_.setPureEnjoyMode(false);
        state_.isFullScreenPlayerPresented = false;
    }
    if (auto* frame = frameView()) frame->setFocus(Qt::OtherFocusReason);
    state_.gameInputFocused = true;
    session_.startExternalControllerMonitoring();
    startKeyboardInput();
    settings_.sanitizeThemeSelection();
    playStats_->viewAppeared();
    // A configured server's catalogue is loaded once the window first shows.
    if (!didLoadServerCatalog_ && serverPanel_->hasBramblecastServerURL()) {
        didLoadServerCatalog_ = true;
        serverPanel_->loadBramblecastCatalog();
    }
    handleAutorunROMIfNeeded();
}

void EmulatorAppView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopKeyboardInput();
    state_.isMacNativeGameFullScreen = false;
    playStats_->viewDisappeared();
}

FrameView* EmulatorAppView::frameView() const { return gameScreen_ ? gameScreen_->frameView() : nullptr; }

void EmulatorAppView::startKeyboardInput() {
    if (!keyMonitor_) keyMonitor_ = new QtKeyEventMonitor(qApp);
    if (!keyboard_) keyboard_ = std::make_unique<MacKeyboardInputBridge>(*loop_, *keyMonitor_);
    keyboard_->start(
        [this](const std::set<KeyboardKey>& keys) { session_.setHardwareKeyboardKeys(keys); },
        [this] { escapeChain_.handle(); },
        [this] {
            const auto& selected = session_.selectedROM().get();
            return forwards_escape_to_game(selected ? std::optional(selected->console) : std::nullopt);
        },
        [this] { session_.setPC98MouseCapture(!session_.isPC98MouseCaptured().get()); },
        // Disk switching comes with the PC-98 disk control; until then the shortcuts are taken and do nothing.
        {}, {}, [this] { return escapeChain_.canHandle(); });
}

void EmulatorAppView::stopKeyboardInput() {
    // Stopping releases every held key in the session.
    if (keyboard_) keyboard_->stop();
    keyboard_.reset();
    delete keyMonitor_.data();
}

void EmulatorAppView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutWorkspace();
}

bool EmulatorAppView::ensureGameScreen() {
    if (gameScreen_) return true;
    if (!FrameView::isOpenGLAvailable()) {
        static bool told = false;
        tellOnce(told, "OpenGL is not available on this display: the game picture is not shown.");
    }
    // The game screen makes its own picture view when the display has OpenGL.
    gameScreen_ = new GameScreenWindow(session_.videoOutput(), this);
    gameScreen_->setOnTouch([this](double x, double y, double w, double h, bool pressed) {
        session_.setTouchLocation(x, y, w, h, pressed);
    });
    gameScreen_->setOnMouseInput([this](std::int64_t dx, std::int64_t dy, bool left, bool right) {
        const auto& selected = session_.selectedROM().get();
        const auto platform = selected ? std::optional<ConsoleKind>(selected->console) : std::nullopt;
        auto* core = session_.core();
        if (forwards_pc98_mouse(session_.isPC98MouseCaptured().get(), platform, core != nullptr))
            core->setMouseInput(dx, dy, left, right);
    });
    if (auto* frame = gameScreen_->frameView()) frame->setObjectName("GameFrameView");
    gameScreen_->show();
    return true;
}

void EmulatorAppView::refreshWorkspace() {
    if (playStats_ && playStatsSheetsReaction_.update({state_.isImportingROM, state_.isLibraryPanelPresented}))
        playStats_->synchronizePlayStats();
    const auto& selected = session_.selectedROM().get();
    const bool hasGame = selected.has_value();
    std::optional<ConsoleKind> console;
    if (selected) console = selected->console;
    const MainWindowLayers layers = this->layers();
    const bool showsGame = layers.content != MainWindowContent::libraryBrowser;

    backgroundArt_->setVisible(layers.showsBackgroundArt);
    libraryColumn_->setVisible(!showsGame);
    workspaceHeader_->setVisible(showsGame);
    if (!showsGame) libraryColumn_->refresh();
    // The game screen (and its GL view) is made with the first game, so a window without one needs no OpenGL.
    if (hasGame) ensureGameScreen();
    if (gameScreen_) {
        gameScreen_->setVisible(showsGame);
        // Each setter re-lays the screen out: only hand over what changed.
        const GameScreenInputs& shown = gameScreen_->inputs();
        if (shown.console != console) gameScreen_->setConsole(console);
        if (shown.size != settings_.screenSize()) gameScreen_->setSize(settings_.screenSize());
        if (shown.skin != settings_.screenSkin()) gameScreen_->setSkin(settings_.screenSkin());
        if (shown.screenMaskMode != settings_.screenMaskMode()) gameScreen_->setScreenMaskMode(settings_.screenMaskMode());
        gameScreen_->setStatus(session_.status().get());
        gameScreen_->setDisplayStyle(settings_.activeFrameDisplayStyle(console));
        gameScreen_->setCapturesMouse(session_.isPC98MouseCaptured().get());
    }
    const bool canControl = session_.canControlRuntime();
    saveStateAction_->setEnabled(canControl);
    loadStateAction_->setEnabled(canControl);
    pauseResumeAction_->setEnabled(canControl);
    pauseResumeAction_->setText(session_.status()->isRunning() ? "Pause" : "Resume");
    const auto& status = session_.status().get();
    const bool showsText = hasGame && status.kind() == EmulatorStatus::Kind::message;
    statusLabel_->setText(showsText ? QString::fromStdString(status.text()) : QString());
    statusLabel_->setVisible(showsText || (hasGame && status.kind() == EmulatorStatus::Kind::failed));
    if (hasGame && status.kind() == EmulatorStatus::Kind::failed) statusLabel_->setText(QString::fromStdString(status.text()));

    if (layers.showsLoadingOverlay) {
        const auto& indicator = session_.loadingState()->has_value() ? session_.loadingState().get()
                                                                      : controls_.importIndicator().get();
        if (indicator) loadingOverlay_->setState(*indicator);
    }
    loadingOverlay_->setVisible(layers.showsLoadingOverlay);
    if (layers.showsFailureOverlay) failureOverlay_->setMessage(layers.failureMessage);
    failureOverlay_->setVisible(layers.showsFailureOverlay);
    diskBanner_->setVisible(layers.showsPC98DiskHUD);
    if (layers.showsPC98DiskHUD) diskBanner_->setText(QString::fromStdString(**session_.pc98DiskHUDMessage()));

    syncLibraryPanelSheet();
    presentPendingAlerts();
    layoutWorkspace();
}

void EmulatorAppView::layoutWorkspace() {
    backgroundArt_->setGeometry(rect());
    backgroundArt_->lower();
    libraryColumn_->setGeometry(rect());
    workspaceHeader_->setGeometry(0, 0, width(), workspaceHeaderHeight);
    const double areaX = BackgroundArtLayout::freeLeadingWidth;
    const double top = workspaceHeaderHeight;
    const double areaWidth = std::max(0, width() - static_cast<int>(areaX) - workspaceMargin);
    const double areaHeight = std::max(0, height() - static_cast<int>(top) - workspaceMargin);
    // The game screen fits its shell and picture inside the area itself.
    if (gameScreen_)
        gameScreen_->setGeometry(static_cast<int>(areaX), static_cast<int>(top), static_cast<int>(areaWidth),
                                 static_cast<int>(areaHeight));
    statusLabel_->setGeometry(0, height() - 64, width(), 48);
    loadingOverlay_->setGeometry(rect());
    failureOverlay_->setGeometry(rect());
    diskBanner_->adjustSize();
    diskBanner_->move((width() - diskBanner_->width()) / 2, 56);
    // Layer order: content, overlays, banner.
    stack_on_top({statusLabel_, loadingOverlay_, failureOverlay_, diskBanner_});
}

void EmulatorAppView::loadLibraryItem(const ROMItem& item, bool bramblecastLaunchAuthorized) {
    gate_.loadLibraryItem(item, bramblecastLaunchAuthorized);
    refreshWorkspace();
}

void EmulatorAppView::handleAutorunROMIfNeeded() {
    gate_.handleAutorunROMIfNeeded([this](const std::filesystem::path& url) { return importPlayableROM(url); });
}

ROMItem EmulatorAppView::importPlayableROM(const std::filesystem::path& url) { return importer_.importPlayableROM(url); }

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

void EmulatorAppView::returnToROMSelection() {
    gate_.returnToROMSelection(settings_, [this] { exitNativeFullScreenKeepingPlayer(); });
    refreshWorkspace();
}

void EmulatorAppView::displaySettingChanged(std::string_view settingKey) {
    const auto& selected = session_.selectedROM().get();
    const auto reaction = display_setting_reaction(settingKey, selected ? std::optional(selected->console) : std::nullopt);
    if (reaction == DisplaySettingReaction::none) return;
    const bool wasRunning = session_.status()->isRunning();
    session_.reset();
    if (reaction == DisplaySettingReaction::resetAndResume && wasRunning) session_.run();
}

void EmulatorAppView::runningStateChanged(bool running) {
    state_.gameInputFocused = true;
    if (auto* frame = frameView()) frame->setFocus(Qt::OtherFocusReason);
    const auto& selected = session_.selectedROM().get();
    const auto reaction = running_state_reaction(running, selected ? std::optional(selected->console) : std::nullopt,
                                                 state_.isFullScreenPlayerPresented, model3_native_display_enabled());
    if (reaction.entersFullScreenPlayer) enterFullScreenPlayer();
}

void EmulatorAppView::selectedROMChanged() {
    const auto& selected = session_.selectedROM().get();
    const auto id = selected ? std::optional<UUID>(selected->id) : std::nullopt;
    if (!selectionReaction_.update(id)) return;
    // The selected game's cabinet settings are read here once they exist (handleSelectedROMChange).
}

void EmulatorAppView::enterFullScreenPlayer() {
    static bool told = false;
    tellOnce(told, "The full-screen player is not part of this build; the game stays in the window.");
}

void EmulatorAppView::exitNativeFullScreenKeepingPlayer() {
    if (auto* top = window(); top && top->isFullScreen()) top->showNormal();
}

void EmulatorAppView::presentFilePicker() {
    if (filePicker_) return;
    auto* dialog = new ImportFilePicker(this, "Import");
    dialog->setObjectName("ImportROMFilePicker");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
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

void EmulatorAppView::presentBatchDeleteConfirmation() {
    state_.isConfirmingBatchDelete = true;
    auto* box = new QMessageBox(QMessageBox::Warning, LibraryDeleteModel::confirmationTitle,
                                LibraryDeleteModel::confirmationTitle, QMessageBox::NoButton, this);
    box->setObjectName("BatchDeleteConfirmation");
    box->setInformativeText(LibraryDeleteModel::confirmationMessage);
    box->addButton(LibraryDeleteModel::cancelButtonTitle, QMessageBox::RejectRole);
    auto* destroy = box->addButton(
        QString::fromStdString(LibraryDeleteModel::deleteButtonTitle(state_.selectedLibraryItemIDs.size())),
        QMessageBox::DestructiveRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, destroy](int) {
        state_.isConfirmingBatchDelete = false;
        if (box->clickedButton() == destroy) deleteSelectedROMs();
    });
    box->open();
}

void EmulatorAppView::presentPendingAlerts() {
    auto alert = [this](bool& showing, bool& flag, const char* title, const std::string& message) {
        if (!flag || showing) return;
        showing = true;
        auto* box = new QMessageBox(QMessageBox::Information, title, QString::fromStdString(message), QMessageBox::Ok, this);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [&showing, &flag] {
            showing = false;
            flag = false;
        });
        box->open();
    };
    alert(showingModel3Alert_, state_.isShowingModel3CabinetAlert, "Model 3 Cabinet Link", state_.model3CabinetAlertMessage);
    alert(showingNaomiAlert_, state_.isShowingNaomiCabinetAlert, "NAOMI Cabinet", state_.naomiCabinetAlertMessage);
}

void EmulatorAppView::syncLibraryPanelSheet() {
    if (!state_.isLibraryPanelPresented) {
        if (panelSheet_) {
            panelSheet_->hide();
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
    panelSheetView_ = new LibraryPanelView(list_, importer_, state_, &covers_, sheet);
    panelSheetView_->setOnRequestBatchDelete([this] { presentBatchDeleteConfirmation(); });
    panelSheetView_->setOnStateChanged([this] { refreshWorkspace(); });
    layout->addWidget(panelSheetView_);
    connect(sheet, &QDialog::finished, this, [this] {
        if (!state_.isLibraryPanelPresented) return;
        state_.isLibraryPanelPresented = false;
        QMetaObject::invokeMethod(this, [this] { refreshWorkspace(); }, Qt::QueuedConnection);
    });
    panelSheet_ = sheet;
    sheet->open();
}

void EmulatorAppView::refreshLibraryViews() {
    if (libraryColumn_) libraryColumn_->refresh();
    if (panelSheetView_) panelSheetView_->refresh();
}

} // namespace vestari
