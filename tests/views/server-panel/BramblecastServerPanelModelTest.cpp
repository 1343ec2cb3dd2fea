/*
 * Drives the server panel model against a local HTTP server and checks what it asks, shows, stores
 * and launches. Most tests follow one path: they give the server its answers and set up the shared
 * `state`, call the model, let `settle()` finish the work, then read `state`, the recorded session
 * calls and indicators, the gated launches, the library and the server's request log. Checks
 * placed before `settle()` or `runPending()` are about what the model does inside the call itself.
 * The progress test needs no server, since it calls a static function with plain numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "ServerPanelTestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Pages of the catalogue, "n<i>" games on the asked platform (or "nes"); `perPage` items whatever the limit
// says when given, else the limit; hasMore always.
TestHTTPServer::Handler endlessPages(std::optional<int> perPage = std::nullopt, std::optional<std::int64_t> total = 731) {
    // Both values are captured by copy because the handler runs long after this call has returned.
    return [perPage, total](const TestHTTPServer::Request& request) {
        int limit = 0, offset = 0;
        std::string platform = "nes";
        for (const auto& [name, value] : request.queryItems()) {
            if (name == "limit") limit = std::stoi(value);
            if (name == "offset") offset = std::stoi(value);
            if (name == "platform") platform = value;
        }
        Json items = Json::array();
        // Ids continue from the offset, so limit 200 at offset 200 gives "nes-200" to "nes-399",
        // and a test can tell from an id which page a game came from. A request that names no
        // limit gets an empty page unless `perPage` is given.
        for (int i = 0; i < perPage.value_or(limit); ++i)
            items.push_back(Json{{"id", platform + "-" + std::to_string(offset + i)}, {"title", "G"}, {"platform", platform},
                                 {"format", "nes"}});
        Json page{{"items", items}, {"hasMore", true}, {"limit", limit}, {"offset", offset}};
        // Without a total the key is left out altogether, which is not the same as sending zero.
        if (total) page["total"] = *total;
        return TestHTTPServer::Response::json(page.dump());
    };
}

// Gives the limit and offset of each catalogue request in the order of the server's log. They stay
// text and a missing parameter stays empty, so an offset that was not sent cannot pass for "0".
std::vector<std::pair<std::string, std::string>> pagesAsked(const TestHTTPServer& server) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& request : server.requestsFor("/api/client/games")) {
        std::string limit, offset;
        for (const auto& [name, value] : request.queryItems()) {
            if (name == "limit") limit = value;
            if (name == "offset") offset = value;
        }
        out.emplace_back(limit, offset);
    }
    return out;
}

// The three classes add nothing to the fixture; they only give each group of tests its own suite
// name.
class ServerPanelCatalogue : public ServerPanelFixture {};
class ServerPanelLaunch : public ServerPanelFixture {};
class ServerPanelBatch : public ServerPanelFixture {};

} // namespace

// ---- Catalogue ----

TEST_F(ServerPanelCatalogue, EndlessFullPagesStopAtFiveHundredGamesEvenWhenTheServerIgnoresTheLimit) {
    struct Case {
        const char* name;
        std::optional<int> perPage;
    };
    // Both servers must lead to the same three requests, 200 + 200 + 100 = 500. The one that sends
    // 300 items shows that the next offset follows the limit asked for, not the number received:
    // the second request starts at 200, not 300. Taking only the asked number from each page gives
    // games 0-199, 200-399 and 400-499, hence "nes-499" as the last.
    for (const Case& c : {Case{"honours the limit", std::nullopt}, Case{"always sends 300", 300}}) {
        // A new server for each case keeps the request log to that case; with a shared one the
        // second case would also see the first one's three pages.
        TestHTTPServer pages;
        pages.route("/api/client/info", Response::json(R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
        pages.route("/api/client/games", endlessPages(c.perPage));
        model->setBramblecastBaseURL(pages.baseURL());
        model->loadBramblecastCatalog();
        settle();
        EXPECT_EQ(pagesAsked(pages), (std::vector<std::pair<std::string, std::string>>{{"200", "0"}, {"200", "200"}, {"100", "400"}}))
            << c.name;
        EXPECT_EQ(state.bramblecastGames.size(), 500u) << c.name;
        EXPECT_EQ(state.bramblecastCatalogLoadedCount, 500) << c.name;
        // The total remains what the server announced although loading stopped at 500, so the two
        // counts differ here.
        EXPECT_EQ(state.bramblecastCatalogTotalCount, 731) << c.name;
        EXPECT_EQ(state.bramblecastGames.back().id, "nes-499") << c.name;
        EXPECT_FALSE(state.bramblecastCatalogError) << c.name;
    }
}

TEST_F(ServerPanelCatalogue, AFacetOfThreeSourcePlatformsAsksThreeSeriesAndShowsTheFacetCount) {
    // Three spellings belong to the one "md" facet, and their counts add up to 3 + 2 + 4 = 9.
    server.route("/api/client/games/facets", Response::json(R"({"platforms":{"genesis":3,"MegaDrive":2,"md":4,"nes":9}})"));
    server.route("/api/client/games", [](const TestHTTPServer::Request& request) {
        std::string platform;
        for (const auto& [name, value] : request.queryItems())
            if (name == "platform") platform = value;
        // One game of the asked platform and one the facet does not match.
        Json items = Json::array({Json{{"id", platform + "-1"}, {"title", "G"}, {"platform", platform}, {"format", "md"}},
                                  Json{{"id", platform + "-x"}, {"title", "X"}, {"platform", "nes"}, {"format", "nes"}}});
        // Each series claims a total of 77, so a count taken from the pages could not be mistaken
        // for the facet's 9.
        return TestHTTPServer::Response::json(Json{{"items", items}, {"hasMore", false}, {"total", 77}}.dump());
    });
    state.selectedBramblecastPlatform = "md";
    // "genesis-1" is among the games that will load and "gone" is not, so the load must keep the
    // first in the selection and drop the second.
    state.selectedBramblecastGameIDs = {"genesis-1", "gone"};
    model->loadBramblecastCatalog();
    settle();

    std::vector<std::string> platforms;
    for (const auto& request : server.requestsFor("/api/client/games"))
        for (const auto& [name, value] : request.queryItems())
            if (name == "platform") platforms.push_back(value);
    // The series are asked in alphabetical order with the names in lower case: "MegaDrive" goes
    // out as "megadrive", and "md" sorts before it.
    EXPECT_EQ(platforms, (std::vector<std::string>{"genesis", "md", "megadrive"}));
    std::vector<std::string> ids;
    for (const auto& game : state.bramblecastGames) ids.push_back(game.id);
    // The "-x" games are missing because their own platform is "nes": a game is checked against
    // the facet even when the server returned it for a matching query.
    EXPECT_EQ(ids, (std::vector<std::string>{"genesis-1", "md-1", "megadrive-1"}));
    EXPECT_EQ(state.bramblecastCatalogTotalCount, 9); // the facet's count, not the pages' total
    EXPECT_EQ(state.selectedBramblecastGameIDs, (std::set<std::string>{"genesis-1"}));
    ASSERT_TRUE(state.bramblecastFacets);
    // "nes" comes last in the served document but must be first here; its 9 is the largest single
    // count, ahead of 4, 3 and 2.
    EXPECT_EQ(state.bramblecastFacets->platforms.front().platform, "nes");
}

TEST_F(ServerPanelCatalogue, CompanionImagesNeverShowAndDOSGamesOnlyWithArchiveLaunch) {
    server.route("/api/client/games", Response::json(R"({"items":[
        {"id":"1","title":"A","platform":"nes","format":"nes"},
        {"id":"2","title":"Doom","platform":"dos","format":"zip"},
        {"id":"3","title":"GD","platform":"naomi","romSetName":"ikaruga","format":"CHD"},
        {"id":"4","title":"Cart","platform":"naomi","romSetName":"mvsc2","format":"zip"}],"hasMore":false})"));
    struct Case {
        const char* capabilities;
        std::vector<std::string> ids;
    };
    // Game 3 stays hidden in both cases and game 2 appears only with the capability. The same
    // model loads twice, so the second list must replace the first rather than be added to it. The
    // loaded count follows the games shown, 2 and then 3, not the 4 served.
    for (const Case& c : {Case{R"({})", {"1", "4"}}, Case{R"({"dosArchiveLaunchV1":true})", {"1", "2", "4"}}}) {
        serveInfo(c.capabilities);
        model->loadBramblecastCatalog();
        settle();
        std::vector<std::string> ids;
        for (const auto& game : state.bramblecastGames) ids.push_back(game.id);
        EXPECT_EQ(ids, c.ids) << c.capabilities;
        EXPECT_EQ(state.bramblecastCatalogLoadedCount, static_cast<std::int64_t>(c.ids.size())) << c.capabilities;
    }
}

TEST_F(ServerPanelCatalogue, AddressesThatAreNotWebServersAskNothing) {
    for (const char* address : {"ftp://x", "  ", "file:///tmp/catalogue", "gopher://host/1"}) {
        model->setBramblecastBaseURL(address);
        model->loadBramblecastCatalog();
        // Checked before the loop runs: the address is refused within the call, and the loading
        // flag is not left set.
        EXPECT_EQ(state.bramblecastCatalogError, "Enter a valid Bramblecast server URL.") << address;
        EXPECT_FALSE(state.isLoadingBramblecastCatalog) << address;
        model->loadBramblecastGame(catalogueGame("7", "Counter", rom));
        EXPECT_FALSE(state.isSyncingBramblecast) << address;
        // Runs whatever the two calls may have queued, so that the empty request log below also
        // covers work put off until later.
        loop.runPending();
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(session.calls.empty());
}

TEST_F(ServerPanelCatalogue, TheSearchTravelsAsOneQueryValueAndItsTotalIsThePages) {
    server.route("/api/client/games", endlessPages(3, 41));
    // Put into the address as it stands, the "&" would end the search and add a platform filter.
    // The text must arrive trimmed and whole as the value of "q".
    state.bramblecastSearchText = "  a&platform=dos \n";
    model->loadBramblecastCatalog();
    settle();
    auto asked = server.requestsFor("/api/client/games");
    ASSERT_FALSE(asked.empty());
    std::vector<std::pair<std::string, std::string>> expected = {{"limit", "200"}, {"offset", "0"}, {"q", "a&platform=dos"}};
    // Only the first request is compared, because this server always says there is more and
    // further pages may follow. No platform is selected, so no such parameter is expected.
    EXPECT_EQ(asked.front().queryItems(), expected);
    // With no facet selected there is no facet count to use, so the total comes from the pages.
    EXPECT_EQ(state.bramblecastCatalogTotalCount, 41);
}

TEST_F(ServerPanelCatalogue, AFailedLoadKeepsTheCatalogueAndAFacetFailureIsFatalOnlyWithTheCatalogueCapability) {
    server.route("/api/client/games", Response::json(R"({"items":[{"id":"1","title":"A","platform":"nes","format":"nes"},
        {"id":"2","title":"B","platform":"nes","format":"nes"}],"hasMore":false})"));
    model->loadBramblecastCatalog(); // no facets document: loads without a picker
    settle();
    ASSERT_EQ(state.bramblecastGames.size(), 2u);
    EXPECT_FALSE(state.bramblecastFacets);

    // The games route still answers with its two games, so the failure below can come only from
    // the platforms document. Without this capability the load above went through with no facets
    // at all.
    serveInfo(R"({"gamePlatformCatalog":true})");
    server.route("/api/client/games/platforms", Response::text(500, ""));
    model->loadBramblecastCatalog();
    settle();
    EXPECT_EQ(state.bramblecastCatalogError, "Bramblecast request failed with HTTP 500.");
    // These are the games of the first load; the failed one must neither empty nor replace them.
    EXPECT_EQ(state.bramblecastGames.size(), 2u);
    EXPECT_FALSE(state.isLoadingBramblecastCatalog);
}

// ---- Launch ----

TEST_F(ServerPanelLaunch, AResolvedLaunchDownloadsWithProgressImportsAndHandsOffOnce) {
    auto game = catalogueGame("7", "Counter", rom);
    // The open browser and the selection are set up so that the checks at the end can see a
    // successful launch close the one and clear the other.
    state.isBramblecastBrowserPresented = true;
    state.selectedBramblecastGameIDs = {"7"};
    model->loadBramblecastGame(game);
    // The flag is raised inside the call, before the loop runs; that is what lets the second call
    // below be recognised and dropped.
    EXPECT_TRUE(state.isSyncingBramblecast);
    model->loadBramblecastGame(game); // a second launch while one runs is dropped
    settle();

    const auto trace = progressTrace();
    // The shortest possible trace has four entries: the two opening steps, one download report at
    // 0.65 and the saving step.
    ASSERT_GE(trace.size(), 4u);
    EXPECT_DOUBLE_EQ(trace[0], 0.08);
    EXPECT_DOUBLE_EQ(trace[1], 0.18);
    EXPECT_EQ(session.indicators[1].detail, "Downloading Counter");
    // How many reports arrive depends on how the file comes in, so they are held to a range: base
    // 0.15 plus a span of 0.5 gives at most 0.65. The first may lie below the 0.18 shown before
    // it. The last entry is left out because it is already the saving step.
    for (std::size_t i = 2; i + 1 < trace.size(); ++i) {
        EXPECT_GE(trace[i], 0.15);
        EXPECT_LE(trace[i], 0.65);
        EXPECT_EQ(session.indicators[i].detail, "Downloading Counter");
    }
    EXPECT_DOUBLE_EQ(trace[trace.size() - 2], 0.65); // the whole file arrived
    EXPECT_DOUBLE_EQ(trace.back(), 0.65);
    EXPECT_EQ(session.indicators.back().detail, "Saving Counter");
    EXPECT_EQ(session.indicators.back().title, "Loading Bramblecast game");

    ASSERT_EQ(gated.size(), 1u);
    EXPECT_TRUE(gated[0].second);
    EXPECT_EQ(gated[0].first.sourceServerURL, server.baseURL());
    ASSERT_TRUE(gated[0].first.bramblecastLaunchCacheIdentity);
    EXPECT_EQ(gated[0].first.bramblecastLaunchCacheIdentity->mode, BramblecastLaunchCacheIdentity::Mode::resolved);
    EXPECT_EQ(library.items().size(), 1u);
    EXPECT_FALSE(state.isBramblecastBrowserPresented);
    EXPECT_TRUE(state.selectedBramblecastGameIDs.empty());
    // Together with the single gated launch this shows that the dropped second call did not reach
    // the server either.
    EXPECT_EQ(requestCount("/api/client/games/7/resolve"), 1u);
    EXPECT_TRUE(tmp.workFolders().empty());
}

// The package's download folder is removed also when the store cannot take the package (here its "ROMs" is a
// file, so nothing can be stored).
TEST_F(ServerPanelLaunch, APackageTheStoreRefusesLeavesNoDownloadFolder) {
    std::filesystem::create_directories(library.romsFolder().parent_path());
    write_file(library.romsFolder(), std::string("not a folder"));
    model->loadBramblecastGame(catalogueGame("7", "Counter", rom));
    settle();
    EXPECT_TRUE(gated.empty());
    // A search from the end that may match only at position 0 is a test for the prefix. The
    // failure must be reported exactly once.
    EXPECT_EQ(std::count_if(session.calls.begin(), session.calls.end(),
                            [](const std::string& call) { return call.rfind("report:", 0) == 0; }),
              1);
    EXPECT_EQ(requestCount("/files/7.nes"), 1u) << "the package was downloaded before the store refused it";
    EXPECT_TRUE(library.items().empty());
    EXPECT_TRUE(tmp.workFolders().empty());
}

TEST_F(ServerPanelLaunch, AVerifiedLocalCopyLaunchesWithoutAskingTheServer) {
    auto game = catalogueGame("7", "Counter", rom);
    model->loadBramblecastGame(game);
    settle();
    ASSERT_EQ(gated.size(), 1u);
    // Counts requests of all kinds, so that even a small query during the second launch would be
    // noticed.
    const auto asked = server.requests().size();
    // Cleared so that the two indicators expected below belong to the second launch alone.
    session.indicators.clear();

    model->loadBramblecastGame(game);
    settle();
    EXPECT_EQ(server.requests().size(), asked);
    ASSERT_EQ(gated.size(), 2u);
    EXPECT_TRUE(gated[1].second);
    // The same id shows that the stored item is launched again and not a second import of it.
    EXPECT_EQ(gated[1].first.id, gated[0].first.id);
    ASSERT_EQ(session.indicators.size(), 2u);
    EXPECT_DOUBLE_EQ(*session.indicators.back().progress, 0.92);
    EXPECT_EQ(session.indicators.back().detail, "Using verified local content for Counter");

    // Once the catalogue says the file changed, the copy no longer counts and the server is asked.
    Bytes changed = rom;
    // Flipping the last byte keeps the length and surely changes the content, so a comparison of
    // sizes alone would still accept the old copy.
    changed.back() ^= 0xFF;
    model->loadBramblecastGame(catalogueGame("7", "Counter", changed));
    settle();
    // One request from the first launch and one from this one; the launch from the local copy in
    // between added none.
    EXPECT_EQ(requestCount("/api/client/games/7/resolve"), 2u);
}

TEST_F(ServerPanelLaunch, ARuntimeThatGoesBetweenResolutionAndTheCheckFailsTheLaunch) {
    // The runtime's file is removed while the server answers, so it is still there when the launch
    // asks and gone by the time the answer is used.
    server.route("/api/client/games/7/resolve", [this](const TestHTTPServer::Request&) {
        fs::remove(cores / "nestopia_libretro.so");
        return Response::json(R"({"launchProfileId":"p","profileRevision":1,"runtime":{"id":"libretro"},"manifest":)" +
                              manifestText("7", "Counter", rom) + "}");
    });
    state.isBramblecastBrowserPresented = true;
    state.selectedBramblecastGameIDs = {"7"};
    model->loadBramblecastGame(catalogueGame("7", "Counter", rom));
    settle();
    EXPECT_TRUE(gated.empty());
    ASSERT_FALSE(session.calls.empty());
    EXPECT_EQ(session.calls.back(),
              "report:The selected emulator runtime changed after Bramblecast resolved this launch. Retry to negotiate again.");
    EXPECT_FALSE(state.isSyncingBramblecast);
    // A failed launch keeps the browser open and the selection as it was, so the user can retry
    // from the same place; a successful one clears both.
    EXPECT_TRUE(state.isBramblecastBrowserPresented);
    EXPECT_EQ(state.selectedBramblecastGameIDs, (std::set<std::string>{"7"}));
    EXPECT_TRUE(tmp.workFolders().empty());
}

TEST_F(ServerPanelLaunch, AnAddressEditedMidLaunchDoesNotMoveTheGameToAnotherServer) {
    std::promise<void> edited;
    // The handler has to be copyable and a plain future can only be moved, so it is given a shared
    // one.
    auto editedFuture = edited.get_future().share();
    const std::string original = server.baseURL();
    server.route("/api/client/games/7/resolve", [this, editedFuture](const TestHTTPServer::Request&) {
        // Holds the answer back until the test has changed the address, which places the edit in
        // the middle of the launch on every run.
        editedFuture.wait();
        return Response::json(R"({"launchProfileId":"p","profileRevision":1,"runtime":{"id":"libretro"},"manifest":)" +
                              manifestText("7", "Counter", rom) + "}");
    });
    model->loadBramblecastGame(catalogueGame("7", "Counter", rom));
    // Wait for the request before editing: an edit made earlier could come before the launch had
    // asked the original server. `settle()` would not do here, as the launch cannot finish while
    // its answer is held.
    pumpUntil([&] { return requestCount("/api/client/games/7/resolve") == 1; });
    model->setBramblecastBaseURL("http://127.0.0.1:9");
    // Must come before `settle()`, which waits for a launch that in turn waits for this answer.
    edited.set_value();
    settle();
    ASSERT_EQ(gated.size(), 1u);
    // Both the launched item and the stored one keep the address the launch began with, not the
    // one the model holds now.
    EXPECT_EQ(gated[0].first.sourceServerURL, original);
    ASSERT_EQ(library.items().size(), 1u);
    EXPECT_EQ(library.items()[0].sourceServerURL, original);
}

TEST_F(ServerPanelLaunch, StartChecksRefuseInOrder) {
    struct Case {
        const char* name;
        std::string platform;
        bool dosSupported;
        bool syncing;
        bool loading;
        std::string expected; // "" = silent
    };
    // The order shows in the third case, where two reasons to refuse hold at once: the unsupported
    // DOS game gets its message although another operation is running. Being busy or loading is
    // silent, and is tried with a platform that passes the earlier checks.
    const std::vector<Case> cases = {
        {"no console", "vectrex-9000", true, false, false, "message:This Bramblecast game is not supported by the current build."},
        {"DOS unsupported", "dos", false, false, false,
         "message:This Bramblecast server does not advertise DOS archive launch support."},
        {"DOS message before busy", "dos", false, true, false,
         "message:This Bramblecast server does not advertise DOS archive launch support."},
        {"busy", "nes", false, true, false, ""},
        {"catalogue loading", "nes", false, false, true, ""},
    };
    for (const auto& c : cases) {
        session.calls.clear();
        state.bramblecastSupportsDOSArchiveLaunch = c.dosSupported;
        state.isSyncingBramblecast = c.syncing;
        state.isLoadingBramblecastCatalog = c.loading;
        auto game = BramblecastGame::decode(Json{{"id", "9"}, {"title", "T"}, {"platform", c.platform}, {"format", "zip"}});
        model->loadBramblecastGame(game);
        loop.runPending();
        EXPECT_EQ(session.calls, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected})
            << c.name;
        // A refused launch leaves the flag as it found it; clearing it would make the operation
        // already running look finished.
        EXPECT_EQ(state.isSyncingBramblecast, c.syncing) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(ServerPanelProgress, DownloadReportsMapIntoTheRangeAndStopAtTheCap) {
    struct Case {
        std::int64_t received;
        std::optional<std::int64_t> expected;
        double base, span, progress;
    };
    // The result is base + span * received / expected, with the fraction held between 0 and 1 and
    // the result at most 0.95. So 250 of 1000 gives 0.15 + 0.5 * 0.25 = 0.275, and a finished file
    // with base 0.5 and span 0.65 would reach 1.15 but stops at 0.95. A missing or zero length
    // gives the base alone, which also avoids dividing by zero. The last case uses the base of the
    // fourth game in a batch of four: 0.6625 + 0.01625 = 0.67875.
    const std::vector<Case> cases = {
        {500, std::nullopt, 0.15, 0.5, 0.15}, // no length announced
        {500, 0, 0.15, 0.5, 0.15},
        {0, 1000, 0.15, 0.5, 0.15},
        {250, 1000, 0.15, 0.5, 0.275},
        {5000, 1000, 0.15, 0.5, 0.65},        // more than announced
        {-5, 1000, 0.15, 0.5, 0.15},
        {1000, 1000, 0.5, 0.65, 0.95},        // the cap
        {100, 1000, 0.6625, 0.1625, 0.67875},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(BramblecastServerPanelModel::downloadProgress(c.received, c.expected, c.base, c.span), c.progress)
            << c.received << " of " << c.expected.value_or(-1);
}

// ---- Batch import ----

TEST_F(ServerPanelBatch, FourGamesImportInCatalogueOrderAndTheFirstLaunchesWithoutASecondDownload) {
    // As text "10" sorts before "7", so the selection, a sorted set, holds these ids in another
    // order than the catalogue. Importing in the set's order would start with game 10.
    std::vector<std::string> ids = {"7", "8", "9", "10"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Bytes data = rom;
        // A different last byte gives each game its own content, so none can be taken for a copy
        // of another.
        data.back() = static_cast<std::uint8_t>(i);
        serveGame(ids[i], "Game " + ids[i], data);
        state.bramblecastGames.push_back(catalogueGame(ids[i], "Game " + ids[i], data));
    }
    state.bramblecastGames.push_back(
        BramblecastGame::decode(Json{{"id", "11"}, {"title", "Odd"}, {"platform", "vectrex-9000"}, {"format", "bin"}}));
    // Six ids are selected but four count: "11" is in the catalogue on an unsupported platform,
    // and "gone" is not in it.
    state.selectedBramblecastGameIDs = {"10", "9", "8", "7", "11", "gone"};
    state.isBramblecastBrowserPresented = true;
    model->importSelectedBramblecastGames();
    EXPECT_EQ(session.indicators.back().detail, "Preparing 4 selected games");
    settle();

    std::vector<std::string> titles;
    std::vector<double> starts;
    // Keeps only the first download indicator of each title, whose progress is where that game's
    // share of the bar begins. Later reports for the same game repeat the title and are passed
    // over.
    for (const auto& indicator : session.indicators)
        if (indicator.title.rfind("Importing ", 0) == 0 && indicator.detail.rfind("Downloading", 0) == 0 &&
            (titles.empty() || titles.back() != indicator.title)) {
            titles.push_back(indicator.title);
            starts.push_back(*indicator.progress);
        }
    EXPECT_EQ(titles, (std::vector<std::string>{"Importing 1/4", "Importing 2/4", "Importing 3/4", "Importing 4/4"}));
    ASSERT_EQ(starts.size(), 4u);
    // The starts lie 0.75 / 4 = 0.1875 apart from 0.1 on: 0.1, 0.2875, 0.475, 0.6625. They are
    // compared with a small tolerance because the sums need not be exact in binary.
    const double expected[] = {0.1, 0.2875, 0.475, 0.6625};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(starts[i], expected[i], 1e-12) << i;
    // Searched for rather than read from the end, since the launch of the first game may show
    // indicators of its own after it.
    auto complete = std::find_if(session.indicators.begin(), session.indicators.end(),
                                 [](const LoadingIndicatorState& s) { return s.title == "Import Complete"; });
    ASSERT_NE(complete, session.indicators.end());
    EXPECT_EQ(complete->detail, "Loaded 4 of 4 selected games");
    EXPECT_DOUBLE_EQ(*complete->progress, 1.0);

    std::vector<std::string> order;
    for (const auto& request : server.requests())
        if (request.path.rfind("/files/", 0) == 0) order.push_back(request.path);
    // Each file appears once, so the launch of game 7 used the imported copy.
    EXPECT_EQ(order, (std::vector<std::string>{"/files/7.nes", "/files/8.nes", "/files/9.nes", "/files/10.nes"}));
    ASSERT_EQ(gated.size(), 1u);
    EXPECT_EQ(gated[0].first.title, "Game 7");
    EXPECT_TRUE(gated[0].second);
    EXPECT_EQ(library.items().size(), 4u);
    EXPECT_FALSE(state.isBramblecastBrowserPresented);
    EXPECT_TRUE(state.selectedBramblecastGameIDs.empty());
}

TEST_F(ServerPanelBatch, AFailureStopsTheBatchKeepingWhatWasImported) {
    for (const char* id : {"7", "8", "9"}) {
        Bytes data = rom;
        data.back() = static_cast<std::uint8_t>(id[0]);
        serveGame(id, std::string("Game ") + id, data);
        state.bramblecastGames.push_back(catalogueGame(id, std::string("Game ") + id, data));
    }
    // Set after the loop so that it takes the place of the file served for game 8. Its resolve
    // answer is untouched, so the batch fails at the download.
    server.route("/files/8.nes", Response::text(404, "gone"));
    state.selectedBramblecastGameIDs = {"7", "8", "9"};
    state.isBramblecastBrowserPresented = true;
    model->importSelectedBramblecastGames();
    settle();
    ASSERT_EQ(library.items().size(), 1u);
    EXPECT_EQ(library.items()[0].title, "Game 7");
    // Game 9 is not even resolved: the batch ends at the failure instead of going on to the next
    // game.
    EXPECT_EQ(requestCount("/api/client/games/9/resolve"), 0u);
    EXPECT_EQ(requestCount("/files/9.nes"), 0u);
    // Nothing launches although game 7 was imported; the launch belongs to a batch that completes.
    EXPECT_TRUE(gated.empty());
    EXPECT_EQ(session.calls.back().rfind("report:", 0), 0u);
    EXPECT_TRUE(state.isBramblecastBrowserPresented);
    // The selection keeps all three ids, including that of the game already imported.
    EXPECT_EQ(state.selectedBramblecastGameIDs.size(), 3u);
    EXPECT_TRUE(tmp.workFolders().empty());
}

TEST_F(ServerPanelBatch, ABatchAskedForWhileAnotherServerOperationRunsDoesNothing) {
    state.bramblecastGames.push_back(catalogueGame("7", "Counter", rom));
    state.selectedBramblecastGameIDs = {"7"};
    // Set by hand to stand for another operation; the game itself is supported and selected, so
    // nothing else would stop the batch.
    state.isSyncingBramblecast = true;
    model->importSelectedBramblecastGames();
    loop.runPending();
    EXPECT_TRUE(session.calls.empty());
    EXPECT_FALSE(state.bramblecastCatalogError);
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_TRUE(server.requests().empty());
    // The flag belongs to the other operation, so the refused batch must leave it set.
    EXPECT_TRUE(state.isSyncingBramblecast);
}

TEST_F(ServerPanelBatch, StartStepsRefuseWithTheirTexts) {
    state.bramblecastGames.push_back(
        BramblecastGame::decode(Json{{"id", "11"}, {"title", "Odd"}, {"platform", "vectrex-9000"}, {"format", "bin"}}));
    state.selectedBramblecastGameIDs = {"11", "gone"};
    model->importSelectedBramblecastGames();
    // Both ids fall away, one for its platform and one for not being in the catalogue. The message
    // is there without running the loop.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"message:No supported Bramblecast games selected."}));

    model->setBramblecastBaseURL("ftp://x");
    session.calls.clear();
    model->importSelectedBramblecastGames();
    // The selection still holds nothing that can be imported, yet this text appears and not the
    // message above, so the address is checked first. It goes to the catalogue's error, not to the
    // session.
    EXPECT_EQ(state.bramblecastCatalogError, "Enter your Bramblecast server URL before importing.");
    EXPECT_TRUE(session.calls.empty());
    EXPECT_FALSE(state.isSyncingBramblecast);
}
