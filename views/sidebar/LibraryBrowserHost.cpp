/*
 * Connects the library browser to the main window's models. inputs() gathers the server panel's
 * state and the store's items into one value, bindings() exposes two fields of that state for
 * editing, and callbacks() forwards the browser's actions to the models or to the window's hooks.
 * The callbacks hold this host's address, so it must stay in place and outlive them. Actions that
 * end in changed() tell the window that its state has moved on.
 */
#include "views/sidebar/LibraryBrowserHost.h"

#include "library/store/ROMLibraryStore.h"
#include "server/BramblecastClient.h"
#include "views/server-panel/BramblecastServerPanelModel.h"
#include "views/sidebar/LibraryImportModel.h"

namespace vestari {

// Only the hooks are held by value; the models are references and must outlive the host.
LibraryBrowserHost::LibraryBrowserHost(BramblecastServerPanelModel& server, LibraryViewState& library,
                                       ROMLibraryStore& store, const SessionControls& session,
                                       LibraryImportModel& importer, Hooks hooks)
    : server_(server), library_(library), store_(store), session_(session), importer_(importer),
      hooks_(std::move(hooks)) {}

bool LibraryBrowserHost::isConnected(bool hasServerURL, const std::optional<std::string>& catalogError,
                                     const std::optional<BramblecastGameFacets>& facets,
                                     const std::vector<BramblecastGame>& games) {
    // An error wins even when games from an earlier load are still present.
    if (!hasServerURL || catalogError) return false;
    // Facets alone are enough, so a reachable server with an empty catalogue counts as connected.
    return facets.has_value() || !games.empty();
}

CuratedArchiveInputs LibraryBrowserHost::inputs() const {
    const BramblecastPanelState& s = server_.state();
    CuratedArchiveInputs in;
    in.catalogGames = s.bramblecastGames;
    in.localItems = store_.items();
    in.facets = s.bramblecastFacets;
    in.catalogError = s.bramblecastCatalogError;
    in.catalogLoadedCount = s.bramblecastCatalogLoadedCount;
    in.catalogTotalCount = s.bramblecastCatalogTotalCount;
    in.isLoadingCatalog = s.isLoadingBramblecastCatalog;
    in.isSyncing = s.isSyncingBramblecast;
    in.needsLocalNetworkRecovery = s.bramblecastNeedsLocalNetworkRecovery;
    in.isConnected = isConnected(server_.hasBramblecastServerURL(), s.bramblecastCatalogError, s.bramblecastFacets,
                                 s.bramblecastGames);
    in.serverURL = BramblecastClient::normalizedBaseURLString(server_.bramblecastBaseURL());
    in.accessToken = server_.bramblecastToken();
    // Without this hook the field keeps its default value.
    if (hooks_.controllerStatus) in.controllerStatus = hooks_.controllerStatus();
    return in;
}

CuratedArchiveBindings LibraryBrowserHost::bindings() {
    BramblecastPanelState& s = server_.state();
    // These point into the server panel's own state, so an edit in the browser is at once the
    // sheet's value too.
    return {&s.selectedBramblecastPlatform, &s.bramblecastSearchText};
}

void LibraryBrowserHost::changed() const {
    // Calling an empty std::function throws, so each optional hook is tested first.
    if (hooks_.changed) hooks_.changed();
}

CuratedArchiveCallbacks LibraryBrowserHost::callbacks() {
    CuratedArchiveCallbacks c;
    c.onRefresh = [this] { server_.loadBramblecastCatalog(); };
    c.onLoadRemote = [this](const BramblecastGame& game) { server_.loadBramblecastGame(game); };
    // Unlike a row of the panel, nothing is closed.
    c.onLoadLocal = [this](const ROMItem& item) {
        // The false is bramblecastLaunchAuthorized: a local load does not claim that
        // authorisation.
        if (hooks_.loadLibraryItem) hooks_.loadLibraryItem(item, false);
    };
    c.onChangeDOSStartupProgram = [this](const ROMItem& item) {
        if (hooks_.changeDOSStartupProgram) hooks_.changeDOSStartupProgram(item);
        changed();
    };
    // The import road decides: nothing while loading, and an open panel closes before the picker comes.
    c.onImportROM = [this] {
        importer_.beginROMImport();
        changed();
    };
    c.onOpenConnection = [this] {
        // The request is dropped, not queued, while a game loads or a sync runs.
        if (session_.isLoading() || server_.state().isSyncingBramblecast) return;
        server_.setBramblecastBrowserPresented(true);
    };
    c.onOpenLocalLibrary = [this] {
        library_.isLibraryPanelPresented = true;
        changed();
    };
    c.onOpenLocalNetworkSettings = [this] {
        if (hooks_.openLocalNetworkSettings) hooks_.openLocalNetworkSettings();
    };
    c.onControllerMapping = [this](const std::optional<ROMItem>& item) {
        // A fresh identifier makes each request distinct, even when the same item is asked for
        // twice.
        if (hooks_.requestControllerMapping) hooks_.requestControllerMapping(UUID::random(), item);
        changed();
    };
    // The negation of the copy the browser saw, not of the stored flag.
    c.onToggleFavorite = [this](const ROMItem& item) { store_.setFavorite(!item.isFavorite, item); };
    // The browser asked the user already.
    c.onDeleteLocal = [this](const ROMItem& item) {
        if (hooks_.deleteLocalROM) hooks_.deleteLocalROM(item);
    };
    return c;
}

} // namespace vestari
