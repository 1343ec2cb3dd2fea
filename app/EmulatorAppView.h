#pragma once
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/BackgroundArtView.h"
#include "app/EmulatorAppSettings.h"
#include "app/EmulatorAppViewState.h"
#include "app/FullScreenPlayer.h"
#include "app/QtFullScreenWindow.h"
#include "app/LaunchGate.h"
#include "app/MainWindowComposition.h"
#include "app/SessionControls.h"
#include "app/WindowSheets.h"
#include "input/EscapeChain.h"
#include "views/game-screen/FrameView.h"
#include "views/launch-sheets/CabinetNetworkSection.h"
#include "views/game-screen/GameErrorPanel.h"
#include "views/game-screen/GameScreenWindow.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/game-screen/LibraryLoadFailureOverlay.h"
#include "views/game-screen/FloatingGameScreenPanel.h"
#include "views/game-screen/FullScreenGameView.h"
#include "views/game-screen/InputPadView.h"
#include "views/game-screen/PC98Controls.h"
#include "views/game-screen/RuntimeControlsBar.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/sidebar/StatusWidgets.h"
#include "views/server-panel/BramblecastCatalogSheet.h"
#include "views/server-panel/BramblecastPlayStatsLifecycle.h"
#include "views/server-panel/BramblecastSaveSyncControls.h"
#include "views/server-panel/BramblecastServerButton.h"
#include "views/server-panel/BramblecastServerPanelModel.h"
#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/LibraryDeleteModel.h"
#include "views/sidebar/LibraryImportModel.h"
#include "views/sidebar/LibraryBrowserHost.h"
#include "views/sidebar/LibraryListModel.h"
#include "views/sidebar/LibraryPanelModel.h"
#include "views/sidebar/LibraryViews.h"

class QAction;
class QDialog;
class QPushButton;
class QToolButton;
class QWindow;

namespace vestari {

class BramblecastTokenSaver;

class BramblecastPlayStatsCoordinator;
class EmulationSession;
class KeyboardInputBridge;
class NativeLayer;
class QtKeyEventMonitor;
class QtMainLoop;
class ROMLibraryStore;
class SessionLibrary;
class UserDefaults;

// The root view of the main window: its settings and view state, and its layers — the library browser while no
// game is selected, the game workspace with the background art behind it while one is, the loading and
// load-failure overlays and the PC-98 disk banner — with the file importer, alerts and sheets it attaches.
class EmulatorAppView final : public QWidget {
    Q_OBJECT
public:
    // Reads the server token from the token store; touches neither the store nor the session beyond observing.
    EmulatorAppView(ROMLibraryStore& library, SessionLibrary& sessionLibrary, EmulationSession& session,
                    UserDefaults& defaults, QWidget* parent = nullptr);
    ~EmulatorAppView() override;

    EmulatorAppSettings& settings() { return settings_; }
    UserDefaults& defaults() { return defaults_; }
    // The most the window's screen leaves the view: its minimum never asks for more.
    void setMinimumSizeRoom(QSize room);
    QSize minimumSizeRoom() const { return minimumSizeRoom_; }
    EmulatorAppViewState& state() { return state_; }
    const std::string& bramblecastToken() const { return bramblecastToken_; }
    // None until a game is selected, and none on a display without OpenGL.
    FrameView* frameView() const;
    // The framed game screen; none until a game is selected.
    GameScreenWindow* gameScreen() const { return gameScreen_; }
    LoadingOverlay* loadingOverlay() const { return loadingOverlay_; }
    LibraryLoadFailureOverlay* failureOverlay() const { return failureOverlay_; }
    // What Escape does in the window; the keyboard bridge asks it while the view is shown.
    EscapeChain& escapeChain() { return escapeChain_; }
    // Present only while the view is shown.
    KeyboardInputBridge* keyboardBridge() const { return keyboard_.get(); }
    // The game workspace's parts: header, runtime controls bar, on-screen pad, the floating panel and its
    // placeholder, and the pure-enjoy view.
    QWidget* workspaceHeader() const { return workspaceHeader_; }
    QLabel* headerTitle() const { return headerTitle_; }
    QLabel* headerStatus() const { return headerStatus_; }
    QPushButton* homeButton() const { return homeButton_; }
    RuntimeControlsBar* runtimeControls() const { return runtimeControls_; }
    InputPadView* inputPad() const { return inputPad_; }
    FloatingGameScreenPanel* floatingPanel() const { return floatingPanel_; }
    FloatingScreenPlaceholder* floatingPlaceholder() const { return placeholder_; }
    QWidget* pureEnjoyView() const { return pureView_; }
    FullScreenGameView* fullScreenView() const { return fullScreenView_; }
    PC98DiskHUD* diskHUD() const { return diskBanner_; }
    // The library's record of the selected game, else the session's copy.
    std::optional<ROMItem> currentSelectedROM() const;
    BackgroundArtView* backgroundArt() const { return backgroundArt_; }
    // The library browser, the main content while no game is selected.
    CuratedArchiveView* archiveView() const { return archiveView_; }
    // The library panel sheet; none while it is not shown.
    LibraryPanelView* libraryPanelSheet() const { return panelSheetView_; }
    QDialog* libraryPanelSheetDialog() const { return panelSheet_; }
    LibraryPanelModel& libraryPanel() { return *panelModel_; }
    MainWindowLayers layers() const;
    SessionControls& sessionControls() { return controls_; }
    // The server panel: connection, catalogue, launches and imports of server games.
    BramblecastServerPanelModel& serverPanel() { return *serverPanel_; }
    BramblecastPlayStatsCoordinator& playStatsCoordinator() { return *playStatsCoordinator_; }
    void loadBramblecastGame(const BramblecastGame& game) { serverPanel_->loadBramblecastGame(game); }
    // "Bramblecast…" opens the catalogue sheet, as the library panel's server button does.
    QAction* openServerCatalogueAction() const { return openServerCatalogueAction_; }
    QAction* reloadServerCatalogAction() const { return reloadServerCatalogAction_; }
    // The library panel's server button; none while the panel is not shown.
    BramblecastServerButton* bramblecastButton() const { return bramblecastButton_; }
    // The catalogue sheet; none while it is not shown.
    BramblecastCatalogSheet* bramblecastBrowserPanel() const { return bramblecastSheet_; }
    BramblecastSaveSyncControls* saveSyncControls() const { return saveSyncControls_; }
    // "手柄映射…": the controller-mapping editor for the selected game, or for none.
    QAction* controllerMappingAction() const { return controllerMappingAction_; }
    // The launch sheets and the mapping editor.
    WindowSheets& sheets() { return sheets_; }
    LibraryListModel& libraryList() { return list_; }
    // The library browser's model; its window shows it (appear/disappear) and it follows the menu's commands.
    CuratedArchiveModel& archiveBrowser() { return *archive_; }

    // The launch gate: every launch from the library comes here.
    void loadLibraryItem(const ROMItem& item, bool bramblecastLaunchAuthorized);
    // Once per window: imports the configured game and hands it to the session directly.
    void handleAutorunROMIfNeeded();
    // The import road: the Import command, the picker's result, and the item to play for a file or folder.
    void beginROMImport();
    void handleImport(const std::vector<std::filesystem::path>& urls);
    // "Could not import notes.txt.": the alert of a file refused while a game plays.
    static std::string importFailureTitle(const std::string& fileName);
    ROMItem importPlayableROM(const std::filesystem::path& url);
    void deleteSelectedROMs();
    void deleteLocalROM(const ROMItem& item);
    void returnToROMSelection();
    // True from the window's showing until its cover refresh pass has ended (or the window went away).
    bool isRefreshingCovers() const { return coverRefreshPending_ || (coverRefresh_ && coverRefresh_->isOpen()); }
    // The selected Model 3 game's cabinet link: stored and the game reset.
    void applySelectedModel3NetworkSettings();
    // The selected "initd" NAOMI 2 game's cabinet link, the same way; the mode picker stores at once.
    void applySelectedNaomiNetworkSettings();
    void setNaomiCabinetNetworkMode(NaomiCabinetNetworkMode mode);
    FullScreenPlayer& fullScreenPlayer() { return *fullScreenPlayer_; }
    // The sidebar's cabinet-link settings; shown for a selected game that has them.
    CabinetNetworkSection* cabinetSection() const { return cabinetSection_; }
    // The link sheet's start: stores the choice the host session reads, then loads the game.
    void startModel3LinkSession(const ROMItem& item, Model3CabinetNetworkMode mode, const std::string& peerAddress);
    // Called by whatever changes one of the persisted display settings (key as stored).
    void displaySettingChanged(std::string_view settingKey);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool ensureGameScreen();
    void buildWorkspace();
    void refreshRuntimeControls();
    void runtimeControlActivated(RuntimeControlID id);
    void runtimeControlPicked(RuntimeControlID id, int row);
    void layoutPureEnjoy();
    void layoutFullScreen();
    void startKeyboardInput();
    void stopKeyboardInput();
    void startCoverRefresh();
    // The refresh walks the server items' files on this thread before its worker starts: it waits for the
    // window's first paint.
    void scheduleCoverRefresh();
    void postCoverRefresh();
    void stopCoverRefresh();
    void refreshWorkspace();
    void layoutWorkspace();
    void presentFilePicker();
    void presentBatchDeleteConfirmation();
    QWidget* alertHost();
    void presentImportFailure(const std::string& fileName, const std::string& description);
    void presentPendingAlerts();
    void syncLibraryPanelSheet();
    void followMinimumSize();
    // Where the workspace's column goes in the view's width and how tall it is, its picture at its least height.
    struct WorkspaceColumn {
        static constexpr int padding = 22, top = 18, gap = 10, leastScreenHeight = 120;
        bool showsCabinet = false;
        int sidebarEdge = 0;
        int need = 0; // the least width at which its controls are whole: the widest of its rows
        int x = 0, width = 0;
        int headerHeight = 0, barHeight = 0, padHeight = 0, cabinetHeight = 0;
        int fixedHeight = 0;   // all but the picture
        int contentHeight = 0; // all of it
    };
    WorkspaceColumn measureWorkspaceColumn(bool besideScrollBar) const;
    // Scrolls the workspace so that the widget (in it) is in view, as when the keyboard focus reaches it.
    void scrollWorkspaceTo(QWidget* widget);
    void syncBramblecastSheet();
    CuratedArchiveInputs archiveInputs() const;
    CuratedArchiveCallbacks archiveCallbacks();
    static void openLocalNetworkSettings();
    void runningStateChanged(bool running);
    void selectedROMChanged();
    void watchWindowState();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterFullScreenPlayer();
    void exitNativeFullScreenKeepingPlayer();

    ROMLibraryStore& library_;
    SessionLibrary& sessionLibrary_;
    EmulationSession& session_;
    UserDefaults& defaults_;
    EmulatorAppSettings settings_;
    EmulatorAppViewState state_;
    std::string bramblecastToken_;

    std::unique_ptr<QtMainLoop> loop_;
    EmulationSessionControls controls_;
    ServerPanelLaunchNegotiator negotiator_;
    WindowSheets sheets_;
    LaunchGate gate_;
    LibraryListModel list_;
    LibraryImportModel importer_;
    LibraryDeleteModel deleter_;
    CoverImageLoader coverLoader_;
    CoverPixmapCache covers_;
    ChangeReaction<bool> runningReaction_;
    ChangeReaction<std::optional<UUID>> selectionReaction_;

    QPointer<BackgroundArtView> backgroundArt_;
    QPointer<GameScreenWindow> gameScreen_;
    QPointer<CuratedArchiveView> archiveView_;
    QPointer<QWidget> workspaceHeader_;
    QPointer<LoadingOverlay> loadingOverlay_;
    QPointer<QWidget> filteredWindow_;
    QPointer<LibraryLoadFailureOverlay> failureOverlay_;
    QPointer<QLabel> headerTitle_;
    QPointer<QLabel> headerStatus_;
    QPointer<QPushButton> homeButton_;
    QPointer<ConsoleBadge> headerBadge_;
    QPointer<RuntimeControlsBar> runtimeControls_;
    QPointer<InputPadView> inputPad_;
    QPointer<QScrollBar> workspaceScrollBar_;
    QPointer<FloatingGameScreenPanel> floatingPanel_;
    QPointer<FloatingScreenPlaceholder> placeholder_;
    QPointer<QWidget> pureView_;
    QPointer<FullScreenGameView> fullScreenView_;
    QPointer<SegmentedPicker> pureSizePicker_;
    QPointer<PC98MouseModePicker> pureMousePicker_;
    QPointer<SegmentedPicker> pureFilterPicker_;
    QPointer<QPushButton> pureLibraryButton_;
    // The four above, each in its layer over the picture, in that order.
    std::array<NativeLayer*, 4> pureLayers_{};
    EscapeChain escapeChain_;
    // The monitor is a child of the application; the bridge, which watches through it, goes first.
    QPointer<QtKeyEventMonitor> keyMonitor_;
    std::unique_ptr<KeyboardInputBridge> keyboard_;
    QPointer<PC98DiskHUD> diskBanner_;
    std::unique_ptr<LibraryPanelModel> panelModel_;
    std::unique_ptr<LibraryBrowserHost> browserHost_;
    QPointer<QDialog> panelSheet_;
    QPointer<LibraryPanelView> panelSheetView_;
    QPointer<QWidget> filePicker_;
    bool showingModel3Alert_ = false;
    bool showingNaomiAlert_ = false;
    std::vector<std::shared_ptr<void>> observers_;
    // The cover refresh of this showing; closing it cancels the pass.
    std::shared_ptr<LoopDelivery> coverRefresh_;
    bool coverRefreshPending_ = false;
    QPointer<QWindow> coverRefreshWindow_;
    QPointer<QAction> openServerCatalogueAction_;
    QPointer<QAction> reloadServerCatalogAction_;
    QPointer<BramblecastServerButton> bramblecastButton_;
    QPointer<BramblecastCatalogSheet> bramblecastSheet_;
    QPointer<BramblecastSaveSyncControls> saveSyncControls_;
    QPointer<QAction> controllerMappingAction_;
    std::unique_ptr<BramblecastServerPanelModel> serverPanel_;
    std::unique_ptr<BramblecastPlayStatsCoordinator> playStatsCoordinator_;
    // Before playStats_, which hands it every change of the token.
    std::unique_ptr<BramblecastTokenSaver> tokenSaver_;
    std::unique_ptr<BramblecastPlayStatsLifecycle> playStats_;
    ChangeReaction<bool> playStatsLoadingReaction_;
    ChangeReaction<std::optional<UUID>> playStatsSelectionReaction_;
    ChangeReaction<EmulatorStatus> playStatsStatusReaction_;
    ChangeReaction<std::pair<bool, bool>> playStatsSheetsReaction_;
    bool didLoadServerCatalog_ = false;
    std::unique_ptr<CuratedArchiveModel> archive_;
    QtFullScreenWindow fullScreenWindow_;
    std::unique_ptr<FullScreenPlayer> fullScreenPlayer_;
    QPointer<QWindow> watchedWindow_;
    QPointer<CabinetNetworkSection> cabinetSection_;
    bool windowWasFullScreen_ = false;
    QSize minimumSizeRoom_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

} // namespace vestari
