/*
 * Drives game cover loading end to end: covers are built from a server record and a local item,
 * fetched by the loader on worker threads from local HTTP servers, and judged by the states,
 * requests and pixels that result. A network outcome reaches a test only when the manual main loop
 * is run, which settle does in rounds, while cached files and empty candidate lists are answered
 * inside start. Candidates, load key and placeholder colour are checked as plain values first. The
 * view and board tests then reuse the same fixture to show when a load begins, is kept, restarts
 * or stops.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "app/ImageTestSupport.h"
#include "app/QtTestApplication.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/CuratedGameCover.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

// The body is encoded as `format` and the header announces `type`; nothing here ties the two
// together, so a caller has to pass a matching pair such as "JPEG" with "image/jpeg".
TestHTTPServer::Response imageAnswer(const QColor& color, const char* format, const std::string& type) {
    TestHTTPServer::Response response;
    response.headers = {{"Content-Type", type}};
    response.body = encoded_image(color, format);
    return response;
}

// Runs the loop until `done` holds; false after a generous limit.
template <class Predicate>
bool settle(ManualMainLoop& loop, Predicate done, std::chrono::seconds limit = 20s) {
    // The limit is measured on the real steady clock, because the servers and workers run in real
    // time whatever the fixture's manual clock says.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Work already queued runs before the first check, so a condition that depends only on it
    // holds without any waiting.
    loop.runPending();
    while (!done()) {
        // The deadline is looked at only after `done` has failed, so a condition met in the last
        // round still counts as success.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The wait is cut into 20 ms slices because some conditions, such as a request having
        // reached a server, become true without anything being posted to the loop.
        loop.waitForPosted(20ms);
        loop.runPending();
    }
    return true;
}

// Keeps the reported states in order: the front is what start reported first and the back is the
// latest outcome. Tests use the number of states to prove that nothing further was reported.
struct Recorder {
    std::vector<CuratedGameCoverState> states;
    // The callback holds a pointer to this recorder, so the recorder has to stay in place and
    // alive for as long as the load can still report.
    CuratedGameCoverLoader::Update update() {
        return [this](const CuratedGameCoverState& state) { states.push_back(state); };
    }
    // No state at all counts as unfinished, so a load that has not reported yet is not mistaken
    // for one that ended without an image.
    bool finished() const { return !states.empty() && !states.back().isLoadingCover; }
    // A null image can mean nothing reported, still loading or failed; only together with
    // finished() does it mean that no candidate gave an image.
    QImage image() const { return states.empty() ? QImage() : states.back().coverImage; }
};

// Samples the centre pixel alone, which is enough for the solid test images and stays clear of
// edges.
bool isColour(const QImage& image, const QColor& color) {
    if (image.isNull()) return false;
    const QColor pixel = image.pixelColor(image.width() / 2, image.height() / 2);
    // The tolerance absorbs JPEG loss: a channel of 254 against 255 passes, while a difference of
    // exactly 12 fails because the comparison is strict.
    return std::abs(pixel.red() - color.red()) < 12 && std::abs(pixel.green() - color.green()) < 12 &&
           std::abs(pixel.blue() - color.blue()) < 12;
}

// Keeps arrival order and repeats, so a comparison with the result also catches a request sent
// twice or in the wrong order.
std::vector<std::string> paths(const std::vector<TestHTTPServer::Request>& requests) {
    std::vector<std::string> out;
    for (const auto& request : requests) out.push_back(request.path);
    return out;
}

// Member order matters here. Each member is built after those it uses and destroyed before them,
// so the loader goes first, then the pool, the loop, the clock and the servers.
class CuratedGameCoverTest : public ::testing::Test {
protected:
    QApplication& app = qt_application();
    TempDir root;
    // Cached cover names are resolved below this folder, which is why tests write their files
    // under `root`. It is declared after `root` because it needs the path.
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    TestHTTPServer server; // the configured server
    TestHTTPServer other;  // an origin of its own (another port)
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool workers{4};
    CuratedGameCoverLoader loader{loop, workers};

    // Both servers get the same routes, so the same path works on either and a test can vary the
    // origin alone.
    void SetUp() override {
        for (TestHTTPServer* each : {&server, &other}) {
            each->route("/red.png", imageAnswer(Qt::red, "PNG", "image/png"));
            each->route("/blue.jpg", imageAnswer(Qt::blue, "JPEG", "image/jpeg"));
            each->route("/missing", TestHTTPServer::Response::text(404, "not found"));
            each->route("/broken", TestHTTPServer::Response::text(500, "server error"));
            each->route("/page", TestHTTPServer::Response::text(200, "<html><body>cover</body></html>", "text/html"));
            // This route keeps a request open without an answer, which lets a test find a load
            // still active for as long as it needs.
            each->route("/slow", TestHTTPServer::Response::hang());
        }
    }

    // Passing no address gives a record without a cover of its own. The game has no local item
    // until a test adds one.
    static ArchiveGame recordGame(std::optional<std::string> coverURL, std::string platform = "nes") {
        BramblecastGame record = catalog_game("7", "Zelda", std::move(platform));
        record.coverURL = std::move(coverURL);
        ArchiveGame game;
        game.remoteGame = record;
        game.sourceIndex = 0;
        return game;
    }

    // A relative `remoteCover` is resolved against `sourceServer`, which may be a different server
    // from the configured one. Without it, a relative address yields no candidate.
    static ROMItem item(std::optional<std::string> cachedName, std::optional<std::string> remoteCover,
                        std::optional<std::string> sourceServer) {
        ROMItem local = library_item("Zelda", ConsoleKind::nes, 7);
        local.cachedCoverFileName = std::move(cachedName);
        local.remoteCoverURL = std::move(remoteCover);
        local.sourceServerURL = std::move(sourceServer);
        return local;
    }

    // A relative address resolves against `server`, and the default empty token stands for no
    // token.
    CuratedGameCover recordCover(const std::string& address, const std::string& token = "") {
        return CuratedGameCover{recordGame(address), server.baseURL(), token};
    }
};

// Candidates and key

TEST_F(CuratedGameCoverTest, CandidatesComeInOrderWithoutDuplicatesAndOnlyTheCacheAsAFile) {
    // The one file address expected in the table is the storage folder joined with the cached
    // name; file addresses that come from a record or an item are dropped.
    const std::string cache = "file://" + root.path().string() + "/Covers/a.png";
    struct Case {
        const char* name;
        // `itemCover` belongs with `itemServer` and `recordCover` with `serverURL`; mixing up the
        // pairs would resolve an address against the wrong host.
        std::optional<std::string> cachedName, itemCover, itemServer, recordCover, serverURL;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all three, cache first", "Covers/a.png", "covers/1.png", "http://old.test", "/api/covers/7",
         "server.test:8080/", {cache, "http://old.test/covers/1.png", "http://server.test:8080/api/covers/7"}},
        {"same address from item and record", std::nullopt, "http://server.test/c/7.png", "http://old.test",
         "c/7.png", "http://server.test", {"http://server.test/c/7.png"}},
        {"address trimmed", std::nullopt, std::nullopt, std::nullopt, "  \n/c/7.png\t", "http://server.test",
         {"http://server.test/c/7.png"}},
        {"absolute address kept on another host", std::nullopt, std::nullopt, std::nullopt,
         "https://cdn.test/x.jpg", "http://server.test", {"https://cdn.test/x.jpg"}},
        {"relative without a server", std::nullopt, "covers/1.png", "", "covers/2.png", "",  {}},
        {"relative without a source server", std::nullopt, "covers/1.png", std::nullopt, std::nullopt,
         "http://server.test", {}},
        {"server path: rooted reference replaces it", std::nullopt, std::nullopt, std::nullopt, "/c.png",
         "http://server.test/library/", {"http://server.test/c.png"}},
        {"server path: bare reference replaces its last segment", std::nullopt, std::nullopt, std::nullopt,
         "c.png", "http://server.test/base/library", {"http://server.test/base/c.png"}},
        {"cache name climbing out", "../outside.png", std::nullopt, std::nullopt, std::nullopt, "", {}},
        {"cache name absolute", "/etc/cover.png", std::nullopt, std::nullopt, std::nullopt, "", {}},
        {"cache name empty", "", std::nullopt, std::nullopt, std::nullopt, "", {}},
        {"file address from a record or item", std::nullopt, "file:///etc/passwd", "http://old.test",
         "file:///etc/hosts", "http://server.test", {}},
        {"other schemes skipped", std::nullopt, "ftp://old.test/c.png", "http://old.test", "data:image/png;base64,AA",
         "http://server.test", {}},
        {"blank address", std::nullopt, "   ", "http://old.test", "", "http://server.test", {}},
    };
    for (const auto& c : cases) {
        ArchiveGame game = recordGame(c.recordCover);
        // An optional holding an empty string counts as present, so the row with an empty cache
        // name still gets a local item and really tests that name.
        if (c.cachedName || c.itemCover) game.localItem = item(c.cachedName, c.itemCover, c.itemServer);
        const CuratedGameCover cover{game, c.serverURL.value_or(""), ""};
        EXPECT_EQ(cover.coverCandidates(), c.expected) << c.name;
    }
}

TEST_F(CuratedGameCoverTest, ResolvingKeepsAnyAbsoluteSchemeAndNeedsABaseForRelativeAddresses) {
    // Resolving is more permissive than the candidate list: a file or data address comes back
    // unchanged here, although the candidates leave it out.
    struct Case {
        std::optional<std::string> address, base;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "http://server.test", std::nullopt},
        {" ", "http://server.test", std::nullopt},
        {"file:///tmp/c.png", std::nullopt, "file:///tmp/c.png"},
        {"c.png", std::nullopt, std::nullopt},
        {"c.png", "  ", std::nullopt},
        {"c.png", "htto://server.test//", "http://server.test/c.png"},
        {"/a/b.png", "https://server.test:8443/x/y", "https://server.test:8443/a/b.png"},
        // A scheme our parser does not know still makes the address absolute.
        {"data:image/png;base64,AA", "http://server.test", "data:image/png;base64,AA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CuratedGameCover::resolvedCoverURL(c.address, c.base), c.expected)
            << c.address.value_or("<none>") << " against " << c.base.value_or("<none>");
}

TEST_F(CuratedGameCoverTest, TheKeyFollowsTheNormalisedTokenOnly) {
    const CuratedGameCover base = recordCover("/red.png", "abc");
    struct Case {
        const char* token;
        bool sameKey;
    };
    // Surrounding blanks and a "Bearer" prefix in either case are removed before comparing, so
    // "bearer   abc " still matches "abc". The word "Bearer" alone has to give a different key.
    const std::vector<Case> cases = {
        {"abc", true}, {"  abc\n", true}, {"Bearer abc", true}, {"bearer   abc ", true},
        {"abd", false}, {"", false}, {"Bearer", false},
    };
    for (const auto& c : cases) {
        // Copying the cover and changing nothing but the token keeps the candidates equal, so a
        // difference in the key can come only from the token.
        CuratedGameCover changed = base;
        changed.accessToken = c.token;
        EXPECT_EQ(changed.coverLoadKey() == base.coverLoadKey(), c.sameKey) << c.token;
    }
    // Without candidates the key is the token alone, and the words for "no token" are no token.
    for (const char* none : {"", "none", "No Token", "NULL"})
        EXPECT_EQ((CuratedGameCover{recordGame(std::nullopt), "", none}.coverLoadKey()), "") << none;
    EXPECT_EQ((CuratedGameCover{recordGame(std::nullopt), "", "Bearer t1"}.coverLoadKey()), "t1");
}

TEST_F(CuratedGameCoverTest, PlaceholderColourFollowsTheRecordThenTheItem) {
    // With this platform and the format set below, the record yields no console colour, so the
    // result is the secondary fallback until a local item supplies one.
    ArchiveGame unmapped = recordGame(std::nullopt, "unheard-of");
    // The record is copied, changed and assigned back as a whole instead of being edited in place.
    unmapped.remoteGame = [&] {
        BramblecastGame record = *unmapped.remoteGame;
        record.format = "bin";
        return record;
    }();
    EXPECT_EQ((CuratedGameCover{unmapped, "", ""}.placeholderColor()), ArchiveColor::secondary);
    unmapped.localItem = library_item("Sonic", ConsoleKind::md, 7);
    EXPECT_EQ((CuratedGameCover{unmapped, "", ""}.placeholderColor()), ArchiveColor::blue);
    // Here both sides have a colour of their own, and the record's green for gba wins over the
    // item's blue for md.
    ArchiveGame both = recordGame(std::nullopt, "gba");
    both.localItem = library_item("Sonic", ConsoleKind::md, 7);
    EXPECT_EQ((CuratedGameCover{both, "", ""}.placeholderColor()), ArchiveColor::green);
    // A game with neither record nor item still has to give a colour.
    EXPECT_EQ((CuratedGameCover{ArchiveGame{}, "", ""}.placeholderColor()), ArchiveColor::secondary);
}

// Loading

TEST_F(CuratedGameCoverTest, FailedAnswersMoveOnUntilAnImage) {
    struct Case {
        const char* name;
        // The item's address is tried before the record's, so these two fields are also the
        // expected order of requests.
        std::string itemCover, recordCover;
        std::vector<std::string> expectedPaths;
        std::optional<QColor> colour;
    };
    // A 200 status does not end the search: "/page" answers 200 with HTML, which does not decode
    // as an image, so the loader goes on to "/red.png". Once an image decodes, the rest is not
    // requested, as the "PNG first wins" row shows with a single path.
    const std::vector<Case> cases = {
        {"404 then PNG", "/missing", "/red.png", {"/missing", "/red.png"}, QColor(Qt::red)},
        {"500 then JPEG", "/broken", "/blue.jpg", {"/broken", "/blue.jpg"}, QColor(Qt::blue)},
        {"HTML page then PNG", "/page", "/red.png", {"/page", "/red.png"}, QColor(Qt::red)},
        {"PNG first wins", "/red.png", "/blue.jpg", {"/red.png"}, QColor(Qt::red)},
        {"nothing decodable", "/page", "/missing", {"/page", "/missing"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new server for each case starts with an empty request log, so the expected paths need
        // no offset.
        TestHTTPServer fresh;
        fresh.route("/red.png", imageAnswer(Qt::red, "PNG", "image/png"));
        fresh.route("/blue.jpg", imageAnswer(Qt::blue, "JPEG", "image/jpeg"));
        fresh.route("/missing", TestHTTPServer::Response::text(404, "not found"));
        fresh.route("/broken", TestHTTPServer::Response::text(500, "server error"));
        fresh.route("/page", TestHTTPServer::Response::text(200, "<html>cover</html>", "text/html"));
        ArchiveGame game = recordGame(c.recordCover);
        // The item and the record share this server, which puts both requests into one log and
        // makes their order visible.
        game.localItem = item(std::nullopt, c.itemCover, fresh.baseURL());
        Recorder recorder;
        loader.start(CuratedGameCover{game, fresh.baseURL(), ""}, recorder.update());
        // This is checked before the loop has run, so the loading state must have been reported
        // from within start.
        ASSERT_FALSE(recorder.states.empty()) << c.name;
        EXPECT_TRUE(recorder.states.front().isLoadingCover) << c.name;
        EXPECT_TRUE(recorder.states.front().coverImage.isNull()) << c.name;
        ASSERT_TRUE(settle(loop, [&] { return recorder.finished(); })) << c.name;
        EXPECT_EQ(paths(fresh.requests()), c.expectedPaths) << c.name;
        if (c.colour) EXPECT_TRUE(isColour(recorder.image(), *c.colour)) << c.name;
        else EXPECT_TRUE(recorder.image().isNull()) << c.name;
        // A finished load must also leave the loader's count, whether it ended with an image or
        // without one.
        EXPECT_EQ(loader.activeCount(), 0u) << c.name;
    }
}

TEST_F(CuratedGameCoverTest, AGameWithoutCandidatesRequestsNothingAndNeverShowsTheSpinner) {
    Recorder recorder;
    loader.start(CuratedGameCover{recordGame(std::nullopt), server.baseURL(), "tok"}, recorder.update());
    // One state in total means the load was settled inside start, without a loading state in
    // between.
    ASSERT_EQ(recorder.states.size(), 1u);
    EXPECT_FALSE(recorder.states[0].isLoadingCover);
    EXPECT_TRUE(recorder.states[0].coverImage.isNull());
    EXPECT_EQ(loader.activeCount(), 0u);
    // Running the loop gives a wrongly queued fetch a chance to show itself before the request log
    // is checked.
    loop.runPending();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CuratedGameCoverTest, TheCachedFileShowsWithoutTrafficAndAMissingOneIsSkipped) {
    // The three sources have different colours: the file is green, the item's address red and the
    // record's blue. The colour shown therefore tells which candidate won.
    ROMItem cached = item("Covers/green.png", "/red.png", server.baseURL());
    write_file(root.path() / "Covers/green.png", encoded_image(Qt::green, "PNG"));
    ArchiveGame game = recordGame("/blue.jpg");
    game.localItem = cached;
    Recorder fromCache;
    loader.start(CuratedGameCover{game, server.baseURL(), ""}, fromCache.update());
    // Files decode at once, within start().
    ASSERT_TRUE(fromCache.finished());
    EXPECT_TRUE(isColour(fromCache.image(), Qt::green));

    // No file of this name is written, so the load falls through to the item's address and stops
    // at red before it reaches the record's blue.
    game.localItem = item("Covers/gone.png", "/red.png", server.baseURL());
    Recorder skipped;
    loader.start(CuratedGameCover{game, server.baseURL(), ""}, skipped.update());
    ASSERT_TRUE(settle(loop, [&] { return skipped.finished(); }));
    EXPECT_TRUE(isColour(skipped.image(), Qt::red));
    // The log covers both loads in this test, so a single entry also proves that the cached one
    // caused no traffic.
    EXPECT_EQ(paths(server.requests()), std::vector<std::string>{"/red.png"});
}

TEST_F(CuratedGameCoverTest, AFileAddressFromARecordOrItemIsNeverRead) {
    // The file exists and holds a valid PNG, so an empty result means that it was not used, not
    // that it failed to decode.
    write_file(root.path() / "secret.png", encoded_image(Qt::red, "PNG"));
    const std::string fileURL = "file://" + (root.path() / "secret.png").string();
    ArchiveGame game = recordGame(fileURL);
    game.localItem = item(std::nullopt, fileURL, server.baseURL());
    Recorder recorder;
    loader.start(CuratedGameCover{game, server.baseURL(), ""}, recorder.update());
    loop.runPending();
    // Both addresses are dropped as candidates, so the load ends without any network wait and a
    // single run of the loop is enough.
    ASSERT_TRUE(recorder.finished());
    EXPECT_TRUE(recorder.image().isNull());
    EXPECT_EQ(loader.activeCount(), 0u);
}

TEST_F(CuratedGameCoverTest, OneCoverSendsOneRequestAtATime) {
    std::mutex mutex;
    int inFlight = 0, most = 0;
    // Records the highest number of requests being handled at once. Both servers share this
    // handler and may call it from different threads, hence the mutex around the counters.
    auto counted = [&](const TestHTTPServer::Request&) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            most = std::max(most, ++inFlight);
        }
        // The sleep is outside the lock. If it were held, a second request would wait at the mutex
        // without being counted, and an overlap would go unseen.
        std::this_thread::sleep_for(60ms);
        std::lock_guard<std::mutex> lock(mutex);
        --inFlight;
        return TestHTTPServer::Response::text(404, "no");
    };
    server.route("/a", counted);
    server.route("/b", counted);
    other.route("/c", counted);
    // The two candidates are on different servers, so a limit of one request per host would not be
    // enough to keep `most` at 1.
    ArchiveGame game = recordGame(other.baseURL() + "/c");
    game.localItem = item(std::nullopt, "/a", server.baseURL());
    Recorder recorder;
    loader.start(CuratedGameCover{game, server.baseURL(), ""}, recorder.update());
    ASSERT_TRUE(settle(loop, [&] { return recorder.finished(); }));
    EXPECT_EQ(server.requestsFor("/a").size(), 1u);
    EXPECT_EQ(other.requestsFor("/c").size(), 1u);
    EXPECT_EQ(most, 1);
}

TEST_F(CuratedGameCoverTest, ACancelledLoadSetsNoImage) {
    // Shared with the server's thread, which may still hold it after the test body.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        // Read and written under the mutex, whereas `asked` is atomic because the test polls it
        // without taking the lock.
        bool open = false;
        std::atomic<bool> asked{false};
    };
    auto gate = std::make_shared<Gate>();
    server.route("/held.png", [gate](const TestHTTPServer::Request&) {
        // Set before the wait, so once the test sees it the request is known to be in flight and
        // the cancel hits a running transfer.
        gate->asked = true;
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The time limit keeps the server's thread from waiting forever if the test fails before
        // opening the gate. The predicate covers a gate that was opened before this wait began.
        gate->released.wait_for(lock, 10s, [&] { return gate->open; });
        return imageAnswer(Qt::red, "PNG", "image/png");
    });
    Recorder recorder;
    {
        // A pool of its own lets the test end all fetches at a known point, the closing brace. The
        // loader below is declared later and so is destroyed before the pool joins.
        WorkerPool own(2);
        CuratedGameCoverLoader held(loop, own);
        const auto handle = held.start(recordCover("/held.png"), recorder.update());
        ASSERT_TRUE(settle(loop, [&] { return gate->asked.load(); }));
        held.cancel(handle);
        EXPECT_EQ(held.activeCount(), 0u);
        {
            // The flag changes under the mutex so that the handler cannot check it, miss the
            // notification and then sleep on.
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->released.notify_all();
        loop.runPending();
    } // the pool joins: every fetch has ended and posted whatever it would
    // This last run delivers whatever was posted while the pool was joining, the latest moment at
    // which a cancelled load could still report.
    loop.runPending();
    // Only the state from start is there: the cancel reports nothing itself, and the answer
    // released after it is discarded.
    ASSERT_EQ(recorder.states.size(), 1u);
    EXPECT_TRUE(recorder.states[0].isLoadingCover);
    EXPECT_TRUE(recorder.image().isNull());
}

TEST_F(CuratedGameCoverTest, CancellingStopsTheTransferSoTheWorkerIsFreeAgain) {
    WorkerPool single(1);
    CuratedGameCoverLoader one(loop, single);
    Recorder slow;
    const auto handle = one.start(recordCover("/slow"), slow.update());
    // Waiting for the request to arrive makes sure the only worker is occupied. Cancelling earlier
    // might merely remove a queued job and prove nothing about the transfer.
    ASSERT_TRUE(settle(loop, [&] { return !server.requestsFor("/slow").empty(); }));
    one.cancel(handle);
    // The hanging answer never comes; the only worker must give it up to serve the next cover.
    Recorder next;
    one.start(recordCover("/red.png"), next.update());
    ASSERT_TRUE(settle(loop, [&] { return next.finished(); }));
    EXPECT_TRUE(isColour(next.image(), Qt::red));
}

// The token

TEST_F(CuratedGameCoverTest, TheTokenGoesOnlyToTheConfiguredOrigin) {
    // "/hop" leads from the other origin to the configured one, "/away" leads the opposite way,
    // and "/around" stays on its own origin with a relative target.
    other.route("/hop", TestHTTPServer::Response::redirect(302, server.baseURL() + "/red.png"));
    server.route("/away", TestHTTPServer::Response::redirect(302, other.baseURL() + "/red.png"));
    server.route("/around", TestHTTPServer::Response::redirect(307, "/red.png"));
    using Hop = std::pair<std::string, std::optional<std::string>>; // path, the header it received
    struct Case {
        const char* name;
        std::string token;
        std::string itemCover; // against the item's own, older server: `other`
        std::string recordCover;
        std::vector<Hop> onServer, onOther;
    };
    // The token is decided anew for each request, redirects included. In "redirect to another
    // origin", "/away" on the configured server gets "Bearer tok", but the "/red.png" it leads to
    // on the other server gets no header. In the last row the first hop has none and the second
    // does, because it arrives at the configured origin.
    const std::vector<Case> cases = {
        {"configured server", "tok", "", "/red.png", {{"/red.png", "Bearer tok"}}, {}},
        {"prefix and blanks", " Bearer  tok ", "", "/red.png", {{"/red.png", "Bearer tok"}}, {}},
        {"no token", "null", "", "/red.png", {{"/red.png", std::nullopt}}, {}},
        {"absolute address on another origin", "tok", "", other.baseURL() + "/red.png", {},
         {{"/red.png", std::nullopt}}},
        {"older item's server", "tok", "/missing", "/red.png", {{"/red.png", "Bearer tok"}},
         {{"/missing", std::nullopt}}},
        {"redirect to another origin", "tok", "", "/away", {{"/away", "Bearer tok"}}, {{"/red.png", std::nullopt}}},
        {"redirect within the origin", "tok", "", "/around", {{"/around", "Bearer tok"}, {"/red.png", "Bearer tok"}},
         {}},
        {"redirect from another origin back to it", "tok", "", other.baseURL() + "/hop",
         {{"/red.png", "Bearer tok"}}, {{"/hop", std::nullopt}}},
    };
    // The servers are shared by all cases, so each case reads only the requests logged after its
    // starting count. A missing header stays an empty optional, distinct from an empty value.
    auto hopsSince = [](const TestHTTPServer& host, std::size_t from) {
        std::vector<Hop> hops;
        const auto requests = host.requests();
        for (std::size_t i = from; i < requests.size(); ++i)
            hops.emplace_back(requests[i].path, requests[i].header("Authorization"));
        return hops;
    };
    for (const auto& c : cases) {
        const std::size_t serverBefore = server.requests().size(), otherBefore = other.requests().size();
        ArchiveGame game = recordGame(c.recordCover);
        if (!c.itemCover.empty()) game.localItem = item(std::nullopt, c.itemCover, other.baseURL());
        Recorder recorder;
        // The added slash checks that the origins still match when the configured address is
        // written with a trailing slash.
        loader.start(CuratedGameCover{game, server.baseURL() + "/", c.token}, recorder.update());
        ASSERT_TRUE(settle(loop, [&] { return recorder.finished(); })) << c.name;
        EXPECT_TRUE(isColour(recorder.image(), Qt::red)) << c.name;
        EXPECT_EQ(hopsSince(server, serverBefore), c.onServer) << c.name;
        EXPECT_EQ(hopsSince(other, otherBefore), c.onOther) << c.name;
    }
}

TEST_F(CuratedGameCoverTest, AbsentConfiguredServerSendsTheTokenNowhere) {
    Recorder recorder;
    // The address is absolute, so it remains a candidate without a configured server; there is
    // then no origin the token could belong to.
    loader.start(CuratedGameCover{recordGame(server.baseURL() + "/red.png"), "", "tok"}, recorder.update());
    ASSERT_TRUE(settle(loop, [&] { return recorder.finished(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
}

// The cover view

class CuratedGameCoverViewTest : public CuratedGameCoverTest {};

TEST_F(CuratedGameCoverViewTest, LoadsWhileShownAndCancelsWhenHidden) {
    CuratedGameCoverView view(loader);
    view.resize(150, 200);
    // A hidden view only keeps the cover. The load starts with show(), and the count is already 1
    // when that returns.
    view.setCover(recordCover("/slow"));
    loop.runPending();
    EXPECT_EQ(loader.activeCount(), 0u) << "nothing loads before the cover is shown";
    view.show();
    EXPECT_EQ(loader.activeCount(), 1u);
    EXPECT_TRUE(view.coverState().isLoadingCover);
    // The request must have reached the server first, so that hiding cancels a running transfer
    // and not just a queued one.
    ASSERT_TRUE(settle(loop, [&] { return server.requestsFor("/slow").size() == 1; }));
    view.hide();
    EXPECT_EQ(loader.activeCount(), 0u);
    EXPECT_FALSE(view.coverState().isLoadingCover);

    // The cover is replaced while the view is hidden, so the next show has to load the new one and
    // not resume the old.
    view.setCover(recordCover("/red.png"));
    view.show();
    ASSERT_TRUE(settle(loop, [&] { return !view.coverState().coverImage.isNull(); }));
    EXPECT_TRUE(isColour(view.coverState().coverImage, Qt::red));
    EXPECT_FALSE(view.coverState().isLoadingCover);
}

TEST_F(CuratedGameCoverViewTest, ATokenChangeRestartsAndABearerPrefixDoesNot) {
    CuratedGameCoverView view(loader);
    view.resize(150, 200);
    view.setCover(recordCover("/red.png", "abc"));
    view.show();
    ASSERT_TRUE(settle(loop, [&] { return !view.coverState().coverImage.isNull(); }));
    ASSERT_EQ(server.requests().size(), 1u);

    // All of these normalise to "abc", so the key stays the same and the loaded image must survive
    // without a new request.
    for (const char* same : {"Bearer abc", "  abc ", "bearer abc"}) {
        view.setCover(recordCover("/red.png", same));
        loop.runPending();
        EXPECT_EQ(loader.activeCount(), 0u) << same;
        EXPECT_FALSE(view.coverState().coverImage.isNull()) << same;
    }
    EXPECT_EQ(server.requests().size(), 1u);

    view.setCover(recordCover("/red.png", "xyz"));
    // The earlier key's image goes at once.
    EXPECT_TRUE(view.coverState().coverImage.isNull());
    ASSERT_TRUE(settle(loop, [&] { return !view.coverState().coverImage.isNull(); }));
    ASSERT_EQ(server.requests().size(), 2u);
    // The second request has to carry the new token, which shows that the restart used the new
    // cover and not merely the old one again.
    EXPECT_EQ(server.requests()[1].header("Authorization"), std::optional<std::string>("Bearer xyz"));
}

TEST_F(CuratedGameCoverViewTest, ATokenChangeRestartsEvenAFileOnlyCover) {
    write_file(root.path() / "Covers/green.png", encoded_image(Qt::green, "PNG"));
    // A game with only a cached file and no server address, so the token cannot affect which image
    // is found; it still takes part in the key.
    ArchiveGame game = ArchiveGame::local(item("Covers/green.png", std::nullopt, std::nullopt));
    CuratedGameCoverView view(loader);
    view.resize(60, 80);
    view.setCover(CuratedGameCover{game, "", "one"});
    view.show();
    ASSERT_TRUE(isColour(view.coverState().coverImage, Qt::green));
    // Swap the file behind it: only a restarted load can see the new colour.
    write_file(root.path() / "Covers/green.png", encoded_image(Qt::blue, "PNG"));
    // "Bearer one" normalises to "one", so nothing reloads and the view still shows green although
    // the file is now blue.
    view.setCover(CuratedGameCover{game, "", "Bearer one"});
    EXPECT_TRUE(isColour(view.coverState().coverImage, Qt::green));
    view.setCover(CuratedGameCover{game, "", "two"});
    EXPECT_TRUE(isColour(view.coverState().coverImage, Qt::blue));
}

// Drawing

TEST_F(CuratedGameCoverTest, DrawsTheImageOrTheTintedPlaceholder) {
    const CuratedGameCover cover{recordGame(std::nullopt), "", ""};
    // The white canvas makes uncovered pixels recognisable, and a fixed size lets whole renderings
    // be compared with each other.
    auto render = [&](const CuratedGameCoverState& state) {
        QImage canvas(90, 120, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        paint_game_cover(painter, QRectF(0, 0, 90, 120), cover, state, nullptr);
        return canvas;
    };
    // A 40 by 10 image on a 90 by 120 area must be scaled by 12 to fill it, with the sides
    // cropped. Merely fitting it would scale by 2.25, cover about 22 rows and leave the top and
    // bottom strips white.
    QImage wide(40, 10, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    const QImage filled = render({wide, false});
    // Scaled to fill: even the top and bottom rows inside the corners are the image's.
    EXPECT_TRUE(isColour(filled.copy(20, 2, 50, 4), Qt::blue));
    EXPECT_TRUE(isColour(filled.copy(20, 114, 50, 4), Qt::blue));
    // The rounded corner stays outside the cover.
    EXPECT_EQ(filled.pixelColor(0, 0), QColor(Qt::white));

    const QImage placeholder = render({QImage(), false});
    // A pale red tile (nes) with a darker symbol and title on it.
    const QColor tile = placeholder.pixelColor(10, 10);
    EXPECT_GT(tile.red(), tile.blue() + 20);
    // Counts pixels clearly darker than the tile instead of comparing exact shapes, so the check
    // does not depend on how a font is rendered.
    int marked = 0;
    for (int y = 20; y < 100; ++y)
        for (int x = 10; x < 80; ++x)
            if (placeholder.pixelColor(x, y).lightness() < tile.lightness() - 40) ++marked;
    EXPECT_GT(marked, 40);
    // With no image, the loading flag alone has to change what is drawn.
    EXPECT_NE(render({QImage(), true}), placeholder);
}

} // namespace

namespace {

// The board of a list view

TEST_F(CuratedGameCoverTest, TheBoardLoadsPaintedEntriesOnceAndStopsThoseThatLeave) {
    std::vector<std::string> repainted;
    CuratedGameCoverBoard board(loader, [&](const std::string& id) { repainted.push_back(id); });
    const CuratedGameCover red = recordCover("/red.png"), slow = recordCover("/slow");
    // Asking for a state both starts the load and returns its first state, so painting an entry is
    // what triggers its loading.
    EXPECT_TRUE(board.state("a", red).isLoadingCover);
    EXPECT_TRUE(board.state("b", slow).isLoadingCover);
    // Painting again with the same key neither restarts nor asks for a repaint by itself.
    board.state("a", red);
    EXPECT_EQ(loader.activeCount(), 2u);
    EXPECT_TRUE(repainted.empty());
    // The condition asks the board again in every round, which is harmless because the same key
    // does not restart the load.
    ASSERT_TRUE(settle(loop, [&] { return !board.state("a", red).coverImage.isNull(); }));
    // The finished "a" asks for exactly one repaint; "b" hangs on "/slow" and adds none.
    EXPECT_EQ(repainted, std::vector<std::string>{"a"});
    EXPECT_EQ(server.requestsFor("/red.png").size(), 1u);

    // "b" scrolled away: its load stops; "a" keeps its image.
    board.forgetExcept([](const std::string& id) { return id == "a"; });
    EXPECT_EQ(board.size(), 1u);
    // The load of "a" had already ended, so zero means that the one of "b" was stopped when its
    // entry was dropped.
    EXPECT_EQ(loader.activeCount(), 0u);
    EXPECT_TRUE(isColour(board.state("a", red).coverImage, Qt::red));

    // A new key starts again from empty.
    EXPECT_TRUE(board.state("a", recordCover("/red.png", "token")).coverImage.isNull());
    // The changed key has just started another load, and clearing the board must stop that one as
    // well.
    board.clear();
    EXPECT_EQ(loader.activeCount(), 0u);
}

TEST_F(CuratedGameCoverTest, TheBoardLoadsEntriesThatCameIntoViewAndAsksForTheirRepaint) {
    std::vector<std::string> repainted;
    CuratedGameCoverBoard board(loader, [&](const std::string& id) { repainted.push_back(id); });
    const CuratedGameCover red = recordCover("/red.png"), slow = recordCover("/slow");
    // Unlike state(), find() only looks: an unknown entry gives null and starts no load.
    EXPECT_EQ(board.find("a"), nullptr);
    EXPECT_EQ(loader.activeCount(), 0u) << "looking starts nothing";
    // Nobody paints a loaded entry now: its spinner needs a repaint.
    board.load("a", slow);
    EXPECT_EQ(repainted, std::vector<std::string>{"a"});
    ASSERT_NE(board.find("a"), nullptr);
    EXPECT_TRUE(board.find("a")->isLoadingCover);
    // Still in view with the same key: no new load, no repaint.
    board.load("a", slow);
    EXPECT_EQ(repainted.size(), 1u);
    EXPECT_EQ(loader.activeCount(), 1u);
    // A new key restarts it.
    board.load("a", red);
    board.load("b", red);
    // Four calls to load gave three repaints: the first for "a", the one after its key changed,
    // and the first for "b". The repeat with an unchanged key added nothing.
    EXPECT_EQ(repainted, (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(board.ids(), (std::vector<std::string>{"a", "b"}));
    // The entries are looked up again in every round, so no pointer into the board is kept while
    // the loop runs and states change.
    ASSERT_TRUE(settle(loop, [&] { return !board.find("a")->coverImage.isNull() && !board.find("b")->coverImage.isNull(); }));
    EXPECT_EQ(loader.activeCount(), 0u) << "the slow load stopped when its key changed";
}

} // namespace
