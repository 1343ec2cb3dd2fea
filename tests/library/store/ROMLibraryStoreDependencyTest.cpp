/*
 * Checks what installBramblecastDependencies fetches for an arcade game, what it only lists and
 * when it throws, against an HTTP server on the loopback interface. A test puts files into roms(),
 * describes remote ones with entry() and offers them through catalogue or the list handed to
 * install(). It then compares the returned names, the files on disk and the requests the server
 * recorded. That log grows through a whole test, so checks on one call of several count from a
 * mark taken before it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "library/store/StoreErrors.h"
#include "platform/Json.h"
#include "library/bramblecast/BramblecastDependencyInstall.h"
#include "server/TestHTTPServer.h"
#include "library/store/StoreTestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

using Response = TestHTTPServer::Response;

// A catalogue on the loopback server: entries answer "/api/client/games" when their short name equals the
// query (and their platform the platform filter, when one is sent); each downloads from "/files/<id>".
class DependencyInstallTest : public StoreTest {
protected:
    TestHTTPServer server;
    // Members are initialised in the order they are declared, so server has to stay above client,
    // which takes its address from it.
    BramblecastClient client = BramblecastClient::make(server.baseURL(), "");
    std::vector<Json> catalogue;

    DependencyInstallTest() {
        server.route("/api/client/games", [this](const TestHTTPServer::Request& request) {
            std::string query, platform;
            for (const auto& [key, value] : request.queryItems()) {
                if (key == "q") query = value;
                if (key == "platform") platform = value;
            }
            Json items = Json::array();
            for (const Json& entry : catalogue) {
                std::string name = entry["fileName"].get<std::string>();
                // Cuts at the last dot and lower-cases, so "GDL-0010.chd" answers the query
                // "gdl-0010". The query itself is taken as sent: one with capitals matches
                // nothing.
                std::string stem = name.substr(0, name.rfind('.'));
                std::transform(stem.begin(), stem.end(), stem.begin(), ::tolower);
                if (stem != query) continue;
                // A search that names no platform matches entries of any platform; one for
                // "arcade" passes over an entry filed under "mame-bios".
                if (!platform.empty() && entry["platform"].get<std::string>() != platform) continue;
                items.push_back(entry);
            }
            return Response::json(Json{{"items", items}, {"hasMore", false}}.dump());
        });
    }

    // A catalogue entry (not yet on the server) whose download gives content.
    Json entry(const std::string& id, const std::string& fileName, const std::string& platform,
               const std::string& format, const std::string& content) {
        // The download works as soon as the entry is built, but a search finds it only after the
        // test has pushed it into catalogue. The announced size is the length of content, which
        // matters where the installer compares sizes.
        server.route("/files/" + id, Response::text(200, content, "application/octet-stream"));
        return Json{{"id", id},         {"title", fileName}, {"platform", platform}, {"format", format},
                    {"fileName", fileName}, {"size", content.size()}, {"downloadUrl", "/files/" + id}};
    }
    static BramblecastGame game(const std::string& fileName, const std::string& platform = "arcade") {
        return BramblecastGame::decode(
            Json{{"id", "1"}, {"title", fileName}, {"platform", platform}, {"format", "zip"}, {"fileName", fileName}});
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& request : server.requests()) out.push_back(request.target);
        return out;
    }
    // Decodes available into the list of games the installer may take from without a search. item
    // is the library's record of the game, left out unless the test is about the game's own
    // archive.
    std::vector<std::string> install(ROMLibraryStore& store, const BramblecastGame& g,
                                     const std::vector<Json>& available = {},
                                     const std::optional<ROMItem>& item = std::nullopt) {
        std::vector<BramblecastGame> games;
        for (const Json& j : available) games.push_back(BramblecastGame::decode(j));
        return installBramblecastDependencies(store, g, games, client, item);
    }
};

TEST_F(DependencyInstallTest, InstalledFirmwareIsListedWithoutRequestWhateverItsCaseOrSize) {
    // "sfexj" needs coh1000c and qsound_hle and has the optional parent sfex, which is always fetched again.
    write_file(roms() / "coh1000c.zip", std::string());
    // An empty file and a one-byte file both count as installed, and the upper-case name is
    // reported in lower case below.
    write_file(roms() / "QSOUND_HLE.ZIP", std::string("x"));
    Json sfex = entry("50", "sfex.zip", "arcade", "zip", "SFEX");
    auto store = makeStore();
    // The second pass finds sfex.zip in place with the announced four bytes and downloads it all
    // the same, hence two requests.
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(install(*store, game("sfexj.zip"), {sfex}),
                  (std::vector<std::string>{"coh1000c.zip", "qsound_hle.zip", "sfex.zip"}));
    // The parent came from the caller's list: no catalogue request, one download per call.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/files/50", "/files/50"}));
    EXPECT_EQ(read_text(roms() / "sfex.zip"), "SFEX");
    EXPECT_EQ(read_text(roms() / "coh1000c.zip"), "");
}

TEST_F(DependencyInstallTest, TaitoFirmwareIsSkippedOnlyWhenTheGamesOwnArchiveCarriesIt) {
    // Listed under another platform than the game's: found by the lookup without a platform.
    catalogue.push_back(entry("60", "coh1000t.zip", "mame-bios", "zip", "FX1"));
    ROMItem own = ROMItem::make("G-Darius", ConsoleKind::mame, "gdarius.zip", 0);
    ROMItem sevenZip = ROMItem::make("G-Darius", ConsoleKind::mame, "gdarius.7z", 0);
    ROMItem notMAME = ROMItem::make("G-Darius", ConsoleKind::cps, "gdarius.zip", 0);
    struct Case {
        const char* name;
        std::vector<std::string> members;
        std::optional<ROMItem> item;
        bool fetched;
    };
    // Each row after the first changes one thing, and that is enough to bring the download back: a
    // member name missing, no item, another console, another extension.
    const std::vector<Case> cases = {
        {"both names", {"m534002c-14.ic353", "tt01.ic652"}, own, false},
        {"one name", {"m534002c-14.ic353", "other.ic1"}, own, true},
        {"no item", {"m534002c-14.ic353", "tt01.ic652"}, std::nullopt, true},
        {"not a MAME item", {"m534002c-14.ic353", "tt01.ic652"}, notMAME, true},
        {"not a zip", {"m534002c-14.ic353", "tt01.ic652"}, sevenZip, true},
    };
    for (const Case& c : cases) {
        // The download of an earlier case would count as installed and hide the next one.
        fs::remove(roms() / "coh1000t.zip");
        std::vector<std::tuple<std::string, std::string, bool>> members;
        for (const auto& m : c.members) members.emplace_back(m, "rom", true);
        Bytes archive = make_zip(members);
        // Same zip bytes under both names, so the 7z case is turned down for its name and not for
        // its content.
        write_file(roms() / "gdarius.zip", archive);
        write_file(roms() / "gdarius.7z", archive);
        auto store = makeStore();
        std::size_t before = server.requests().size();
        auto listed = install(*store, game("gdarius.zip"), {}, c.item);
        std::vector<std::string> expected;
        if (c.fetched) expected.push_back("coh1000t.zip");
        EXPECT_EQ(listed, expected) << c.name;
        EXPECT_EQ(fs::exists(roms() / "coh1000t.zip"), c.fetched) << c.name;
        // The parent "gdarius2" is asked for in every case; the firmware only when it is fetched.
        bool askedForFirmware = false;
        for (std::size_t i = before; i < server.requests().size(); ++i)
            askedForFirmware |= server.requests()[i].target.find("q=coh1000t") != std::string::npos;
        EXPECT_EQ(askedForFirmware, c.fetched) << c.name;
    }
}

TEST_F(DependencyInstallTest, NaomiFirmwareAndImageAlreadyPresentAreListedWithoutRequest) {
    write_file(roms() / "naomi.zip", make_zip({{"epr-21576h.ic27", "bios", true}}));
    // Folder and file are found whatever their case, and are reported under the lower-case names
    // the installer uses.
    write_file(roms() / "IKARUGA" / "GDL-0010.CHD", std::string("chd"));
    auto store = makeStore();
    EXPECT_EQ(install(*store, game("ikaruga.zip")), (std::vector<std::string>{"naomi.zip", "ikaruga/gdl-0010.chd"}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DependencyInstallTest, ImageOfferedOnlyAsZipFailsAfterTheFirmwareWasInstalled) {
    Bytes firmware = make_zip({{"epr-21576h.ic27", "bios", true}});
    server.route("/files/70", Response::text(200, string_from_bytes(firmware), "application/octet-stream"));
    // Spelled out by hand because this entry has no size and its file name carries a folder and
    // capitals. It still ends up as naomi.zip directly in roms().
    Json naomi = Json{{"id", "70"}, {"title", "naomi"}, {"platform", "naomi"}, {"format", "zip"},
                      {"fileName", "sets/NAOMI.ZIP"}, {"downloadUrl", "/files/70"}};
    catalogue.push_back(entry("71", "gdl-0010.zip", "arcade", "zip", "not an image"));
    auto store = makeStore();
    try {
        install(*store, game("ikaruga.zip"), {naomi});
        ADD_FAILURE() << "installed";
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.description(), "Bramblecast does not contain required emulator dependency: gdl-0010.chd.");
    }
    EXPECT_EQ(read_file(roms() / "naomi.zip"), firmware);
    EXPECT_EQ(read_file(root() / "NaomiCore/home/Library/Application Support/Flycast/data/naomi.zip"), firmware);
    EXPECT_FALSE(fs::exists(roms() / "ikaruga"));
    EXPECT_FALSE(fs::exists(roms() / "gdl-0010.zip"));

    // Offered as a GD-ROM image it is installed under our name, in the game's folder.
    catalogue.push_back(entry("72", "GDL-0010.chd", "naomi", "chd", "image"));
    // No list is passed this time: naomi.zip is on disk from the failed call, and the image comes
    // from the catalogue. The entry is in capitals, the installed name is not.
    EXPECT_EQ(install(*store, game("ikaruga.zip", "naomi")), (std::vector<std::string>{"naomi.zip", "ikaruga/gdl-0010.chd"}));
    EXPECT_EQ(read_text(roms() / "ikaruga" / "gdl-0010.chd"), "image");
}

TEST_F(DependencyInstallTest, FailingDownloadOfAnOptionalParentFailsTheCall) {
    Json parent = entry("80", "ssf2.zip", "arcade", "zip", "");
    server.route("/files/80", Response::text(404, ""));
    auto store = makeStore();
    EXPECT_ANY_THROW(install(*store, game("ssf2t.zip"), {parent}));
    EXPECT_FALSE(fs::exists(roms() / "ssf2.zip"));
    // A parent the server does not have is passed over.
    EXPECT_TRUE(install(*store, game("ssf2t.zip")).empty());
}

TEST_F(DependencyInstallTest, FinalBurnParentOfTheAnnouncedSizeIsNotFetchedAgain) {
    Json parent = entry("90", "ssf2.zip", "arcade", "zip", "PARENT");
    auto store = makeStore();
    struct Case {
        std::string installed;
        bool fetched;
    };
    // The announced size is 6, the length of "PARENT". "SIXBYT" has six bytes too and is kept
    // although its content differs; "other size" has ten and is replaced.
    for (const Case& c : std::vector<Case>{{"SIXBYT", false}, {"other size", true}, {"", true}}) {
        // An empty string stands for no file at all, not for an empty one.
        if (!c.installed.empty()) write_file(roms() / "ssf2.zip", c.installed);
        else fs::remove(roms() / "ssf2.zip");
        std::size_t before = server.requestsFor("/files/90").size();
        EXPECT_EQ(install(*store, game("ssf2t.zip"), {parent}), std::vector<std::string>{"ssf2.zip"});
        EXPECT_EQ(server.requestsFor("/files/90").size() - before, c.fetched ? 1u : 0u) << c.installed;
        EXPECT_EQ(read_text(roms() / "ssf2.zip"), c.fetched ? "PARENT" : c.installed);
    }
}

} // namespace
