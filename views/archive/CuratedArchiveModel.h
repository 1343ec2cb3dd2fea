#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/model/ControllerState.h"
#include "library/model/ROMItem.h"
#include "platform/Date.h"
#include "platform/NotificationCenter.h"
#include "platform/Signal.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameFacets.h"
#include "views/archive/ArchiveEnums.h"
#include "views/archive/ArchiveGame.h"
#include "views/archive/ArchiveSettings.h"

namespace vestari {

class MainLoop;
class UserDefaults;

// What the main window hands the library browser each time it builds it. The browser never changes them.
struct CuratedArchiveInputs {
    std::vector<BramblecastGame> catalogGames;
    // The model takes these over into shared records: its inputs() then hold none; read localItems().
    std::vector<ROMItem> localItems;
    std::optional<BramblecastGameFacets> facets;
    std::optional<std::string> catalogError;
    std::int64_t catalogLoadedCount = 0;
    std::optional<std::int64_t> catalogTotalCount;
    bool isLoadingCatalog = false;
    bool isSyncing = false;
    bool needsLocalNetworkRecovery = false;
    bool isConnected = false;
    std::string serverURL; // normalized; empty: no server configured
    std::string accessToken;
    ExternalControllerStatus controllerStatus;
};

// The two values the browser shares with the main window's server panel: it reads and writes the owner's own.
struct CuratedArchiveBindings {
    std::optional<std::string>* selectedPlatform = nullptr;
    std::string* searchText = nullptr;
};

// The main window's eleven actions. An absent function is a no-op.
struct CuratedArchiveCallbacks {
    std::function<void()> onRefresh;
    std::function<void(const BramblecastGame&)> onLoadRemote;
    std::function<void(const ROMItem&)> onLoadLocal;
    std::function<void(const ROMItem&)> onChangeDOSStartupProgram;
    std::function<void()> onImportROM;
    std::function<void()> onOpenConnection;
    std::function<void()> onOpenLocalLibrary;
    std::function<void()> onOpenLocalNetworkSettings;
    std::function<void(const std::optional<ROMItem>&)> onControllerMapping;
    std::function<void(const ROMItem&)> onToggleFavorite;
    std::function<void(const ROMItem&)> onDeleteLocal;
};

// The browser's own state while it is on screen, with its starting values.
struct CuratedArchiveViewState {
    ArchiveSection selectedSection = ArchiveSection::library;
    std::optional<std::string> selectedGameID;
    ArchiveLayout layout = ArchiveLayout::grid;
    ArchiveSortOrder sortOrder = ArchiveSortOrder::recentlyAdded;
    bool isInspectorPresented = true;
    std::optional<ArchiveGame> launchCandidate;
    std::optional<ArchiveGame> pendingDeleteGame;
    bool isSearchFocused = false;

    bool operator==(const CuratedArchiveViewState&) const = default;
};

// One item of a game's context menu; a divider has no title and no action.
struct ArchiveMenuItem {
    std::string title;
    bool isDivider = false;
    bool isDestructive = false;
    std::function<void()> action;
};

// An empty-state panel: symbol, title, detail and an optional button.
struct ArchiveEmptyStateContent {
    std::string systemImage;
    std::string title;
    std::string detail;
    std::optional<std::string> actionTitle;
    std::function<void()> action;
};

// What the inspector column shows: the selected game's panel with the actions it offers, or the empty state.
struct ArchiveInspectorContent {
    std::optional<ArchiveGame> game;
    ArchiveEmptyStateContent emptyState; // used when there is no game
    bool isBusy = false;
    std::function<void()> onLaunch;
    std::function<void()> onToggleFavorite;
    std::function<void()> onDeleteLocal;             // absent without a local item
    std::function<void()> onChangeDOSStartupProgram; // absent unless the local item is a DOS game
    std::function<void()> onControllerMapping;       // absent without a local item
};

// The library browser without its widgets: the merged list and its orders, the view state and the stored
// settings, and every action, carried to the main window's callbacks. Main thread only.
class CuratedArchiveModel {
public:
    using WallClock = std::function<Date()>;

    CuratedArchiveModel(CuratedArchiveInputs inputs, CuratedArchiveBindings bindings,
                           CuratedArchiveCallbacks callbacks, UserDefaults& defaults, MainLoop& loop,
                           NotificationCenter& notifications = NotificationCenter::defaultCenter(),
                           WallClock now = {});
    ~CuratedArchiveModel();
    CuratedArchiveModel(const CuratedArchiveModel&) = delete;
    CuratedArchiveModel& operator=(const CuratedArchiveModel&) = delete;

    // ---- Inputs and life on screen ----
    const CuratedArchiveInputs& inputs() const { return inputs_; }
    // The library items of the inputs, one shared record each (the entries of the merged lists share them).
    const std::vector<std::shared_ptr<const ROMItem>>& localItems() const { return sharedItems_; }
    // New inputs from the owner; while shown, a changed list of entry ids runs the selection upkeep.
    void setInputs(CuratedArchiveInputs inputs);
    // The browser comes on screen: view state from its starting values, the start-up task posted on the main
    // loop and the menu notifications observed. A browser put back starts afresh.
    void appear();
    // The browser leaves the screen: the start-up task (if not yet run) is cancelled, notifications ignored.
    void disappear();
    bool isShown() const { return shown_; }

    // ---- Derived lists, recomputed on every read ----
    std::vector<ArchiveGame> archiveGames() const;
    std::vector<ArchiveGame> filteredGames() const;
    std::vector<ArchiveGame> recentGames() const;
    // The same from a merged list the caller read once for this evaluation (a redraw reads it once).
    std::vector<ArchiveGame> filteredGames(const std::vector<ArchiveGame>& merged) const;
    std::vector<ArchiveGame> recentGames(const std::vector<ArchiveGame>& merged) const;
    std::vector<ROMItem> downloadItems() const;
    // The same lists, kept until what they derive from changes: the inputs, and for the filtered list also the
    // search text, the platform and the order. Views read these; a redraw then costs no pass over the library.
    const std::vector<ArchiveGame>& mergedGames() const;
    // The filtered list as positions in mergedGames(), in its order.
    const std::vector<std::size_t>& currentFilteredPositions() const;
    const std::vector<ArchiveGame>& currentRecentGames() const;
    // The download list over the browser's shared records.
    std::vector<std::shared_ptr<const ROMItem>> sharedDownloadItems() const;
    std::optional<ArchiveGame> selectedGame() const;
    bool supportsGameInspector() const;
    bool inspectorPresentation() const;
    void setInspectorPresentation(bool presented);
    // Whether the continue-playing strip shows above the library.
    bool showsContinuePlayingStrip() const;
    Date now() const;

    // ---- Sidebar ----
    std::int64_t localBytes() const;
    std::string localCacheSizeText() const;
    std::optional<std::int64_t> availableSpace() const;
    double localCacheProgress() const;
    std::int64_t libraryCount() const;
    std::string countText() const; // "本地 N 个 · 游戏库 M 个"
    // Free bytes of the file system holding `folder`; none when it cannot be read.
    static std::optional<std::int64_t> availableSpace(const std::filesystem::path& folder);
    static double localCacheProgress(std::int64_t localBytes, std::optional<std::int64_t> freeBytes);
    // The user's home folder, as $HOME names it; empty when unset.
    static std::filesystem::path homeFolder();

    // ---- View state ----
    const CuratedArchiveViewState& state() const { return state_; }
    const std::optional<std::string>& selectedPlatform() const;
    const std::string& searchText() const;
    void setSearchText(std::string text);
    void selectSection(ArchiveSection section);
    void setLayout(ArchiveLayout layout);
    void setSortOrder(ArchiveSortOrder order);
    void setSearchFocused(bool focused);
    // A card, a row or a strip item was activated.
    void selectGame(const ArchiveGame& game);
    void selectFirstGameIfNeeded();

    // ---- Section jumps ----
    void showAllContinuePlaying(); // "全部显示"
    void browseLibrary();          // "浏览游戏库"

    // ---- Filters ----
    void choosePlatform(const std::optional<std::string>& key);
    ArchiveEmptyStateContent emptyLibraryState();
    void emptyLibraryAction();

    // ---- Toolbar ----
    void toggleInspector();
    void refresh();
    void openConnection();

    // ---- Launch check ----
    void requestLaunch(const ArchiveGame& game);
    void launchCheckShowRuntimeHelp();
    void launchCheckLaunch();
    void dismissLaunchCheck();

    // ---- Deletion ----
    void requestDelete(const ArchiveGame& game);
    static std::string deleteMessage(const ArchiveGame& game);
    void confirmDelete();
    void dismissDelete();

    // ---- Per-game commands ----
    std::vector<ArchiveMenuItem> contextMenu(const ArchiveGame& game);
    ArchiveInspectorContent inspector();

    // ---- Downloads pane ----
    // The id the show command selects: the merged entry that holds the item, else "local:" + its UUID.
    std::string downloadSelectionID(const ROMItem& item) const;
    void showDownload(const ROMItem& item);
    void deleteDownload(const ROMItem& item);
    static std::string downloadRowDetail(const ROMItem& item);

    // ---- Settings pane ----
    ArchiveSettings& settings() { return settings_; }
    void importROM();
    void openLocalLibrary();
    void openLocalNetworkSettings();
    void openGlobalControllerMapping();

    // After any change of the view state or the bindings.
    Signal<> stateChanged;

private:
    struct FilterKey {
        std::string query;
        std::optional<std::string> platform;
        ArchiveSortOrder order = ArchiveSortOrder::recentlyAdded;
        bool operator==(const FilterKey&) const = default;
    };
    std::vector<std::string> archiveIDs() const;
    void forgetDerived();
    // Whether `game` passes the platform filter of this evaluation.
    bool passesPlatform(const ArchiveGame& game, const std::optional<BramblecastGamePlatformFacet>& facet) const;
    // The merged entries' positions in the order's stable sort, and their folded searchable texts.
    const std::vector<std::size_t>& sortedPositions(ArchiveSortOrder order) const;
    const std::vector<std::string>& searchKeys() const;
    void changed();
    void handleNotification(const std::string& name);
    void stopObserving();

    CuratedArchiveInputs inputs_;
    // The records of the inputs, shared by the entries of every merged list read from them.
    std::vector<std::shared_ptr<const BramblecastGame>> sharedCatalog_;
    std::vector<std::shared_ptr<const ROMItem>> sharedItems_;
    // Derived from the inputs on first use; forgotten when they change.
    mutable std::optional<std::vector<ArchiveGame>> merged_;
    mutable std::optional<std::vector<ArchiveGame>> recent_;
    mutable std::optional<std::vector<std::string>> searchKeys_;
    mutable std::array<std::optional<std::vector<std::size_t>>, 3> sorted_;
    mutable std::optional<std::unordered_map<std::string, std::size_t>> positionByID_;
    mutable std::optional<FilterKey> filteredKey_;
    mutable std::vector<std::size_t> filtered_;
    mutable std::optional<std::int64_t> localBytes_;
    CuratedArchiveBindings bindings_;
    CuratedArchiveCallbacks callbacks_;
    ArchiveSettings settings_;
    MainLoop& loop_;
    NotificationCenter& notifications_;
    WallClock now_;
    CuratedArchiveViewState state_;
    // Owned when the owner gave no binding.
    std::optional<std::string> ownPlatform_;
    std::string ownSearch_;
    bool shown_ = false;
    std::vector<std::string> lastIDs_;
    // Cleared to cancel the start-up task of this showing.
    std::shared_ptr<bool> startupToken_;
    std::vector<NotificationCenter::ObserverID> observers_;
};

} // namespace vestari
