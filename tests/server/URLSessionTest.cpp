/*
 * Checks that setting a request's cancellation flag ends that request alone, with the session
 * still usable afterwards. A local server holds one answer back while a second thread waits for
 * it, and its record of requests shows what was really sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "server/TestHTTPServer.h"
#include "server/URLError.h"
#include "server/URLSession.h"

using namespace vestari;
using vestari::testing::TestHTTPServer;

namespace {

// The URL must parse, since the result is dereferenced unchecked. A null flag makes a request that
// nothing here can cancel.
URLRequest requestFor(const std::string& url, std::shared_ptr<std::atomic<bool>> cancellation) {
    URLRequest request(*ServerURL::parse(url));
    request.cancellation = std::move(cancellation);
    return request;
}

std::optional<URLError::Code> failureOf(URLSession& session, const URLRequest& request) {
    try {
        session.data(request);
    } catch (const URLError& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(URLSessionTest, ARequestsOwnCancellationStopsItAndLeavesTheSessionWorking) {
    TestHTTPServer server;
    server.route("/silent", TestHTTPServer::Response::hang());
    server.route("/ok", TestHTTPServer::Response::text(200, "fine"));
    auto session = URLSession::make();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);

    // data() blocks until the request ends, so it runs on its own thread while this one sets the
    // flag.
    auto waiting = std::async(std::launch::async,
                              [&] { return failureOf(*session, requestFor(server.baseURL() + "/silent", cancelled)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Cancelling only once the server has recorded the request makes sure that it is in flight;
    // the deadline keeps a failure from looping forever.
    while (server.requestsFor("/silent").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.requestsFor("/silent").size(), 1u);
    cancelled->store(true);
    // Not the time-out that 12 seconds of silence would bring.
    EXPECT_EQ(waiting.get(), URLError::Code::cancelled);

    // A request cancelled before it starts sends nothing; others on the session go on.
    EXPECT_EQ(failureOf(*session, requestFor(server.baseURL() + "/ok", cancelled)), URLError::Code::cancelled);
    EXPECT_TRUE(server.requestsFor("/ok").empty());
    // Same session and route as the cancelled attempt, but without the flag, which is still set.
    auto answer = session->data(requestFor(server.baseURL() + "/ok", nullptr));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->second.statusCode, 200);
    server.releaseHanging();
}

} // namespace
