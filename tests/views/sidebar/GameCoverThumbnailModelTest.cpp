/*
 * Follows a cover from the address stored with a game to the bytes shown for it. The first tests
 * check the pure part, where the model joins cover, server address and token into one URL and
 * where tokens are blanked out of text. The fixture tests give such URLs to a loader that fetches
 * on a worker pool and delivers through a manual loop, so a callback needs the loop to be run.
 * What was really sent is read from the test servers' request logs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "server/TestHTTPServer.h"
#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/GameCoverThumbnailModel.h"

using namespace vestari;
using vestari::testing::TestHTTPServer;

namespace {

// Served as a response body and compared byte for byte with what the loader delivers, so the
// loader has to pass the data on unchanged.
const Bytes onePixelPNG = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                           0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                           0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
                           0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                           0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Hands the three strings over untrimmed, so any tidying seen in the results is done by the model
// itself.
GameCoverThumbnailModel thumbnail(std::optional<std::string> cover, std::optional<std::string> base,
                                  std::optional<std::string> token) {
    GameCoverThumbnailModel model;
    model.coverURLString = std::move(cover);
    model.baseURLString = std::move(base);
    model.accessTokenString = std::move(token);
    model.title = "Game";
    return model;
}

TEST(GameCoverThumbnailModel, AttachesTheTokenOnlyOnTheServersOrigin) {
    const std::string base = " server.local:8080/ ";
    // An origin is scheme, host and port together: port 9090 or https on the same host gets no
    // token. A token already in the address is kept, not doubled. "Bearer a b&c" loses its prefix
    // and is percent-encoded to a%20b%26c, and " NONE " counts as no token. An empty expectation
    // means no URL at all, as for a relative path without a server address.
    const struct {
        std::optional<std::string> cover;
        std::optional<std::string> base;
        std::optional<std::string> token;
        std::optional<std::string> expected;
    } cases[] = {
        {"  /covers/1.png  ", base, "tok", "http://server.local:8080/covers/1.png?access_token=tok"},
        {"covers/1.png", base, "tok", "http://server.local:8080/covers/1.png?access_token=tok"},
        {"http://server.local:8080/c.png?size=s&q=1", base, "tok", "http://server.local:8080/c.png?size=s&q=1&access_token=tok"},
        {"http://server.local:8080/c.png?access_token=old", base, "tok", "http://server.local:8080/c.png?access_token=old"},
        {"http://cdn.example/c.png", base, "tok", "http://cdn.example/c.png"},
        {"http://server.local:9090/c.png", base, "tok", "http://server.local:9090/c.png"},
        {"https://server.local:8080/c.png", base, "tok", "https://server.local:8080/c.png"},
        {"http://server.local:8080/c.png", std::nullopt, "tok", "http://server.local:8080/c.png"},
        {"/c.png", base, "Bearer a b&c", "http://server.local:8080/c.png?access_token=a%20b%26c"},
        {"/c.png", base, " NONE ", "http://server.local:8080/c.png"},
        {"/c.png", base, std::nullopt, "http://server.local:8080/c.png"},
        {"/c.png", std::nullopt, "tok", std::nullopt},
        {"   ", base, "tok", std::nullopt},
        {std::nullopt, base, "tok", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cover.value_or("<none>"));
        const auto url = thumbnail(c.cover, c.base, c.token).coverURL();
        // Must stop the test on a mismatch, because the expected text is dereferenced below
        // whenever a URL came back.
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.expected);
        }
    }
}

TEST(GameCoverThumbnailModel, RedactsTheTokenAndLoadsOnlyWebAddresses) {
    // The value ends at the # here, and at an & or the end of the text in the next check, so
    // whatever follows it stays readable.
    EXPECT_EQ(redacting_access_token("GET http://h/c.png?size=1&access_token=s3cret#x failed"),
              "GET http://h/c.png?size=1&access_token=REDACTED#x failed");
    EXPECT_EQ(redacting_access_token("http://h/?access_token=a&b=2 and ?access_token=c"),
              "http://h/?access_token=REDACTED&b=2 and ?access_token=REDACTED");
    // Only the whole parameter name matches. A longer name that merely ends in access_token keeps
    // its value.
    EXPECT_EQ(redacting_access_token("my_access_token=keep"), "my_access_token=keep");
    EXPECT_TRUE(GameCoverThumbnailModel::isLoadableCoverURL(*ServerURL::parse("https://h/c.png")));
    EXPECT_FALSE(GameCoverThumbnailModel::isLoadableCoverURL(*ServerURL::parse("file:///etc/passwd")));
}

class CoverImageLoaderTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool workers{2};
    // Declared last so that it is destroyed before the loop and the workers it was given.
    CoverImageLoader loader{loop, workers};

    // Turns the callback into a return value by running the loop for up to 200 rounds of 50 ms,
    // about ten seconds. A failed fetch and a timeout both return nothing, so done is checked
    // separately to tell them apart.
    std::optional<Bytes> load(const ServerURL& url) {
        bool done = false;
        std::optional<Bytes> result;
        loader.load(url, [&](std::optional<Bytes> bytes) {
            done = true;
            result = std::move(bytes);
        });
        for (int i = 0; i < 200 && !done; ++i) {
            loop.waitForPosted(std::chrono::milliseconds(50));
            loop.runPending();
        }
        EXPECT_TRUE(done);
        return result;
    }
};

TEST_F(CoverImageLoaderTest, TheCoverRequestCarriesTheTokenOnlyForTheSameOrigin) {
    TestHTTPServer server, elsewhere;
    TestHTTPServer::Response png;
    png.headers = {{"Content-Type", "image/png"}};
    png.body = onePixelPNG;
    server.route("/covers/1.png", png);
    elsewhere.route("/c.png", png);

    ROMItem own = ROMItem::make("Own", ConsoleKind::nes, "own.nes", 1);
    own.sourceServerURL = server.baseURL();
    own.remoteCoverURL = "covers/1.png";
    // Copied from the first item, so it keeps the same source server and differs only in where its
    // cover lives. The token must be left out because of the cover's address alone.
    ROMItem foreign = own;
    foreign.remoteCoverURL = elsewhere.baseURL() + "/c.png";

    // No server address is passed, so the relative covers/1.png has to be resolved through the
    // item's own sourceServerURL.
    const auto ownURL = GameCoverThumbnailModel::forItem(own, std::nullopt, "tok").coverURL();
    const auto foreignURL = GameCoverThumbnailModel::forItem(foreign, std::nullopt, "tok").coverURL();
    ASSERT_TRUE(ownURL && foreignURL);
    EXPECT_EQ(load(*ownURL), onePixelPNG);
    EXPECT_EQ(load(*foreignURL), onePixelPNG);

    const auto ownRequests = server.requestsFor("/covers/1.png");
    ASSERT_EQ(ownRequests.size(), 1u);
    EXPECT_EQ(ownRequests[0].queryItems(), (std::vector<std::pair<std::string, std::string>>{{"access_token", "tok"}}));
    const auto foreignRequests = elsewhere.requestsFor("/c.png");
    ASSERT_EQ(foreignRequests.size(), 1u);
    // The token must not travel by another way either, so both the query and the Authorization
    // header are checked.
    EXPECT_TRUE(foreignRequests[0].query.empty());
    EXPECT_FALSE(foreignRequests[0].header("Authorization"));
}

TEST_F(CoverImageLoaderTest, FailuresGiveThePlaceholderAndNeverLogTheToken) {
    TestHTTPServer server;
    server.route("/missing.png", TestHTTPServer::Response::text(404, "no"));
    // A successful status with an empty body still counts as a failed cover.
    server.route("/empty.png", TestHTTPServer::Response::text(200, ""));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load(*ServerURL::parse(server.baseURL() + "/missing.png?access_token=s3cret")));
    EXPECT_FALSE(load(*ServerURL::parse(server.baseURL() + "/empty.png")));
    EXPECT_FALSE(load(*ServerURL::parse("file:///etc/passwd")));
    // Nothing is expected to listen on this port, so the failure comes from the connection and not
    // from a response.
    EXPECT_FALSE(load(*ServerURL::parse("http://127.0.0.1:1/refused.png?access_token=s3cret")));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    // Without this check the one before it would also pass on an empty log.
    EXPECT_NE(log.find("access_token=REDACTED"), std::string::npos) << log;
    // The two are missing.png and empty.png, once each, so a failed fetch is not repeated.
    EXPECT_EQ(server.requests().size(), 2u); // the file address was never fetched
}

TEST_F(CoverImageLoaderTest, AFetchThatOutlivesItsLoaderDeliversNothing) {
    TestHTTPServer server;
    server.route("/slow.png", TestHTTPServer::Response::hang());
    bool called = false;
    {
        // The inner scope destroys this loader while its request is still unanswered. The flag
        // lives outside, so a late callback would be seen.
        CoverImageLoader shortLived(loop, workers);
        shortLived.load(*ServerURL::parse(server.baseURL() + "/slow.png"), [&](std::optional<Bytes>) { called = true; });
        // Waits up to a second for the request to reach the server, so that the loader goes away
        // during a fetch and not before it. The loop is not run here, so nothing can be delivered
        // early.
        for (int i = 0; i < 100 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The answer is let go only after the loader is gone. The loop then gets half a second to
    // receive a post and is run, which would expose a delivery that was not dropped.
    server.releaseHanging();
    loop.waitForPosted(std::chrono::milliseconds(500));
    loop.runPending();
    EXPECT_FALSE(called);
}

} // namespace
