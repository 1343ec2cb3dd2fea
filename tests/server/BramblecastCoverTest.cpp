/*
 * Exercises the cover side of BramblecastClient in two steps: naming an image from its bytes, and
 * fetching one over HTTP. The signature test calls coverFileExtension directly with literal bytes.
 * The download tests route canned answers through a local TestHTTPServer and then look at both the
 * client's result and the requests the server recorded. A download ends as no result when there is
 * no path, as "not modified", as a cover, or as a thrown BramblecastClientError.
 */
#include <gtest/gtest.h>

#include "server/BramblecastClient.h"
#include "server/ServerTestSupport.h"
#include "server/TestHTTPServer.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Response = TestHTTPServer::Response;

// The first 8 bytes are the PNG signature and the rest merely starts a header chunk. That is
// enough for these tests because the type is judged by the signature, and no picture is decoded.
const Bytes kPNG = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

Response image(const Bytes& body, const std::string& type = "image/png") {
    Response r;
    r.status = 200;
    r.headers = {{"Content-Type", type}};
    r.body = body;
    return r;
}

// The parse result is dereferenced unchecked, so the text must be a valid URL.
ServerURL urlOf(const std::string& text) { return *ServerURL::parse(text); }

} // namespace

TEST(BramblecastCoverSignature, FirstBytesDecideThenTheNarrowFallback) {
    struct Case {
        const char* name;
        Bytes data;
        std::optional<std::string> mime;
        std::string url;
        std::optional<std::string> extension;
    };
    const std::string any = "http://h/c/cover";
    // A known signature wins over the declared type and the URL, so PNG bytes sent as image/jpeg
    // from c.jpg give "png". Without one, only JPEG can be concluded, and only when type and URL
    // extension both say so, ignoring case and the query: "IMAGE/JPEG" with Cover.JPEG?v=2 gives
    // "jpg", while a missing type gives nothing. WebP needs 12 bytes, "RIFF", four size bytes and
    // "WEBP", so 11 fall short. The RIFF strings pass an explicit length because a zero byte would
    // otherwise end them after five characters.
    const std::vector<Case> cases = {
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, std::nullopt, any, "jpg"},
        {"png sent as jpeg", kPNG, "image/jpeg", "http://h/c.jpg", "png"},
        {"png signature needs 8 bytes", Bytes(kPNG.begin(), kPNG.begin() + 7), "image/png", any, std::nullopt},
        {"GIF87a", bytes_from_string("GIF87a..."), std::nullopt, any, "gif"},
        {"GIF89a", bytes_from_string("GIF89a"), std::nullopt, any, "gif"},
        {"GIF8 with a high byte in the head", Bytes{'G', 'I', 'F', '8', '9', 0x80}, std::nullopt, any, std::nullopt},
        {"webp", bytes_from_string(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), std::nullopt, any, "webp"},
        {"riff that is no webp", bytes_from_string(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), "image/jpeg", "http://h/a.jpg", "jpg"},
        {"riff of 11 bytes", bytes_from_string(std::string("RIFF\x10\0\0\0WEB", 11)), std::nullopt, any, std::nullopt},
        {"unknown, jpeg type and extension", bytes_from_string("????????"), "IMAGE/JPEG", "http://h/x/Cover.JPEG?v=2", "jpg"},
        {"unknown, png extension", bytes_from_string("????????"), "image/jpeg", "http://h/cover.png", std::nullopt},
        {"unknown, png type", bytes_from_string("????????"), "image/png", "http://h/cover.jpg", std::nullopt},
        {"two bytes judged by the fallback", Bytes{0xFF, 0xD8}, "image/jpeg", "http://h/c.jpg", "jpg"},
        {"two bytes without it", Bytes{0xFF, 0xD8}, std::nullopt, "http://h/c.jpg", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BramblecastClient::coverFileExtension(c.data, c.mime, urlOf(c.url)), c.extension) << c.name;
}

TEST(BramblecastCoverDownload, ConditionalRequestsAndValidators) {
    TestHTTPServer server;
    server.route("/covers/1", [](const TestHTTPServer::Request& request) {
        // Only the stored validator "v1" earns a 304, so one route serves both the fresh and the
        // cached download below.
        if (request.header("If-None-Match") == "\"v1\"") {
            Response r = Response::text(304, "ignored body");
            return r;
        }
        Response r = image(kPNG, "image/png; charset=binary");
        r.headers.emplace_back("ETag", "\"v2\"");
        r.headers.emplace_back("Last-Modified", "Tue, 01 Jul 2025 10:00:00 GMT");
        return r;
    });
    auto client = BramblecastClient::make(server.baseURL(), "tok");

    // Nothing to fetch: no request at all.
    EXPECT_FALSE(client.downloadCover(std::nullopt, "\"v1\"", std::nullopt));
    EXPECT_FALSE(client.downloadCover("  \n", std::nullopt, std::nullopt));
    EXPECT_TRUE(server.requests().empty());

    // The blanks around the path must be trimmed for the route to match, and the type's charset
    // parameter must not spoil the image check.
    auto fresh = client.downloadCover(" /covers/1 ", "", "");
    ASSERT_TRUE(fresh && !fresh->isNotModified());
    EXPECT_EQ(fresh->cover()->data, kPNG);
    EXPECT_EQ(fresh->cover()->fileExtension, "png");
    EXPECT_EQ(fresh->cover()->etag, "\"v2\"");
    EXPECT_EQ(fresh->cover()->lastModified, "Tue, 01 Jul 2025 10:00:00 GMT");

    auto cached = client.downloadCover("/covers/1", "\"v1\"", "Mon, 30 Jun 2025 10:00:00 GMT");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->isNotModified());

    auto requests = server.requestsFor("/covers/1");
    ASSERT_EQ(requests.size(), 2u);
    // Empty validators are not sent; stored ones are sent unchanged.
    EXPECT_FALSE(requests[0].header("If-None-Match"));
    EXPECT_FALSE(requests[0].header("If-Modified-Since"));
    EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(requests[1].header("If-Modified-Since"), "Mon, 30 Jun 2025 10:00:00 GMT");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
}

TEST(BramblecastCoverDownload, RefusesWhatIsNoCover) {
    TestHTTPServer server;
    Bytes exact(BramblecastClient::maximumCoverSize, 0x11);
    // The PNG head gives the filler a valid signature, so size alone separates /exact, which
    // passes, from /over, which is one byte longer.
    std::copy(kPNG.begin(), kPNG.end(), exact.begin());
    Bytes over = exact;
    over.push_back(0x11);
    server.route("/exact", image(exact));
    server.route("/over", image(over));
    server.route("/empty", image({}));
    server.route("/text", image(bytes_from_string("<html>not found</html>"), "text/html"));
    server.route("/missing", Response::text(404, ""));
    server.route("/accepted", [](const TestHTTPServer::Request&) {
        // A success status other than 200 still yields a cover.
        Response r = image(kPNG);
        r.status = 203;
        return r;
    });
    // Too large and never finished: the transfer must stop at the limit, not wait for the end.
    server.route("/endless", [&](const TestHTTPServer::Request&) {
        Response r = image({});
        // The chunks add up to the limit plus the length of kPNG, so the limit is passed before
        // the stall begins.
        r.chunks = std::vector<Bytes>{Bytes(kPNG), Bytes(BramblecastClient::maximumCoverSize, 0x22)};
        r.stallAfterBody = true;
        return r;
    });
    auto client = BramblecastClient::make(server.baseURL(), "");
    auto exactResult = client.downloadCover("/exact", std::nullopt, std::nullopt);
    ASSERT_TRUE(exactResult && exactResult->cover());
    EXPECT_EQ(exactResult->cover()->data.size(), BramblecastClient::maximumCoverSize);
    EXPECT_EQ(client.downloadCover("/accepted", std::nullopt, std::nullopt)->cover()->fileExtension, "png");
    for (const char* path : {"/over", "/empty", "/text", "/endless"})
        EXPECT_TRUE(clientErrorOf([&] { client.downloadCover(path, std::nullopt, std::nullopt); })
                        .is(BramblecastClientError::Kind::invalidResponse))
            << path;
    EXPECT_TRUE(clientErrorOf([&] { client.downloadCover("/missing", std::nullopt, std::nullopt); }).isHTTPStatus(404));
    // The space in the host keeps the text from forming a URL, so this fails as a path error and
    // not as a bad answer.
    EXPECT_TRUE(clientErrorOf([&] { client.downloadCover("http://bad host/c.png", std::nullopt, std::nullopt); })
                    .is(BramblecastClientError::Kind::invalidPath));
    // Lets go of the answer that /endless stalls before the server leaves scope.
    server.releaseHanging();
}
