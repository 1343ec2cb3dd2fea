/*
 * Answers HTTP/1.1 requests on a loopback socket, with one thread accepting connections and one
 * more thread per connection running serve(). There a request is parsed from a buffer, recorded,
 * matched to a route by its path, and answered in the form the Response's fields select; returning
 * from serve() is what closes the connection, while looping keeps it open for the next request.
 * mutex_ guards the routes, the recorded requests, the worker list and the release flag, and
 * released_ wakes threads parked on hanging or stalled answers. Shutdown sets stopping_ first,
 * since the polls and waits check it, and then joins the accept thread before the workers.
 */
#include "server/TestHTTPServer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vestari::testing {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale; other bytes pass through
// unchanged.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Works byte by byte and turns '+' into a space, as in form-encoded queries: "a%20b+c" becomes "a
// b c". A '%' with fewer than two characters after it is kept literally, and std::stoi throws when
// the first character after it cannot start a hex number.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// send() may take only part of the data, so this loops until everything is handed over.
// MSG_NOSIGNAL makes a closed peer show up as a false return instead of a SIGPIPE that would end
// the whole test process.
bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Names compare without regard to ASCII case, and the first match wins when a header is repeated.
std::optional<std::string> TestHTTPServer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return std::nullopt;
}

// Splits on '&' and the first '=' before decoding, so an encoded %26 or %3D stays inside its
// value. "a=1&b" gives ("a", "1") and ("b", ""); a trailing '&' adds no item.
std::vector<std::pair<std::string, std::string>> TestHTTPServer::Request::queryItems() const {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start < query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string item = query.substr(start, amp - start);
        auto eq = item.find('=');
        if (eq == std::string::npos) items.emplace_back(percentDecode(item), "");
        else items.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
        start = amp + 1;
    }
    return items;
}

TestHTTPServer::Response TestHTTPServer::Response::text(int status, const std::string& body, const std::string& type) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", type}};
    r.body = Bytes(body.begin(), body.end());
    return r;
}

TestHTTPServer::Response TestHTTPServer::Response::json(const std::string& body, int status) {
    return text(status, body, "application/json");
}

TestHTTPServer::Response TestHTTPServer::Response::redirect(int status, const std::string& location) {
    Response r = text(status, "redirecting");
    r.headers.emplace_back("Location", location);
    return r;
}

TestHTTPServer::Response TestHTTPServer::Response::hang() {
    Response r;
    r.action = Action::hang;
    return r;
}

TestHTTPServer::Response TestHTTPServer::Response::drop() {
    Response r;
    r.action = Action::drop;
    return r;
}

// With declaredLength left unset, serve() sends this body chunked; the overload below sets it and
// so gets a Content-Length instead.
TestHTTPServer::Response TestHTTPServer::Response::generated(std::uint64_t length) {
    Response r;
    r.generatedLength = length;
    return r;
}

TestHTTPServer::Response TestHTTPServer::Response::generated(std::uint64_t length, std::uint64_t declared) {
    Response r;
    r.generatedLength = length;
    r.declaredLength = static_cast<std::size_t>(declared);
    return r;
}

TestHTTPServer::Response TestHTTPServer::Response::declaring(std::size_t length) {
    Response r = text(200, "{}");
    r.declaredLength = length;
    return r;
}

TestHTTPServer::TestHTTPServer() {
    listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFD_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFD_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers in parallel tests don't collide;
    // getsockname() below reads back the one chosen.
    address.sin_port = 0;
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFD_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket at once. Clients may connect even
    // before it runs, since listen() already queues them.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: stopping_ ends the polling loops, releaseHanging() wakes the waiting workers,
// and joining the accept thread guarantees that no worker is added after the list is taken.
TestHTTPServer::~TestHTTPServer() {
    stopping_ = true;
    releaseHanging();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out under the lock but joined without it, since a worker may still need mutex_ to
        // finish and would deadlock against a join that held it.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listenFD_);
}

void TestHTTPServer::route(const std::string& path, Response response) {
    // The handler keeps its own copy of the response and hands out a fresh copy per request, so
    // one route can be answered any number of times.
    route(path, Handler([response](const Request&) { return response; }));
}

void TestHTTPServer::route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(handler);
}

std::vector<TestHTTPServer::Request> TestHTTPServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Filters the copy that requests() returns. It must not lock mutex_ around that call, because the
// mutex is not recursive.
std::vector<TestHTTPServer::Request> TestHTTPServer::requestsFor(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

// The flag is never reset, so answers that would hang after this call end at once.
void TestHTTPServer::releaseHanging() {
    std::lock_guard<std::mutex> lock(mutex_);
    hangingReleased_ = true;
    released_.notify_all();
}

// Polls in 50 ms slices so that a thread blocked on a silent socket notices stopping_ soon. True
// can also mean that the peer hung up; the recv() that follows then reports it. An interrupted
// poll is retried.
bool TestHTTPServer::waitReadable(int fd) {
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

void TestHTTPServer::acceptLoop() {
    while (waitReadable(listenFD_)) {
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counts connections, not requests: several requests sent over one kept-alive connection
        // add one.
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void TestHTTPServer::serve(int fd) {
    // Outlives a single request: bytes read past the end of one request stay here and begin the
    // next.
    std::string buffer;
    char chunk[4096];
    auto readMore = [&]() -> bool {
        if (!waitReadable(fd)) return false;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    while (!stopping_) {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) return;
            // Anything that is not HTTP (a TLS handshake, say) gets a plain-text refusal.
            if (buffer.size() >= 4 && buffer.compare(0, 1, "\x16") == 0) {
                sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        Request request;
        std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        // The target is what lies between the first and the last space: "GET /a?b=1 HTTP/1.1"
        // gives "/a?b=1". A line with fewer than two spaces closes the connection unanswered.
        auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) return;
        request.method = requestLine.substr(0, sp1);
        request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        auto q = request.target.find('?');
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        // A head without header lines has no line break left, so pos starts at its end and the
        // loop is skipped.
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            pos = next + 2;
        }
        std::size_t contentLength = 0;
        if (auto length = request.header("Content-Length")) contentLength = std::stoul(*length);
        while (buffer.size() < contentLength)
            if (!readMore()) return;
        request.body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(contentLength));
        buffer.erase(0, contentLength);

        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the answer is made, so a test can see that a request has arrived
            // while its answer is still hanging.
            requests_.push_back(request);
            auto it = routes_.find(request.path);
            if (it != routes_.end()) handler = it->second;
        }
        // The handler was copied under the lock and runs outside it, so it may call route() or
        // requests() itself without deadlocking.
        Response response = handler ? handler(request) : Response::text(404, "");
        if (response.action == Response::Action::drop) return;
        if (response.action == Response::Action::hang) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waiting gives up mutex_, so other connections are served meanwhile. Returning then
            // closes this one without a byte of answer.
            released_.wait(lock, [&] { return hangingReleased_ || stopping_.load(); });
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
        if (response.smallSendBuffer) {
            const int size = 16384;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        // The body's source is chosen in this order: generatedLength, then chunks, then body.
        if (response.generatedLength) {
            const bool chunked = !response.declaredLength;
            out += chunked ? std::string("Transfer-Encoding: chunked\r\n\r\n")
                           : "Content-Length: " + std::to_string(*response.declaredLength) + "\r\n\r\n";
            if (!sendAll(fd, out)) return;
            // 251 bytes longer than a piece, so a full piece can start at any phase of the
            // pattern. The second piece starts at 65536 % 251 = 25, which continues the byte
            // sequence without a seam.
            std::string pattern(65536 + 251, '\0');
            for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
            std::string piece;
            for (std::uint64_t sent = 0; sent < *response.generatedLength;) {
                // A length of 70000 goes out as 65536 and then 4464 bytes.
                const std::size_t size =
                    static_cast<std::size_t>(std::min<std::uint64_t>(65536, *response.generatedLength - sent));
                char head[32];
                std::snprintf(head, sizeof head, "%zx\r\n", size);
                piece.assign(chunked ? head : "");
                piece.append(pattern, static_cast<std::size_t>(sent % 251), size);
                if (chunked) piece += "\r\n";
                if (!sendAll(fd, piece)) return; // the client hung up
                sent += size;
                generatedBytesSent_ += size;
            }
            // Under a declared length, closing is what ends the answer, and it leaves the client
            // short when more was announced than sent.
            if (!chunked) return;
            if (!sendAll(fd, "0\r\n\r\n")) return;
        } else if (response.chunks) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            if (!sendAll(fd, out)) return;
            bool first = true;
            for (const auto& piece : *response.chunks) {
                // No pause precedes the first chunk. The wait below is cut short only by shutdown;
                // releaseHanging() may wake it, but the predicate sends it back to waiting.
                if (!std::exchange(first, false) && response.chunkInterval > 0) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    const auto pause = std::chrono::duration<double>(response.chunkInterval);
                    if (released_.wait_for(lock, pause, [&] { return stopping_.load(); })) return;
                }
                char size[32];
                // The size line is hexadecimal, so 26 bytes are announced as "1a". An element must
                // not be empty, because a size of 0 marks the end of a chunked body.
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                if (!sendAll(fd, std::string(size) + std::string(piece.begin(), piece.end()) + "\r\n")) return;
            }
            // When stalling, the closing zero chunk is withheld, so the client keeps waiting for
            // more.
            if (!response.stallAfterBody && !sendAll(fd, "0\r\n\r\n")) return;
        } else {
            // HTTP gives 204 and 304 answers no body, so neither a length nor body bytes are sent
            // for them.
            bool noBody = response.status == 204 || response.status == 304;
            std::size_t length = response.declaredLength.value_or(response.body.size());
            if (!noBody) out += "Content-Length: " + std::to_string(length) + "\r\n";
            out += "\r\n";
            if (!noBody) out.append(response.body.begin(), response.body.end());
            if (!sendAll(fd, out)) return;
            // Closing here cuts the answer short when the declared length exceeds the body.
            // Without a declared length the loop goes on to the next request on this connection.
            if (response.declaredLength && !response.stallAfterBody) return;
        }
        if (response.stallAfterBody) {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait(lock, [&] { return hangingReleased_ || stopping_.load(); });
            return;
        }
    }
}

} // namespace vestari::testing
