/*
 * Drives the Bramblecast server panel: it loads the game catalogue page by page, launches a chosen
 * game and imports a selection one game after another. Blocking client calls run on workers_, and
 * their results come back through delivery_ to continuations that change state_, the library and
 * the session indicator. A launch tries local content first, then resolves with the server, reuses
 * a cached item or downloads one, and prepares it for the hand-off. isSyncingBramblecast spans a
 * whole launch or import, so each path must end in handOff or fail; a catalogue load likewise ends
 * in finishCatalogLoad or failCatalogLoad.
 */
#include "views/server-panel/BramblecastServerPanelModel.h"

#include <algorithm>
#include <future>
#include <filesystem>
#include <system_error>

#include "library/store/ROMLibraryStore.h"
#include "platform/Date.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastRuntimeCapabilityCatalog.h"
#include "server/BramblecastWebClient.h"
#include "server/TextSupport.h"
#include "library/bramblecast/BramblecastStoreFacts.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

namespace {

constexpr const char* launchTitle = "Loading Bramblecast game";

// Uses the error_code overload and drops the code, so a directory that can't be deleted does not
// turn a finished import into a failure or hide the import's own error.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The store's cover step asks its source for the cover; the client's answer was fetched on a worker first.
class PrefetchedCoverSource final : public BramblecastCoverSource {
public:
    PrefetchedCoverSource(std::optional<BramblecastCoverFacts> cover, std::exception_ptr error)
        : cover_(std::move(cover)), error_(std::move(error)) {}
    // False when the worker's fetch threw. A fetch that finished without a cover still probes
    // true.
    bool probe() override { return !error_; }
    std::optional<BramblecastCoverFacts> downloadCover(const std::string&, const std::optional<std::string>&,
                                                       const std::optional<std::string>&) override {
        // The arguments are ignored because cacheCover already sent the request with the store's
        // path and validators. The worker's exception resurfaces here, inside the store's cover
        // step, as if the download had happened now.
        if (error_) std::rethrow_exception(error_);
        return cover_;
    }

private:
    std::optional<BramblecastCoverFacts> cover_;
    std::exception_ptr error_;
};

// Carries the worker's outcome as data. Both fields empty means the client answered without a
// cover, which is not an error.
struct PrefetchedCover {
    std::optional<BramblecastCoverFacts> cover;
    std::exception_ptr error;
};

} // namespace

// Working state of one catalogue load, shared by the continuations of its pages. Games gather in
// current for one platform value and move to collected once that value is exhausted;
// state_.bramblecastGames is not touched until the whole load has succeeded.
struct BramblecastServerPanelModel::CatalogLoad {
    std::shared_ptr<const BramblecastClient> client;
    std::optional<BramblecastGamePlatformFacet> facet;
    // The platform values to query one after another, with valueIndex as the cursor. An entry may
    // be nullopt, when no platform is selected.
    std::vector<std::optional<std::string>> platformValues;
    std::size_t valueIndex = 0;
    std::optional<std::string> query;
    bool supportsDOSArchiveLaunch = false;
    // Games that pass the load's filter; the counts are of the games received.
    std::vector<BramblecastGame> collected;
    std::vector<BramblecastGame> current; // this platform value's games
    // Can exceed collected.size(): if 50 games arrive and the filter drops 10, collected grows by
    // 40 but this grows by 50. The load cap is measured against this number.
    std::int64_t collectedCount = 0;
    std::int64_t currentCount = 0;
    // Position within the current platform value, in received games. It goes back to 0 for the
    // next value.
    std::int64_t offset = 0;
};

namespace {
struct FilteredPage {
    BramblecastGameCatalogPage page; // items: the ones the load keeps
    // Size of the page before filtering, needed for the offset and the cap, because page.items has
    // already lost the dropped games.
    std::int64_t received = 0;
};
} // namespace

// One import run. games is fixed at the start and imported grows in the same order, so imported[i]
// belongs to games[i] and imported.size() is the index of the next game to fetch.
struct BramblecastServerPanelModel::Batch {
    Server server;
    std::shared_ptr<const BramblecastClient> client;
    std::vector<BramblecastGame> games;
    std::vector<ROMItem> imported;
};

// The default capabilities_ function is copied into worker tasks by the resolve and validate
// steps, so a replacement must be able to run off the main loop.
BramblecastServerPanelModel::BramblecastServerPanelModel(BramblecastPanelState& state, ROMLibraryStore& library,
                                                         SessionControls& session, UserDefaults& defaults,
                                                         MainLoop& loop, WorkerPool& workers, std::string bearerToken,
                                                         LaunchGate launchGate)
    : state_(state),
      library_(library),
      session_(session),
      defaults_(defaults),
      loop_(loop),
      workers_(workers),
      token_(std::move(bearerToken)),
      launchGate_(std::move(launchGate)),
      capabilities_([](const BramblecastGame& game) { return BramblecastRuntimeCapabilityCatalog::capabilities(game); }) {}

// Closing the delivery makes it drop what workers post afterwards, so late results and progress
// reports do not reach a model that is gone.
BramblecastServerPanelModel::~BramblecastServerPanelModel() { delivery_->close(); }

// ---- Settings ----

std::string BramblecastServerPanelModel::bramblecastBaseURL() const {
    return defaults_.string(Keys::baseURL).value_or("");
}

// Stores the address as given; normalizing happens when a catalogue load starts. The early return
// means writing the same address emits nothing, and the value is stored before the signals so that
// listeners read the new one.
void BramblecastServerPanelModel::setBramblecastBaseURL(const std::string& address) {
    if (bramblecastBaseURL() == address) return;
    defaults_.set(Keys::baseURL, Json(address));
    state_.bramblecastCatalogError.reset();
    baseURLChanged.emit(address);
    stateChanged.emit();
}

// Unlike the address, the token is kept in token_ and not written to defaults_ here; tokenChanged
// passes the new value on to whoever listens.
void BramblecastServerPanelModel::setBramblecastToken(const std::string& token) {
    if (token_ == token) return;
    token_ = token;
    state_.bramblecastCatalogError.reset();
    tokenChanged.emit(token_);
    stateChanged.emit();
}

// Falls back to 1 when no profile has been stored, so setting 1 on a fresh store counts as no
// change and writes nothing.
std::int64_t BramblecastServerPanelModel::bramblecastProfileID() const {
    return defaults_.integer(Keys::profileID).value_or(1);
}

void BramblecastServerPanelModel::setBramblecastProfileID(std::int64_t profileID) {
    if (bramblecastProfileID() == profileID) return;
    defaults_.set(Keys::profileID, Json(profileID));
    profileIDChanged.emit(profileID);
}

void BramblecastServerPanelModel::setBramblecastBrowserPresented(bool presented) {
    if (state_.isBramblecastBrowserPresented == presented) return;
    state_.isBramblecastBrowserPresented = presented;
    browserPresentedChanged.emit(presented);
    stateChanged.emit();
}

void BramblecastServerPanelModel::clearBramblecastCatalogError() {
    // Either flag alone is enough to go on: the recovery hint can be set together with the error
    // text, and both are cleared with a single signal.
    if (!state_.bramblecastCatalogError && !state_.bramblecastNeedsLocalNetworkRecovery) return;
    state_.bramblecastCatalogError.reset();
    state_.bramblecastNeedsLocalNetworkRecovery = false;
    stateChanged.emit();
}

// ---- Shared steps ----

BramblecastServerPanelModel::Server BramblecastServerPanelModel::readServer() const {
    // Takes address and token at one moment, so all steps of a launch or import talk to the same
    // server even if the settings change meanwhile. The client is built from address, while the
    // library files and finds items under the normalized key.
    Server server;
    server.address = bramblecastBaseURL();
    server.token = token_;
    server.key = BramblecastClient::normalizedBaseURLString(server.address);
    return server;
}

void BramblecastServerPanelModel::setSyncing(bool syncing) {
    if (state_.isSyncingBramblecast == syncing) return;
    state_.isSyncingBramblecast = syncing;
    stateChanged.emit();
}

void BramblecastServerPanelModel::setLoading(const std::string& title, const std::string& detail, double progress) {
    session_.setLoadingState(LoadingIndicatorState{title, detail, progress, Date::now()});
}

// The common error end of launches and imports. Without dropping the syncing flag here, later
// launches and imports would return early.
void BramblecastServerPanelModel::fail(std::exception_ptr error) {
    session_.report(error);
    setSyncing(false);
}

void BramblecastServerPanelModel::handOff(const ROMItem& item) {
    // The gate is optional and runs first, while the syncing flag is still up; the browser closes
    // and the selection empties after it returns.
    if (launchGate_) launchGate_(item, true);
    setBramblecastBrowserPresented(false);
    state_.selectedBramblecastGameIDs.clear();
    setSyncing(false);
    // setSyncing stays silent if the flag was already down, so this signal makes sure the emptied
    // selection is announced.
    stateChanged.emit();
}

// Maps received bytes onto the slice of the bar that starts at progressBase. With 50 of 200 bytes,
// base 0.15 and span 0.5, the fraction is 0.25 and the result 0.275. An unknown or non-positive
// expected size leaves the bar at the base.
double BramblecastServerPanelModel::downloadProgress(std::int64_t received, std::optional<std::int64_t> expected,
                                                     double progressBase, double progressSpan) {
    double fraction = 0;
    if (expected && *expected >= 1) {
        fraction = static_cast<double>(received) / static_cast<double>(*expected);
        // A negative count becomes 0, and a count beyond the announced size is held at 1 below, so
        // the bar stays inside its slice.
        if (!(fraction > 0)) fraction = 0;
        if (fraction > 1) fraction = 1;
    }
    // Capped at 0.95 so that a transfer alone does not show a full bar.
    return std::min(progressBase + fraction * progressSpan, 0.95);
}

// ---- Connection and catalogue ----

bool BramblecastServerPanelModel::hasBramblecastServerURL() const {
    return bramblecast_is_web_address(bramblecastBaseURL());
}

// Starts a load unless one is running. The flag goes up before the work is posted, so a second
// call made before the posted task runs also returns at once.
void BramblecastServerPanelModel::loadBramblecastCatalog() {
    if (state_.isLoadingBramblecastCatalog) return;
    if (!hasBramblecastServerURL()) {
        state_.bramblecastCatalogError = "Enter a valid Bramblecast server URL.";
        stateChanged.emit();
        return;
    }
    state_.isLoadingBramblecastCatalog = true;
    state_.bramblecastCatalogError.reset();
    state_.bramblecastNeedsLocalNetworkRecovery = false;
    state_.bramblecastCatalogLoadedCount = 0;
    state_.bramblecastCatalogTotalCount.reset();
    stateChanged.emit();

    loop_.post(guarded([this] {
        const std::string stored = bramblecastBaseURL();
        const std::string normalized = BramblecastClient::normalizedBaseURLString(stored);
        // Writes the normalized address back to the settings, so listeners of baseURLChanged see
        // it change and library keys derived from it agree with the client's address.
        if (normalized != stored) setBramblecastBaseURL(normalized);
        auto load = std::make_shared<CatalogLoad>();
        // Building the client can throw. The error must go through failCatalogLoad, or the loading
        // flag would stay up and block later loads.
        try {
            load->client = std::make_shared<BramblecastClient>(make_bramblecast_web_client(normalized, token_));
        } catch (...) {
            failCatalogLoad(std::current_exception());
            return;
        }
        // Carries a facet failure next to the service info instead of letting it escape, because
        // the info decides whether that failure matters. An exception from info() itself does
        // escape and ends the load.
        struct Filters {
            BramblecastServiceInfo info;
            std::optional<BramblecastGameFacets> facets;
            std::exception_ptr facetError;
        };
        auto client = load->client;
        workers_.run<Filters>(
            delivery_,
            [client] {
                Filters filters;
                filters.info = client->info();
                try {
                    filters.facets = client->gamePlatformFilters(filters.info);
                } catch (...) {
                    filters.facetError = std::current_exception();
                }
                return filters;
            },
            guarded([this, load](Filters filters) {
                state_.bramblecastSupportsDOSArchiveLaunch = filters.info.hasCapability("dosArchiveLaunchV1");
                if (filters.facetError) {
                    state_.bramblecastFacets.reset();
                    // Facets are required only from a server that advertises the platform
                    // catalogue. For others the error is dropped and the load goes on without
                    // facets, using the selected platform as the single query value.
                    if (filters.info.hasCapability("gamePlatformCatalog")) {
                        failCatalogLoad(filters.facetError);
                        return;
                    }
                } else {
                    state_.bramblecastFacets = filters.facets;
                    // A selected platform that the fresh facets no longer offer is cleared before
                    // the facet lookup below, so the load covers the unfiltered catalogue instead.
                    if (state_.selectedBramblecastPlatform && !filters.facets->facet(state_.selectedBramblecastPlatform))
                        state_.selectedBramblecastPlatform.reset();
                }
                if (state_.bramblecastFacets) load->facet = state_.bramblecastFacets->facet(state_.selectedBramblecastPlatform);
                // A facet may stand for several source platforms, each paged on its own: sources A
                // and B give two values, and B starts once A has run out. With no facet there is
                // exactly one value.
                if (load->facet) {
                    for (const auto& source : load->facet->sourcePlatforms) load->platformValues.emplace_back(source);
                } else {
                    load->platformValues.push_back(state_.selectedBramblecastPlatform);
                }
                // Copied into the load so that its pages are filtered by the same rule even if the
                // state changes while paging.
                load->supportsDOSArchiveLaunch = state_.bramblecastSupportsDOSArchiveLaunch;
                std::string query = text::trimmed(state_.bramblecastSearchText);
                // A search text of nothing but blanks leaves query unset, which also affects which
                // total is shown.
                if (!query.empty()) load->query = query;
                stateChanged.emit();
                requestCatalogPage(load);
            }),
            guarded([this](std::exception_ptr error) { failCatalogLoad(error); }));
    }));
}

// Fetches one page and calls itself again from the result, so one request of the load is in flight
// at a time. It finishes when the platform values run out or the received games reach the cap.
void BramblecastServerPanelModel::requestCatalogPage(std::shared_ptr<CatalogLoad> load) {
    if (load->valueIndex >= load->platformValues.size() || load->collectedCount >= catalogLoadLimit) {
        finishCatalogLoad(load);
        return;
    }
    // Asks for no more than the room left under the cap. If the page limit were 100, the cap 250
    // and 200 games had been received, this would ask for 50. The checks before each repeat call
    // keep that room above zero.
    const std::int64_t limit =
        std::min<std::int64_t>(catalogPageLimit, catalogLoadLimit - load->collectedCount - load->currentCount);
    const std::string path =
        BramblecastClient::gamesPath(limit, load->offset, load->platformValues[load->valueIndex], load->query);
    auto client = load->client;
    // The filter reads only what the load fixed before paging (facet, DOS capability): it runs here too.
    workers_.run<FilteredPage>(
        delivery_,
        [client, path, limit, facet = load->facet, dos = load->supportsDOSArchiveLaunch] {
            FilteredPage result;
            result.page = client->decode<BramblecastGameCatalogPage>(path);
            auto& items = result.page.items;
            // A server that ignores the limit must not push the load past its cap.
            if (static_cast<std::int64_t>(items.size()) > limit) items.resize(static_cast<std::size_t>(limit));
            // Counted after the trim but before the filter. Were the offset moved by the kept
            // games, a page of 50 with 12 dropped would advance by 38 and the next request would
            // fetch 12 games again.
            result.received = static_cast<std::int64_t>(items.size());
            // Drops companion entries, DOS games when the server can't launch them, and games the
            // facet does not match. A page may end up empty and paging still goes on, because the
            // decision uses received.
            std::erase_if(items, [&](const BramblecastGame& game) {
                return game.isNaomiGDROMCompanion() || (!dos && game.importConsole() == ConsoleKind::dos) ||
                       (facet && !facet->matches(game));
            });
            return result;
        },
        guarded([this, load](FilteredPage result) {
            auto& page = result.page;
            load->current.insert(load->current.end(), std::make_move_iterator(page.items.begin()),
                                 std::make_move_iterator(page.items.end()));
            load->currentCount += result.received;
            load->offset += result.received;
            state_.bramblecastCatalogLoadedCount = load->collectedCount + load->currentCount;
            // A page's total describes a query for one platform value, while a facet can span
            // several, so without a search the facet's own count is shown.
            if (load->query || !load->facet) state_.bramblecastCatalogTotalCount = page.total;
            else state_.bramblecastCatalogTotalCount = load->facet->count;
            stateChanged.emit();
            // The received check stops a server that reports more but sends an empty page; the
            // offset would not move and the same request would repeat without end.
            if (page.hasMore && result.received > 0 && load->currentCount < catalogLoadLimit - load->collectedCount) {
                requestCatalogPage(load);
                return;
            }
            // This platform value is done. Its games join the result, and count and offset restart
            // because paging is separate for each value.
            load->collected.insert(load->collected.end(), std::make_move_iterator(load->current.begin()),
                                   std::make_move_iterator(load->current.end()));
            load->collectedCount += load->currentCount;
            load->current.clear();
            load->currentCount = 0;
            load->offset = 0;
            ++load->valueIndex;
            requestCatalogPage(load);
        }),
        guarded([this](std::exception_ptr error) { failCatalogLoad(error); }));
}

// Replaces the visible list in one step, so the old games stay until the new ones are complete.
// The loaded count now switches from received to kept games: 120 received with 20 filtered out
// shows 120 while loading and 100 here.
void BramblecastServerPanelModel::finishCatalogLoad(std::shared_ptr<CatalogLoad> load) {
    state_.bramblecastGames = std::move(load->collected);
    state_.bramblecastCatalogLoadedCount = static_cast<std::int64_t>(state_.bramblecastGames.size());
    // Fills in the total when no page supplied one, for example when there was no platform value
    // to query.
    if (!state_.bramblecastCatalogTotalCount) state_.bramblecastCatalogTotalCount = state_.bramblecastCatalogLoadedCount;
    // Selected ids that are not in the new list are dropped, so the selection cannot name a game
    // the panel no longer holds.
    std::set<std::string> kept;
    for (const auto& game : state_.bramblecastGames)
        if (state_.selectedBramblecastGameIDs.count(game.id)) kept.insert(game.id);
    state_.selectedBramblecastGameIDs = std::move(kept);
    state_.isLoadingBramblecastCatalog = false;
    stateChanged.emit();
}

// Rethrows to examine the type, since an exception_ptr can't be inspected directly. Other
// exceptions need no special handling and are caught and dropped; the message is made from the
// pointer below. Games from the previous load stay in place.
void BramblecastServerPanelModel::failCatalogLoad(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const BramblecastClientError& e) {
        if (e.is(BramblecastClientError::Kind::localNetworkUnavailable)) state_.bramblecastNeedsLocalNetworkRecovery = true;
    } catch (...) {
    }
    state_.bramblecastCatalogError = error_description(error);
    state_.isLoadingBramblecastCatalog = false;
    stateChanged.emit();
}

// ---- Launching ----

void BramblecastServerPanelModel::loadBramblecastGame(const BramblecastGame& game) {
    // Problems with the game itself are explained to the user first; a missing address or a
    // running operation then returns without a message.
    const auto console = game.importConsole();
    if (!console) {
        session_.showMessage("This Bramblecast game is not supported by the current build.");
        return;
    }
    if (*console == ConsoleKind::dos && !state_.bramblecastSupportsDOSArchiveLaunch) {
        session_.showMessage("This Bramblecast server does not advertise DOS archive launch support.");
        return;
    }
    if (!hasBramblecastServerURL() || state_.isSyncingBramblecast || state_.isLoadingBramblecastCatalog) return;
    // Raised before posting so that a second click is refused. The server settings are read later,
    // inside the posted task.
    setSyncing(true);
    setLoading(launchTitle, "Checking runtime compatibility for " + game.title, 0.08);
    loop_.post(guarded([this, game] { runLaunch(game, readServer()); }));
}

// Local content is used without contacting the server, but only if its stored metadata matches the
// game as listed and its package proves usable. Any miss falls through to launchThroughServer.
void BramblecastServerPanelModel::runLaunch(const BramblecastGame& game, const Server& server) {
    const auto facts = bramblecast_store_facts(game);
    auto local = library_.localBramblecastItem(facts, server.key);
    if (!local || !ROMLibraryStore::bramblecastItemMatchesCurrentMetadata(*local, facts)) {
        launchThroughServer(game, server);
        return;
    }
    // The check answers through a callback, after this method may have returned, so the item is
    // copied into it rather than referenced.
    library_.hasUsableLocalBramblecastPackage(*local, loop_, workers_, guarded([this, game, server, item = *local](bool usable) {
        if (!usable) {
            launchThroughServer(game, server);
            return;
        }
        setLoading(launchTitle, "Using verified local content for " + game.title, 0.92);
        handOff(item);
    }));
}

// Asks the server which launch applies, then looks for a cached item with the same cache identity
// and manifest. A hit skips the download; a miss downloads and imports. Both end in
// prepareAndHandOff.
void BramblecastServerPanelModel::launchThroughServer(const BramblecastGame& game, const Server& server) {
    std::shared_ptr<const BramblecastClient> client;
    try {
        client = std::make_shared<BramblecastClient>(make_bramblecast_web_client(server.address, server.token));
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    auto failed = guarded([this](std::exception_ptr error) { fail(error); });
    resolveBramblecastLaunch(game, client, guarded([this, game, server, client, failed](BramblecastLaunchSelection selection) {
        auto cached = library_.cachedBramblecastItem(bramblecast_store_facts(game), server.key, selection.cacheIdentity,
                                                     bramblecast_store_facts(selection.manifest()));
        if (cached) {
            setLoading(launchTitle, "Verifying cached content for " + game.title, 0.72);
            prepareAndHandOff(game, client, selection, *cached);
            return;
        }
        setLoading(launchTitle, "Downloading " + game.title, 0.18);
        // The download covers the bar from 0.15 to 0.65, leaving the rest for dependencies and the
        // hand-off.
        downloadAndImportBramblecastGame(game, client, selection, server.key, launchTitle, 0.15, 0.5,
                                         guarded([this, game, client, selection](ROMItem item) {
                                             prepareAndHandOff(game, client, selection, item);
                                         }),
                                         failed);
    }), failed);
}

// A resolved launch gets its runtime checked again. An unresolved one first installs its
// dependencies, and the validation that follows then passes it straight through. An empty finish
// means handOff.
void BramblecastServerPanelModel::prepareAndHandOff(const BramblecastGame& game,
                                                    std::shared_ptr<const BramblecastClient> client,
                                                    const BramblecastLaunchSelection& selection, const ROMItem& item,
                                                    std::function<void(const ROMItem&)> finish) {
    auto failed = guarded([this](std::exception_ptr error) { fail(error); });
    if (!finish) finish = [this](const ROMItem& started) { handOff(started); };
    auto validateAndHandOff = guarded([this, game, selection, item, failed, finish] {
        validateBramblecastRuntimeBeforeLaunch(selection, game, guarded([item, finish] { finish(item); }), failed);
    });
    if (selection.isResolved()) validateAndHandOff();
    else installBramblecastDependencies(game, client, item, validateAndHandOff, failed);
}

// Runs both the capability lookup and the server's resolution on a worker. Nothing is stored: the
// selection goes to done, and callers carry it through their later steps.
void BramblecastServerPanelModel::resolveBramblecastLaunch(const BramblecastGame& game,
                                                           std::shared_ptr<const BramblecastClient> client,
                                                           std::function<void(BramblecastLaunchSelection)> done,
                                                           Failure failed) {
    workers_.run<BramblecastLaunchSelection>(
        delivery_,
        [capabilities = capabilities_, game, client] {
            const auto runtimes = capabilities(game);
            return client->resolveLaunch(game, runtimes, BramblecastClient::currentClientIdentity());
        },
        guarded(std::move(done)), guarded(std::move(failed)));
}

// Computes the capabilities afresh and requires that the one chosen at resolution is still among
// them, since a long download may lie between the two. Calls done directly when there is no chosen
// capability to compare.
void BramblecastServerPanelModel::validateBramblecastRuntimeBeforeLaunch(const BramblecastLaunchSelection& selection,
                                                                         const BramblecastGame& game,
                                                                         std::function<void()> done, Failure failed) {
    if (!selection.isResolved() || !selection.capability) {
        done();
        return;
    }
    workers_.run<std::vector<BramblecastRuntimeCapability>>(
        delivery_, [capabilities = capabilities_, game] { return capabilities(game); },
        guarded([wanted = *selection.capability, done, failed](std::vector<BramblecastRuntimeCapability> offered) {
            if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) done();
            else failed(std::make_exception_ptr(BramblecastClientError::runtimeChangedAfterResolution()));
        }),
        guarded(failed));
}

// ---- Downloading and importing ----

void BramblecastServerPanelModel::downloadAndImportBramblecastGame(
    const BramblecastGame& game, std::shared_ptr<const BramblecastClient> client,
    const std::optional<BramblecastLaunchSelection>& launchSelection, const std::optional<std::string>& serverURL,
    const std::string& loadingTitle, double progressBase, double progressSpan, std::function<void(ROMItem)> done,
    Failure failed) {
    // An explicit server key wins, so an import files its items under the server it started with
    // even if the settings have changed since.
    const std::string key = serverURL ? *serverURL : BramblecastClient::normalizedBaseURLString(bramblecastBaseURL());
    std::optional<BramblecastGameManifest> manifest;
    if (launchSelection) manifest = launchSelection->manifest();
    // Any one of the three conditions is enough to fetch a package directory; otherwise the game
    // arrives as a single file in memory.
    const bool packageRoad = (launchSelection && launchSelection->isResolved()) || game.requiresPackageManifest() ||
                             game.importConsole() == ConsoleKind::pc98;

    // Called on the worker that downloads; every report is posted in order. It holds nothing of this model or
    // its loop: once the model has gone (a quit mid-transfer), the closed delivery drops the report.
    BramblecastProgressCallback reporter = [delivery = delivery_, update = guarded([this](LoadingIndicatorState state) {
                                                session_.setLoadingState(std::move(state));
                                            }),
                                            loadingTitle, detail = "Downloading " + game.title, progressBase,
                                            progressSpan](std::int64_t received, std::optional<std::int64_t> expected) {
        const double progress = downloadProgress(received, expected, progressBase, progressSpan);
        delivery->post([update, state = LoadingIndicatorState{loadingTitle, detail, progress, Date::now()}]() mutable {
            update(std::move(state));
        });
    };
    // The end of the download's slice, under the same cap as downloadProgress: base 0.15 and span
    // 0.5 give 0.65, so the bar does not jump when saving begins.
    const double savingProgress = std::min(progressBase + progressSpan, 0.95);
    const std::string savingDetail = "Saving " + game.title;
    std::optional<BramblecastLaunchCacheIdentity> identity;
    if (launchSelection) identity = launchSelection->cacheIdentity;

    if (packageRoad) {
        workers_.run<BramblecastDownloadedGamePackage>(
            delivery_, [client, game, manifest, reporter] { return client->downloadGamePackage(game, manifest, reporter); },
            guarded([this, client, key, identity, loadingTitle, savingDetail, savingProgress, done,
                     failed](BramblecastDownloadedGamePackage package) {
                setLoading(loadingTitle, savingDetail, savingProgress);
                ROMItem item;
                try {
                    // The import must finish before the directory is removed, as the package facts
                    // refer to content there. Both the error path and the success path remove it.
                    item = library_.importBramblecastROM(bramblecast_store_facts(package), key, identity);
                    // Stamps the item with the identity of the launch it was fetched for.
                    // launchFirstImported later compares this stamp with a fresh resolution to
                    // decide whether the item can be used as it is.
                    if (identity) item = library_.setBramblecastLaunchCacheIdentity(*identity, item);
                } catch (...) {
                    removeQuietly(package.directoryURL);
                    failed(std::current_exception());
                    return;
                }
                removeQuietly(package.directoryURL);
                // The cover comes last and has no failure path, so a game that was imported is
                // delivered whether or not its cover can be fetched.
                cacheCover(item, client, done);
            }),
            guarded(failed));
        return;
    }
    // The single-file route holds the content in memory, so unlike the package route it has no
    // directory to remove when the import fails.
    workers_.run<BramblecastDownloadedGame>(
        delivery_, [client, game, manifest, reporter] { return client->downloadGame(game, manifest, reporter); },
        guarded([this, client, key, identity, loadingTitle, savingDetail, savingProgress, done,
                 failed](BramblecastDownloadedGame downloaded) {
            setLoading(loadingTitle, savingDetail, savingProgress);
            ROMItem item;
            try {
                // The store's single-file routing: cartridge in a ZIP, extracted ZIP, Saturn image, or as sent.
                item = library_.importBramblecastROM(bramblecast_store_facts(downloaded.game), downloaded.data,
                                                     downloaded.fileName, key);
                if (identity) item = library_.setBramblecastLaunchCacheIdentity(*identity, item);
            } catch (...) {
                failed(std::current_exception());
                return;
            }
            cacheCover(item, client, done);
        }),
        guarded(failed));
}

// Asks the store what to request, fetches on a worker and lets the store file the answer. No
// request means nothing to fetch, and the item goes on unchanged. There is no Failure parameter:
// an error from the download travels inside PrefetchedCover to the store.
void BramblecastServerPanelModel::cacheCover(const ROMItem& item, std::shared_ptr<const BramblecastClient> client,
                                             std::function<void(ROMItem)> done) {
    // The store's own request: a cover already cached is asked for with its validators, so the server can
    // answer "not modified" instead of sending it again.
    const auto request = library_.coverRequest(item);
    if (!request) {
        done(item);
        return;
    }
    workers_.run<PrefetchedCover>(
        delivery_,
        [client, request = *request] {
            PrefetchedCover prefetched;
            try {
                auto result = client->downloadCover(request.path, request.etag, request.lastModified);
                if (result && result->cover()) {
                    const auto& cover = *result->cover();
                    prefetched.cover = BramblecastCoverFacts{cover.data, cover.fileExtension, cover.etag, cover.lastModified};
                }
            } catch (...) {
                prefetched.error = std::current_exception();
            }
            return prefetched;
        },
        guarded([this, item, done](PrefetchedCover prefetched) {
            PrefetchedCoverSource source(std::move(prefetched.cover), prefetched.error);
            done(library_.cacheBramblecastCover(item, source));
        }),
        guarded([done, item](std::exception_ptr) { done(item); }));
}

// The archive names collected here serve the progress text and the error for an absent installer.
// The installer works from the game itself, together with the catalogue's current games and the
// imported item.
void BramblecastServerPanelModel::installBramblecastDependencies(const BramblecastGame& game,
                                                                 std::shared_ptr<const BramblecastClient> client,
                                                                 const std::optional<ROMItem>& contentItem,
                                                                 std::function<void()> done, Failure failed) {
    std::vector<std::string> names;
    for (const auto& name : game.requiredMAMEBIOSArchiveShortNames()) names.push_back(name + ".zip");
    for (const auto& name : game.requiredFlycastBIOSArchiveShortNames()) names.push_back(name + ".zip");
    for (const auto& name : game.requiredNaomiGDROMArchiveShortNames()) names.push_back(name + ".chd");
    if (!names.empty()) {
        std::string joined;
        // The separator goes before each name but the first, so a and b become "a.zip, b.zip".
        for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
        setLoading("Preparing " + game.title, "Checking required " + joined, 0.78);
    }
    // Without an installer, a game that needs no archives may proceed; otherwise the launch fails
    // and names the first required archive.
    if (!dependencies_) {
        if (names.empty()) done();
        else failed(std::make_exception_ptr(BramblecastClientError::missingDependency(names.front())));
        return;
    }
    // The worker waits for each write: only one archive's bytes are held at a time, and a write that fails ends
    // the install there. Once this model goes the delivery drops the write, and the broken promise ends the wait.
    ROMLibraryStore* store = &library_;
    // Called on the worker but writes through a posted task, so the store is changed on the loop.
    // The caller blocks until that task has run, so calling this on the loop itself would make it
    // wait for its own turn.
    BramblecastDependencyWriter write = [delivery = delivery_, store](BramblecastDependencyWrite archive) {
        auto written = std::make_shared<std::promise<void>>();
        auto finished = written->get_future();
        delivery->post([store, written, archive = std::move(archive)] {
            try {
                store->writeBramblecastDependency(archive);
                written->set_value();
            } catch (...) {
                written->set_exception(std::current_exception());
            }
        });
        // Rethrows on the worker whatever the store threw while writing, so the installer sees a
        // failed write as a failed call.
        finished.get();
    };
    workers_.run<std::vector<std::string>>(
        delivery_,
        [installer = dependencies_, game, available = state_.bramblecastGames, client, contentItem, write] {
            return installer(game, available, *client, contentItem, write);
        },
        guarded([done](std::vector<std::string>) { done(); }),
        guarded([failed](std::exception_ptr error) { failed(error); }));
}

// ---- Importing the selection ----

void BramblecastServerPanelModel::importSelectedBramblecastGames() {
    // Another server operation owns the session's indicator and the imports: leave it alone.
    if (state_.isSyncingBramblecast) return;
    if (!hasBramblecastServerURL()) {
        state_.bramblecastCatalogError = "Enter your Bramblecast server URL before importing.";
        stateChanged.emit();
        return;
    }
    auto batch = std::make_shared<Batch>();
    // Follows the catalogue's order, not the order of selection. Selected games without a
    // supported console are left out, and the message below appears only when none remain. The
    // check for an empty batch also lets launchFirstImported use front().
    for (const auto& game : state_.bramblecastGames)
        if (state_.selectedBramblecastGameIDs.count(game.id) && game.importConsole()) batch->games.push_back(game);
    if (batch->games.empty()) {
        session_.showMessage("No supported Bramblecast games selected.");
        return;
    }
    setSyncing(true);
    const std::size_t n = batch->games.size();
    setLoading("Importing Bramblecast",
               "Preparing " + std::to_string(n) + " selected " + (n == 1 ? "game" : "games"), 0.05);
    loop_.post(guarded([this, batch] {
        batch->server = readServer();
        try {
            batch->client = std::make_shared<BramblecastClient>(
                make_bramblecast_web_client(batch->server.address, batch->server.token));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        importNext(batch);
    }));
}

// Handles one game per call and is called again once that game is imported. An error goes to fail,
// which ends the batch there; games imported before it stay in the library.
void BramblecastServerPanelModel::importNext(std::shared_ptr<Batch> batch) {
    const std::size_t n = batch->games.size();
    const std::size_t i = batch->imported.size();
    if (i == n) {
        setLoading("Import Complete",
                   "Loaded " + std::to_string(batch->imported.size()) + " of " + std::to_string(n) + " selected games", 1.0);
        launchFirstImported(batch);
        return;
    }
    const double m = static_cast<double>(std::max<std::size_t>(n, 1));
    // Each game gets an equal step of the range from 0.1 to 0.85. For the third of four games, i
    // is 2 and the base 0.475; the download spans 0.65 / 4, or 0.1625, and ends at 0.6375, just
    // below the next base of 0.6625.
    const double base = static_cast<double>(i) / m * 0.75 + 0.1;
    const std::string title = "Importing " + std::to_string(i + 1) + "/" + std::to_string(n);
    const BramblecastGame& game = batch->games[i];
    setLoading(title, "Downloading " + game.title, base);
    auto failed = guarded([this](std::exception_ptr error) { fail(error); });
    resolveBramblecastLaunch(game, batch->client, guarded([this, batch, game, title, base, m, failed](BramblecastLaunchSelection selection) {
        downloadAndImportBramblecastGame(
            game, batch->client, selection, batch->server.key, title, base, 0.65 / m,
            guarded([this, batch, game, selection, failed](ROMItem item) {
                // Pushing the item is what advances the index, so it waits until any dependencies
                // are installed. A resolved game moves on at once.
                auto next = guarded([this, batch, item] {
                    batch->imported.push_back(item);
                    importNext(batch);
                });
                if (selection.isResolved()) next();
                else installBramblecastDependencies(game, batch->client, item, next, failed);
            }),
            failed);
    }), failed);
}

// Resolves the first game again, because the import of the others may have taken long. If the
// identity stamped on the item still matches, it is launched as it is; otherwise the game is
// downloaded once more under the new selection. Either way prepareAndHandOff ends the run and
// drops the syncing flag.
void BramblecastServerPanelModel::launchFirstImported(std::shared_ptr<Batch> batch) {
    const BramblecastGame game = batch->games.front();
    const ROMItem first = batch->imported.front();
    auto failed = guarded([this](std::exception_ptr error) { fail(error); });
    resolveBramblecastLaunch(game, batch->client, guarded([this, batch, game, first, failed](BramblecastLaunchSelection selection) {
        if (first.bramblecastLaunchCacheIdentity && *first.bramblecastLaunchCacheIdentity == selection.cacheIdentity) {
            prepareAndHandOff(game, batch->client, selection, first);
            return;
        }
        downloadAndImportBramblecastGame(game, batch->client, selection, batch->server.key, launchTitle, 0.15, 0.65,
                                         guarded([this, batch, game, selection](ROMItem item) {
                                             prepareAndHandOff(game, batch->client, selection, item);
                                         }),
                                         failed);
    }), failed);
}

} // namespace vestari
