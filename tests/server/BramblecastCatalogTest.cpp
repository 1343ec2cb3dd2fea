/*
 * Checks the server client from both ends: decoders are fed literal JSON, and client calls run
 * against a local HTTP server whose recorded requests are then inspected. The decoding cases fix
 * defaults, alternative field names and refusals. The request cases follow a call from its
 * arguments through path, query and headers to the decoded answer or the error. The save sync
 * cases add uploads, play reports and the size bound on downloads.
 */
#include <gtest/gtest.h>

#include "server/BramblecastClient.h"
#include "support/PeakMemory.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"

using namespace vestari;
using vestari::testing::TestHTTPServer;
using Response = TestHTTPServer::Response;
using vestari::testing::peakResidentGrowth;
using vestari::testing::read_text;
using vestari::testing::TempDir;

namespace {

// Runs f and returns a copy of the client error it throws, so that status or kind can be checked
// afterwards. Other exceptions pass through. Some callers expect the very kind returned at the
// end, so the recorded failure is what exposes a call that did not throw.
template <class F>
BramblecastClientError clientErrorOf(F&& f) {
    try {
        f();
    } catch (const BramblecastClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no BramblecastClientError thrown";
    return BramblecastClientError::invalidResponse();
}

// The id is pasted without quotes and so is a JSON number, although the decoded game holds it as
// text. Nothing is escaped, so a file name must not contain quotes or backslashes.
std::string gameJSON(const std::string& id, const std::string& fileName) {
    return R"({"id":)" + id + R"(,"title":"T)" + id + R"(","format":"zip","platform":"arcade","fileName":")" + fileName + "\"}";
}

// Keeps the order of the facets, so a comparison checks sorting as well as content.
std::vector<std::string> keys(const BramblecastGameFacets& facets) {
    std::vector<std::string> out;
    for (const auto& f : facets.platforms) out.push_back(f.platform);
    return out;
}

} // namespace

// Unknown fields are ignored and serviceVersion may be missing, but the other fields are required
// and strictly typed. A capability that is absent reads the same as one set to false.
TEST(BramblecastCatalogRecords, ServiceInfoDecodesExactly) {
    auto info = BramblecastServiceInfo::decode(json_parse(R"({"serviceName":"Bramblecast","serviceVersion":"1.4",
        "apiVersion":"1","supportedFormats":["zip","chd"],"capabilities":{"gamePlatformCatalog":true,"gamePlayStats":false},
        "extra":1})"));
    EXPECT_EQ(info.serviceName, "Bramblecast");
    EXPECT_EQ(info.serviceVersion, "1.4");
    EXPECT_EQ(info.apiVersion, "1");
    EXPECT_EQ(info.supportedFormats, (std::vector<std::string>{"zip", "chd"}));
    EXPECT_TRUE(info.hasCapability("gamePlatformCatalog"));
    EXPECT_FALSE(info.hasCapability("gamePlayStats"));
    EXPECT_FALSE(info.hasCapability("absent"));

    auto minimal = BramblecastServiceInfo::decode(
        json_parse(R"({"serviceName":"S","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
    EXPECT_FALSE(minimal.serviceVersion.has_value());
    EXPECT_TRUE(minimal.capabilities.empty());

    // In turn: no capabilities, formats as a string instead of a list, a numeric apiVersion, and a
    // capability that is not a boolean.
    for (const char* bad : {R"({"serviceName":"S","apiVersion":"1","supportedFormats":[]})",
                            R"({"serviceName":"S","apiVersion":"1","supportedFormats":"zip","capabilities":{}})",
                            R"({"serviceName":"S","apiVersion":1,"supportedFormats":[],"capabilities":{}})",
                            R"({"serviceName":"S","apiVersion":"1","supportedFormats":[],"capabilities":{"a":"yes"}})"})
        EXPECT_THROW(BramblecastServiceInfo::decode(json_parse(bad)), JsonDecodingError) << bad;
}

// A page accepts its list as items or as games. Without paging fields, the limit falls back to the
// number of games received, here 2, the offset to 0 and hasMore to false, while the total stays
// unset.
TEST(BramblecastCatalogRecords, CataloguePagesAndDetailsDecodeExactly) {
    auto games = BramblecastGameCatalogPage::decode(json_parse("{\"games\":[" + gameJSON("1", "a.zip") + "," +
                                                               gameJSON("2", "b.zip") + "]}"));
    EXPECT_EQ(games.items.size(), 2u);
    EXPECT_FALSE(games.total.has_value());
    EXPECT_EQ(games.limit, 2);
    EXPECT_EQ(games.offset, 0);
    EXPECT_FALSE(games.hasMore);

    // The items list wins even when it is empty; games is not used to fill the gap.
    auto itemsWin = BramblecastGameCatalogPage::decode(json_parse("{\"items\":[],\"games\":[" + gameJSON("1", "a") + "]}"));
    EXPECT_TRUE(itemsWin.items.empty());
    auto empty = BramblecastGameCatalogPage::decode(json_parse("{}"));
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.limit, 0);
    auto full = BramblecastGameCatalogPage::decode(
        json_parse("{\"items\":[" + gameJSON("3", "c") + "],\"total\":40,\"limit\":20,\"offset\":20,\"hasMore\":true}"));
    EXPECT_EQ(full.total, 40);
    EXPECT_EQ(full.limit, 20);
    EXPECT_EQ(full.offset, 20);
    EXPECT_TRUE(full.hasMore);
    // The flag is taken as sent, even on a page without games, so a caller that loops over pages
    // needs a stop condition of its own.
    EXPECT_TRUE(BramblecastGameCatalogPage::decode(json_parse(R"({"hasMore":true})")).hasMore);
    // One malformed game spoils the page.
    EXPECT_THROW(BramblecastGameCatalogPage::decode(json_parse("{\"items\":[" + gameJSON("1", "a") + R"(,{"id":2}]})")),
                 JsonDecodingError);

    EXPECT_EQ(BramblecastGameDetails::decode(json_parse("{\"game\":" + gameJSON("9", "z.zip") + "}")).game.id, "9");
    // The game lacks its other required fields, and the next case lacks the game itself; neither
    // may yield a partly filled result.
    EXPECT_THROW(BramblecastGameDetails::decode(json_parse(R"({"game":{"id":9,"title":"T"}})")), JsonDecodingError);
    EXPECT_THROW(BramblecastGameDetails::decode(json_parse(R"({})")), JsonDecodingError);
}

// Facets arrive in several shapes and are folded into one list. GENESIS with 3 and megadrive with
// 2 both map to md, so its count is 5, and the lowercased source names are kept for later
// matching.
TEST(BramblecastCatalogRecords, FacetDocumentsAreFoldedSortedAndTitled) {
    auto counts = BramblecastGameFacets::decode(json_parse(R"({"platforms":{"nes":12,"GENESIS":3,"megadrive":2}})"));
    EXPECT_FALSE(counts.usesAuthoritativeCatalog);
    ASSERT_EQ(keys(counts), (std::vector<std::string>{"nes", "md"}));
    EXPECT_EQ(counts.platforms[0].title, "NES");
    EXPECT_EQ(counts.platforms[0].count, 12);
    EXPECT_EQ(counts.platforms[1].title, "Mega Drive");
    EXPECT_EQ(counts.platforms[1].count, 5);
    EXPECT_EQ(counts.platforms[1].sourcePlatforms, (std::vector<std::string>{"genesis", "megadrive"}));

    // An alternative shape with systems, slug and total. The slug psx folds to ps1, and the known
    // title replaces the label the server sent.
    auto systems = BramblecastGameFacets::decode(json_parse(R"({"systems":[{"slug":"psx","label":"Any","total":4}]})"));
    ASSERT_EQ(keys(systems), (std::vector<std::string>{"ps1"}));
    EXPECT_EQ(systems.platforms[0].displayTitle(), "PlayStation");
    EXPECT_EQ(systems.platforms[0].count, 4);

    // Nine entries leave five. A disc entry survives only when its set name resolves to a platform
    // kept here, as sega saturn does after trimming. The CHD entry for naomi is dropped and the
    // zip one stays. The empty platform is dropped as well.
    auto mixed = BramblecastGameFacets::decode(json_parse(R"({"platforms":[
        {"platform":"disc","romSetName":"  sega saturn ","count":2},
        {"platform":"disc","count":7},
        {"platform":"disc","romSetName":"neogeo-cd","count":7},
        {"platform":"naomi","format":"CHD","count":9},
        {"platform":"naomi","format":"zip","count":1},
        {"platform":" Zeta Board ","count":1},
        {"platform":"alpha thing","count":1},
        {"platform":"model3","count":3},
        {"platform":"","count":5}]})"));
    // The order follows neither the input nor the counts: model3 was sent last but comes third,
    // and alpha thing and zeta board close the list alphabetically.
    EXPECT_EQ(keys(mixed), (std::vector<std::string>{"saturn", "naomi", "model3", "alpha thing", "zeta board"}));
    // A count of 1 shows that the 9 from the CHD entry was not added to naomi.
    EXPECT_EQ(mixed.platforms[1].count, 1);
    // A platform without a known title shows its key in capitals.
    EXPECT_EQ(mixed.platforms[4].displayTitle(), "ZETA BOARD");

    EXPECT_TRUE(BramblecastGameFacets::decode(json_parse("{}")).platforms.empty());
    // A platforms value of the wrong type counts as no facets, whereas a document that is not an
    // object is an error.
    EXPECT_TRUE(BramblecastGameFacets::decode(json_parse(R"({"platforms":5})")).platforms.empty());
    EXPECT_THROW(BramblecastGameFacets::decode(json_parse("[]")), JsonDecodingError);

    // Lookup expects the folded key exactly as stored, so MD in capitals finds nothing, and no key
    // gives no facet.
    EXPECT_TRUE(counts.facet(std::string("md")).has_value());
    EXPECT_FALSE(counts.facet(std::string("MD")).has_value());
    EXPECT_FALSE(counts.facet(std::nullopt).has_value());
}

// With the server's own catalogue, order and ids are kept as sent, so megadrive is not folded to
// md. The entry with a blank platform is dropped, and the total of 3 beside four items is
// accepted.
TEST(BramblecastCatalogRecords, PlatformCatalogueGivesServerOrderedFilters) {
    auto catalog = BramblecastGamePlatformCatalog::decode(json_parse(R"({"total":3,"items":[
        {"platform":"megadrive","title":"   ","count":4,"available":true,"aliases":["Genesis"]},
        {"platform":"snes","title":"Super NES","count":2,"available":false},
        {"platform":"  ","title":"Blank","count":1,"available":true},
        {"platform":"gba","title":"GBA","count":1,"available":true}]})"));
    // The second argument decides whether unavailable platforms are listed: false drops snes, true
    // keeps it in its place.
    BramblecastGameFacets facets(catalog, false);
    EXPECT_TRUE(facets.usesAuthoritativeCatalog);
    ASSERT_EQ(keys(facets), (std::vector<std::string>{"megadrive", "gba"}));
    // The title held only blanks, so the display falls back to the platform id in capitals.
    EXPECT_EQ(facets.platforms[0].displayTitle(), "MEGADRIVE");
    EXPECT_EQ(facets.platforms[0].sourcePlatforms, (std::vector<std::string>{"megadrive"}));
    EXPECT_TRUE(facets.platforms[0].usesServerPlatformID);
    EXPECT_EQ(keys(BramblecastGameFacets(catalog, true)), (std::vector<std::string>{"megadrive", "snes", "gba"}));

    // Matching trims the game's platform and ignores case, and it accepts the id as well as an
    // alias. GENESIS matches through the alias, even though sourcePlatforms lists megadrive alone.
    BramblecastGame genesis;
    genesis.platform = "  GENESIS ";
    genesis.format = "md";
    EXPECT_TRUE(facets.platforms[0].matches(genesis));
    genesis.platform = "MegaDrive";
    EXPECT_TRUE(facets.platforms[0].matches(genesis));
    EXPECT_FALSE(facets.platforms[1].matches(genesis));

    // The total is required, and so is the available flag in the entry below; without it the
    // client could not tell whether to show the platform.
    EXPECT_THROW(BramblecastGamePlatformCatalog::decode(json_parse(R"({"items":[]})")), JsonDecodingError);
    EXPECT_THROW(BramblecastGamePlatformCatalog::decode(json_parse(R"({"total":1,"items":[{"platform":"a","title":"A","count":1}]})")),
                 JsonDecodingError);
}

// Filters are trimmed, and one that is blank afterwards is left out instead of sent empty.
// Reserved characters are percent-encoded; a raw ampersand in the search text would start a new
// parameter, and a raw plus could be read as a space.
TEST(BramblecastCatalogRequests, GamesPathCarriesTrimmedFilters) {
    EXPECT_EQ(BramblecastClient::gamesPath(50, 100, std::nullopt, std::nullopt), "/api/client/games?limit=50&offset=100");
    EXPECT_EQ(BramblecastClient::gamesPath(20, 0, std::string("  snes "), std::string("   ")),
              "/api/client/games?limit=20&offset=0&platform=snes");
    EXPECT_EQ(BramblecastClient::gamesPath(20, 0, std::string(" "), std::string(" Mario & Luigi=1+2 ")),
              "/api/client/games?limit=20&offset=0&q=Mario%20%26%20Luigi%3D1%2B2");
}

TEST(BramblecastCatalogRequests, InfoDetailsAndSearchGoThroughTheServer) {
    TestHTTPServer server;
    server.route("/api/client/info", Response::json(R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
    server.route("/api/client/games/7/details", Response::json("{\"game\":" + gameJSON("7", "seven.zip") + "}"));
    int pages = 0;
    // Serves two games at offset 0, one at offset 2 and none elsewhere, always claiming that more
    // follow. The platform and search filters are not applied, so picking the right game is left
    // to the client.
    server.route("/api/client/games", TestHTTPServer::Handler([&](const TestHTTPServer::Request& r) {
        ++pages;
        auto items = r.queryItems();
        std::string offset;
        for (auto& [k, v] : items)
            if (k == "offset") offset = v;
        if (offset == "0")
            return Response::json("{\"items\":[" + gameJSON("1", "SFEX2P.ZIP") + "," + gameJSON("2", "other.zip") +
                                  "],\"hasMore\":true}");
        if (offset == "2") return Response::json("{\"items\":[" + gameJSON("3", "roms/SFEX2PU.ZIP") + "],\"hasMore\":true}");
        return Response::json(R"({"items":[],"hasMore":true})");
    }));
    auto client = BramblecastClient::make(server.baseURL(), "");
    EXPECT_EQ(client.info().serviceName, "B");
    EXPECT_EQ(client.game(7).fileName, "seven.zip");
    // No route exists for game 8, so the server answers 404, and the status must reach the caller.
    EXPECT_TRUE(clientErrorOf([&] { client.game(8); }).isHTTPStatus(404));

    // SFEX2P.ZIP on the first page is only a prefix of the wanted name and must not match. The hit
    // on the second page shows that the folder and the extension are ignored in the comparison.
    auto found = client.firstGame("  SFEX2PU ", std::string("arcade"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "3");
    auto searches = server.requestsFor("/api/client/games");
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0].queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                            {"limit", "200"}, {"offset", "0"}, {"platform", "arcade"}, {"q", "SFEX2PU"}}));
    // The offset advances by the two games received, not by the limit of 200; adding the limit
    // would skip the rest of the list.
    EXPECT_EQ(searches[1].queryItems()[1], (std::pair<std::string, std::string>{"offset", "2"}));

    // A page that says there is more but holds nothing ends the search.
    pages = 0;
    EXPECT_FALSE(client.firstGame("absent", std::nullopt).has_value());
    EXPECT_EQ(pages, 3);
}

// The catalogue is used when the service announces it. A 404 falls back to the facets, but another
// failure such as 500 is passed on, because hiding it would present a broken server as one that
// lacks the catalogue.
TEST(BramblecastCatalogRequests, PlatformFiltersPreferTheCatalogueAndFallBackOn404) {
    const std::string catalogue = R"({"total":1,"items":[{"platform":"snes","title":"SNES","count":3,"available":true}]})";
    const std::string facets = R"({"platforms":{"gba":2}})";
    auto info = [](bool capability) {
        BramblecastServiceInfo i;
        i.capabilities["gamePlatformCatalog"] = capability;
        return i;
    };
    {
        TestHTTPServer server;
        server.route("/api/client/games/platforms", Response::json(catalogue));
        server.route("/api/client/games/facets", Response::json(facets));
        auto client = BramblecastClient::make(server.baseURL(), "");
        auto withCatalog = client.gamePlatformFilters(info(true));
        EXPECT_TRUE(withCatalog.usesAuthoritativeCatalog);
        EXPECT_EQ(keys(withCatalog), (std::vector<std::string>{"snes"}));
        auto without = client.gamePlatformFilters(info(false));
        EXPECT_FALSE(without.usesAuthoritativeCatalog);
        EXPECT_EQ(keys(without), (std::vector<std::string>{"gba"}));
        // Two calls but one catalogue request: without the capability the client goes straight to
        // the facets.
        EXPECT_EQ(server.requestsFor("/api/client/games/platforms").size(), 1u);
    }
    {
        TestHTTPServer server; // no platform catalogue: 404
        server.route("/api/client/games/facets", Response::json(facets));
        auto filters = BramblecastClient::make(server.baseURL(), "").gamePlatformFilters(info(true));
        EXPECT_EQ(keys(filters), (std::vector<std::string>{"gba"}));
    }
    {
        TestHTTPServer server;
        server.route("/api/client/games/platforms", Response::text(500, "boom"));
        server.route("/api/client/games/facets", Response::json(facets));
        auto client = BramblecastClient::make(server.baseURL(), "");
        EXPECT_TRUE(clientErrorOf([&] { client.gamePlatformFilters(info(true)); }).isHTTPStatus(500));
        // The facets were available here, so an empty request list proves that no fallback was
        // tried.
        EXPECT_TRUE(server.requestsFor("/api/client/games/facets").empty());
    }
}

TEST(BramblecastSaveSync, UploadDownloadAndPlayReports) {
    TestHTTPServer server;
    int uploadAnswer = 0;
    server.route("/api/client/games/5/save-sync/archive", TestHTTPServer::Handler([&](const TestHTTPServer::Request& r) {
        if (r.method == "GET") return Response::text(200, "archive-bytes");
        // The answers come in call order: an empty 204 counts as accepted, ok false is returned as
        // a refusal without an exception, and a body without ok is a decoding error. Reordering
        // the uploads below changes which answer each one gets.
        switch (uploadAnswer++) {
        case 0: return Response::text(204, "");
        case 1: return Response::json(R"({"ok":false})");
        default: return Response::json(R"({"stored":true})");
        }
    }));
    server.route("/api/client/games/6/save-sync/archive", Response::text(404, ""));
    server.route("/api/client/games/5/play-stats", Response::text(200, "ignored"));
    auto client = BramblecastClient::make(server.baseURL(), "tok");
    const Bytes archive = bytes_from_string(R"({"records":[]})");

    EXPECT_TRUE(client.uploadSaveSyncArchive(archive, 5, std::nullopt).ok);
    EXPECT_FALSE(client.uploadSaveSyncArchive(archive, 5, 3).ok);
    EXPECT_THROW(client.uploadSaveSyncArchive(archive, 5, 0), JsonDecodingError);
    EXPECT_EQ(string_from_bytes(client.downloadSaveSyncArchive(5, -1)), "archive-bytes");
    EXPECT_TRUE(clientErrorOf([&] { client.downloadSaveSyncArchive(6, std::nullopt); }).isHTTPStatus(404));

    // The two reports differ in whether the session has ended. The answer to them is not JSON, and
    // the calls still succeed, so its body is not interpreted.
    auto started = Date::fromISO8601("2024-03-01T10:00:00Z").value();
    client.reportGamePlaySession(5, 0, {"S1", started, 90, std::nullopt});
    client.reportGamePlaySession(5, 2, {"S2", started, 91, started.addingSeconds(91.75)});

    auto uploads = server.requestsFor("/api/client/games/5/save-sync/archive");
    // Three PUTs and one GET. The upload that ended in a decoding error was sent as well, and the
    // request for game 6 went to another path.
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0].method, "PUT");
    EXPECT_EQ(uploads[0].target, "/api/client/games/5/save-sync/archive");
    EXPECT_EQ(uploads[1].target, "/api/client/games/5/save-sync/archive?profileId=3");
    // Profile 0 is left out of the query for an archive, whereas the play report below sends
    // profileId=0. The two calls treat zero differently, so their query building cannot simply be
    // shared.
    EXPECT_EQ(uploads[2].target, "/api/client/games/5/save-sync/archive");
    EXPECT_EQ(uploads[0].header("Content-Type"), "application/vnd.vestari.save-sync+json");
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(uploads[0].body, archive);
    EXPECT_EQ(uploads[3].method, "GET");

    auto reports = server.requestsFor("/api/client/games/5/play-stats");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].method, "PUT");
    EXPECT_EQ(reports[0].target, "/api/client/games/5/play-stats?profileId=0");
    EXPECT_EQ(reports[0].header("Content-Type"), "application/json");
    EXPECT_EQ(json_parse(reports[0].body),
              json_parse(R"({"sessionId":"S1","startedAt":"2024-03-01T10:00:00Z","elapsedSeconds":90})"));
    // The end lies 91.75 seconds after 10:00:00, and writing drops the fraction, which gives
    // 10:01:31. The first report had no end, so its JSON has no endedAt key at all.
    EXPECT_EQ(json_parse(reports[1].body),
              json_parse(R"({"sessionId":"S2","startedAt":"2024-03-01T10:00:00Z","elapsedSeconds":91,"endedAt":"2024-03-01T10:01:31Z"})"));

    BramblecastGamePlaySessionReport decoded = BramblecastGamePlaySessionReport::decode(json_parse(reports[0].body));
    EXPECT_EQ(decoded, (BramblecastGamePlaySessionReport{"S1", started, 90, std::nullopt}));
}

// Game 1 sends a small archive, game 2 a body one byte above the bound, and game 3 a declared
// length above it. The last two must end as invalid responses and leave no file behind.
TEST(BramblecastSaveSync, ArchiveDownloadStreamsToAFileAndStopsPastItsBound) {
    constexpr std::int64_t bound = BramblecastClient::maximumSaveSyncArchiveSize;
    TestHTTPServer server;
    server.route("/api/client/games/1/save-sync/archive", Response::text(200, "archive-bytes"));
    server.route("/api/client/games/2/save-sync/archive", Response::generated(bound + 1));
    server.route("/api/client/games/3/save-sync/archive", Response::declaring(bound + 1));
    auto client = BramblecastClient::make(server.baseURL(), "tok");
    TempDir dir;
    const auto destination = dir / "saves.vestarisaves";

    // The call returns the number of bytes written, and archive-bytes has 13.
    EXPECT_EQ(client.downloadSaveSyncArchive(1, std::nullopt, destination), 13);
    EXPECT_EQ(read_text(destination), "archive-bytes");
    // Removes the good download so that the folder check at the end sees only what the refused
    // transfers left.
    std::filesystem::remove(destination);

    // Measures peak memory while the oversized body arrives. The limit of 64 shifted by 20 bits is
    // 67108864 bytes; a client that collected the body in memory before writing it would grow with
    // the size of that body.
    const auto growth = peakResidentGrowth([&] {
        EXPECT_TRUE(clientErrorOf([&] { client.downloadSaveSyncArchive(2, std::nullopt, destination); })
                        .is(BramblecastClientError::Kind::invalidResponse));
    });
    EXPECT_LT(growth, 64ll << 20) << "peak resident growth " << growth;
    EXPECT_TRUE(clientErrorOf([&] { client.downloadSaveSyncArchive(3, std::nullopt, destination); })
                    .is(BramblecastClientError::Kind::invalidResponse));
    // In memory too, a declared length beyond the bound is refused before any byte is kept.
    EXPECT_TRUE(clientErrorOf([&] { client.downloadSaveSyncArchive(3, std::nullopt); })
                    .is(BramblecastClientError::Kind::invalidResponse));
    // Nothing is left of the aborted transfers.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
