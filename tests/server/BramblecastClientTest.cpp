/*
 * Runs BramblecastClient against HTTP servers that the tests start themselves, and checks what
 * reaches the server, what the caller gets or has thrown at it, and what is logged. A test with a
 * server registers routes, makes a client for that server's address, calls data(), download() or
 * performResponse(), then inspects the result and often the recorded requests. Failures arrive as
 * two exception types: URLError from the transport and BramblecastClientError for answers or
 * addresses the client rejects, each with its own catching helper. The log observer is set through
 * a namespace-level function, so a test that installs one clears it again before its captured
 * state goes away.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/FileOperations.h"
#include "server/BramblecastClient.h"
#include "server/BramblecastLog.h"
#include "support/PeakMemory.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"

using namespace vestari;
using vestari::testing::TestHTTPServer;
using vestari::testing::TempDir;
namespace support = vestari::testing;

namespace {

using Response = TestHTTPServer::Response;

// Uses whatever session make() picks by default; tests that need a manual clock or a request
// observer call make() themselves with a session as third argument.
BramblecastClient clientFor(const std::string& address, const std::string& token = "") {
    return BramblecastClient::make(address, token);
}

// Runs f and hands back the error it threw, so that a test can check kind and text afterwards. An
// exception of another type is not caught here and fails the test by escaping from it.
template <class F>
BramblecastClientError clientErrorOf(F&& f) {
    try {
        f();
    } catch (const BramblecastClientError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed without leaving the function, which FAIL could not do
    // here because it returns void. The error returned next is only a placeholder, so the test
    // stays failed even if a later check happens to match it.
    ADD_FAILURE() << "no BramblecastClientError thrown";
    return BramblecastClientError::invalidResponse();
}

// Counterpart of clientErrorOf for transport errors. Choosing between the two is itself a check: a
// client error thrown inside f passes straight through this catch.
template <class F>
URLError urlErrorOf(F&& f) {
    try {
        f();
    } catch (const URLError& e) {
        return e;
    }
    ADD_FAILURE() << "no URLError thrown";
    return URLError(URLError::Code::unknown, "");
}

// Collects the client's log lines for one test.
struct LogCapture {
    // Guards lines, as the observer may run on a different thread from the one that reads the
    // result.
    std::mutex mutex;
    std::vector<std::string> lines;
    LogCapture() {
        // The observer holds a raw this, so it must not outlive the object; the destructor
        // replaces it with an empty one before lines and mutex are destroyed.
        bramblecast_log::setObserver([this](bramblecast_log::Level, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        });
    }
    ~LogCapture() { bramblecast_log::setObserver({}); }
    std::vector<std::string> snapshot() {
        // Copies under the lock, so that the caller can walk the result without holding it.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

} // namespace

TEST(BramblecastClientTransport, ResolvesPathsAgainstTheServerOriginAndKeepsAbsoluteURLs) {
    auto client = clientFor("http://games.example:8080/prefix/");
    // A path with a leading slash replaces the whole path of the server address: /prefix/ is
    // dropped, while host and port 8080 stay.
    EXPECT_EQ(client.url("/api/client/info").absoluteString(), "http://games.example:8080/api/client/info");
    // The question mark must remain the start of a query and not be escaped as part of the path.
    EXPECT_EQ(client.url("/api/client/games?limit=5&offset=0").absoluteString(),
              "http://games.example:8080/api/client/games?limit=5&offset=0");
    // A location the server wrote out in full is used as it stands, even on another host.
    EXPECT_EQ(client.url("https://cdn.example/files/a.zip").absoluteString(), "https://cdn.example/files/a.zip");
    // The space makes the host unparsable, and url() throws instead of resolving the text against
    // the server. The error keeps the text exactly as it was passed in.
    auto error = clientErrorOf([&] { client.url("http://bad host/x"); });
    EXPECT_TRUE(error.is(BramblecastClientError::Kind::invalidPath));
    EXPECT_EQ(error.description(), "Invalid Bramblecast API path: http://bad host/x");
}

TEST(BramblecastClientTransport, SendsTheBearerTokenOnlyWhenThereIsOne) {
    TestHTTPServer server;
    server.route("/api/client/x", Response::text(200, "ok"));
    // Blanks around the token are trimmed and a scheme already in it is not doubled: "  Bearer
    // sekrit-1 " goes out as "Bearer sekrit-1", not as "Bearer Bearer sekrit-1".
    clientFor(server.baseURL(), "  Bearer sekrit-1 ").data("/api/client/x");
    // The word "none" counts as having no token, just like an empty string.
    clientFor(server.baseURL(), "none").data("/api/client/x");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sekrit-1");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_FALSE(requests[1].header("Authorization").has_value());

    // A token with a line break inside cannot smuggle a header into the request: nothing is sent.
    auto smuggled = urlErrorOf([&] { clientFor(server.baseURL(), "abc\r\nX-Evil: 1").data("/api/client/x"); });
    EXPECT_EQ(smuggled.code(), URLError::Code::badURL);
    // Still the two requests from above, which shows that the bad token was refused before
    // anything reached the server.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(BramblecastClientTransport, KeepsTheTokenOnItsOriginAcrossRedirects) {
    TestHTTPServer home, elsewhere;
    elsewhere.route("/file", Response::text(200, "from elsewhere"));
    // A relative Location stays on the same origin, so the token has to go along to the target.
    home.route("/api/client/same", Response::redirect(302, "/api/client/target"));
    home.route("/api/client/target", Response::text(200, "target"));
    // The other server is a different origin, so following this redirect must drop the
    // Authorization header.
    home.route("/api/client/away", Response::redirect(307, elsewhere.baseURL() + "/file"));
    home.route("/api/client/ftp", Response::redirect(302, "ftp://127.0.0.1/file"));

    auto client = clientFor(home.baseURL(), "tok-123");
    EXPECT_EQ(string_from_bytes(client.data("/api/client/same")), "target");
    EXPECT_EQ(string_from_bytes(client.data("/api/client/away")), "from elsewhere");
    // A file URL given in full is fetched without the token too.
    EXPECT_EQ(string_from_bytes(client.data(elsewhere.baseURL() + "/file")), "from elsewhere");

    auto target = home.requestsFor("/api/client/target");
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0].header("Authorization"), "Bearer tok-123");
    auto away = elsewhere.requestsFor("/file");
    // One request came through the redirect and one from the full URL; neither may carry the
    // token.
    ASSERT_EQ(away.size(), 2u);
    for (const auto& r : away) EXPECT_FALSE(r.header("Authorization").has_value());

    // Only http and https are followed: the redirect itself comes back, and it is not a success.
    auto error = clientErrorOf([&] { client.data("/api/client/ftp"); });
    // The redirect that was not followed is treated like any other status outside the success
    // range, so its own code 302 ends up in the error.
    EXPECT_TRUE(error.isHTTPStatus(302));
}

TEST(BramblecastClientTransport, GivesUpOnEndlessRedirects) {
    TestHTTPServer server;
    server.route("/loop", Response::redirect(302, "/loop"));
    auto error = urlErrorOf([&] { clientFor(server.baseURL()).data("/loop"); });
    EXPECT_EQ(error.code(), URLError::Code::httpTooManyRedirects);
    // The first request plus 16 followed redirects make 17. The redirect in the 17th answer is the
    // one that goes over the limit and raises the error.
    EXPECT_EQ(server.requestsFor("/loop").size(), 17u);
}

TEST(BramblecastClientTransport, StatusesOutsideSuccessFailWithTheirCode) {
    TestHTTPServer server;
    server.route("/empty", Response::text(204, ""));
    server.route("/missing", Response::text(404, "nope"));
    server.route("/broken", Response::text(500, "boom"));
    server.route("/cached", Response::text(304, ""));
    auto client = clientFor(server.baseURL());
    // 204 is a success with nothing in it, so the result is an empty body and not an error.
    EXPECT_TRUE(client.data("/empty").empty());
    // 304 is in the list because it is below 400 and still no success: a caller of data() must not
    // get an empty body as if it were the content.
    for (int status : {404, 500, 304}) {
        std::string path = status == 404 ? "/missing" : status == 500 ? "/broken" : "/cached";
        auto error = clientErrorOf([&] { client.data(path); });
        EXPECT_TRUE(error.isHTTPStatus(status)) << path;
    }
    EXPECT_EQ(BramblecastClientError::httpStatus(404).description(), "Bramblecast request failed with HTTP 404.");
    // performResponse itself hands every status back.
    auto [body, response] = client.performResponse(client.request(client.url("/missing"), 12));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(string_from_bytes(body), "nope");
}

TEST(BramblecastClientTransport, TimesOutWhenTheServerGoesSilent) {
    TestHTTPServer server;
    server.route("/silent", Response::hang());
    ManualClock clock;
    URLSession::Configuration configuration = URLSession::Configuration::standard();
    // The session keeps a pointer to the clock. The clock is declared before the client, so it is
    // destroyed after it.
    configuration.clock = &clock;
    auto client = BramblecastClient::make(server.baseURL(), "", URLSession::make(configuration));

    // data() blocks until the time-out, so it runs on a second thread while this one moves the
    // clock.
    auto result = std::async(std::launch::async, [&] {
        return urlErrorOf([&] { client.data("/silent"); });
    });
    // Nothing happens until the clock moves past the request's 12 seconds of silence.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        clock.advance(std::chrono::seconds(13));
    URLError error = result.get();
    EXPECT_EQ(error.code(), URLError::Code::timedOut);
    EXPECT_EQ(error.description(), "The request timed out.");
    // Lets go of the request the server is still holding before the server itself is destroyed.
    server.releaseHanging();
}

TEST(BramblecastClientTransport, UsesEachOperationsTimeOut) {
    TestHTTPServer server;
    server.route("/api/client/info", Response::json("{}"));
    server.route("/f", Response::text(200, "x"));
    // Download and upload of the save archive share this one path, so a single route answers both
    // calls below.
    server.route("/api/client/games/1/save-sync/archive", Response::text(200, ""));
    server.route("/api/client/games/1/play-stats", Response::text(200, ""));
    auto session = URLSession::make();
    std::vector<SentRequest> sent;
    std::mutex mutex;
    // The observer sits on the session and not on the client, so it sees the requests of every
    // operation, with the time-out each was given.
    session->setRequestObserver([&](const SentRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(r);
    });
    auto client = BramblecastClient::make(server.baseURL(), "", session);
    TempDir dir;
    client.data("/api/client/info");
    client.download("/f", dir / "f.bin");
    client.downloadSaveSyncArchive(1, std::nullopt);
    client.uploadSaveSyncArchive(bytes_from_string("{}"), 1, std::nullopt);
    client.reportGamePlaySession(1, 0, BramblecastGamePlaySessionReport{"s", Date{0}, 1, std::nullopt});
    // Fatal on purpose, since the checks below index into sent. The calls run one after another,
    // so the entries are in call order.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].timeout, 12);
    // The three operations that move files get 300 seconds; plain data calls and the play report
    // get 12.
    EXPECT_EQ(sent[1].timeout, 300);
    EXPECT_EQ(sent[2].timeout, 300);
    EXPECT_EQ(sent[3].timeout, 300);
    EXPECT_EQ(sent[4].timeout, 12);
}

TEST(BramblecastClientTransport, TransportFailuresPassThroughWithOneLogLine) {
    LogCapture log;
    TestHTTPServer server;
    server.route("/drop", Response::drop());
    auto client = clientFor(server.baseURL(), "never-logged-token");
    auto dropped = urlErrorOf([&] { client.data("/drop"); });
    EXPECT_EQ(dropped.code(), URLError::Code::networkConnectionLost);

    // Nothing listens on a port of a closed server.
    int closedPort;
    {
        // Starting a server and letting it close at the end of the block yields a port number that
        // was just in use and now has no listener.
        TestHTTPServer gone;
        closedPort = gone.port();
    }
    // This address has no scheme, and the client still gets as far as trying to connect.
    auto refused = urlErrorOf([&] { clientFor("127.0.0.1:" + std::to_string(closedPort)).data("/x"); });
    EXPECT_EQ(refused.code(), URLError::Code::cannotConnectToHost);

    auto lines = log.snapshot();
    const std::string dropURL = server.baseURL() + "/drop";
    // Only the start of the failure line is fixed, as the text after "libcurl/" depends on the
    // library's own error.
    std::vector<std::string> expectedPrefix = {"GET " + dropURL, "transport failure url=" + dropURL + " code=-1005 underlying=libcurl/"};
    // Each of the two failed calls logs its GET line and at least one failure line, hence four or
    // more.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], expectedPrefix[0]);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(lines[1].rfind(expectedPrefix[1], 0), 0u) << lines[1];
    // A lost connection is reported at once; it gets no second attempt, unlike the failed TLS
    // handshake in the next test.
    EXPECT_NE(lines[1].find(" retrying=false"), std::string::npos);
    for (const auto& line : lines) EXPECT_EQ(line.find("never-logged-token"), std::string::npos) << line;
}

TEST(BramblecastClientTransport, RetriesAFailedTLSHandshakeOnceOnAFreshConnection) {
    LogCapture log;
    TestHTTPServer server; // speaks plain HTTP only
    // The https address points at a server that answers in plain HTTP, so the handshake fails on
    // every attempt.
    auto client = clientFor("https://127.0.0.1:" + std::to_string(server.port()));
    auto error = clientErrorOf([&] { client.data("/api/client/info"); });
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/client/info";
    EXPECT_TRUE(error.is(BramblecastClientError::Kind::secureConnectionFailed));
    EXPECT_EQ(error.description(), "The Bramblecast server at " + url +
                                       " did not accept TLS. If this server uses plain HTTP, change Server URL to "
                                       "http:// instead of https://.");
    // One connection for the first attempt and one for the single retry. A retry over the old
    // connection would leave the count at 1.
    EXPECT_EQ(server.connectionCount(), 2u);
    auto lines = log.snapshot();
    // The GET line is written once for both attempts, then one failure line per attempt; only the
    // first of these says that a retry follows.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET " + url);
    // 35 is libcurl's code for a failed TLS connect, and -1200 is the numeric code of
    // secureConnectionFailed.
    EXPECT_EQ(lines[1].rfind("transport failure url=" + url + " code=-1200 underlying=libcurl/35", 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" retrying=true"));
    EXPECT_TRUE(lines[2].ends_with(" retrying=false"));
}

TEST(BramblecastClientTransport, ANonHTTPLocationIsNeverFetched) {
    TempDir dir;
    // The file really exists, so the error cannot come from a missing file; it shows that the
    // scheme itself is refused.
    support::write_file(dir / "secret.txt", std::string("local file"));
    auto client = clientFor("http://127.0.0.1:9");
    auto error = clientErrorOf([&] { client.data("file://" + (dir / "secret.txt").string()); });
    EXPECT_TRUE(error.is(BramblecastClientError::Kind::invalidResponse));
    EXPECT_EQ(error.description(), "Bramblecast returned an invalid response.");
}

TEST(BramblecastClientTransport, LocalNetworkHosts) {
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"http://LOCALHOST:8080/", true},      {"http://nas.Local/", true},          {"http://10.1.2.3/", true},
        {"http://192.168.1.20:9000/", true},    {"http://172.16.0.5/", true},         {"http://172.31.255.1/", true},
        {"http://172.15.0.1/", false},          {"http://172.32.0.1/", false},        {"http://127.0.0.1/", false},
        {"http://[fe80::1]/", false},           {"https://games.example.com/", false}, {"file:///tmp/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BramblecastClient::isLocalNetworkURL(*ServerURL::parse(c.url)), c.local) << c.url;
}

TEST(BramblecastClientTransport, MapsTransportFailuresToUserFacingErrors) {
    // clientError returns an exception_ptr, which can be examined only by rethrowing it. The
    // prefix in the string tells whether the error was translated ("client:") or left as a
    // URLError ("url:").
    auto rethrow = [](std::exception_ptr p) -> std::string {
        try {
            std::rethrow_exception(p);
        } catch (const BramblecastClientError& e) {
            return "client:" + e.description();
        } catch (const URLError& e) {
            return "url:" + std::to_string(e.numericCode());
        }
    };
    auto local = *ServerURL::parse("http://192.168.1.20:8080/api/client/info");
    auto remote = *ServerURL::parse("http://games.example.com/api/client/info");
    // The upper-case scheme must still be recognised as https, and the message then shows it in
    // lower case.
    auto tls = *ServerURL::parse("HTTPS://games.example.com/api/client/info");
    URLError offline(URLError::Code::notConnectedToInternet, "");
    URLError tlsFailed(URLError::Code::secureConnectionFailed, "");
    EXPECT_EQ(rethrow(BramblecastClient::clientError(offline, local)),
              "client:Halcyra cannot reach the local Bramblecast server at 192.168.1.20. Check that this computer is on "
              "the same network as the server and that no firewall blocks Halcyra.");
    // The advice about the local network would be wrong for a remote host, so the original error
    // comes back unchanged.
    EXPECT_EQ(rethrow(BramblecastClient::clientError(offline, remote)), "url:-1009");
    EXPECT_EQ(rethrow(BramblecastClient::clientError(tlsFailed, tls)),
              "client:The Bramblecast server at https://games.example.com/api/client/info did not accept TLS. If this "
              "server uses plain HTTP, change Server URL to http:// instead of https://.");
    // This URL is plain http, so the hint to switch from https to http does not apply and the
    // error is passed on.
    EXPECT_EQ(rethrow(BramblecastClient::clientError(tlsFailed, remote)), "url:-1200");
    // A local address alone is not enough for the network message: a time-out keeps its own code.
    EXPECT_EQ(rethrow(BramblecastClient::clientError(URLError(URLError::Code::timedOut, ""), local)), "url:-1001");
}

TEST(BramblecastClientErrorText, EveryCaseHasItsMessage) {
    using E = BramblecastClientError;
    // The three runtimeProfileUnavailable rows cover the choice of text: a message from the server
    // is shown as it is, while a blank or absent one falls back to the fixed sentence. The first
    // argument never appears in the text.
    const std::pair<E, std::string> cases[] = {
        {E::invalidBaseURL("//"), "Invalid Bramblecast server URL: //"},
        {E::invalidPath("a b"), "Invalid Bramblecast API path: a b"},
        {E::httpStatus(500), "Bramblecast request failed with HTTP 500."},
        {E::unsupportedGame("Foo"), "Unsupported Bramblecast game: Foo"},
        {E::incompletePackageManifest("Disc"), "Bramblecast did not return the complete multi-file package for Disc."},
        {E::packageDownloadRequired("Saga"),
         "Saga is a multi-file disc package and must be downloaded from its Bramblecast manifest."},
        {E::unexpectedFileSize(10, 7), "Downloaded ROM size mismatch. Expected 10, got 7."},
        {E::missingDependency("naomi"), "Bramblecast does not contain required emulator dependency: naomi."},
        {E::checksumMismatch("a.bin", "sha1:aa", "bb"),
         "Downloaded a.bin failed checksum verification. Expected sha1:aa, got bb."},
        {E::runtimeProfileUnavailable("x", "Server says no"), "Server says no"},
        {E::runtimeProfileUnavailable("x", "  \n "), "Bramblecast has no launch profile compatible with this Halcyra runtime."},
        {E::runtimeProfileUnavailable(std::nullopt, std::nullopt),
         "Bramblecast has no launch profile compatible with this Halcyra runtime."},
        {E::invalidResolvedProfile("no files"), "Bramblecast returned an invalid launch profile: no files"},
        {E::invalidResponse(), "Bramblecast returned an invalid response."},
        {E::runtimeChangedAfterResolution(),
         "The selected emulator runtime changed after Bramblecast resolved this launch. Retry to negotiate again."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(BramblecastClientDownload, StreamsToTheDestinationWithProgress) {
    TestHTTPServer server;
    Bytes payload(200000);
    // The values wrap at 256, for example i = 37 gives 259 and is stored as 3. Neighbouring bytes
    // differ, so lost or swapped pieces would show up when the file is compared.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Response sized;
    sized.body = payload;
    server.route("/sized", sized);
    Response chunked;
    // Two pieces of 70000 and 130000 bytes, sent without a total size, so progress can report only
    // what has arrived.
    chunked.chunks = std::vector<Bytes>{Bytes(payload.begin(), payload.begin() + 70000),
                                        Bytes(payload.begin() + 70000, payload.end())};
    server.route("/chunked", chunked);
    server.route("/empty", Response::text(200, ""));

    TempDir dir;
    auto client = clientFor(server.baseURL(), "t");
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> reports;
    auto record = [&](std::int64_t received, std::optional<std::int64_t> expected) { reports.emplace_back(received, expected); };

    EXPECT_EQ(client.download("/sized", dir / "a.bin", record), 200000);
    EXPECT_EQ(support::read_file(dir / "a.bin"), payload);
    // At least two reports prove that progress comes during the transfer and not just once at the
    // end.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back().first, 200000);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, std::optional<std::int64_t>(200000));
        // Each report must be larger than the one before; the first has no predecessor to compare
        // with.
        if (i) {
            EXPECT_GT(reports[i].first, reports[i - 1].first);
        }
    }

    reports.clear();
    EXPECT_EQ(client.download("/chunked", dir / "b.bin", record), 200000);
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports) EXPECT_FALSE(r.second.has_value());
    EXPECT_EQ(support::read_file(dir / "b.bin"), payload);

    reports.clear();
    // An empty body still creates the file, but no bytes arrive and so progress is never called.
    EXPECT_EQ(client.download("/empty", dir / "c.bin", record), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "c.bin"));
    EXPECT_TRUE(reports.empty());
    // Only the finished files are left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 3);
}

TEST(BramblecastClientDownload, AFailedTransferLeavesTheOldFileAlone) {
    TestHTTPServer server;
    server.route("/missing", Response::text(404, "not here"));
    server.route("/drop", Response::drop());
    server.route("/new", Response::text(200, "new content"));
    TempDir dir;
    support::write_file(dir / "game.bin", std::string("old content"));
    auto client = clientFor(server.baseURL());
    // The 404 has a body of its own, which must not end up in game.bin.
    EXPECT_TRUE(clientErrorOf([&] { client.download("/missing", dir / "game.bin"); }).isHTTPStatus(404));
    EXPECT_EQ(urlErrorOf([&] { client.download("/drop", dir / "game.bin"); }).code(), URLError::Code::networkConnectionLost);
    EXPECT_EQ(support::read_text(dir / "game.bin"), "old content");
    // The return value is the number of bytes written, 11 for "new content", and this time the
    // existing file is replaced.
    EXPECT_EQ(client.download("/new", dir / "game.bin"), 11);
    EXPECT_EQ(support::read_text(dir / "game.bin"), "new content");
    // Neither the two failures nor the replacement may leave a second file beside game.bin.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // A destination folder that does not exist is a file error, not a transport one.
    EXPECT_THROW(client.download("/new", dir / "no-such-folder" / "x.bin"), FileOperationError);
}

TEST(BramblecastClientTransport, AnswersBeyondTheirBoundStopMidTransfer) {
    constexpr std::int64_t bound = BramblecastClient::maximumDataResponseSize;
    TestHTTPServer server;
    // The limit is inclusive: exactly bound bytes are accepted, and a single byte more is refused.
    server.route("/at-bound", Response::generated(bound));
    server.route("/over-by-one", Response::generated(bound + 1));
    server.route("/declared-over", Response::declaring(bound + 1));
    // 64 << 20 is 67,108,864 bytes, or 64 MiB.
    server.route("/huge", Response::generated(64ull << 20));
    auto client = clientFor(server.baseURL());

    EXPECT_EQ(client.data("/at-bound").size(), static_cast<std::size_t>(bound));
    for (const char* path : {"/over-by-one", "/declared-over"})
        EXPECT_TRUE(clientErrorOf([&] { client.data(path); }).is(BramblecastClientError::Kind::invalidResponse)) << path;
    // POST answers (launch resolution) are bounded the same way.
    URLRequest post = client.request(client.url("/over-by-one"), BramblecastClient::dataRequestTimeout);
    post.method = "POST";
    // Calling performResponse directly shows that the limit is enforced there and not only in
    // data(), even though this method lets error statuses through.
    EXPECT_TRUE(clientErrorOf([&] { client.performResponse(post); }).is(BramblecastClientError::Kind::invalidResponse));

    // A body far beyond the bound is never taken in whole.
    const auto growth = support::peakResidentGrowth([&] {
        EXPECT_TRUE(clientErrorOf([&] { client.data("/huge"); }).is(BramblecastClientError::Kind::invalidResponse));
    });
    // Resident memory is measured for the process and not for one buffer, so the limit leaves room
    // above the bound itself.
    EXPECT_LT(growth, 3 * bound) << "peak resident growth " << growth;
}

TEST(BramblecastClientTransport, WarnsOnceWhenTheTokenTravelsInTheClear) {
    TestHTTPServer server;
    server.route("/api/client/info", Response::json("{}"));
    const std::string port = std::to_string(server.port());
    // 0.0.0.0 reaches the loopback server but is no local-network host.
    const std::string outside = "http://0.0.0.0:" + port;
    // Everything below rests on this address not counting as local, so the test stops here if that
    // changes.
    ASSERT_FALSE(BramblecastClient::isLocalNetworkURL(*ServerURL::parse(outside)));
    // Makes a new client, performs one request and returns the warnings logged meanwhile; lines of
    // other levels are dropped.
    const auto warnings = [&](const std::string& address, const std::string& token, bool download) {
        std::vector<std::string> lines;
        std::mutex mutex;
        bramblecast_log::setObserver([&](bramblecast_log::Level level, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            if (level == bramblecast_log::Level::warning) lines.push_back(line);
        });
        TempDir dir;
        auto client = clientFor(address, token);
        if (download)
            client.download("/api/client/info", dir / "info.json");
        else
            client.data("/api/client/info");
        // The observer refers to the local lines and mutex, so it has to be removed before they go
        // out of scope.
        bramblecast_log::setObserver({});
        return lines;
    };

    // data() and download() must each warn. The second round also shows that the first warning
    // does not silence a later client.
    for (bool download : {false, true}) {
        auto lines = warnings(outside, "secret-token-123", download);
        ASSERT_EQ(lines.size(), 1u) << "download=" << download;
        // The warning names the host so that the user can tell which server is meant, but must not
        // repeat the token.
        EXPECT_NE(lines[0].find("0.0.0.0"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("secret-token-123"), std::string::npos) << lines[0];
    }
    // Without a token there is nothing to expose, and "none" again counts as no token.
    EXPECT_TRUE(warnings(outside, "", false).empty());
    EXPECT_TRUE(warnings(outside, "none", false).empty());
    // The token does travel here, but localhost is a local-network host, so no warning is due.
    EXPECT_TRUE(warnings("http://localhost:" + port, "secret-token-123", false).empty());
    EXPECT_TRUE(warnings(server.baseURL(), "secret-token-123", false).empty());
}
