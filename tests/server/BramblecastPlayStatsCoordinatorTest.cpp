/*
 * Drives the play statistics coordinator against a local HTTP server and checks which reports
 * arrive, in what order and with which token. The fixture owns a hand-driven clock and main loop,
 * a worker and a defaults file. A test first names the configured server with retryPending, feeds
 * player states in through sync, moves time by hand, then pumps the loop until no report is
 * pending. The server records the requests, and puts() turns those for game 7 back into values to
 * compare. The last test needs none of this and checks just the stored JSON form.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "server/BramblecastPlayStatsCoordinator.h"
#include "server/ServerTestSupport.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

using Response = TestHTTPServer::Response;
using Coordinator = BramblecastPlayStatsCoordinator;

// One report as the server received it, reduced to what the tests compare. `ended` tells whether
// the body had an end date, not which one, and `authorization` is empty when the header was
// absent.
struct Put {
    std::string sessionId;
    std::int64_t elapsed = 0;
    bool ended = false;
    std::optional<std::string> authorization;
    std::string query;
};

// A server that takes play statistics (or not) for game 7, answering reports with `status`.
struct PlayStatsServer {
    TestHTTPServer http;
    // Read by the route handler at each request, so a test can turn a failing server into a
    // working one midway. It is atomic so that the handler may run on another thread than the
    // test.
    std::atomic<int> status{200};

    explicit PlayStatsServer(bool takesPlayStats = true) {
        // Without support the capabilities object is empty rather than holding false, so a missing
        // key has to count as no.
        http.route("/api/client/info",
                   Response::json(std::string(R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{)") +
                                  (takesPlayStats ? R"("gamePlayStats":true)" : "") + "}}"));
        // Game 8 is answered too, so that its reports can leave the pending list, though puts()
        // does not return them. The handlers hold `this`, so the server object has to stay where
        // it was built.
        for (const char* path : {"/api/client/games/7/play-stats", "/api/client/games/8/play-stats"})
            http.route(path, [this](const TestHTTPServer::Request&) { return Response::text(status.load(), ""); });
    }
    std::vector<Put> puts() const {
        std::vector<Put> out;
        for (const auto& request : http.requestsFor("/api/client/games/7/play-stats")) {
            // at() throws on a missing key, so a report without session id or time fails the test
            // instead of passing as an empty value.
            auto body = json_parse(std::string(request.body.begin(), request.body.end()));
            out.push_back({body.at("sessionId").get<std::string>(), body.at("elapsedSeconds").get<std::int64_t>(),
                           body.contains("endedAt"), request.header("Authorization"), request.query});
        }
        return out;
    }
};

ROMItem serverItem(const std::string& server, std::int64_t gameID = 7) {
    ROMItem item = ROMItem::make("Counter", ConsoleKind::nes, "counter.nes", 10);
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceGameID = gameID;
    item.sourceServerURL = server;
    return item;
}

class PlayStats : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the coordinator goes before the defaults, loop and
    // workers it was built on, and the home folder goes last.
    ScopedHome home;
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool workers{1}; // one worker: reports reach the server in the order they were made
    std::filesystem::path defaultsFile = home.path() / "defaults.json";
    // Held by pointer so that a test can drop both objects and build them again on the same file,
    // as a restart would. The coordinator has to be reset first, since it was built on *defaults.
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(defaultsFile);
    std::unique_ptr<Coordinator> coordinator = std::make_unique<Coordinator>(*defaults, loop, workers);

    // Hands one player state to the coordinator. The date is 1000 plus the uptime, so both time
    // scales move together: an uptime of 40 goes with Date 1040.
    void sync(const std::optional<ROMItem>& item, const EmulatorStatus& status, bool shouldCount,
              std::int64_t profile = 1, const std::string& token = "secret") {
        coordinator->synchronize(item, status, false, shouldCount, token, profile, Date{1000 + coordinator->uptime()},
                                 coordinator->uptime());
    }
    template <class P>
    void pumpUntil(P done) {
        // The limit is taken from the real clock, because the manual one stands still while a
        // worker talks to the server.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (true) {
            loop.runPending();
            if (done()) return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out";
                return;
            }
            loop.waitForPosted(20ms);
        }
    }
    // Works where reports are accepted or dropped. A server answering 503 leaves them pending and
    // the wait would run into its 30 s limit, so the tests with such a server count received
    // requests instead.
    void settle() {
        pumpUntil([&] { return coordinator->pendingSessions().empty(); });
    }
    // Opens the file anew instead of asking `defaults`, so it sees what has reached the disk.
    std::optional<Json> stored() { return UserDefaults(defaultsFile).value(Coordinator::pendingSessionsKey); }
};

} // namespace

TEST_F(PlayStats, CountedIntervalsAddUpAcrossASuspendInOneSession) {
    PlayStatsServer server;
    // The token has its prefix here and lacks it in sync; the requests still carry "Bearer"
    // exactly once.
    coordinator->retryPending(server.http.baseURL(), "Bearer secret");
    loop.runPending();
    const auto item = serverItem(server.http.baseURL());
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true);
    settle();
    loop.advance(40s); // a heartbeat at 30 s
    settle();
    sync(item, EmulatorStatus::paused(ConsoleKind::nes), false);
    settle();
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true);
    loop.advance(30s); // the heartbeat of the second interval
    settle();
    coordinator->finishActiveSession(Date{5000}, coordinator->uptime());
    settle();

    const auto puts = server.puts();
    std::vector<std::int64_t> elapsed;
    for (const auto& put : puts) elapsed.push_back(put.elapsed);
    // 0 on opening, 30 from the heartbeat, 40 on the pause, then 40 + 30 = 70 from the heartbeat
    // that counts anew from the resume, and 70 again with the end. The resume itself sends
    // nothing, and the final report goes out although the time has not grown.
    EXPECT_EQ(elapsed, (std::vector<std::int64_t>{0, 30, 40, 70, 70}));
    ASSERT_EQ(puts.size(), 5u);
    for (std::size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].sessionId, puts[0].sessionId);
        EXPECT_EQ(puts[i].ended, i == 4) << i;
        EXPECT_EQ(puts[i].authorization, "Bearer secret");
        EXPECT_EQ(puts[i].query, "profileId=1");
    }
    EXPECT_EQ(puts[0].sessionId.size(), 36u);
    // Once the last report is accepted the key itself is gone; no empty list stays behind.
    EXPECT_FALSE(stored());
    EXPECT_FALSE(coordinator->hasActiveSession());
}

TEST_F(PlayStats, AnUnsentFinalReportIsSentAfterARestartOnceItsServerIsNamed) {
    PlayStatsServer server;
    server.status = 503;
    coordinator->retryPending(server.http.baseURL(), "secret");
    loop.runPending();
    const auto item = serverItem(server.http.baseURL());
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true);
    // 12 s is short of the 30 s heartbeat, so the server sees two reports: the opening one and the
    // final one.
    clock.advance(12s);
    coordinator->finishActiveSession(Date{4000}, coordinator->uptime());
    pumpUntil([&] { return server.puts().size() >= 2; });
    coordinator.reset();
    defaults.reset();

    auto kept = stored();
    ASSERT_TRUE(kept);
    auto sessions = Coordinator::decodePendingSessions(kept->get<std::string>());
    // Two requests were refused but one entry is kept: the final report replaced the opening one
    // of the same session.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].report.elapsedSeconds, 12);
    EXPECT_EQ(sessions[0].report.endedAt, Date{4000});
    EXPECT_EQ(sessions[0].serverURL, server.http.baseURL());

    // The next run: nothing goes until the server is named, then the report is accepted and the key goes.
    server.status = 200;
    const auto before = server.puts().size();
    defaults = std::make_unique<UserDefaults>(defaultsFile);
    coordinator = std::make_unique<Coordinator>(*defaults, loop, workers);
    EXPECT_EQ(coordinator->pendingSessions().size(), 1u);
    // The stored entry holds its server's URL, yet that alone does not make the new coordinator
    // send it.
    loop.advance(60s);
    EXPECT_EQ(server.puts().size(), before);
    coordinator->retryPending(server.http.baseURL(), "secret");
    loop.runPending();
    settle();
    const auto puts = server.puts();
    ASSERT_EQ(puts.size(), before + 1);
    EXPECT_TRUE(puts.back().ended);
    EXPECT_EQ(puts.back().elapsed, 12);
    EXPECT_EQ(puts.back().sessionId, sessions[0].report.sessionId);
    EXPECT_FALSE(stored());
}

// A window that starts asks for a retry as its server's address, its token and its first showing arrive, one
// after another: the one report left from the last run still goes to the server once.
TEST_F(PlayStats, ARetryAskedForWhileTheReportIsUnderWaySendsItOnce) {
    PlayStatsServer server;
    server.status = 503;
    coordinator->retryPending(server.http.baseURL(), "secret");
    loop.runPending();
    sync(serverItem(server.http.baseURL()), EmulatorStatus::running(ConsoleKind::nes), true);
    clock.advance(5s);
    coordinator->finishActiveSession(Date{4000}, coordinator->uptime());
    pumpUntil([&] { return server.puts().size() >= 2; });
    coordinator.reset();
    defaults.reset();

    server.status = 200;
    const auto before = server.puts().size();
    defaults = std::make_unique<UserDefaults>(defaultsFile);
    coordinator = std::make_unique<Coordinator>(*defaults, loop, workers);
    ASSERT_EQ(coordinator->pendingSessions().size(), 1u);
    // The loop does not run between these calls, so the later ones meet a report already under
    // way. If each call sent its own, the count below would be before + 3.
    for (int asked = 0; asked < 3; ++asked) coordinator->retryPending(server.http.baseURL(), "secret");
    settle();
    loop.advance(2 * Coordinator::retryInterval); // and the retry loop finds nothing left
    settle();
    EXPECT_EQ(server.puts().size(), before + 1);
    EXPECT_FALSE(stored());
}

TEST_F(PlayStats, AServerWithoutPlayStatisticsIsAskedOnceAndGetsNoReports) {
    PlayStatsServer server(false);
    coordinator->retryPending(server.http.baseURL(), "secret");
    loop.runPending();
    const auto item = serverItem(server.http.baseURL());
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true);
    // settle can return because reports to a server without the capability are dropped, not kept
    // for a retry. The answer is remembered for the second session too, hence the single info
    // request.
    settle();
    sync(item, EmulatorStatus::idle(), false);
    settle();
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true);
    sync(item, EmulatorStatus::failed("x"), false);
    settle();
    EXPECT_TRUE(server.puts().empty());
    EXPECT_EQ(server.http.requestsFor("/api/client/info").size(), 1u);
    EXPECT_FALSE(stored());
}

TEST_F(PlayStats, TheTokenGoesOnlyToTheConfiguredServer) {
    PlayStatsServer configured, other;
    coordinator->retryPending(configured.http.baseURL(), "secret");
    loop.runPending();
    // sync passes the token along for this server as well, so the coordinator must compare the
    // item's server with the one named in retryPending before sending it.
    sync(serverItem(other.http.baseURL()), EmulatorStatus::running(ConsoleKind::nes), true);
    settle();
    // The same game number on another server still ends the running session and opens a new one,
    // which gives each server an opening and a final report.
    sync(serverItem(configured.http.baseURL()), EmulatorStatus::running(ConsoleKind::nes), true);
    settle();
    coordinator->finishActiveSession(Date{9000}, coordinator->uptime());
    settle();

    ASSERT_EQ(other.puts().size(), 2u);
    for (const auto& put : other.puts()) EXPECT_FALSE(put.authorization) << put.elapsed;
    // Covers the capability query too, which must not carry the token either.
    for (const auto& request : other.http.requests()) EXPECT_FALSE(request.header("Authorization")) << request.path;
    ASSERT_EQ(configured.puts().size(), 2u);
    for (const auto& put : configured.puts()) EXPECT_EQ(put.authorization, "Bearer secret");

    // Naming another server takes the token away from the first.
    coordinator->retryPending(other.http.baseURL(), "secret");
    loop.runPending();
    sync(serverItem(configured.http.baseURL()), EmulatorStatus::running(ConsoleKind::nes), true);
    settle();
    EXPECT_FALSE(configured.puts().back().authorization);
}

TEST_F(PlayStats, AnAddressThatIsNoWebServerIsNeverAsked) {
    TempDir folder;
    // The file lies where the info path would lead and holds a valid answer, so an address fetched
    // as a file would pass the capability check. The refusal has to come from the address.
    write_file(folder / "api/client/info", std::string(R"({"serviceName":"B","apiVersion":"1","supportedFormats":[],"capabilities":{"gamePlayStats":true}})"));
    const std::string address = "file://" + folder.path().string();
    coordinator->retryPending(address, "secret");
    loop.runPending();
    ::testing::internal::CaptureStderr();
    sync(serverItem(address), EmulatorStatus::running(ConsoleKind::nes), false);
    // The report stays pending, so settle cannot be used; the worker gets up to ten waits of 100
    // ms to post its result.
    for (int i = 0; i < 10; ++i) {
        loop.runPending();
        loop.waitForPosted(100ms);
    }
    loop.runPending();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(coordinator->pendingSessions().size(), 1u);
    const std::string id = coordinator->pendingSessions()[0].report.sessionId;
    EXPECT_NE(log.find("[BramblecastPlayStats] Play stats report deferred for session " + id +
                       ": Invalid Bramblecast server URL: " + address),
              std::string::npos)
        << log;
}

TEST_F(PlayStats, SessionRulesOfCountingProfileAndSelection) {
    PlayStatsServer server;
    coordinator->retryPending(server.http.baseURL(), "secret");
    loop.runPending();
    const auto item = serverItem(server.http.baseURL());

    // Running but never counted: 0 on opening, nothing meanwhile, 0 with the end.
    sync(item, EmulatorStatus::running(ConsoleKind::nes), false);
    settle();
    loop.advance(90s);
    sync(item, EmulatorStatus::idle(), false);
    settle();
    // Counted 59.9 s: 59; a profile below 1 books to 1; changing the profile opens a new session.
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true, 0);
    settle();
    // 59.9 s passes the heartbeat at 30 s and stops short of 60 s. The end then says 59, because
    // seconds are cut, not rounded.
    loop.advance(std::chrono::milliseconds(59900));
    sync(item, EmulatorStatus::running(ConsoleKind::nes), true, 2);
    settle();
    // Another game of the server finishes it with the same rule; a local game opens nothing.
    sync(serverItem(server.http.baseURL(), 8), EmulatorStatus::running(ConsoleKind::nes), true, 2);
    sync(ROMItem::make("Local", ConsoleKind::nes, "l.nes", 1), EmulatorStatus::running(ConsoleKind::nes), true, 2);
    settle();
    EXPECT_FALSE(coordinator->hasActiveSession());

    const auto puts = server.puts();
    // Two reports for the uncounted session, three for profile 1 (0, 30, 59) and two for profile
    // 2, whose session ends with 0 when game 8 starts. Game 8's own reports went to a path that
    // puts() does not read.
    ASSERT_EQ(puts.size(), 7u);
    struct Expected {
        std::int64_t elapsed;
        bool ended;
        const char* profile;
    };
    const Expected expected[] = {{0, false, "profileId=1"}, {0, true, "profileId=1"}, {0, false, "profileId=1"},
                                 {30, false, "profileId=1"}, {59, true, "profileId=1"}, {0, false, "profileId=2"},
                                 {0, true, "profileId=2"}};
    for (std::size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].elapsed, expected[i].elapsed) << i;
        EXPECT_EQ(puts[i].ended, expected[i].ended) << i;
        EXPECT_EQ(puts[i].query, expected[i].profile) << i;
    }
    EXPECT_EQ(puts[0].sessionId, puts[1].sessionId);
    EXPECT_NE(puts[2].sessionId, puts[1].sessionId);
    EXPECT_NE(puts[5].sessionId, puts[4].sessionId);
}

TEST(PlayStatsStore, PendingReportsRoundTripAsCompactJSONWithReferenceDates) {
    Coordinator::PendingSession open{"http://h:1", 7, 2, {"A", Date{10.5}, 3, std::nullopt}};
    Coordinator::PendingSession ended{"http://h:1", 8, 1, {"B", Date{20}, 4, Date{99.25}}};
    const std::string text = Coordinator::encodePendingSessions({open, ended});
    // Keys are in alphabetical order, dates are plain numbers (20 becomes 20.0), and endedAt is
    // left out while a session is open. Reports left by an earlier run are read back in this form.
    EXPECT_EQ(text, R"([{"gameID":7,"profileID":2,"report":{"elapsedSeconds":3,"sessionId":"A","startedAt":10.5},)"
                    R"("serverURL":"http://h:1"},{"gameID":8,"profileID":1,"report":{"elapsedSeconds":4,"endedAt":99.25,)"
                    R"("sessionId":"B","startedAt":20.0},"serverURL":"http://h:1"}])");
    EXPECT_EQ(Coordinator::decodePendingSessions(text), (std::vector<Coordinator::PendingSession>{open, ended}));
    // Damage at different depths: an object in place of the list, an entry that is no object, a
    // gameID given as text, and no JSON at all. Decoding throws instead of returning the entries
    // it could read.
    for (const char* bad : {"{}", "[1]", R"([{"serverURL":"x","gameID":"7","profileID":1,"report":{}}])", "not json"})
        EXPECT_ANY_THROW(Coordinator::decodePendingSessions(bad)) << bad;
}
