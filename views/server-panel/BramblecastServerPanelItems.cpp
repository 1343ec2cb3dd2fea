// The server panel's work on items already in the library: the launch gate's negotiation and repair, the
// re-download of the management selection, and the save transfers. Each goes to the server the item names.
#include "views/server-panel/BramblecastServerPanelModel.h"

#include <algorithm>

#include "library/store/ROMLibraryStore.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastWebClient.h"
#include "library/bramblecast/BramblecastStoreFacts.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

namespace {
constexpr const char* launchTitle = "Loading Bramblecast game";
constexpr const char* repairTitle = "Repairing Bramblecast game";

// Only 1 is singular: 0 gives "0 save records".
std::string records(std::int64_t n) { return std::to_string(n) + " save record" + (n == 1 ? "" : "s"); }
} // namespace

// Builds a client for the given address. Normalized forms are used only to compare it with the
// configured server; the client gets the address as passed. An address that normalizes to nothing
// gets no token, even if the configured one is empty too.
std::shared_ptr<const BramblecastClient> BramblecastServerPanelModel::clientForServer(const std::string& address) const {
    const std::string key = BramblecastClient::normalizedBaseURLString(address);
    const std::string configured = BramblecastClient::normalizedBaseURLString(bramblecastBaseURL());
    // The token was entered for the configured server: another server never sees it.
    const std::string token = !key.empty() && key == configured ? token_ : std::string();
    return std::make_shared<BramblecastClient>(make_bramblecast_web_client(address, token));
}

// Asks a server for one game's record on a worker. On success the callback also receives the
// client, so the requests that follow go to the same server with the same token.
void BramblecastServerPanelModel::fetchGameRecord(const std::string& key, std::int64_t gameID, GameRecordDone done,
                                                  Failure failed) {
    std::shared_ptr<const BramblecastClient> client;
    try {
        // Making the client can throw. That failure is reported before this method returns, while
        // a failed request is reported later through the delivery.
        client = clientForServer(key);
    } catch (...) {
        failed(std::current_exception());
        return;
    }
    workers_.run<BramblecastGame>(
        delivery_, [client, gameID] { return client->game(gameID); },
        guarded([client, done = std::move(done)](BramblecastGame game) { done(client, std::move(game)); }),
        guarded(std::move(failed)));
}

// Last step of a negotiated or repaired launch. The sync is ended only after the gate has
// returned, so the panel still counts as busy while the gate runs. Without a gate this just ends
// the sync.
void BramblecastServerPanelModel::relaunch(const ROMItem& item) {
    if (launchGate_) launchGate_(item, true);
    setSyncing(false);
}

// ---- Negotiation ----

void BramblecastServerPanelModel::negotiateAndLoadCachedBramblecastItem(const ROMItem& item) {
    if (state_.isSyncingBramblecast) return;
    // negotiate() dereferences both fields without another check, so an item lacking either must
    // stop here.
    if (!item.sourceServerURL || !item.sourceGameID) return;
    // Set before posting, so a second request made before the loop runs the first is turned away
    // by the check above.
    setSyncing(true);
    setLoading(launchTitle, "Verifying local content for " + item.title, 0.08);
    // The item is captured by value, as the caller's reference may be gone by the time the posted
    // work runs.
    loop_.post(guarded([this, item] {
        library_.hasUsableLocalBramblecastPackage(item, loop_, workers_,
                                                  guarded([this, item](bool usable) { negotiate(item, usable); }));
    }));
}

// Decides between the local copy and a new one. If the record cannot be fetched, a usable copy
// starts and an unusable one reports the error. If it is fetched, a usable copy that matches the
// record starts as it is, and anything else goes on to resolveAndRelaunch(). Errors after that
// point are reported even when the old copy was usable.
void BramblecastServerPanelModel::negotiate(const ROMItem& item, bool usable) {
    // The server cannot be asked: a usable copy starts anyway, with no message.
    auto unavailable = guarded([this, item, usable](std::exception_ptr error) {
        if (usable) relaunch(item);
        else fail(error);
    });
    const std::string key = BramblecastClient::normalizedBaseURLString(*item.sourceServerURL);
    fetchGameRecord(
        key, *item.sourceGameID,
        guarded([this, item, usable, key](std::shared_ptr<const BramblecastClient> client, BramblecastGame game) {
            // Both parts are needed: a complete copy may be of outdated content, and matching
            // metadata says nothing about missing files.
            if (usable && ROMLibraryStore::bramblecastItemMatchesCurrentMetadata(item, bramblecast_store_facts(game))) {
                setLoading(launchTitle, "Using verified local content for " + item.title, 0.92);
                relaunch(item);
                return;
            }
            setLoading(repairTitle, "Local content is incomplete; checking the source server", 0.12);
            // Reuse stays allowed because the library may hold a copy that fits the launch about
            // to be resolved, even though this item did not pass.
            resolveAndRelaunch(game, client, key, true, launchTitle, 0.18, 0.52);
        }),
        unavailable);
}

// Resolves the launch, reuses a fitting copy (when allowed) or downloads one, prepares it and starts it.
void BramblecastServerPanelModel::resolveAndRelaunch(const BramblecastGame& game,
                                                     std::shared_ptr<const BramblecastClient> client,
                                                     const std::string& key, bool reuseCachedCopy,
                                                     const std::string& loadingTitle, double progressBase,
                                                     double progressSpan) {
    // Both callbacks are copied into the steps below, which run after this method has returned.
    // The cached and the downloaded path both end in start, and so in relaunch().
    auto failed = guarded([this](std::exception_ptr error) { fail(error); });
    auto start = [this](const ROMItem& item) { relaunch(item); };
    resolveBramblecastLaunch(
        game, client,
        guarded([this, game, client, key, reuseCachedCopy, loadingTitle, progressBase, progressSpan, failed,
                 start](BramblecastLaunchSelection selection) {
            if (reuseCachedCopy) {
                // The lookup needs the resolved selection: its cache identity and manifest take
                // part in the match along with the game and the server key. It therefore cannot
                // run before the launch is resolved.
                auto cached = library_.cachedBramblecastItem(bramblecast_store_facts(game), key, selection.cacheIdentity,
                                                             bramblecast_store_facts(selection.manifest()));
                if (cached) {
                    prepareAndHandOff(game, client, selection, *cached, start);
                    return;
                }
            }
            // Reached when reuse is forbidden or no copy fits. Preparation waits for the import,
            // since it works on the item that the import yields.
            downloadAndImportBramblecastGame(game, client, selection, key, loadingTitle, progressBase, progressSpan,
                                             guarded([this, game, client, selection, start](ROMItem item) {
                                                 prepareAndHandOff(game, client, selection, item, start);
                                             }),
                                             failed);
        }),
        failed);
}

// ---- Repair ----

void BramblecastServerPanelModel::repairAndLoadBramblecastDescriptorPackage(const ROMItem& item,
                                                                            const std::string& sourceServerURL,
                                                                            std::int64_t sourceGameID) {
    if (state_.isSyncingBramblecast) return;
    // Marks the panel busy before the work is posted, so a repeated repair or a negotiation cannot
    // start in between.
    setSyncing(true);
    setLoading(repairTitle, "Downloading the complete disc package for " + item.title, 0.05);
    // Only the address and game ID are taken along; the item itself serves just for the message
    // above. The launch is later made with the item that the download yields.
    loop_.post(guarded([this, sourceServerURL, sourceGameID] {
        const std::string key = BramblecastClient::normalizedBaseURLString(sourceServerURL);
        fetchGameRecord(
            key, sourceGameID,
            guarded([this, key](std::shared_ptr<const BramblecastClient> client, BramblecastGame game) {
                // Never the cache: the copy on disk is the broken one.
                resolveAndRelaunch(game, client, key, false, repairTitle, 0.1, 0.7);
            }),
            guarded([this](std::exception_ptr error) { fail(error); }));
    }));
}

// ---- Re-download ----

struct BramblecastServerPanelModel::Redownload {
    // Copied when the run starts, so later changes to the library or the selection do not alter
    // what is worked through.
    std::vector<ROMItem> items;
    // Index of the item in work. It advances only after the copy and its dependencies are in
    // place, so the items before it are finished.
    std::size_t next = 0;
};

// Lists the selected items that can be fetched again, in library order. The checks for a game ID
// and a non-empty server address are what let redownloadNext() dereference both.
std::vector<ROMItem> BramblecastServerPanelModel::selectedBramblecastLibraryItems() const {
    std::vector<ROMItem> out;
    if (!libraryView_) return out;
    for (const auto& item : library_.items()) {
        if (!libraryView_->selectedLibraryItemIDs.count(item.id)) continue;
        if (item.sourceKind != ROMSourceKind::bramblecast || !item.sourceGameID) continue;
        if (!item.sourceServerURL || item.sourceServerURL->empty()) continue;
        out.push_back(item);
    }
    return out;
}

bool BramblecastServerPanelModel::canRedownloadSelectedBramblecastROMs() const {
    if (!libraryView_ || libraryView_->selectedLibraryItemIDs.empty()) return false;
    if (state_.isSyncingBramblecast || session_.isLoading()) return false;
    // Equal sizes mean that the whole selection qualifies. With three selected and one of them a
    // local file, 2 is compared with 3 and the action is off, rather than skipping the odd one.
    return selectedBramblecastLibraryItems().size() == libraryView_->selectedLibraryItemIDs.size();
}

void BramblecastServerPanelModel::redownloadSelectedBramblecastROMs() {
    auto run = std::make_shared<Redownload>();
    run->items = selectedBramblecastLibraryItems();
    // The list is taken before the check, and nothing is marked busy or unloaded until both have
    // passed.
    if (run->items.empty() || !canRedownloadSelectedBramblecastROMs()) return;
    if (const auto loaded = session_.selectedROM()) {
        const bool selected = std::any_of(run->items.begin(), run->items.end(),
                                          [&](const ROMItem& item) { return item.id == loaded->id; });
        // The loaded game is unloaded before its copy is replaced, so the session does not go on
        // running from it. Other loaded games are left alone.
        if (selected) session_.unloadCurrentROM();
    }
    setSyncing(true);
    const std::size_t n = run->items.size();
    setLoading("Re-downloading Bramblecast",
               "Preparing " + std::to_string(n) + " local " + (n == 1 ? "copy" : "copies"), 0.05);
    loop_.post(guarded([this, run] { redownloadNext(run); }));
}

// Works on one item and calls itself from the last callback, so downloads run one after another.
// The shared run keeps list and position alive between the steps. An error ends the chain: later
// items are not started, and the selection is not cleared here.
void BramblecastServerPanelModel::redownloadNext(std::shared_ptr<Redownload> run) {
    const std::size_t n = run->items.size();
    const std::size_t i = run->next;
    // Reached only when all items succeeded; then the selection is emptied and management mode is
    // left.
    if (i == n) {
        if (libraryView_) {
            libraryView_->selectedLibraryItemIDs.clear();
            libraryView_->isManagingLibrary = false;
        }
        session_.showMessage(n == 1 ? std::string("Local copy re-downloaded.")
                                    : std::to_string(n) + " local copies re-downloaded.");
        setSyncing(false);
        // The library view was changed directly above, so listeners are told here.
        stateChanged.emit();
        return;
    }
    const ROMItem& item = run->items[i];
    // Starts are spread over 0.75 while each item's span is 0.65/n, leaving a gap for its
    // dependencies. With two items the bases are 0.1 and 0.475 and the span is 0.325, so the parts
    // cover 0.1 to 0.425 and 0.475 to 0.8.
    const double base = 0.1 + 0.75 * static_cast<double>(i) / static_cast<double>(n);
    const double span = 0.65 / static_cast<double>(n);
    const std::string title = "Re-downloading " + std::to_string(i + 1) + "/" + std::to_string(n);
    setLoading(title, item.title, base);
    auto failed = guarded([this](std::exception_ptr error) { fail(error); });
    const std::string key = BramblecastClient::normalizedBaseURLString(*item.sourceServerURL);
    fetchGameRecord(
        key, *item.sourceGameID,
        guarded([this, run, key, title, base, span, failed](std::shared_ptr<const BramblecastClient> client,
                                                             BramblecastGame game) {
            // No launch is resolved: the new copy carries no identity, so its next launch is not negotiated.
            downloadAndImportBramblecastGame(game, client, std::nullopt, key, title, base, span,
                                             guarded([this, run, game, client, failed](ROMItem copy) {
                                                 // Dependencies are installed for the new copy, not
                                                 // for the old item, and the run moves on only when
                                                 // that has succeeded.
                                                 installBramblecastDependencies(game, client, copy,
                                                                                guarded([this, run] {
                                                                                    ++run->next;
                                                                                    redownloadNext(run);
                                                                                }),
                                                                                failed);
                                             }),
                                             failed);
        }),
        failed);
}

// ---- Save sync ----

bool BramblecastServerPanelModel::canSyncSaves(const ROMItem& item) const {
    // A server address is not required here, because saveSyncBramblecastClient() falls back to the
    // configured one. Catalogue work is not checked by its own flag; a save transfer has a
    // separate one.
    return item.sourceKind == ROMSourceKind::bramblecast && item.sourceGameID && !state_.isSyncingSaveArchive &&
           !session_.isLoading();
}

std::shared_ptr<const BramblecastClient> BramblecastServerPanelModel::saveSyncBramblecastClient(const ROMItem& item) const {
    // An item without an address uses the configured server and so gets its token. An item naming
    // another server gets a client without it.
    return clientForServer(item.sourceServerURL ? *item.sourceServerURL : bramblecastBaseURL());
}

std::string BramblecastServerPanelModel::saveSyncDownloadMessage(const SaveSyncDownloadResult& result) {
    const bool slots = !result.stateSlots.empty();
    // The case with both kinds must be tested first, or one of the two hints would be lost. Three
    // records with a state slot but no battery save give "Downloaded 3 save records from
    // Bramblecast. Start the game, then use Load for the selected state slot."
    const char* hint = slots && result.includesBatterySave
                           ? "Start or restart the game to apply its battery save, or start the game and use Load for "
                             "the selected state slot."
                       : slots                      ? "Start the game, then use Load for the selected state slot."
                       : result.includesBatterySave ? "Start or restart the game to apply its battery save."
                                                    : "No usable save payload was included.";
    return "Downloaded " + records(result.recordCount) + " from Bramblecast. " + hint;
}

void BramblecastServerPanelModel::uploadSaveSyncArchive(const ROMItem& item) { startSaveTransfer(item, true); }

void BramblecastServerPanelModel::downloadSaveSyncArchive(const ROMItem& item) { startSaveTransfer(item, false); }

// Shared by upload and download, so only one of them runs at a time. The flag is set and announced
// before the work is posted, which lets the buttons go grey at once. Whether the item qualifies is
// left to the caller, who asks canSyncSaves().
void BramblecastServerPanelModel::startSaveTransfer(const ROMItem& item, bool upload) {
    if (state_.isSyncingSaveArchive) return;
    state_.isSyncingSaveArchive = true;
    stateChanged.emit();
    loop_.post(guarded([this, item, upload] {
        // Ends a transfer with its message. A path that ended without calling it would leave the
        // flag set, and later transfers would be refused.
        auto finish = [this](std::string message) {
            session_.showMessage(std::move(message));
            state_.isSyncingSaveArchive = false;
            stateChanged.emit();
        };
        const std::string failure = upload ? "Save upload failed: " : "Save download failed: ";
        // The archive must hold the battery save as it is now; written before the client is made.
        if (upload && flushBattery_) flushBattery_(item);
        std::shared_ptr<const BramblecastClient> client;
        try {
            client = saveSyncBramblecastClient(item);
        } catch (...) {
            finish(failure + error_description(std::current_exception()));
            return;
        }
        // Coordinator and profile are fetched here and copied into the job, so the worker does not
        // read them from the panel, and a profile changed meanwhile does not affect this transfer.
        const SaveSyncCoordinator coordinator = saveSyncCoordinators_();
        const std::optional<std::int64_t> profile = bramblecastProfileID();
        if (upload) {
            workers_.run<SaveSyncUploadResult>(
                delivery_, [coordinator, item, client, profile] { return coordinator.uploadSaves(item, *client, profile); },
                guarded([finish](SaveSyncUploadResult result) {
                    finish("Uploaded " + records(result.recordCount) + " to Bramblecast.");
                }),
                guarded([finish, failure, title = item.title](std::exception_ptr error) {
                    // Rethrowing is the way to learn the type behind an exception_ptr. Having no
                    // local saves gets its own text without the failure prefix; other errors fall
                    // through the empty handler to the general message, which still has the
                    // original error.
                    try {
                        std::rethrow_exception(error);
                    } catch (const SaveSyncCoordinatorError& e) {
                        if (e.kind() == SaveSyncCoordinatorError::Kind::noLocalRecords) {
                            finish("No local saves found for " + title + ".");
                            return;
                        }
                    } catch (...) {
                    }
                    finish(failure + error_description(error));
                }));
            return;
        }
        workers_.run<SaveSyncDownloadResult>(
            delivery_, [coordinator, item, client, profile] { return coordinator.downloadSaves(item, *client, profile); },
            guarded([this, finish](SaveSyncDownloadResult result) {
                // The first downloaded slot is selected before the message appears, because the
                // message tells the user to load "the selected state slot".
                if (!result.stateSlots.empty() && setSaveStateSlot_) setSaveStateSlot_(result.stateSlots.front());
                finish(saveSyncDownloadMessage(result));
            }),
            guarded([finish, failure](std::exception_ptr error) { finish(failure + error_description(error)); }));
    }));
}

} // namespace vestari
