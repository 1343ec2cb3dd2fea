/*
 * Runs one sequential task, runSyncTask, on a private main loop and turns its result or its
 * exception into a ProbeOutcome. Network work goes through runOffloaded, which under run ends in
 * ProbeTaskLoop::await: a worker does the work while the task's own thread keeps the loop turning.
 * The stages feed one another: the settings pick the platform, the chosen game is resolved to a
 * launch, and that selection helps decide between the package and the single-file download. Launch
 * identity, dependencies and boot come last because they need an imported item.
 */
#include "probes/BramblecastSyncProbe.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>

#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "library/bramblecast/BramblecastDependencyInstall.h"
#include "library/bramblecast/BramblecastStoreFacts.h"
#include "probes/CoreRuntimeProbeCommand.h"
#include "probes/FlycastHostProbeCommand.h"
#include "server/BramblecastRuntimeCapabilityCatalog.h"
#include "server/TextSupport.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

// The probe's task runs on a main loop of its own; each blocking call goes to a worker and the task
// waits on the loop for its answer, as it would at a suspension point.
class ProbeTaskLoop {
public:
    // clock_ is declared before loop_, which is built from it; members are built in declaration
    // order, so the two must keep their places.
    ProbeTaskLoop() : loop_(clock_), workers_(2) {}

    // Called from inside a task that runPending is already running, so the loop is pumped again
    // from within itself. done, error and work are captured by reference, which holds because
    // await does not return before one of the callbacks has set done.
    void await(const std::function<void()>& work) {
        bool done = false;
        std::exception_ptr error;
        workers_.run<bool>(
            loop_, [&work] { return work(), true; }, [&done](bool) { done = true; },
            [&done, &error](std::exception_ptr e) {
                error = e;
                done = true;
            });
        // The 200 ms bound a single wait, not the work: a longer transfer just takes more turns of
        // this loop.
        while (!done) {
            loop_.waitForPosted(std::chrono::milliseconds(200));
            loop_.runPending();
        }
        // Rethrown on the task's side, so a worker's failure reaches the catch in runSyncTask like
        // a direct throw.
        if (error) std::rethrow_exception(error);
    }

    ProbeOutcome runTask(const std::function<ProbeOutcome()>& task) {
        std::optional<ProbeOutcome> outcome;
        loop_.post([&] { outcome = task(); });
        // The task is already posted, so runPending comes first; the wait is for turns that found
        // nothing to run.
        while (!outcome) {
            if (!loop_.runPending()) loop_.waitForPosted(std::chrono::milliseconds(200));
        }
        return *outcome;
    }

private:
    ManualClock clock_;
    ManualMainLoop loop_;
    WorkerPool workers_;
};

// With no Offload given, the work runs at once on the caller's thread. An Offload must finish the
// work or throw before it returns, since callers fill local variables by reference and read them
// on the next line.
void runOffloaded(const BramblecastSyncProbe::Offload& offload, const std::function<void()>& work) {
    if (offload) offload(work);
    else work();
}

BramblecastClientError noGames(const std::string& platform) {
    return BramblecastClientError::unsupportedGame("No Bramblecast games returned for " + platform);
}

ProbeOutcome runSyncTask(const ProbeEnvironment& env, const BramblecastSyncProbe::Offload& offload) {
    using Probe = BramblecastSyncProbe;
    try {
        const auto settings = Probe::Settings::read(env);
        const BramblecastClient client = BramblecastClient::make(settings.serverURL, settings.token);
        // One key serves the cache lookup and both kinds of import, so they name the server alike
        // however the address was typed.
        const std::string serverKey = BramblecastClient::normalizedBaseURLString(settings.serverURL);

        // Filled inside the offloaded lambda, hence optional. If the work throws, the exception
        // skips the later dereference.
        std::optional<BramblecastServiceInfo> info;
        runOffloaded(offload, [&] { info = client.info(); });
        std::optional<BramblecastGameFacets> facets;
        runOffloaded(offload, [&] { facets = client.gamePlatformFilters(*info); });
        // Loaded even when a game id is set: the count is reported and the dependency install
        // takes the list.
        const auto games = Probe::catalog(client, settings.platform, offload);

        std::vector<std::string> facetPlatforms;
        for (const auto& facet : facets->platforms) facetPlatforms.push_back(facet.platform);
        const std::vector<std::string> serverLines = {
            "bramblecastServiceName=" + info->serviceName,
            "bramblecastAPIVersion=" + info->apiVersion,
            "bramblecastFacetPlatforms=" + probe_joined(facetPlatforms),
            "bramblecastPlatformCatalogUsed=" + probe_bool(facets->usesAuthoritativeCatalog),
        };
        const std::string gamesLoaded = "bramblecastGamesLoaded=" + std::to_string(games.size());

        // Returns before a game is chosen, so an empty catalogue is a success here with
        // bramblecastGamesLoaded=0, whereas choosing the first of no games throws.
        if (settings.catalogOnly) {
            std::vector<std::string> lines{"VESTARI_BRAMBLECAST_CATALOG_PROBE_OK"};
            lines.insert(lines.end(), serverLines.begin(), serverLines.end());
            lines.push_back("bramblecastCatalogPlatform=" + settings.platform);
            lines.push_back(gamesLoaded);
            return ProbeOutcome::success(std::move(lines));
        }

        const BramblecastGame game = Probe::chooseGame(settings, games, client, offload);
        std::optional<BramblecastLaunchSelection> selection;
        // The capabilities are worked out inside the lambda, so that work leaves the loop's thread
        // together with the request.
        runOffloaded(offload, [&] {
            selection = client.resolveLaunch(game, BramblecastRuntimeCapabilityCatalog::capabilities(game),
                                             BramblecastClient::currentClientIdentity());
        });
        const BramblecastGameManifest& manifest = selection->manifest();
        // Refers into selection, which must therefore stay unchanged until the identity's last use
        // after the import.
        const BramblecastLaunchCacheIdentity& identity = selection->cacheIdentity;

        ROMLibraryStore store;
        // Cache mode downloads no game, and a miss is a failure, not a reason to fetch.
        if (settings.cacheOnly) {
            const auto cached =
                store.cachedBramblecastItem(bramblecast_store_facts(game), serverKey, identity, bramblecast_store_facts(manifest));
            if (!cached) throw BramblecastClientError::unsupportedGame("No reusable local cache for " + game.title);
            const fs::path path = store.fileURL(*cached);
            return ProbeOutcome::success({
                "VESTARI_BRAMBLECAST_CACHE_PROBE_OK",
                "bramblecastCachedGame=" + game.title,
                "bramblecastCachedConsole=" + std::string(console_kind::rawValue(cached->console)),
                "bramblecastCachedEntry=" + cached->fileName,
                "bramblecastCachedPath=" + path.string(),
            });
        }

        ROMItem item;
        std::int64_t downloadedBytes = 0;
        // A resolved launch takes the package route, and the packageDownload switch forces it for
        // an unresolved one. Otherwise a single file is fetched and imported from memory.
        if (selection->isResolved() || settings.packageDownload) {
            std::optional<BramblecastDownloadedGamePackage> package;
            runOffloaded(offload, [&] { package = client.downloadGamePackage(game, manifest, {}); });
            downloadedBytes = package->totalSize;
            // The package folder goes whatever the import's outcome.
            const auto removePackage = [&] {
                // With an error_code, a file system error while deleting is not thrown, so it
                // cannot take the place of the import error being rethrown.
                std::error_code ignored;
                fs::remove_all(package->directoryURL, ignored);
            };
            try {
                item = store.importBramblecastROM(bramblecast_store_facts(*package), serverKey, identity);
            } catch (...) {
                removePackage();
                throw;
            }
            removePackage();
        } else {
            std::optional<BramblecastDownloadedGame> downloaded;
            runOffloaded(offload, [&] { downloaded = client.downloadGame(game, manifest, {}); });
            downloadedBytes = static_cast<std::int64_t>(downloaded->data.size());
            item = store.importBramblecastROM(bramblecast_store_facts(downloaded->game), downloaded->data,
                                              downloaded->fileName, serverKey);
        }
        // The single-file import is given no launch identity, so it is recorded here for both
        // routes. The returned item replaces the old one and is what the later steps use.
        item = store.setBramblecastLaunchCacheIdentity(identity, item);

        std::vector<std::string> dependencies;
        // A resolved launch rests on one runtime capability, so the offer is asked for again after
        // the download and must still hold an equal one. Unresolved launches have their
        // dependencies installed instead; for resolved ones that list is printed empty.
        if (selection->isResolved()) {
            std::vector<BramblecastRuntimeCapability> offered;
            runOffloaded(offload, [&] { offered = BramblecastRuntimeCapabilityCatalog::capabilities(game); });
            bool stillOffered = false;
            for (const auto& capability : offered) stillOffered = stillOffered || capability == *selection->capability;
            if (!stillOffered) throw BramblecastClientError::runtimeChangedAfterResolution();
        } else {
            runOffloaded(offload, [&] { dependencies = installBramblecastDependencies(store, game, games, client, item); });
        }

        const fs::path fileURL = store.fileURL(item);
        const auto mediaURLs = store.mediaURLs(item);
        // A PC-98 item is loaded from its path with no bytes; other consoles get the file's
        // contents as well as the path.
        const Bytes bytes = item.console == ConsoleKind::pc98 ? Bytes{} : FileOperations::real().readFile(fileURL);
        auto core = CoreRuntimeProbeCommand::makeFactoryCore(item.console);
        core->load(bytes, fileURL);
        if (mediaURLs.size() >= 2) {
            core->configureRemovableMedia(mediaURLs);
            core->selectRemovableMedia(1, RemovableMediaDrive::fdd1);
        }
        // The frame is kept past shutdown because its width and height are printed below; the
        // frame rate too is asked for after shutdown, so core must stay alive until then.
        const EmulatorFrame frame = core->stepFrame();
        core->shutdown();
        const double frameRate = core->nominalFrameRate();

        std::vector<std::string> lines{"VESTARI_BRAMBLECAST_SYNC_PROBE_OK"};
        lines.insert(lines.end(), serverLines.begin(), serverLines.end());
        const std::vector<std::string> rest = {
            gamesLoaded,
            "bramblecastDownloadedBytes=" + std::to_string(downloadedBytes),
            "bramblecastPackageMediaCount=" + std::to_string(mediaURLs.size()),
            "bramblecastImportedTitle=" + item.title,
            "bramblecastImportedConsole=" + std::string(console_kind::rawValue(item.console)),
            "bramblecastImportedFileName=" + item.fileName,
            "bramblecastInstalledDependencies=" + probe_joined(dependencies),
            "bramblecastSourceKind=" + std::string(rom_source_kind::rawValue(item.sourceKind)),
            "bramblecastSourceServerURL=" + item.sourceServerURL.value_or(""),
            "bramblecastSourceGameID=" + std::to_string(item.sourceGameID.value_or(-1)),
            "bramblecastInputProfile=" +
                (item.inputProfile ? std::string(input_profile_kind::rawValue(*item.inputProfile)) : std::string()),
            "bramblecastBootedCore=" + CoreRuntimeProbeCommand::typeName(*core),
            "bramblecastCoreFrameRate=" + Probe::frameRateText(frameRate),
            "bramblecastFirstFrame=" + std::to_string(frame.width()) + "x" + std::to_string(frame.height()),
            "bramblecastLibraryIndexExists=" + probe_bool(store.diagnosticIndexExists()),
            "bramblecastLibraryIndexPath=" + (store.storageRoot() / "Library.json").string(),
        };
        lines.insert(lines.end(), rest.begin(), rest.end());
        return ProbeOutcome::success(std::move(lines));
    } catch (const std::exception& error) {
        // Failures of the stages above end here, including those rethrown by await, and become a
        // failed outcome under the probe's own variable.
        return ProbeOutcome::failure(BramblecastSyncProbe::variable, probe_error_description(error));
    }
}

} // namespace

// A missing address throws here, before a client exists. A missing token becomes an empty string
// and a missing platform "md", while archive and gameID stay empty so that chooseGame can tell
// they were not given.
BramblecastSyncProbe::Settings BramblecastSyncProbe::Settings::read(const ProbeEnvironment& env) {
    Settings settings;
    settings.serverURL = FlycastHostProbeCommand::requiredPath("VESTARI_BRAMBLECAST_SYNC_SERVER_URL", env);
    settings.token = probe_value(env, "VESTARI_BRAMBLECAST_SYNC_TOKEN").value_or("");
    settings.platform = probe_value(env, "VESTARI_BRAMBLECAST_SYNC_PLATFORM").value_or("md");
    settings.archive = probe_value(env, "VESTARI_BRAMBLECAST_SYNC_ARCHIVE");
    settings.gameID = probe_integer(env, "VESTARI_BRAMBLECAST_SYNC_GAME_ID");
    settings.catalogOnly = probe_switch(env, "VESTARI_BRAMBLECAST_SYNC_CATALOG_ONLY");
    settings.cacheOnly = probe_switch(env, "VESTARI_BRAMBLECAST_SYNC_CACHE_ONLY");
    settings.packageDownload = probe_switch(env, "VESTARI_BRAMBLECAST_SYNC_PACKAGE");
    return settings;
}

// With 120 games and full pages, the offsets asked for are 0, 50 and 100, and the third page
// brings 20 items. A server that gives 20 per page is asked for 0, 20, 40 and so on, so no item is
// skipped.
std::vector<BramblecastGame> BramblecastSyncProbe::catalog(const BramblecastClient& client, const std::string& platform,
                                                           const Offload& offload) {
    std::vector<BramblecastGame> games;
    std::int64_t offset = 0;
    for (std::int64_t pages = 0;; ++pages) {
        // Tested before the request: 10000 pages may be fetched, and needing one more throws.
        if (pages == maximumCatalogPages) throw BramblecastClientError::invalidResponse();
        std::optional<BramblecastGameCatalogPage> page;
        runOffloaded(offload, [&] {
            page = client.decode<BramblecastGameCatalogPage>(
                BramblecastClient::gamesPath(catalogPageSize, offset, platform, std::nullopt));
        });
        const auto received = static_cast<std::int64_t>(page->items.size());
        games.insert(games.end(), std::make_move_iterator(page->items.begin()), std::make_move_iterator(page->items.end()));
        // An empty page ends the list even if it says hasMore, since the offset would not move and
        // the same page would be asked for again.
        if (!page->hasMore || received == 0) return games;
        offset += received;
    }
}

// A game id wins over an archive name, and the id is asked of the server, so that game need not be
// in games.
BramblecastGame BramblecastSyncProbe::chooseGame(const Settings& settings, const std::vector<BramblecastGame>& games,
                                                 const BramblecastClient& client, const Offload& offload) {
    if (settings.gameID) {
        std::optional<BramblecastGame> game;
        runOffloaded(offload, [&] { game = client.game(*settings.gameID); });
        return *game;
    }
    if (settings.archive) {
        // Trimmed and lowercased to match the normalized short names: " SF2 " is compared as
        // "sf2". The server's search below gets the text as it was given.
        const std::string key = text::lowercased(text::trimmed(*settings.archive));
        for (const auto& game : games)
            if (game.normalizedArcadeShortName() == key) return game;
        std::optional<BramblecastGame> found;
        runOffloaded(offload, [&] { found = client.firstGame(*settings.archive, settings.platform); });
        if (!found) throw noGames(settings.platform);
        return *found;
    }
    if (games.empty()) throw noGames(settings.platform);
    return games.front();
}

std::string BramblecastSyncProbe::frameRateText(double rate) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate);
    std::string text(buffer, result.ptr);
    // 60 is written as "60" and becomes "60.0"; 59.94 already has its point. Text with an
    // exponent, such as "1e+30", and "inf" or "nan" contain one of the listed characters and stay
    // as they are.
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
}

// The lambdas hold loop and env by reference, which is sound because runTask returns only once the
// outcome is set. The task itself runs on the calling thread.
ProbeOutcome BramblecastSyncProbe::run(const ProbeEnvironment& env) {
    ProbeTaskLoop loop;
    return loop.runTask([&] {
        return runSyncTask(env, [&loop](const std::function<void()>& work) { loop.await(work); });
    });
}

} // namespace vestari
