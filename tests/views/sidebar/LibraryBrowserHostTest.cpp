/*
 * Tests the object that connects the library browser to the window. It is built over the fixture's
 * server settings, view state, store, session and importer, with hooks that only write down what
 * they were asked to do. Tests change the shared state, then read inputs() or call one of the
 * callbacks, and check the state or the recorded calls. The delayed picker is driven by advancing
 * the loop's manual time.
 */
#include <gtest/gtest.h>

#include "server/BramblecastClient.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/sidebar/LibraryBrowserHost.h"
#include "views/sidebar/LibraryPanelTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class LibraryBrowserHostTest : public LibraryPanelFixture {
protected:
    // The title of each loaded item and whether the load came already authorised.
    std::vector<std::pair<std::string, bool>> loads;
    std::vector<std::pair<UUID, std::optional<ROMItem>>> mappingRequests;
    std::vector<std::string> deleted;
    int opened = 0;
    // hooks() runs while the fixture is still being built, which works because its lambdas only
    // capture this. The records above are constructed earlier and outlive the host.
    LibraryBrowserHost host{server, state, store, session, importer, hooks()};

    // The hooks record and do nothing else: a delete request adds a title to the list but leaves
    // the store as it was.
    LibraryBrowserHost::Hooks hooks() {
        LibraryBrowserHost::Hooks h;
        h.loadLibraryItem = [this](const ROMItem& item, bool authorised) { loads.emplace_back(item.title, authorised); };
        h.deleteLocalROM = [this](const ROMItem& item) { deleted.push_back(item.title); };
        h.requestControllerMapping = [this](const UUID& id, const std::optional<ROMItem>& item) {
            mappingRequests.emplace_back(id, item);
        };
        h.openLocalNetworkSettings = [this] { ++opened; };
        return h;
    }
    static BramblecastGame game(const std::string& id) {
        BramblecastGame g;
        g.id = id;
        g.title = "G";
        return g;
    }
};

TEST_F(LibraryBrowserHostTest, ConnectedNeedsAServerNoErrorAndACatalogue) {
    const std::vector<BramblecastGame> games{game("1")}, none;
    // Default-constructed on purpose: facets that are present but empty still count as a
    // catalogue, as the row with facets and no games shows.
    const BramblecastGameFacets facets;
    // The rule is a server, no error, and either facets or games. The third row has a server and
    // no error but neither of the two, so it is not connected.
    const struct {
        bool server;
        std::optional<std::string> error;
        bool hasFacets;
        bool hasGames;
        bool connected;
    } cases[] = {
        {false, std::nullopt, true, true, false},
        {true, "Request failed", true, true, false},
        {true, std::nullopt, false, false, false},
        {true, std::nullopt, true, false, true},
        {true, std::nullopt, false, true, true},
    };
    for (const auto& c : cases) {
        const auto f = c.hasFacets ? std::optional(facets) : std::nullopt;
        // A failing row is named by its four flags, so 1000 means a server with no error, no
        // facets and no games.
        EXPECT_EQ(LibraryBrowserHost::isConnected(c.server, c.error, f, c.hasGames ? games : none), c.connected)
            << c.server << c.error.has_value() << c.hasFacets << c.hasGames;
    }
    // Through the window's own state: a catalogue loaded earlier does not count once the address is gone.
    state.bramblecastGames = games;
    server.setBramblecastBaseURL("http://127.0.0.1:9");
    EXPECT_TRUE(host.inputs().isConnected);
    // The games stay in the state, so the emptied address alone turns the answer to false.
    server.setBramblecastBaseURL("");
    EXPECT_FALSE(host.inputs().isConnected);
}

TEST_F(LibraryBrowserHostTest, InputsCarryTheWholeLibraryAndTheServerAsStored) {
    // The panel's search must not narrow what the browser gets, so the item count below is
    // compared with the full store.
    state.localROMSearchText = "scud";
    server.setBramblecastBaseURL(" 127.0.0.1:8080/ ");
    server.setBramblecastToken("Bearer abc ");
    const auto in = host.inputs();
    EXPECT_EQ(in.localItems.size(), store.items().size());
    // Compared with the client's own normalising function, so the browser and the client agree on
    // one spelling of the address.
    EXPECT_EQ(in.serverURL, BramblecastClient::normalizedBaseURLString(" 127.0.0.1:8080/ "));
    EXPECT_EQ(in.accessToken, server.bramblecastToken());
}

TEST_F(LibraryBrowserHostTest, TheBrowsersSearchIsTheCatalogueSheetsNotThePanels) {
    CuratedArchiveModel browser(host.inputs(), host.bindings(), host.callbacks(), defaults, loop);
    // The binding is checked in both directions: typing in the browser writes to the state, and
    // the later change to "mario" in the state is read back through the browser.
    browser.setSearchText("zelda");
    browser.choosePlatform(std::string("nes"));
    EXPECT_EQ(state.bramblecastSearchText, "zelda");
    EXPECT_EQ(state.selectedBramblecastPlatform, std::optional<std::string>("nes"));
    EXPECT_EQ(state.localROMSearchText, "");
    state.bramblecastSearchText = "mario";
    EXPECT_EQ(browser.searchText(), "mario");
}

TEST_F(LibraryBrowserHostTest, ImportWithThePanelOpenClosesItAndOpensThePickerAQuarterSecondLater) {
    auto callbacks = host.callbacks();
    state.isLibraryPanelPresented = true;
    // The panel closes during this call, but the picker flag has to wait. Advancing 249 ms and
    // then 1 ms pins the delay to exactly 250 ms.
    callbacks.onImportROM();
    EXPECT_FALSE(state.isLibraryPanelPresented);
    EXPECT_FALSE(state.isImportingROM);
    loop.advance(std::chrono::milliseconds(249));
    EXPECT_FALSE(state.isImportingROM);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(state.isImportingROM);

    // With the panel closed the picker opens at once; while a game loads nothing happens.
    state.isImportingROM = false;
    callbacks.onImportROM();
    EXPECT_TRUE(state.isImportingROM);
    state.isImportingROM = false;
    state.isLibraryPanelPresented = true;
    session.loading = true;
    callbacks.onImportROM();
    // A full second passes the 250 ms delay, so this shows that the request was dropped and not
    // merely postponed. The panel also stays open, so loading is checked before anything is
    // closed.
    loop.advance(std::chrono::seconds(1));
    EXPECT_TRUE(state.isLibraryPanelPresented);
    EXPECT_FALSE(state.isImportingROM);
}

// The new value comes from the copy, not from the stored record. Both calls pass a copy that says
// false, so both store true; flipping the stored value twice would end at false.
TEST_F(LibraryBrowserHostTest, ToggleFavoriteNegatesTheCopyItIsGiven) {
    const ROMItem copy = item("smb.nes");
    ASSERT_FALSE(copy.isFavorite);
    auto callbacks = host.callbacks();
    callbacks.onToggleFavorite(copy);
    callbacks.onToggleFavorite(copy);
    EXPECT_TRUE(item("smb.nes").isFavorite);
}

// Two requests without a game are otherwise equal, and only the ID tells the second from a repeat
// of the first.
TEST_F(LibraryBrowserHostTest, EachControllerMappingRequestHasAFreshID) {
    auto callbacks = host.callbacks();
    callbacks.onControllerMapping(std::nullopt);
    callbacks.onControllerMapping(std::nullopt);
    ASSERT_EQ(mappingRequests.size(), 2u);
    EXPECT_NE(mappingRequests[0].first, mappingRequests[1].first);
    EXPECT_FALSE(mappingRequests[0].second.has_value());
    EXPECT_FALSE(mappingRequests[1].second.has_value());
}

TEST_F(LibraryBrowserHostTest, TheOtherActionsReachTheWindow) {
    auto callbacks = host.callbacks();
    // Starts closed, so the true value below can only come from the callback.
    state.isLibraryPanelPresented = false;
    callbacks.onOpenLocalLibrary();
    EXPECT_TRUE(state.isLibraryPanelPresented);
    // Loading from the browser closes nothing and is never pre-authorised.
    callbacks.onLoadLocal(item("vf3.zip"));
    EXPECT_EQ(loads, (std::vector<std::pair<std::string, bool>>{{"Virtua Fighter 3", false}}));
    EXPECT_TRUE(state.isLibraryPanelPresented);
    callbacks.onDeleteLocal(item("vf3.zip"));
    EXPECT_EQ(deleted, std::vector<std::string>{"Virtua Fighter 3"});
    callbacks.onOpenLocalNetworkSettings();
    EXPECT_EQ(opened, 1);

    // The server catalogue sheet opens unless a game loads or a sync runs.
    state.isSyncingBramblecast = true;
    callbacks.onOpenConnection();
    EXPECT_FALSE(state.isBramblecastBrowserPresented);
    // Each obstacle is lifted before the next is set, so every refusal has a single cause and the
    // last call succeeds with both gone.
    state.isSyncingBramblecast = false;
    session.loading = true;
    callbacks.onOpenConnection();
    EXPECT_FALSE(state.isBramblecastBrowserPresented);
    session.loading = false;
    callbacks.onOpenConnection();
    EXPECT_TRUE(state.isBramblecastBrowserPresented);
}

} // namespace
