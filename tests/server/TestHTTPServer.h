#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace vestari::testing {

// A small HTTP/1.1 server on 127.0.0.1 for the server client's tests: canned answers per route, every
// request recorded, and answers that redirect, hang until released, drop the connection or stream chunks.
class TestHTTPServer {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::string path;
        std::string query;
        Headers headers;
        Bytes body;
        std::optional<std::string> header(const std::string& name) const;
        // Percent-decoded query items in order.
        std::vector<std::pair<std::string, std::string>> queryItems() const;
    };

    struct Response {
        enum class Action { respond, hang, drop };
        Action action = Action::respond;
        int status = 200;
        Headers headers;
        Bytes body;
        // Sent with chunked transfer encoding and no Content-Length, one chunk per element.
        std::optional<std::vector<Bytes>> chunks;
        // A body of this many bytes made while sending (byte i is i % 251), chunked, never held in memory.
        std::optional<std::uint64_t> generatedLength;
        // Announced in Content-Length in place of the body's size; the connection closes after the body
        // (a truncated answer when it is larger than the body).
        std::optional<std::size_t> declaredLength;
        // After the body (or the chunks, without their end) the connection stays open until released.
        bool stallAfterBody = false;
        // Seconds between two chunks (a trickling answer).
        double chunkInterval = 0;
        // A small send buffer, so that what the server counts as sent is close to what the client took.
        bool smallSendBuffer = false;

        static Response text(int status, const std::string& body, const std::string& type = "text/plain");
        static Response json(const std::string& body, int status = 200);
        static Response redirect(int status, const std::string& location);
        static Response hang();
        static Response drop();
        static Response generated(std::uint64_t length); // see generatedLength
        // A generated body under a Content-Length of its own (when it is larger: truncated).
        static Response generated(std::uint64_t length, std::uint64_t declared);
        // Announces this Content-Length, sends a two-byte body and closes.
        static Response declaring(std::size_t length);
    };

    using Handler = std::function<Response(const Request&)>;

    TestHTTPServer();
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Routes match the path without the query; the last route added for a path wins.
    void route(const std::string& path, Response response);
    void route(const std::string& path, Handler handler);

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;
    std::size_t connectionCount() const { return connections_.load(); }
    // Bytes of generated bodies handed to the network so far.
    std::uint64_t generatedBytesSent() const { return generatedBytesSent_.load(); }
    // Lets hanging answers go (their connections are closed).
    void releaseHanging();

private:
    void acceptLoop();
    void serve(int fd);
    bool waitReadable(int fd);

    int listenFD_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::uint64_t> generatedBytesSent_{0};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hangingReleased_ = false;
    std::map<std::string, Handler> routes_;
    std::vector<Request> requests_;
    std::thread acceptThread_;
    std::vector<std::thread> workers_;
};

} // namespace vestari::testing
