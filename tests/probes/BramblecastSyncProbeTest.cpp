// The server synchronisation probe from the real Halcyra binary against a loopback library server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "platform/Json.h"
#include "probes/BramblecastSyncProbe.h"
#include "probes/HalcyraProbeRun.h"
#include "probes/ProbeTestSupport.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"

// Headless builds make no Halcyra to start.
#if VESTARI_BUILDS_HALCYRA
namespace vestari::testing {
namespace {

using Response = TestHTTPServer::Response;
namespace fs = std::filesystem;

// Builds one catalogue entry as the server lists it. Without a file name the fileName key is
// absent, not empty, so such a game can be matched by its title alone. The platform is fixed to
// nes; a test for another console has to build its own record.
Json gameRecord(const std::string& id, const std::string& title, std::optional<std::string> fileName = std::nullopt) {
    // Only the cartridge has a manifest; the others are direct files, so a legacy launch needs no fetch.
    Json game{{"id", id}, {"title", title}, {"platform", "nes"}, {"format", "nes"}};
    if (id == "7") game["manifestUrl"] = "/api/client/games/7/manifest";
    else game["downloadUrl"] = "/files/" + id;
    if (fileName) game["fileName"] = *fileName;
    return game;
}

// A library server with one playable game (the cc65 cartridge, id 7) and scripted catalogue pages.
class SyncServer {
public:
    // The cartridge bytes are read before the body runs, because manifest() takes its size and
    // checksum from them. Every route a plain run needs is set here; a test changes the scenario
    // afterwards by setting a route again or by replacing pages, and must do so before it starts
    // the probe.
    explicit SyncServer(const fs::path& rom) : rom_(read_file(rom)) {
        server.route("/api/client/info", Response::json(R"({"serviceName":"Loopback Library","apiVersion":"2",
            "supportedFormats":["nes"],"capabilities":{"gamePlatformCatalog":false}})"));
        server.route("/api/client/games/facets", Response::json(R"({"platforms":{"nes":3,"gba":1}})"));
        // The handler reads pages and endlessUntil at each request, so values set after
        // construction still count. It holds a pointer to this object, which therefore has to stay
        // where it is; the fixture keeps it behind a unique_ptr.
        server.route("/api/client/games", [this](const TestHTTPServer::Request& request) { return page(request); });
        server.route("/api/client/games/7/manifest", Response::json(manifest().dump()));
        server.route("/api/client/games/7/details", Response::json(Json{{"game", tone()}}.dump()));
        Response file;
        file.body = rom_;
        server.route("/files/tone.nes", file);
        resolveLegacy();
        pages = {Json::array({tone(), gameRecord("8", "Other Game", "other.nes")})};
    }

    Json tone() const { return gameRecord("7", "Tone", "tone.nes"); }
    // Size and checksum are computed from the cartridge that was read, so a rebuilt cartridge
    // needs no change here. The same manifest is served on its own route for a legacy run and
    // embedded in the profile for a resolved one.
    Json manifest() const {
        return Json{{"game", tone()},
                    {"entryFile", "tone.nes"},
                    {"files", Json::array({Json{{"name", "tone.nes"},
                                                {"url", "/files/tone.nes"},
                                                {"role", "entry"},
                                                {"size", rom_.size()},
                                                {"checksum", "sha256:" + sha256_hex(rom_)}}})}};
    }
    // A 404 to the resolve request is what sends the probe down the legacy road, where it goes on
    // with the game's manifest instead of failing.
    void resolveLegacy() { server.route("/api/client/games/7/resolve", Response::text(404, "")); }
    // A server that says it has the authoritative platform catalogue, and has it.
    void offerPlatformCatalog() {
        // Sets the info route a second time, now with the capability on. The catalogue lists snes
        // before nes while the facets give nes and gba, so the printed platforms tell which of the
        // two sources was read.
        server.route("/api/client/info", Response::json(R"({"serviceName":"Loopback Library","apiVersion":"2",
            "supportedFormats":["nes"],"capabilities":{"gamePlatformCatalog":true}})"));
        server.route("/api/client/games/platforms", Response::json(R"({"total":2,"items":[
            {"platform":"snes","title":"SNES","count":4,"available":true},
            {"platform":"nes","title":"NES","count":2,"available":true}]})"));
    }
    // A profile for any libretro runtime: the probe offers the Nestopia it finds on this machine.
    void resolveToProfile() {
        const Json profile{{"launchProfileId", "p-1"}, {"profileRevision", 3}, {"runtime", Json{{"id", "libretro"}}},
                           {"manifest", manifest()}};
        // Takes the place of the 404 set by the constructor, so this has to be called before the
        // run whose negotiation should succeed.
        server.route("/api/client/games/7/resolve", Response::json(profile.dump()));
    }

    // The pages in order; each but the last says hasMore.
    std::vector<Json> pages;
    // Answers hasMore with one item on every page up to this many requests (a server that never ends).
    std::optional<int> endlessUntil;

    // Offsets come back as the text that was sent, in request order. A request without an offset,
    // if there is one, adds nothing, so the result can be shorter than the number of requests.
    std::vector<std::string> askedOffsets() const {
        std::vector<std::string> offsets;
        for (const auto& request : server.requestsFor("/api/client/games"))
            for (const auto& [name, value] : request.queryItems())
                if (name == "offset") offsets.push_back(value);
        return offsets;
    }

    TestHTTPServer server;

private:
    // Answers a catalogue request from one of three sources, tried in this order: the archive
    // search when q is present, the endless catalogue when endlessUntil is set, and otherwise the
    // scripted pages. Platform and limit are not looked at here; the tests check those in the
    // recorded requests.
    Response page(const TestHTTPServer::Request& request) {
        std::map<std::string, std::string> query;
        for (const auto& [name, value] : request.queryItems()) query[name] = value;
        if (query.count("q")) { // the server's archive search
            Json items = Json::array();
            // Game 9 is in no scripted page, so a run that ends up with its title must have asked
            // the search. Any other search text gets an empty last page.
            if (query["q"] == "searched") items.push_back(gameRecord("9", "Found By Search", "searched.nes"));
            return Response::json(Json{{"items", items}, {"hasMore", false}}.dump());
        }
        if (endlessUntil) {
            // Counting starts at 1, so with a limit of 3 the first two answers say more and the
            // third does not. The number also goes into id and title, which keeps every page's
            // item distinct.
            const int n = ++endlessRequests_;
            return Response::json(
                Json{{"items", Json::array({gameRecord(std::to_string(1000 + n), "Page " + std::to_string(n))})},
                     {"hasMore", n < *endlessUntil}}
                    .dump());
        }
        std::size_t index = 0;
        std::int64_t offset = std::stoll(query["offset"]);
        // Turns an item offset into a page by adding up page sizes. With pages of 3, 3 and 0
        // items, offset 3 stops at index 1 and offset 6 at index 2, the empty page. An offset
        // inside a page moves on to the next one. The request must carry a numeric offset, as
        // stoll throws on empty text.
        for (std::int64_t seen = 0; index < pages.size() && seen < offset; ++index) seen += pages[index].size();
        // An offset beyond the last page is answered as the end of the catalogue, not as an error.
        if (index >= pages.size()) return Response::json(R"({"items":[],"hasMore":false})");
        return Response::json(Json{{"items", pages[index]}, {"hasMore", index + 1 < pages.size()}}.dump());
    }

    Bytes rom_;
    // Counts over the life of the server and is never reset, so a second endless run needs a new
    // SyncServer.
    std::atomic<int> endlessRequests_{0};
};

// Each test gets its own home folder, temporary folder and server. Runs within one test share
// them, which is how a later run can find what an earlier one stored and why request counts add up
// across runs.
class SyncProbeTest : public HalcyraProbeTest {
protected:
    void SetUp() override {
        HalcyraProbeTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test gets to use
        // library_ while it is still null.
        ASSERT_TRUE(haveNestopia()) << "Nestopia (libretro-nestopia) or the cc65 cartridge " << rom_ << " is missing";
        // The folder must exist before the first run, which gets it as TMPDIR, and before
        // workFolders(), whose directory_iterator throws when there is no such folder.
        fs::create_directories(tmp_);
        library_ = std::make_unique<SyncServer>(rom_);
    }

    // Runs the probe for nes against the current server. Entries in extra replace the defaults of
    // the same name, so a test can set one to empty text but cannot take it away; a test that
    // needs a variable left unset calls run() itself.
    HalcyraRun sync(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{{"VESTARI_BRAMBLECAST_SYNC_PROBE", "1"},
                                               {"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", library_->server.baseURL()},
                                               {"VESTARI_BRAMBLECAST_SYNC_PLATFORM", "nes"},
                                               {"TMPDIR", tmp_.string()}};
        for (auto& [k, v] : extra) env[k] = v;
        return run(env);
    }

    // Lists the probe's own folders in TMPDIR by the prefix of their names. Other entries there
    // are ignored, so a test that expects none does not depend on what else a run writes to the
    // temporary folder.
    std::vector<fs::path> workFolders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(tmp_))
            if (entry.path().filename().string().rfind("Vestari-Bramblecast-", 0) == 0) out.push_back(entry.path());
        return out;
    }

    fs::path support() const { return home_.path() / "support"; }

    // home_ belongs to the base class, so it is already constructed when this initializer reads
    // it.
    fs::path tmp_ = home_.path() / "tmp";
    std::unique_ptr<SyncServer> library_;
};

// The keys of a full run in the order they must be printed. Tests compare the whole list, so a key
// that is added, dropped or moved in the probe's output has to be changed here too.
const std::vector<std::string> kFullKeys = {
    "bramblecastServiceName",       "bramblecastAPIVersion",         "bramblecastFacetPlatforms",
    "bramblecastPlatformCatalogUsed", "bramblecastGamesLoaded",      "bramblecastDownloadedBytes",
    "bramblecastPackageMediaCount", "bramblecastImportedTitle",      "bramblecastImportedConsole",
    "bramblecastImportedFileName",  "bramblecastInstalledDependencies", "bramblecastSourceKind",
    "bramblecastSourceServerURL",   "bramblecastSourceGameID",       "bramblecastInputProfile",
    "bramblecastBootedCore",        "bramblecastCoreFrameRate",      "bramblecastFirstFrame",
    "bramblecastLibraryIndexExists", "bramblecastLibraryIndexPath",
};

TEST_F(SyncProbeTest, LegacyRunImportsBootsAndPrintsTheFullBlock) {
    HalcyraRun r = sync();
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "VESTARI_BRAMBLECAST_SYNC_PROBE_OK");
    const ProbeLines values = parse_probe_lines(lines);
    EXPECT_EQ(values.order, kFullKeys);
    EXPECT_EQ(values.at("bramblecastServiceName"), "Loopback Library");
    EXPECT_EQ(values.at("bramblecastAPIVersion"), "2");
    EXPECT_EQ(values.at("bramblecastFacetPlatforms"), "nes,gba");
    EXPECT_EQ(values.at("bramblecastPlatformCatalogUsed"), "false");
    // Both games on the default page are counted, though only the chosen one is downloaded: the
    // byte count below is that of the cartridge alone.
    EXPECT_EQ(values.at("bramblecastGamesLoaded"), "2");
    EXPECT_EQ(values.at("bramblecastDownloadedBytes"), std::to_string(fs::file_size(rom_)));
    EXPECT_EQ(values.at("bramblecastPackageMediaCount"), "1");
    EXPECT_EQ(values.at("bramblecastImportedTitle"), "Tone");
    EXPECT_EQ(values.at("bramblecastImportedConsole"), "nes");
    EXPECT_EQ(values.at("bramblecastInstalledDependencies"), "");
    EXPECT_EQ(values.at("bramblecastSourceKind"), "bramblecast");
    // The source is stored in normalized form, so the expected address goes through the client's
    // own normalization instead of being compared as the test server spells it.
    EXPECT_EQ(values.at("bramblecastSourceServerURL"), BramblecastClient::normalizedBaseURLString(library_->server.baseURL()));
    EXPECT_EQ(values.at("bramblecastSourceGameID"), "7");
    EXPECT_EQ(values.at("bramblecastInputProfile"), "");
    EXPECT_EQ(values.at("bramblecastBootedCore"), "NestopiaNESCore");
    const std::string rate = values.at("bramblecastCoreFrameRate");
    EXPECT_NE(rate.find('.'), std::string::npos) << rate;
    // The tolerance accepts 60.0988 but not a rate rounded to 60.1, which is 0.0012 away. The
    // check for a point before it also rules out a whole number or a decimal comma.
    EXPECT_NEAR(std::strtod(rate.c_str(), nullptr), 60.0988, 0.0001) << rate;
    EXPECT_EQ(values.at("bramblecastFirstFrame"), "256x240");
    EXPECT_EQ(values.at("bramblecastLibraryIndexExists"), "true");
    EXPECT_EQ(values.at("bramblecastLibraryIndexPath"), (support() / "Library.json").string());
    // The import is the real one: the game lies in the temporary root's ROMs folder.
    EXPECT_TRUE(fs::exists(support() / "ROMs" / values.at("bramblecastImportedFileName")));
    EXPECT_EQ(r.err.find("_FAILED"), std::string::npos) << r.err;
    EXPECT_TRUE(library_->server.requestsFor("/api/client/games/7/resolve").size() == 1);
}

// With the platform catalogue on offer, the probe's platforms are the catalogue's, not the facets'.
TEST_F(SyncProbeTest, PlatformCatalogOnOfferIsUsed) {
    library_->offerPlatformCatalog();
    HalcyraRun r = sync();
    ASSERT_EQ(r.status, 0) << r.err;
    const ProbeLines values = parse_probe_lines(r.lines());
    EXPECT_EQ(values.order, kFullKeys);
    EXPECT_EQ(values.at("bramblecastPlatformCatalogUsed"), "true");
    EXPECT_EQ(values.at("bramblecastFacetPlatforms"), "snes,nes");
    EXPECT_EQ(values.at("bramblecastImportedTitle"), "Tone");
    EXPECT_EQ(library_->server.requestsFor("/api/client/games/platforms").size(), 1u);
    // The catalogue takes the place of the facets and is not merged with them: gba, known only to
    // the facets, does not show up and the facets are not even requested.
    EXPECT_TRUE(library_->server.requestsFor("/api/client/games/facets").empty());
}

TEST_F(SyncProbeTest, ResolvedRunTakesThePackageRoadAndLeavesNoWorkFolder) {
    library_->resolveToProfile();
    HalcyraRun r = sync();
    ASSERT_EQ(r.status, 0) << r.err;
    const ProbeLines values = parse_probe_lines(r.lines());
    EXPECT_EQ(values.at("bramblecastInstalledDependencies"), "");
    EXPECT_EQ(values.at("bramblecastFirstFrame"), "256x240");
    EXPECT_EQ(values.at("bramblecastDownloadedBytes"), std::to_string(fs::file_size(rom_)));
    EXPECT_TRUE(workFolders().empty());
    // One request shows that the file fetched for the package is also the one imported, with no
    // second download.
    EXPECT_EQ(library_->server.requestsFor("/files/tone.nes").size(), 1u);
}

// The server still answers 404 to the resolve request here, so the package is built from the
// legacy manifest, and its folder must be gone after the run as well.
TEST_F(SyncProbeTest, LegacyPackageSwitchAlsoRemovesThePackageFolder) {
    HalcyraRun r = sync({{"VESTARI_BRAMBLECAST_SYNC_PACKAGE", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_probe_lines(r.lines()).at("bramblecastImportedTitle"), "Tone");
    EXPECT_TRUE(workFolders().empty());
}

// A three-disk PC-98 package, booted on the fake run-time core standing in for NP2kai (beside a copy of
// Halcyra, where the cores folder is searched first): loaded with empty bytes, every disk registered in
// the store's order, and the second put into FDD1.
TEST_F(SyncProbeTest, PC98PackageRegistersEveryDiskAndPutsTheSecondIntoTheFirstDrive) {
    const fs::path fakeCore = fs::path(VESTARI_FIXTURES_DIR) / "fakecore-runtime" / "cores" / "np2kai_libretro.so";
    ASSERT_TRUE(fs::exists(fakeCore)) << fakeCore << " was not built";
    // Halcyra is copied into a folder of its own so that the cores folder beside it holds the fake
    // core and nothing else. Changing binary_ affects this test only, since GoogleTest builds a
    // new fixture for each one.
    TempDir alone;
    fs::copy_file(binary_, alone.path() / "Halcyra");
    fs::create_directories(alone.path() / "cores");
    fs::copy_file(fakeCore, alone.path() / "cores" / "np2kai_libretro.so");
    binary_ = alone.path() / "Halcyra";
    for (const char* name : {"bios.rom", "itf.rom", "sound.rom", "font.rom"})
        write_file(support() / "NP2kai" / "System" / "np2kai" / name, Bytes(4, 0));

    const Json game{{"id", "21"}, {"title", "Three Disks"}, {"platform", "pc98"}, {"format", "fdi"},
                    {"manifestUrl", "/api/client/games/21/manifest"}};
    Json files = Json::array();
    for (int disk = 1; disk <= 3; ++disk) {
        const std::string name = "disk" + std::to_string(disk) + ".fdi";
        // Disk n holds 64 times n bytes of the value n, so no two disks share a size or a
        // checksum. A swapped disk fails its manifest check, and the total of 64, 128 and 192
        // bytes, 384, is reached only if all three are fetched.
        const Bytes bytes(64 * disk, static_cast<std::uint8_t>(disk));
        Response file;
        file.body = bytes;
        library_->server.route("/files/" + name, file);
        // Names count from 1 but diskIndex from 0, and the first disk alone has the entry role:
        // disk2.fdi is index 1.
        files.push_back(Json{{"name", name}, {"url", "/files/" + name}, {"role", disk == 1 ? "entry" : "disk"},
                             {"diskIndex", disk - 1}, {"size", bytes.size()}, {"checksum", "sha256:" + sha256_hex(bytes)}});
    }
    library_->server.route("/api/client/games/21/manifest",
                           Response::json(Json{{"game", game}, {"entryFile", "disk1.fdi"}, {"files", files}}.dump()));
    // Replaces the default page, which leaves the PC-98 game as the only one the probe can choose.
    library_->pages = {Json::array({game})};
    const fs::path log = home_.path() / "disks.log";

    HalcyraRun r = sync({{"VESTARI_BRAMBLECAST_SYNC_PLATFORM", "pc98"}, {"VESTARI_BRAMBLECAST_SYNC_PACKAGE", "1"},
                         {"FAKERT_DISK_LOG", log.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const ProbeLines values = parse_probe_lines(r.lines());
    EXPECT_EQ(values.at("bramblecastImportedConsole"), "pc98");
    EXPECT_EQ(values.at("bramblecastPackageMediaCount"), "3");
    EXPECT_EQ(values.at("bramblecastDownloadedBytes"), std::to_string(64 + 128 + 192));
    EXPECT_EQ(values.at("bramblecastBootedCore"), "PC98Core");
    EXPECT_TRUE(workFolders().empty());
    // The imported file name includes the game's folder below ROMs; the other disks are expected
    // beside the entry disk in that same folder.
    const fs::path stored = support() / "ROMs" / fs::path(values.at("bramblecastImportedFileName")).parent_path();
    // The log is compared whole, which fixes the order of the calls and allows no further ones.
    // Image indexes count from 0, so select 1 is the second disk.
    EXPECT_EQ(read_text(log), "image 0 " + (stored / "disk1.fdi").string() + "\n" +
                                  "image 1 " + (stored / "disk2.fdi").string() + "\n" +
                                  "image 2 " + (stored / "disk3.fdi").string() + "\n" +
                                  "select 1 drive=FDD1\n");
}

TEST_F(SyncProbeTest, CatalogueModeReadsEveryPage) {
    struct Case {
        const char* name;
        std::vector<Json> pages;
        std::vector<std::string> offsets;
        std::string loaded;
    };
    // Makes count games with consecutive ids from first on: games(4, 3) gives ids 4, 5 and 6,
    // following on from games(1, 3).
    auto games = [](int first, int count) {
        Json items = Json::array();
        for (int i = 0; i < count; ++i) items.push_back(gameRecord(std::to_string(first + i), "G" + std::to_string(first + i)));
        return items;
    };
    // The next offset is the number of items received so far, not a multiple of the limit: two
    // pages of 3 lead to offset 6. An empty page ends the listing even when the server claims
    // more, and a full page of 50 does not cause another request when the server says it is the
    // last.
    const std::vector<Case> cases = {
        {"3, 3 and an empty last page", {games(1, 3), games(4, 3), Json::array()}, {"0", "3", "6"}, "6"},
        {"an empty first page that claims more", {Json::array(), games(1, 3)}, {"0"}, "0"},
        {"a full page that is the last", {games(1, 50)}, {"0"}, "50"},
        {"an empty catalogue", {Json::array()}, {"0"}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with no recorded requests, so the offsets checked
        // below belong to this case alone.
        library_ = std::make_unique<SyncServer>(rom_);
        library_->pages = c.pages;
        HalcyraRun r = sync({{"VESTARI_BRAMBLECAST_SYNC_CATALOG_ONLY", "1"}, {"VESTARI_BRAMBLECAST_SYNC_CACHE_ONLY", "1"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.lines(), (std::vector<std::string>{"VESTARI_BRAMBLECAST_CATALOG_PROBE_OK",
                                                       "bramblecastServiceName=Loopback Library",
                                                       "bramblecastAPIVersion=2", "bramblecastFacetPlatforms=nes,gba",
                                                       "bramblecastPlatformCatalogUsed=false",
                                                       "bramblecastCatalogPlatform=nes",
                                                       "bramblecastGamesLoaded=" + c.loaded}));
        EXPECT_EQ(library_->askedOffsets(), c.offsets);
        for (const auto& request : library_->server.requestsFor("/api/client/games")) {
            EXPECT_NE(request.query.find("limit=50"), std::string::npos) << request.query;
            EXPECT_NE(request.query.find("platform=nes"), std::string::npos) << request.query;
        }
        // Catalogue mode wins: nothing is negotiated or stored.
        EXPECT_TRUE(library_->server.requestsFor("/api/client/games/7/resolve").empty());
        EXPECT_FALSE(fs::exists(support() / "Library.json"));
    }
}

// A server that answers "more" with an item on every page is read for 10,000 pages and then refused.
TEST_F(SyncProbeTest, EndlessCatalogueStopsAfterTenThousandPages) {
    // The limit lies 50 pages past the point where the probe gives up, so the server is still
    // saying more at page 10,000. With 10,000 here that page would be the last and the run would
    // end normally.
    library_->endlessUntil = 10050;
    HalcyraRun r = sync({{"VESTARI_BRAMBLECAST_SYNC_CATALOG_ONLY", "1"}});
    expectFailure(r, "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: Bramblecast returned an invalid response.");
    EXPECT_EQ(library_->server.requestsFor("/api/client/games").size(), 10000u);
}

TEST_F(SyncProbeTest, CacheModeFailsBeforeAFullRunAndFindsTheGameAfterIt) {
    // Cache mode looks only at what is already stored. The catalogue is still read, which is how
    // the message can name Tone, but the cartridge must not be requested.
    expectFailure(sync({{"VESTARI_BRAMBLECAST_SYNC_CACHE_ONLY", "1"}}),
                  "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: Unsupported Bramblecast game: No reusable local cache for Tone");
    EXPECT_TRUE(library_->server.requestsFor("/files/tone.nes").empty());

    // This full run fills the library that the next cache run searches; both use the same support
    // folder.
    ASSERT_EQ(sync().status, 0);
    HalcyraRun r = sync({{"VESTARI_BRAMBLECAST_SYNC_CACHE_ONLY", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "VESTARI_BRAMBLECAST_CACHE_PROBE_OK");
    const ProbeLines values = parse_probe_lines(lines);
    EXPECT_EQ(values.at("bramblecastCachedGame"), "Tone");
    EXPECT_EQ(values.at("bramblecastCachedConsole"), "nes");
    EXPECT_EQ(values.at("bramblecastCachedPath"), (support() / "ROMs" / values.at("bramblecastCachedEntry")).string());
    EXPECT_TRUE(fs::exists(values.at("bramblecastCachedPath")));
    EXPECT_EQ(library_->server.requestsFor("/files/tone.nes").size(), 1u) << "the cache run downloads nothing";
}

// Which game a run picks, told by cache mode's failure line over an empty library.
TEST_F(SyncProbeTest, GameChoiceTable) {
    // The titles and file names overlap on purpose. For "abc", game 10 matches by its file name
    // without folder and extension, dir/ABC.zip, while "Abc Title Only" must not match, since a
    // name that merely begins with the text is not enough.
    library_->pages = {Json::array({gameRecord("7", "Tone", "tone.nes"), gameRecord("8", "Abc Title Only"),
                                    gameRecord("10", "Abc Zip", "dir/ABC.zip"), gameRecord("11", "Path/Abc.v2")})};
    // The details give game 8 another title than the listing does, so the result shows whether it
    // was picked by id through its details or by name from the listing.
    library_->server.route("/api/client/games/8/details", Response::json(Json{{"game", gameRecord("8", "Details Of 8")}}.dump()));
    struct Case {
        std::optional<std::string> id, archive;
        std::string chosen;
    };
    // A valid id wins over the archive name, and "+8" reads as 8. "12a" and " 8" are not accepted
    // as ids, so the archive decides. Archive text is trimmed and compared without case: " ABC "
    // finds dir/ABC.zip. With neither setting the first listed game is taken.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "Tone"},
        {"8", " abc ", "Details Of 8"},
        {"+8", std::nullopt, "Details Of 8"},
        {"12a", " ABC ", "Abc Zip"},
        {" 8", "abc", "Abc Zip"},
        {std::nullopt, "abc title only", "Abc Title Only"},
        {std::nullopt, "abc", "Abc Zip"},
        {std::nullopt, "searched", "Found By Search"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("-") + " / " + c.archive.value_or("-"));
        std::map<std::string, std::string> env{{"VESTARI_BRAMBLECAST_SYNC_CACHE_ONLY", "1"}};
        // A setting without a value is left out of the environment altogether, which is not the
        // same as setting it to empty text.
        if (c.id) env["VESTARI_BRAMBLECAST_SYNC_GAME_ID"] = *c.id;
        if (c.archive) env["VESTARI_BRAMBLECAST_SYNC_ARCHIVE"] = *c.archive;
        expectFailure(sync(env), "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: Unsupported Bramblecast game: No reusable local cache for " +
                                     c.chosen);
    }
    // An archive name that matches nothing does not fall back to the first listed game; it ends
    // with the same message as an empty catalogue.
    expectFailure(sync({{"VESTARI_BRAMBLECAST_SYNC_ARCHIVE", "nowhere"}}),
                  "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: Unsupported Bramblecast game: No Bramblecast games returned for nes");
    library_->pages = {Json::array()};
    expectFailure(sync(), "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: Unsupported Bramblecast game: No Bramblecast games returned for nes");
}

// No platform setting lists "md"; an empty one lists the catalogue without a platform filter.
TEST_F(SyncProbeTest, PlatformSettingDefaultsToMdAndMayBeEmpty) {
    library_->pages = {Json::array()};
    // Calls run() directly because sync() always sets a platform.
    HalcyraRun r = run({{"VESTARI_BRAMBLECAST_SYNC_PROBE", "1"},
                        {"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", library_->server.baseURL()},
                        {"VESTARI_BRAMBLECAST_SYNC_CATALOG_ONLY", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_probe_lines(r.lines()).at("bramblecastCatalogPlatform"), "md");
    ASSERT_EQ(library_->server.requestsFor("/api/client/games").size(), 1u);
    EXPECT_NE(library_->server.requestsFor("/api/client/games")[0].query.find("platform=md"), std::string::npos);

    expectFailure(sync({{"VESTARI_BRAMBLECAST_SYNC_PLATFORM", ""}}),
                  "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: Unsupported Bramblecast game: No Bramblecast games returned for ");
    const auto requests = library_->server.requestsFor("/api/client/games");
    // The server has recorded both runs, so index 0 is the request for md and index 1 the one
    // without a filter.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].query.find("platform="), std::string::npos) << requests[1].query;
}

TEST_F(SyncProbeTest, SettingFailuresTable) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string description;
    };
    // Empty text counts as not set, while text of only spaces and slashes counts as set but
    // invalid. The message repeats the setting exactly as given, with its spaces, not the trimmed
    // form.
    const std::vector<Case> cases = {
        {{{"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", ""}},
         "Missing required environment variable: VESTARI_BRAMBLECAST_SYNC_SERVER_URL."},
        {{{"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", " // / "}}, "Invalid Bramblecast server URL:  // / "},
        {{{"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", "///"}}, "Invalid Bramblecast server URL: ///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        expectFailure(sync(c.env), "VESTARI_BRAMBLECAST_SYNC_PROBE_FAILED: " + c.description);
    }
    // Spaces and slashes around a bare host and port are cut and the default scheme added.
    const std::string bare = " " + library_->server.baseURL().substr(std::string("http://").size()) + "/ ";
    HalcyraRun r = sync({{"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", bare}, {"VESTARI_BRAMBLECAST_SYNC_CATALOG_ONLY", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only "1" selects the probe or a switch.
    for (const char* value : {"true", "01"}) {
        HalcyraRun off = run({{"VESTARI_BRAMBLECAST_SYNC_PROBE", value},
                              {"VESTARI_BRAMBLECAST_SYNC_SERVER_URL", library_->server.baseURL()}});
        EXPECT_EQ(off.out, "") << value;
        EXPECT_EQ(off.err.find("_PROBE"), std::string::npos) << off.err;
    }
    // Only the run with the bare address got through to the server: the invalid addresses failed
    // before any request, and the runs with the probe off made none.
    EXPECT_TRUE(library_->server.requestsFor("/api/client/info").size() == 1);
}

} // namespace
} // namespace vestari::testing
#endif
