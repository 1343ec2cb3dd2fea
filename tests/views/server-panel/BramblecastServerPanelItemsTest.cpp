/*
 * Tests what the server panel does with library items that came from a server: negotiating a
 * cached copy, repairing a disc package, downloading copies again and moving save archives. Each
 * test imports items through the real catalogue launch, damages a copy or changes a server's
 * answers, runs one operation and pumps the loop until it ends. Results are read from the recorded
 * session calls and indicators, the hand-offs in the gated list, the library and the servers'
 * request logs. The import helper clears the session and hand-off records but not the request
 * logs, so request checks compare against an earlier count or allow for the import's own requests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ServerPanelTestSupport.h"
#include "app/LaunchGate.h"
#include "app/LaunchTestSupport.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncArchive.h"
#include "server/BramblecastWebClient.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// The panel over a second loopback server beside the configured one, the library column's selection, and
// the window's real launch gate behind the model's hand-off (recorded first, then passed on).
class ServerItems : public ServerPanelFixture {
protected:
    TestHTTPServer other;
    LibraryViewState libraryView;
    EmulatorAppViewState appState;
    // Declared before the gate, which takes the negotiator and the sheets by reference. The model
    // is joined later through attach, since it is rebuilt in SetUp.
    ServerPanelLaunchNegotiator negotiator{session};
    vestari::testing::UnavailableLaunchSheets sheets{appState, session};
    LaunchGate gate{appState, library, session, negotiator, sheets};
    // Items passed to the battery flush callback, in call order. Imports do not clear this list or
    // the slots below.
    std::vector<ROMItem> flushed;
    std::vector<std::int64_t> slots;

    void SetUp() override {
        ServerPanelFixture::SetUp();
        // Replaces the base fixture's model with one whose hand-off is recorded and then passed to
        // the gate. A direct call to the gate by a test is therefore not in the gated list; only
        // what the model hands over is.
        model = std::make_unique<BramblecastServerPanelModel>(
            state, library, session, defaults, loop, workers, "tok", [this](const ROMItem& item, bool authorised) {
                gated.emplace_back(item, authorised);
                gate.loadLibraryItem(item, authorised);
            });
        // The environment is captured by value with the fixture's core folder in place of the real
        // ones, so the capabilities do not depend on cores installed on the machine.
        auto env = BramblecastRuntimeCapabilityCatalog::Environment::current();
        env.coreDirectories = {cores.path()};
        model->setCapabilityProvider(
            [env](const BramblecastGame& game) { return BramblecastRuntimeCapabilityCatalog::capabilities(game, env); });
        model->setLibraryViewState(&libraryView);
        model->setBatterySaveFlush([this](const ROMItem& item) { flushed.push_back(item); });
        model->setSaveStateSlotSink([this](std::int64_t slot) { slots.push_back(slot); });
        model->setBramblecastBaseURL(server.baseURL());
        // Must follow the rebuilding of the model, as the negotiator is given a raw pointer to it.
        negotiator.attach(model.get());
        other.route("/api/client/info", Response::json(R"({"serviceName":"Other","apiVersion":"1","supportedFormats":[],"capabilities":{}})"));
    }
    // Drops the raw model pointer before the fixture's members are destroyed.
    void TearDown() override { negotiator.attach(nullptr); }

    // Imports a game from a server through the catalogue launch; the records of that launch are cleared.
    ROMItem import(TestHTTPServer& from, const std::string& id, const std::string& title, const Bytes& data) {
        serveGameOn(from, id, title, data);
        return importGame(from, catalogueGame(id, title, data));
    }
    ROMItem importGame(TestHTTPServer& from, const BramblecastGame& game) {
        // The model points at the source server only for the launch and then returns to the
        // configured one. An item imported from another server thus keeps an address that differs
        // from the configured server.
        model->setBramblecastBaseURL(from.baseURL());
        model->loadBramblecastGame(game);
        settle();
        model->setBramblecastBaseURL(server.baseURL());
        EXPECT_FALSE(gated.empty()) << session.calls.back();
        // ASSERT macros work only in functions returning void, so a failed import is reported as
        // non-fatal and yields an empty item instead of reading the back of an empty list.
        ROMItem item = gated.empty() ? ROMItem{} : gated.back().first;
        gated.clear();
        session.calls.clear();
        session.indicators.clear();
        session.loaded.clear();
        return item;
    }
    // Returns the first item with this game id and ignores the server, so a test that uses two
    // servers must give their games different ids, such as 7 and 11.
    std::optional<ROMItem> stored(std::int64_t gameID) const {
        for (const auto& item : library.items())
            if (item.sourceGameID == gameID) return item;
        return std::nullopt;
    }
    void corrupt(const ROMItem& item) {
        Bytes bytes = read_file(library.romsFolder() / item.fileName);
        // XOR with a nonzero value always changes the byte, so the hash differs while the file
        // size stays the same. The file must not be empty.
        bytes[bytes.size() / 2] ^= 0x5A;
        write_file(library.romsFolder() / item.fileName, bytes);
    }
    // Keeps the calls that end an operation and drops the rest, such as indicators and unloads. An
    // exact comparison then proves that there was one outcome and no second message.
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const auto& call : session.calls)
            if (call.starts_with("report:") || call.starts_with("message:") || call.starts_with("load:")) out.push_back(call);
        return out;
    }
    static std::vector<std::string> authorizations(const TestHTTPServer& on) {
        std::vector<std::string> out;
        // A missing header becomes empty text, so comparing with an empty string checks that no
        // token was sent.
        for (const auto& request : on.requests()) out.push_back(request.header("Authorization").value_or(""));
        return out;
    }
    // What a client of ours reports for the address: the transport text the user must see.
    static std::string detailsFailure(const std::string& address) {
        // The wording of a transport failure comes from the client and the platform, so it is
        // obtained by making the same kind of request instead of being written into the test.
        try {
            make_bramblecast_web_client(address, "").game(7);
        } catch (...) {
            return error_description(std::current_exception());
        }
        // Returned when the address did answer. The text matches no real report, so the comparison
        // in the calling test fails visibly.
        return "no failure";
    }
    // The pointer leads into the session's indicator list and is valid only until that list is
    // changed. Null means that no indicator had this title.
    const LoadingIndicatorState* firstIndicatorTitled(const std::string& title) const {
        for (const auto& indicator : session.indicators)
            if (indicator.title == title) return &indicator;
        return nullptr;
    }
};

// A one-track PlayStation disc set served as a package; legacy, as the server has no resolver for it.
BramblecastGame serveDisc(TestHTTPServer& on, const std::string& id, const std::string& title, const Bytes& track) {
    // The cue names the track by its exact file name, so the package is complete only while a file
    // of that name lies beside it.
    const std::string cue = "FILE \"Track 01.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const Bytes cueBytes(cue.begin(), cue.end());
    // The size covers the whole package, cue and track together. For a track of four sectors that
    // is the cue's length plus 9408 bytes.
    const std::string game = R"({"id":")" + id + R"(","title":")" + title + R"(","platform":"ps1","format":"cue","size":)" +
                             std::to_string(cueBytes.size() + track.size()) + R"(,"manifestUrl":"/api/client/games/)" + id +
                             R"(/manifest"})";
    auto file = [](const Bytes& body) {
        TestHTTPServer::Response r;
        r.headers = {{"Content-Type", "application/octet-stream"}};
        r.body = body;
        return r;
    };
    on.route("/files/" + id + "/Game.cue", file(cueBytes));
    // The track is served under the plain and the percent-encoded path, so the request is found
    // whichever form the test server compares.
    on.route("/files/" + id + "/Track 01.bin", file(track));
    on.route("/files/" + id + "/Track%2001.bin", file(track));
    on.route("/api/client/games/" + id + "/details", TestHTTPServer::Response::json(R"({"game":)" + game + "}"));
    // Sizes and checksums are computed from the bytes served above, so a correct download passes
    // verification and damage can only come from the test itself.
    on.route("/api/client/games/" + id + "/manifest",
             TestHTTPServer::Response::json(
                 R"({"game":)" + game + R"(,"entryFile":"Game.cue","files":[{"name":"Game.cue","url":"/files/)" + id +
                 R"(/Game.cue","role":"entry","size":)" + std::to_string(cueBytes.size()) + R"(,"checksum":"sha1:)" +
                 sha1_hex(cueBytes) + R"("},{"name":"Track 01.bin","url":"/files/)" + id +
                 R"(/Track%2001.bin","role":"track","size":)" + std::to_string(track.size()) + R"(,"checksum":"sha1:)" +
                 sha1_hex(track) + R"("}]})"));
    on.route("/api/client/games/" + id + "/resolve", TestHTTPServer::Response::text(404, "no resolver"));
    // Decoded from the same JSON that the details and manifest routes answer with, so the
    // catalogue entry and the server agree.
    return BramblecastGame::decode(json_parse(game));
}

// Empty subclasses share the fixture but give each group of tests its own suite name for output
// and filtering.
class ServerPanelNegotiation : public ServerItems {};
class ServerPanelRepair : public ServerItems {};
class ServerPanelRedownload : public ServerItems {};
class ServerPanelSaveSync : public ServerItems {};
class ServerPanelServerRules : public ServerItems {};

} // namespace

// ---- Negotiation ----

TEST_F(ServerPanelNegotiation, WithItsServerUnavailableAUsableCopyStartsSilentlyAndAnUnusableOneFails) {
    struct Case {
        const char* name;
        bool stopped; // else the details answer 503
        bool usable;
    };
    for (const Case c : {Case{"stopped, usable", true, true}, Case{"stopped, unusable", true, false},
                         Case{"error status, usable", false, true}, Case{"error status, unusable", false, false}}) {
        SCOPED_TRACE(c.name);
        // Every round gets its own server, because two of the rounds destroy it to make the
        // connection fail.
        auto ownServer = std::make_unique<TestHTTPServer>();
        ROMItem item = import(*ownServer, "7", "Counter", rom);
        ASSERT_TRUE(item.bramblecastLaunchCacheIdentity);
        // Taken now, since the server object may be gone by the time the address is needed.
        const std::string address = ownServer->baseURL();
        if (!c.usable) corrupt(item);
        std::string expectedFailure = "Bramblecast request failed with HTTP 503.";
        if (c.stopped) {
            ownServer.reset();
            // Must run after the server has stopped, otherwise the request would succeed and give
            // no failure text.
            expectedFailure = detailsFailure(address);
        } else {
            ownServer->route("/api/client/games/7/details", Response::text(503, "down"));
        }
        // The import has already fetched the file once, so a fallback without a download is shown
        // by an unchanged count and not by zero.
        const std::size_t filesBefore = ownServer ? ownServer->requestsFor("/files/7.nes").size() : 0;

        // Passing false asks the gate for a launch that is not yet authorised, which sends the
        // item through the negotiator to the model. The busy flag is already set when this call
        // returns, before the loop runs.
        gate.loadLibraryItem(item, false);
        ASSERT_TRUE(state.isSyncingBramblecast);
        settle();

        ASSERT_FALSE(session.indicators.empty());
        EXPECT_EQ(session.indicators[0].title, "Loading Bramblecast game");
        EXPECT_EQ(session.indicators[0].detail, "Verifying local content for Counter");
        EXPECT_DOUBLE_EQ(*session.indicators[0].progress, 0.08);
        if (c.usable) {
            ASSERT_EQ(gated.size(), 1u);
            // The usable copy comes back as the identical item, now authorised, and no report or
            // message tells the user about the server's failure.
            EXPECT_EQ(gated[0].first, item);
            EXPECT_TRUE(gated[0].second);
            EXPECT_EQ(outcomes(), (std::vector<std::string>{"load:Counter"}));
        } else {
            EXPECT_TRUE(gated.empty());
            EXPECT_EQ(outcomes(), (std::vector<std::string>{"report:" + expectedFailure}));
        }
        if (ownServer) {
            EXPECT_EQ(ownServer->requestsFor("/files/7.nes").size(), filesBefore);
        }
        EXPECT_FALSE(state.isSyncingBramblecast);
        gated.clear();
        session.calls.clear();
        session.indicators.clear();
        // Empties the library so that the next round's import of the same game id starts without
        // the copy from this round.
        library.setItems({});
    }
}

TEST_F(ServerPanelNegotiation, AChangedSHA1OnTheServerDownloadsANewCopyAndStartsIt) {
    ROMItem item = import(server, "7", "Counter", rom);
    Bytes changed = rom;
    // Flipping one byte keeps the size and changes the SHA-1, so only the hash tells the server's
    // version from the local one.
    changed[20] ^= 0xFF;
    serveGame("7", "Counter", changed);

    model->negotiateAndLoadCachedBramblecastItem(item);
    settle();

    ASSERT_EQ(gated.size(), 1u);
    EXPECT_TRUE(gated[0].second);
    EXPECT_EQ(gated[0].first.remoteSHA1, sha1_hex(changed));
    EXPECT_EQ(read_file(library.romsFolder() / gated[0].first.fileName), changed);
    // The new copy takes the place of the old one: still one item, and it is the one that was
    // started.
    ASSERT_EQ(library.items().size(), 1u);
    EXPECT_EQ(library.items()[0].id, gated[0].first.id);
    const auto* repair = firstIndicatorTitled("Repairing Bramblecast game");
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->detail, "Local content is incomplete; checking the source server");
    EXPECT_DOUBLE_EQ(*repair->progress, 0.12);
    // The download's states stay in its range, and the saving state ends it.
    for (const auto& indicator : session.indicators) {
        if (indicator.detail != "Downloading Counter") continue;
        // The download fills 0.52 of the bar from 0.18, so its states lie between 0.18 and 0.70.
        // The small tolerance absorbs floating-point rounding at the upper end.
        EXPECT_GE(*indicator.progress, 0.18);
        EXPECT_LE(*indicator.progress, 0.18 + 0.52 + 1e-9);
    }
    // Starts from the first indicator with the general title and is moved to the saving one by the
    // loop. If no saving state was shown, the check of the detail text below fails.
    const auto* saving = firstIndicatorTitled("Loading Bramblecast game");
    for (const auto& indicator : session.indicators)
        if (indicator.detail == "Saving Counter") saving = &indicator;
    ASSERT_TRUE(saving);
    EXPECT_EQ(saving->detail, "Saving Counter");
    EXPECT_NEAR(*saving->progress, 0.18 + 0.52, 1e-9);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"load:Counter"}));
    EXPECT_FALSE(state.isSyncingBramblecast);
}

TEST_F(ServerPanelNegotiation, AnUnusableCopyWhoseIdentityStillFitsStartsAfterTheRepairStateWithoutADownload) {
    serveGame("7", "Counter", rom);
    // A 404 from the resolver selects the legacy launch, while another error status ends the
    // launch, as the next test shows with 500.
    server.route("/api/client/games/7/resolve", Response::text(404, "no resolver")); // a legacy launch
    ROMItem item = importGame(server, catalogueGame("7", "Counter", rom));
    ASSERT_TRUE(item.bramblecastLaunchCacheIdentity);
    corrupt(item); // same size: the store's cache check accepts it, the package check does not
    const std::size_t files = requestCount("/files/7.nes");

    model->negotiateAndLoadCachedBramblecastItem(item);
    settle();

    ASSERT_EQ(gated.size(), 1u);
    EXPECT_EQ(gated[0].first.id, item.id);
    EXPECT_TRUE(gated[0].second);
    EXPECT_EQ(requestCount("/files/7.nes"), files);
    // One resolve request belongs to the import and the second to this negotiation. The server was
    // therefore asked again, though no file was fetched.
    EXPECT_EQ(requestCount("/api/client/games/7/resolve"), 2u);
    ASSERT_FALSE(session.indicators.empty());
    // The repair state is the last indicator, so no downloading or saving state followed it.
    EXPECT_EQ(session.indicators.back().title, "Repairing Bramblecast game");
    EXPECT_DOUBLE_EQ(*session.indicators.back().progress, 0.12);
}

TEST_F(ServerPanelNegotiation, AResolutionErrorFailsEvenWithAUsableCopy) {
    ROMItem item = import(server, "7", "Counter", rom);
    Bytes changed = rom;
    // The changed hash on the server forces a resolution although the local file is intact. That
    // makes the 500 below decisive: once the server has answered the details, its later failure is
    // reported and the old copy does not start.
    changed[20] ^= 0xFF;
    serveGame("7", "Counter", changed);
    server.route("/api/client/games/7/resolve", Response::text(500, "broken"));

    model->negotiateAndLoadCachedBramblecastItem(item);
    settle();
    EXPECT_TRUE(gated.empty());
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"report:Bramblecast request failed with HTTP 500."}));
    EXPECT_FALSE(state.isSyncingBramblecast);
}

TEST_F(ServerPanelNegotiation, RequestsThatCannotStartAreDroppedWithoutAnyState) {
    ROMItem item = import(server, "7", "Counter", rom);
    struct Case {
        const char* name;
        bool busy;
        std::optional<std::string> address;
        std::optional<std::int64_t> gameID;
    };
    // Each case spoils one precondition and leaves the others valid.
    for (const Case& c : {Case{"busy", true, item.sourceServerURL, item.sourceGameID},
                          Case{"no address", false, std::nullopt, item.sourceGameID},
                          Case{"no game id", false, item.sourceServerURL, std::nullopt}}) {
        ROMItem asked = item;
        asked.sourceServerURL = c.address;
        asked.sourceGameID = c.gameID;
        state.isSyncingBramblecast = c.busy;
        const auto requests = server.requests().size();
        model->negotiateAndLoadCachedBramblecastItem(asked);
        // Running what is pending is enough here, as a dropped request leaves nothing to wait for.
        loop.runPending();
        EXPECT_TRUE(session.calls.empty()) << c.name;
        EXPECT_TRUE(gated.empty()) << c.name;
        // A dropped request must not clear the flag either: in the busy case it belongs to the
        // operation that is still running.
        EXPECT_EQ(state.isSyncingBramblecast, c.busy) << c.name;
        EXPECT_EQ(server.requests().size(), requests) << c.name;
    }
}

// ---- Repair ----

TEST_F(ServerPanelRepair, AMissingTrackIsDownloadedAgainAndTheNewPackageStartsOnce) {
    // Four sectors of 2352 bytes, the sector size that the cue declares for its track.
    Bytes track(2352 * 4, 0x11);
    ROMItem broken = importGame(server, serveDisc(server, "8", "Disc", track));
    ASSERT_EQ(broken.console, ConsoleKind::ps1);
    const fs::path folder = (library.romsFolder() / broken.fileName).parent_path();
    ASSERT_TRUE(fs::exists(folder / "Track 01.bin"));
    // Only the track is removed. The cue, which is the item's own file, still exists, so the
    // damage shows only when the package behind it is checked.
    fs::remove(folder / "Track 01.bin");

    // Passing true skips the negotiation, so the gate goes on to check the disc package and asks
    // the model for the repair. The first indicator appears before the loop has run.
    gate.loadLibraryItem(broken, true);
    ASSERT_FALSE(session.indicators.empty());
    EXPECT_EQ(session.indicators[0].title, "Repairing Bramblecast game");
    EXPECT_EQ(session.indicators[0].detail, "Downloading the complete disc package for Disc");
    EXPECT_DOUBLE_EQ(*session.indicators[0].progress, 0.05);
    settle();

    // The direct call to the gate is not recorded, so the single entry is the model's hand-off
    // after the repair. A second entry would mean that the game was started twice.
    ASSERT_EQ(gated.size(), 1u);
    EXPECT_TRUE(gated[0].second);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"load:Disc"}));
    ASSERT_EQ(library.items().size(), 1u);
    const ROMItem& repaired = library.items()[0];
    EXPECT_EQ(repaired.id, gated[0].first.id);
    // Validation throws for an incomplete package, so this proves that the library item itself is
    // whole and not just the one track read below.
    EXPECT_NO_THROW(library.validateDescriptorPackage(repaired));
    EXPECT_EQ(read_file((library.romsFolder() / repaired.fileName).parent_path() / "Track 01.bin"), track);
    bool saved = false;
    for (const auto& indicator : session.indicators) {
        if (indicator.detail == "Saving Disc") {
            saved = true;
            EXPECT_EQ(indicator.title, "Repairing Bramblecast game");
            EXPECT_NEAR(*indicator.progress, 0.8, 1e-9);
        }
        if (indicator.detail != "Downloading Disc") continue;
        EXPECT_EQ(indicator.title, "Repairing Bramblecast game");
        // In a repair the download runs from 0.1 to 0.8, and the saving state stands at 0.8. A
        // negotiated download uses the other range, ending at 0.70.
        EXPECT_GE(*indicator.progress, 0.1);
        EXPECT_LE(*indicator.progress, 0.8 + 1e-9);
    }
    EXPECT_TRUE(saved);
    EXPECT_FALSE(state.isSyncingBramblecast);
}

TEST_F(ServerPanelRepair, WithItsServerDownTheBrokenCopyNeverStarts) {
    auto ownServer = std::make_unique<TestHTTPServer>();
    Bytes track(2352 * 2, 0x22);
    ROMItem broken = importGame(*ownServer, serveDisc(*ownServer, "8", "Disc", track));
    fs::remove((library.romsFolder() / broken.fileName).parent_path() / "Track 01.bin");
    const std::string address = ownServer->baseURL();
    ownServer.reset();

    gate.loadLibraryItem(broken, true);
    settle();
    // Unlike a negotiated launch, a repair has no usable copy to fall back on, so the server's
    // failure becomes the outcome.
    EXPECT_TRUE(gated.empty());
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"report:" + detailsFailure(address)}));
    EXPECT_FALSE(state.isSyncingBramblecast);

    // While another server operation runs, the gate's repair request does nothing at all.
    session.calls.clear();
    // The flag is set by hand to stand for the other operation. With the records cleared, even one
    // indicator from the refused repair would show.
    state.isSyncingBramblecast = true;
    gate.loadLibraryItem(broken, true);
    loop.runPending();
    EXPECT_TRUE(session.calls.empty());
}

// ---- Re-download ----

TEST_F(ServerPanelRedownload, ThreeItemsOnTwoServersEachAskTheirOwnServer) {
    Bytes second = rom, third = rom;
    // One changed bit in each of the two copies gives the three games different hashes, so no two
    // of them share content.
    second[30] ^= 1;
    third[31] ^= 1;
    import(server, "7", "Alpha", rom);
    import(other, "11", "Beta", second);
    import(server, "12", "Gamma", third);
    for (const auto& item : library.items()) libraryView.selectedLibraryItemIDs.insert(item.id);
    libraryView.isManagingLibrary = true;
    // Copied before the operation because the library changes during it. The copy gives both the
    // expected order of the stages and the old items to compare with.
    const auto order = library.items(); // the store's order: the newest first
    ASSERT_TRUE(model->canRedownloadSelectedBramblecastROMs());

    model->redownloadSelectedBramblecastROMs();
    ASSERT_TRUE(state.isSyncingBramblecast);
    // The flag and the opening indicator are set during the call itself, before any request has
    // been answered.
    ASSERT_EQ(session.indicators.size(), 1u);
    EXPECT_EQ(session.indicators[0].title, "Re-downloading Bramblecast");
    EXPECT_EQ(session.indicators[0].detail, "Preparing 3 local copies");
    settle();

    EXPECT_EQ(outcomes(), (std::vector<std::string>{"message:3 local copies re-downloaded."}));
    // Each item advances the bar by 0.25 from 0.1: the first starts at 0.1, the second at 0.35 and
    // the third at 0.6.
    const double bases[] = {0.1, 0.35, 0.6};
    for (int i = 0; i < 3; ++i) {
        const auto* stage = firstIndicatorTitled("Re-downloading " + std::to_string(i + 1) + "/3");
        ASSERT_TRUE(stage) << i;
        EXPECT_EQ(stage->detail, order[static_cast<std::size_t>(i)].title);
        EXPECT_NEAR(*stage->progress, bases[i], 1e-9);
    }
    auto detailsAsked = [](const TestHTTPServer& on) {
        std::vector<std::string> out;
        for (const auto& request : on.requests())
            if (request.path.ends_with("/details")) out.push_back(request.path);
        // Sorting makes the check independent of the request order. Paths compare as text, so game
        // 12 comes before game 7.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(detailsAsked(server), (std::vector<std::string>{"/api/client/games/12/details", "/api/client/games/7/details"}));
    EXPECT_EQ(detailsAsked(other), (std::vector<std::string>{"/api/client/games/11/details"}));
    // Only a complete success clears the selection and leaves the managing mode; the test with a
    // failing second item checks the opposite.
    EXPECT_TRUE(libraryView.selectedLibraryItemIDs.empty());
    EXPECT_FALSE(libraryView.isManagingLibrary);
    ASSERT_EQ(library.items().size(), 3u);
    for (const auto& item : library.items()) {
        // The imported items carried a launch identity and their replacements carry none, which
        // also tells a new copy from an old one in the failure test.
        EXPECT_FALSE(item.bramblecastLaunchCacheIdentity) << item.title;
        EXPECT_TRUE(std::none_of(order.begin(), order.end(), [&](const ROMItem& old) { return old == item; }))
            << item.title << " was not replaced";
    }
    EXPECT_FALSE(state.isSyncingBramblecast);
}

TEST_F(ServerPanelRedownload, OneLoadedItemIsUnloadedFirstAndTheTextsAreSingular) {
    ROMItem item = import(server, "7", "Alpha", rom);
    libraryView.selectedLibraryItemIDs = {item.id};
    // Makes the item the loaded game, so its copy is in use when the operation begins.
    session.selected = item;
    model->redownloadSelectedBramblecastROMs();
    ASSERT_GE(session.calls.size(), 2u);
    // The unload must come before the first indicator and any download, so that the copy being
    // replaced is no longer the loaded game.
    EXPECT_EQ(session.calls[0], "unload");
    EXPECT_EQ(session.calls[1], "indicator:Re-downloading Bramblecast:Preparing 1 local copy");
    settle();
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"message:Local copy re-downloaded."}));
}

TEST_F(ServerPanelRedownload, TheActionAppliesOnlyWhenEverySelectedIdIsAServerItemWithAnAddress) {
    ROMItem served = import(server, "7", "Alpha", rom);
    const fs::path localFile = tmp.path() / "Local.nes";
    write_file(localFile, rom);
    ROMItem local = library.importROM(localFile);
    // Copies a valid server item and empties the address, so the address is what rules it out. The
    // new id keeps it separate in the selection.
    ROMItem emptyAddress = served;
    emptyAddress.id = UUID::random();
    emptyAddress.sourceServerURL = "";
    emptyAddress.sourceGameID = 99;
    emptyAddress.fileName = served.fileName;
    auto items = library.items();
    items.push_back(emptyAddress);
    library.setItems(items);

    struct Case {
        const char* name;
        std::set<UUID> selection;
        bool busy, loading, expected;
    };
    const std::vector<Case> cases = {
        {"one server item", {served.id}, false, false, true},
        {"nothing selected", {}, false, false, false},
        {"with a local item", {served.id, local.id}, false, false, false},
        {"with a deleted id", {served.id, UUID::random()}, false, false, false},
        {"an empty server address", {emptyAddress.id}, false, false, false},
        {"another server operation runs", {served.id}, true, false, false},
        {"a game is loading", {served.id}, false, true, false},
    };
    for (const auto& c : cases) {
        libraryView.selectedLibraryItemIDs = c.selection;
        state.isSyncingBramblecast = c.busy;
        session.loading = c.loading;
        EXPECT_EQ(model->canRedownloadSelectedBramblecastROMs(), c.expected) << c.name;
        if (!c.expected) {
            // The action is also called when the check says no, because it must refuse by itself
            // and not rely on a disabled button.
            model->redownloadSelectedBramblecastROMs();
            loop.runPending();
            EXPECT_TRUE(session.calls.empty()) << c.name;
        }
    }
}

TEST_F(ServerPanelRedownload, TheSecondOfThreeFailingKeepsTheFirstReplacedAndTheSelection) {
    Bytes second = rom, third = rom;
    second[30] ^= 1;
    third[31] ^= 1;
    import(server, "7", "Alpha", rom);
    import(server, "11", "Beta", second);
    import(server, "12", "Gamma", third);
    const auto order = library.items(); // Gamma, Beta, Alpha
    for (const auto& item : order) libraryView.selectedLibraryItemIDs.insert(item.id);
    const auto selection = libraryView.selectedLibraryItemIDs;
    libraryView.isManagingLibrary = true;
    // The middle item in processing order fails, so one test covers an item before the failure,
    // the failing item and an item after it.
    server.route("/api/client/games/" + std::to_string(*order[1].sourceGameID) + "/details", Response::text(500, "no"));

    model->redownloadSelectedBramblecastROMs();
    settle();
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"report:Bramblecast request failed with HTTP 500."}));
    // After a failure the selection and the managing mode stay, so the same items can be tried
    // again.
    EXPECT_EQ(libraryView.selectedLibraryItemIDs, selection);
    EXPECT_TRUE(libraryView.isManagingLibrary);
    auto first = stored(*order[0].sourceGameID);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->bramblecastLaunchCacheIdentity) << "the first was re-downloaded";
    // Equality with the earlier snapshot shows that the failed item keeps its old library entry
    // unchanged.
    EXPECT_EQ(stored(*order[1].sourceGameID), order[1]);
    EXPECT_EQ(stored(*order[2].sourceGameID), order[2]);
    // Items are handled one after another and the first failure ends the run, so the third is not
    // even asked for.
    EXPECT_EQ(requestCount("/api/client/games/" + std::to_string(*order[2].sourceGameID) + "/details"), 0u);
    EXPECT_FALSE(state.isSyncingBramblecast);
}

// ---- Save sync ----

namespace {
// Keeps the archive last uploaded for a game and serves it back; an archive can be set directly.
struct SaveArchiveRoute {
    // Shared between the route's handler and the test, so an archive written by the test is what
    // the next download gets. The handler's own reference keeps the storage alive if the struct
    // goes out of scope before the server. The empty optional means that nothing was uploaded yet.
    std::shared_ptr<std::optional<Bytes>> stored = std::make_shared<std::optional<Bytes>>();
    void install(TestHTTPServer& on, std::int64_t gameID) {
        on.route("/api/client/games/" + std::to_string(gameID) + "/save-sync/archive",
                 [stored = stored](const TestHTTPServer::Request& request) {
                     if (request.method == "PUT") {
                         *stored = request.body;
                         return TestHTTPServer::Response::json(R"({"ok":true})");
                     }
                     // Until the first upload a download is answered with 404, which differs from
                     // an archive that exists but holds no records.
                     if (!*stored) return TestHTTPServer::Response::text(404, "none");
                     TestHTTPServer::Response response;
                     response.body = **stored;
                     return response;
                 });
    }
};
} // namespace

TEST_F(ServerPanelSaveSync, UploadTellsTheRecordCountOrThatThereWasNothing) {
    ROMItem item = import(server, "7", "Counter", rom);
    SaveArchiveRoute archive;
    archive.install(server, 7);

    // There are no saves yet, so this upload ends with a message and no request; the single
    // transfer counted at the end belongs to the second upload.
    model->uploadSaveSyncArchive(item);
    settle();
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"message:No local saves found for Counter."}));

    session.calls.clear();
    SaveStateStore().save(Bytes{1, 2, 3}, item, 3);
    model->uploadSaveSyncArchive(item);
    EXPECT_TRUE(state.isSyncingSaveArchive);
    // Called while the upload still runs, so it is dropped: neither a second message nor a second
    // request may appear.
    model->downloadSaveSyncArchive(item); // one transfer at a time
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"message:Uploaded 1 save record to Bramblecast."}));
    // Both uploads flush the battery save, including the one that found nothing, because the flush
    // may itself produce the record to send.
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[1].id, item.id);
    const auto transfers = server.requestsFor("/api/client/games/7/save-sync/archive");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].method, "PUT");
    EXPECT_EQ(transfers[0].query, "profileId=1");
}

TEST_F(ServerPanelSaveSync, DownloadSetsTheLowestSlotAndEndsWithTheHintForWhatCame) {
    ROMItem item = import(server, "7", "Counter", rom);
    SaveArchiveRoute archive;
    archive.install(server, 7);
    SaveStateStore().save(Bytes{5}, item, 5);
    // Slot 5 is saved before slot 2, so the expected slot 2 is the lowest number and not the first
    // one written.
    SaveStateStore().save(Bytes{2}, item, 2);
    model->uploadSaveSyncArchive(item);
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    // Removes the local saves after the upload, so the file found later can only have come from
    // the download.
    fs::remove_all(save_root_directory());
    session.calls.clear();

    model->downloadSaveSyncArchive(item);
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    EXPECT_EQ(slots, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(outcomes(), (std::vector<std::string>{
                              "message:Downloaded 2 save records from Bramblecast. Start the game, then use Load for the "
                              "selected state slot."}));
    EXPECT_TRUE(fs::exists(save_root_directory() / "SaveStates" / (item.id.text() + "-slot-5.savestate")));
    // The upload at the start accounts for one flush; a second could only come from the download.
    EXPECT_TRUE(flushed.empty() || flushed.size() == 1u) << "a download flushes nothing";

    session.calls.clear();
    slots.clear();
    SaveSyncArchive empty;
    // A valid archive with no records is stored directly, since an upload without saves sends
    // nothing. The download then succeeds with zero records and must leave the selected slot
    // alone.
    empty.exportedAt = Date::now();
    *archive.stored = SaveSyncArchive::encode(empty);
    model->downloadSaveSyncArchive(item);
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(outcomes(), (std::vector<std::string>{
                              "message:Downloaded 0 save records from Bramblecast. No usable save payload was included."}));

    session.calls.clear();
    // Replaces the archive's route with a failing one. A transfer error ends as a message with a
    // prefix, unlike the launch operations, whose errors are reported.
    server.route("/api/client/games/7/save-sync/archive", Response::text(502, "gateway"));
    model->downloadSaveSyncArchive(item);
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    EXPECT_EQ(outcomes(),
              (std::vector<std::string>{"message:Save download failed: Bramblecast request failed with HTTP 502."}));
}

TEST_F(ServerPanelSaveSync, TheHintNamesWhatTheDownloadBrought) {
    struct Case {
        SaveSyncDownloadResult result;
        const char* expected;
    };
    // Each result gives the record count, whether a battery save came, and the slots. Three
    // records with a battery save and slots 1 and 4 name both hints; zero records with neither
    // give the last text. Only a count of one uses the singular.
    const Case cases[] = {
        {{3, true, {1, 4}},
         "Downloaded 3 save records from Bramblecast. Start or restart the game to apply its battery save, or start the "
         "game and use Load for the selected state slot."},
        {{1, false, {2}}, "Downloaded 1 save record from Bramblecast. Start the game, then use Load for the selected state slot."},
        {{1, true, {}}, "Downloaded 1 save record from Bramblecast. Start or restart the game to apply its battery save."},
        {{0, false, {}}, "Downloaded 0 save records from Bramblecast. No usable save payload was included."},
    };
    for (const auto& c : cases) EXPECT_EQ(BramblecastServerPanelModel::saveSyncDownloadMessage(c.result), c.expected);
}

TEST_F(ServerPanelSaveSync, TheButtonsNeedAServerItemWithAGameIdAndNoTransferOrLoad) {
    ROMItem served = import(server, "7", "Counter", rom);
    // The refused items are copies of a valid one with a single field changed, so the kind and the
    // game id are each tested alone.
    ROMItem local = served;
    local.sourceKind = ROMSourceKind::local;
    ROMItem noID = served;
    noID.sourceGameID.reset();
    struct Case {
        const char* name;
        ROMItem item;
        bool transferring, loading, expected;
    };
    for (const auto& c : {Case{"server item", served, false, false, true}, Case{"local item", local, false, false, false},
                          Case{"no game id", noID, false, false, false}, Case{"transfer running", served, true, false, false},
                          Case{"game loading", served, false, true, false}}) {
        // Both flags are written in every case, so none is left over from the case before.
        state.isSyncingSaveArchive = c.transferring;
        session.loading = c.loading;
        EXPECT_EQ(model->canSyncSaves(c.item), c.expected) << c.name;
    }
}

TEST_F(ServerPanelSaveSync, AnItemWithoutAnAddressUsesTheConfiguredServer) {
    ROMItem item = import(server, "7", "Counter", rom);
    // Only the address is removed. The game id stays, as it is still needed to form the archive's
    // path on the configured server.
    item.sourceServerURL.reset();
    SaveArchiveRoute archive;
    archive.install(server, 7);
    SaveStateStore().save(Bytes{9}, item, 1);
    model->uploadSaveSyncArchive(item);
    pumpUntil([&] { return !state.isSyncingSaveArchive; });
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"message:Uploaded 1 save record to Bramblecast."}));
    EXPECT_EQ(server.requestsFor("/api/client/games/7/save-sync/archive").size(), 1u);
}

// ---- The rules every operation follows ----

TEST_F(ServerPanelServerRules, TheTokenGoesOnlyToTheConfiguredServer) {
    SaveArchiveRoute ownArchive, otherArchive;
    ownArchive.install(server, 7);
    otherArchive.install(other, 11);
    ROMItem own = import(server, "7", "Alpha", rom);
    Bytes second = rom;
    second[30] ^= 1;
    ROMItem elsewhere = import(other, "11", "Beta", second);
    // Each item needs a local save, otherwise its upload would end without a request and there
    // would be no header to check.
    SaveStateStore().save(Bytes{1}, own, 1);
    SaveStateStore().save(Bytes{2}, elsewhere, 1);
    // The other server refuses what comes without its own credentials: the negotiation falls back.
    other.route("/api/client/games/11/details", [](const TestHTTPServer::Request& request) {
        // A request that does carry a header gets an empty object instead of 401, so a leaked
        // token changes the answer as well as the recorded header.
        return request.header("Authorization") ? Response::json("{}") : Response::text(401, "who are you");
    });

    struct Operation {
        const char* name;
        std::function<void(const ROMItem&)> run;
    };
    // The upload stands before the download so that both servers hold an archive when it is asked
    // for.
    const std::vector<Operation> operations = {
        {"negotiation", [&](const ROMItem& item) { model->negotiateAndLoadCachedBramblecastItem(item); }},
        {"repair", [&](const ROMItem& item) { model->repairAndLoadBramblecastDescriptorPackage(item, *item.sourceServerURL, *item.sourceGameID); }},
        {"upload", [&](const ROMItem& item) { model->uploadSaveSyncArchive(item); }},
        {"download", [&](const ROMItem& item) { model->downloadSaveSyncArchive(item); }},
    };
    for (const auto& operation : operations) {
        // Both logs still contain the imports and earlier operations. The counts mark where this
        // operation's requests begin, so a failure is named after the right one.
        const std::size_t ownBefore = server.requests().size(), otherBefore = other.requests().size();
        // An earlier operation may have replaced the library's copy, so the current item is looked
        // up each time and the imported one serves only if none is found.
        operation.run(stored(7).value_or(own));
        settle();
        pumpUntil([&] { return !state.isSyncingSaveArchive; });
        operation.run(stored(11).value_or(elsewhere));
        settle();
        pumpUntil([&] { return !state.isSyncingSaveArchive; });
        const auto ownAuth = authorizations(server), otherAuth = authorizations(other);
        // Without at least one new request the loops below would check nothing and pass, so each
        // server must have been contacted.
        ASSERT_GT(ownAuth.size(), ownBefore) << operation.name;
        ASSERT_GT(otherAuth.size(), otherBefore) << operation.name;
        for (std::size_t i = ownBefore; i < ownAuth.size(); ++i) EXPECT_EQ(ownAuth[i], "Bearer tok") << operation.name;
        for (std::size_t i = otherBefore; i < otherAuth.size(); ++i) EXPECT_EQ(otherAuth[i], "") << operation.name;
    }
    // The refused negotiation still started the usable copy.
    EXPECT_TRUE(std::any_of(gated.begin(), gated.end(), [&](const auto& g) { return g.first.id == elsewhere.id && g.second; }));

    // The re-download of items from both servers.
    other.route("/api/client/games/11/details", Response::json(R"({"game":)" + gameJSONText("11", "Beta", second) + "}"));
    const std::size_t ownBefore = server.requests().size(), otherBefore = other.requests().size();
    // One selection holds items from both servers, so the token has to be chosen for each item and
    // not once for the whole run.
    libraryView.selectedLibraryItemIDs = {stored(7)->id, stored(11)->id};
    model->redownloadSelectedBramblecastROMs();
    settle();
    const auto ownAuth = authorizations(server), otherAuth = authorizations(other);
    ASSERT_GT(otherAuth.size(), otherBefore);
    for (std::size_t i = ownBefore; i < ownAuth.size(); ++i) EXPECT_EQ(ownAuth[i], "Bearer tok");
    for (std::size_t i = otherBefore; i < otherAuth.size(); ++i) EXPECT_EQ(otherAuth[i], "");
}

TEST_F(ServerPanelServerRules, ItemAddressesThatAreNotWebServersAreRefusedBeforeAnyRequest) {
    // A matching details document is placed on disk, so a client that followed a file address
    // would find a valid answer and the test would notice the missing refusal.
    const std::string rootFile = "file://" + (tmp.path() / "root").string();
    fs::create_directories(tmp.path() / "root/api/client/games/7");
    write_file(tmp.path() / "root/api/client/games/7/details", std::string(R"({"game":)") + gameJSONText("7", "Counter", rom) + "}");
    ROMItem item = import(server, "7", "Counter", rom);
    // Skipping 17 characters removes the scheme, the host and the colon and leaves the running
    // server's port. A request made in spite of the scheme would therefore reach a live server and
    // raise its request count.
    const std::string addresses[] = {rootFile, "ftp://127.0.0.1:" + server.baseURL().substr(17),
                                     "gopher://127.0.0.1:" + server.baseURL().substr(17)};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        // The two operations name the address differently: the repair's error contains the
        // normalized form, the upload's error the address as it stands in the item.
        const std::string key = BramblecastClient::normalizedBaseURLString(address);
        ROMItem moved = item;
        moved.sourceServerURL = address;
        // Taken after the import, whose own requests would otherwise be counted. An unchanged
        // number at the end covers both the repair and the upload.
        const auto requests = server.requests().size();

        session.calls.clear();
        model->repairAndLoadBramblecastDescriptorPackage(moved, address, 7);
        settle();
        EXPECT_EQ(outcomes(), (std::vector<std::string>{"report:Invalid Bramblecast server URL: " + key}));

        session.calls.clear();
        model->uploadSaveSyncArchive(moved);
        pumpUntil([&] { return !state.isSyncingSaveArchive; });
        EXPECT_EQ(outcomes(), (std::vector<std::string>{"message:Save upload failed: Invalid Bramblecast server URL: " + address}));
        EXPECT_EQ(server.requests().size(), requests);
        EXPECT_TRUE(gated.empty());
    }
}
