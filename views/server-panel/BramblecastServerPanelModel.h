#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "library/store/BramblecastStoreRecords.h"
#include "platform/LifetimeGuard.h"
#include "platform/LoopDelivery.h"
#include "platform/Signal.h"
#include "server/BramblecastClient.h"
#include "server/BramblecastLaunchSelection.h"
#include "server/BramblecastRuntimeCapability.h"
#include "saves/SaveSyncCoordinator.h"
#include "views/server-panel/BramblecastPanelState.h"
#include "views/sidebar/LibraryViewState.h"

namespace vestari {

class MainLoop;
class ROMLibraryStore;
class SessionControls;
class UserDefaults;
class WorkerPool;

// The main window's server panel: connection settings, the catalogue load, and the road from a catalogue
// entry (or a selection of them) to the window's launch gate. Main thread; every blocking client call runs on
// the worker pool and comes back through the main loop. Work still in flight when the model goes does nothing.
class BramblecastServerPanelModel {
public:
    struct Keys {
        static constexpr const char* baseURL = "vestari.bramblecast.baseURL";
        static constexpr const char* profileID = "vestari.bramblecast.profileId";
    };
    static constexpr std::int64_t catalogLoadLimit = 500;
    static constexpr std::int64_t catalogPageLimit = 200;

    using Failure = std::function<void(std::exception_ptr)>;
    // The window's launch gate (item, authorised).
    using LaunchGate = std::function<void(const ROMItem&, bool)>;
    // The runtimes this build offers for a game; blocking (it hashes core files), called on a worker.
    using CapabilityProvider = std::function<std::vector<BramblecastRuntimeCapability>(const BramblecastGame&)>;
    // Installs a legacy game's firmware, parent-set and GD-ROM archives; returns the names installed. Called on a
    // worker (its catalogue lookups and downloads wait on the network); it hands each store write to write, which
    // runs it on the loop and returns once it is done.
    using DependencyInstaller =
        std::function<std::vector<std::string>(const BramblecastGame& game, const std::vector<BramblecastGame>& available,
                                                const BramblecastClient& client, const std::optional<ROMItem>& contentItem,
                                                const BramblecastDependencyWriter& write)>;

    BramblecastServerPanelModel(BramblecastPanelState& state, ROMLibraryStore& library, SessionControls& session,
                                UserDefaults& defaults, MainLoop& loop, WorkerPool& workers, std::string bearerToken,
                                LaunchGate launchGate);
    ~BramblecastServerPanelModel();
    BramblecastServerPanelModel(const BramblecastServerPanelModel&) = delete;
    BramblecastServerPanelModel& operator=(const BramblecastServerPanelModel&) = delete;

    // Save transfers: one coordinator per transfer, the battery flush of the loaded game, the slot setter.
    using SaveSyncCoordinatorFactory = std::function<SaveSyncCoordinator()>;
    using BatterySaveFlush = std::function<void(const ROMItem&)>;
    using SaveStateSlotSink = std::function<void(std::int64_t)>;

    void setCapabilityProvider(CapabilityProvider provider) { capabilities_ = std::move(provider); }
    void setSaveSyncCoordinatorFactory(SaveSyncCoordinatorFactory factory) { saveSyncCoordinators_ = std::move(factory); }
    void setBatterySaveFlush(BatterySaveFlush flush) { flushBattery_ = std::move(flush); }
    void setSaveStateSlotSink(SaveStateSlotSink sink) { setSaveStateSlot_ = std::move(sink); }
    // The library column's selection and management mode, which the re-download reads and clears.
    void setLibraryViewState(LibraryViewState* libraryView) { libraryView_ = libraryView; }
    void setDependencyInstaller(DependencyInstaller installer) { dependencies_ = std::move(installer); }

    BramblecastPanelState& state() { return state_; }
    const BramblecastPanelState& state() const { return state_; }

    // ---- Settings; each signal fires only when the value really changes ----
    std::string bramblecastBaseURL() const;
    void setBramblecastBaseURL(const std::string& address);
    const std::string& bramblecastToken() const { return token_; }
    void setBramblecastToken(const std::string& token);
    std::int64_t bramblecastProfileID() const;
    void setBramblecastProfileID(std::int64_t profileID);
    void setBramblecastBrowserPresented(bool presented);
    // Editing the address or token: the last error and the local-network hint go until the next failure.
    void clearBramblecastCatalogError();

    Signal<const std::string&> baseURLChanged;
    Signal<const std::string&> tokenChanged;
    Signal<std::int64_t> profileIDChanged;
    Signal<bool> browserPresentedChanged;
    // Any other change of the panel state (catalogue, counts, flags, error).
    Signal<> stateChanged;

    // ---- Connection and catalogue ----
    bool hasBramblecastServerURL() const;
    void loadBramblecastCatalog();

    // ---- Launching and importing ----
    void loadBramblecastGame(const BramblecastGame& game);
    void importSelectedBramblecastGames();

    void resolveBramblecastLaunch(const BramblecastGame& game, std::shared_ptr<const BramblecastClient> client,
                                  std::function<void(BramblecastLaunchSelection)> done, Failure failed);
    void validateBramblecastRuntimeBeforeLaunch(const BramblecastLaunchSelection& selection, const BramblecastGame& game,
                                                std::function<void()> done, Failure failed);
    // serverURL none: the normalised stored address.
    void downloadAndImportBramblecastGame(const BramblecastGame& game, std::shared_ptr<const BramblecastClient> client,
                                          const std::optional<BramblecastLaunchSelection>& launchSelection,
                                          const std::optional<std::string>& serverURL, const std::string& loadingTitle,
                                          double progressBase, double progressSpan,
                                          std::function<void(ROMItem)> done, Failure failed);
    void installBramblecastDependencies(const BramblecastGame& game, std::shared_ptr<const BramblecastClient> client,
                                        const std::optional<ROMItem>& contentItem, std::function<void()> done,
                                        Failure failed);

    // ---- Library items that came from a server (each goes to the server the item names) ----
    // The launch gate's seams; both end in the gate again with the authorised flag, never false.
    void negotiateAndLoadCachedBramblecastItem(const ROMItem& item);
    void repairAndLoadBramblecastDescriptorPackage(const ROMItem& item, const std::string& sourceServerURL,
                                                   std::int64_t sourceGameID);
    std::vector<ROMItem> selectedBramblecastLibraryItems() const;
    bool canRedownloadSelectedBramblecastROMs() const;
    void redownloadSelectedBramblecastROMs();

    // ---- Save sync ----
    bool canSyncSaves(const ROMItem& item) const;
    void uploadSaveSyncArchive(const ROMItem& item);
    void downloadSaveSyncArchive(const ROMItem& item);
    // The item's server, else the configured one; invalidBaseURL carries the address as entered.
    std::shared_ptr<const BramblecastClient> saveSyncBramblecastClient(const ROMItem& item) const;
    static std::string saveSyncDownloadMessage(const SaveSyncDownloadResult& result);

    // A client for a server address. The token goes only to the configured server (same server key); any
    // other server is asked without it. Only http and https addresses with a host make a client.
    std::shared_ptr<const BramblecastClient> clientForServer(const std::string& address) const;

    // The indicator value of a download report: base + fraction × span, never above 0.95.
    static double downloadProgress(std::int64_t received, std::optional<std::int64_t> expected, double progressBase,
                                   double progressSpan);

private:
    // The server as one task sees it: read once when the task starts.
    struct Server {
        std::string address;
        std::string token;
        std::string key;
    };
    Server readServer() const;
    void setSyncing(bool syncing);
    void setLoading(const std::string& title, const std::string& detail, double progress);
    void fail(std::exception_ptr error);
    void handOff(const ROMItem& item);

    // Catalogue paging.
    struct CatalogLoad;
    void failCatalogLoad(std::exception_ptr error);
    void requestCatalogPage(std::shared_ptr<CatalogLoad> load);
    void finishCatalogLoad(std::shared_ptr<CatalogLoad> load);

    void runLaunch(const BramblecastGame& game, const Server& server);
    void launchThroughServer(const BramblecastGame& game, const Server& server);
    // Dependencies (legacy) or the runtime check (resolved), then the launch gate.
    void prepareAndHandOff(const BramblecastGame& game, std::shared_ptr<const BramblecastClient> client,
                           const BramblecastLaunchSelection& selection, const ROMItem& item,
                           std::function<void(const ROMItem&)> finish = nullptr);

    struct Batch;
    void importNext(std::shared_ptr<Batch> batch);
    void launchFirstImported(std::shared_ptr<Batch> batch);

    // The game's current record from the server of the key (made under clientForServer's rule), on a worker.
    using GameRecordDone = std::function<void(std::shared_ptr<const BramblecastClient>, BramblecastGame)>;
    void fetchGameRecord(const std::string& key, std::int64_t gameID, GameRecordDone done, Failure failed);
    // The gate again with the authorised flag, then the busy flag is cleared.
    void relaunch(const ROMItem& item);
    void negotiate(const ROMItem& item, bool usable);
    void resolveAndRelaunch(const BramblecastGame& game, std::shared_ptr<const BramblecastClient> client,
                            const std::string& key, bool reuseCachedCopy, const std::string& loadingTitle,
                            double progressBase, double progressSpan);
    struct Redownload;
    void redownloadNext(std::shared_ptr<Redownload> run);
    void startSaveTransfer(const ROMItem& item, bool upload);

    void cacheCover(const ROMItem& item, std::shared_ptr<const BramblecastClient> client,
                    std::function<void(ROMItem)> done);

    template <class F>
    auto guarded(F f) const {
        return guard_.wrap(std::move(f));
    }

    BramblecastPanelState& state_;
    ROMLibraryStore& library_;
    SessionControls& session_;
    UserDefaults& defaults_;
    MainLoop& loop_;
    WorkerPool& workers_;
    // Workers' results reach the loop through it; closed when this goes, so late results are dropped.
    std::shared_ptr<LoopDelivery> delivery_ = LoopDelivery::make(loop_);
    std::string token_;
    LaunchGate launchGate_;
    CapabilityProvider capabilities_;
    DependencyInstaller dependencies_;
    SaveSyncCoordinatorFactory saveSyncCoordinators_ = [] { return SaveSyncCoordinator(); };
    BatterySaveFlush flushBattery_;
    SaveStateSlotSink setSaveStateSlot_;
    LibraryViewState* libraryView_ = nullptr;
    LifetimeGuard guard_; // last: it goes first
};

} // namespace vestari
