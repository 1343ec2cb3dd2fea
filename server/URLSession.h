#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "server/ServerURL.h"

namespace vestari {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup (first match).
std::optional<std::string> http_header(const HTTPHeaders& headers, std::string_view name);

// One request to run on a URLSession.
struct URLRequest {
    ServerURL url;
    std::string method = "GET";
    HTTPHeaders headers;
    Bytes body;
    // Seconds without any progress before the request fails with timedOut.
    double timeout = 12;
    // The only origin that may receive the "Authorization" header; every other hop (another host reached
    // directly or through a redirect) gets the request without it.
    std::optional<URLOrigin> credentialOrigin;
    // No local or intermediate cached answer is used.
    bool ignoresCaches = true;
    bool assumesHTTP3Capable = false;
    // The most body bytes the caller will take: the transfer stops as soon as the answer's declared
    // length or the bytes received go beyond it, and the response says so (bodyLimitExceeded).
    std::optional<std::int64_t> maximumBodyLength;
    // Once set (from any thread) the transfer stops and fails with cancelled, as invalidateAndCancel() does for
    // a whole session.
    std::shared_ptr<const std::atomic<bool>> cancellation;

    explicit URLRequest(ServerURL u) : url(std::move(u)) {}
    void setHeader(std::string name, std::string value); // replaces a header of the same name
    void removeHeader(std::string_view name);
    std::optional<std::string> header(std::string_view name) const { return http_header(headers, name); }
};

struct HTTPResponse {
    int statusCode = 0;
    ServerURL url;   // where the answer came from, after redirects
    HTTPHeaders headers;
    std::optional<std::int64_t> expectedContentLength;
    // The body went beyond the request's maximumBodyLength; what was received is incomplete.
    bool bodyLimitExceeded = false;
    // With bodyLimitExceeded: the body bytes that had arrived when the transfer stopped.
    std::int64_t bodyBytesReceived = 0;
    std::optional<std::string> header(std::string_view name) const { return http_header(headers, name); }
};

// What a session actually sent for one hop (for diagnostics and tests).
struct SentRequest {
    std::string method;
    std::string url;
    HTTPHeaders headers;
    double timeout = 0;
};

// The transport under the server client: libcurl easy handles on the calling thread, one connection cache
// per session. Only http and https are ever fetched, and redirects are followed here (at most 16) so that
// credentials never leave their origin.
class URLSession {
public:
    struct Configuration {
        double timeoutIntervalForRequest = 12;   // default silence allowance of a request
        double timeoutIntervalForResource = 300; // whole-transfer limit
        bool waitsForConnectivity = false;
        bool ephemeral = true; // no cookie store, cache or credential store
        // The clock that time-outs are measured on (tests drive a ManualClock); null = the steady clock.
        const Clock* clock = nullptr;
        static Configuration standard();
    };

    // Receives the body of the answer that is returned (never of a redirect that is followed).
    // expectedLength is the Content-Length when the server gave one.
    using BodySink = std::function<void(const std::uint8_t* data, std::size_t size,
                                        std::optional<std::int64_t> expectedLength)>;

    static std::shared_ptr<URLSession> make(Configuration configuration = Configuration::standard());
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const Configuration& configuration() const { return configuration_; }

    // Runs a request; the body goes to the sink. Returns none for a URL that is not http or https (a
    // response that is not an HTTP response; nothing is fetched). Throws URLError for transport failures
    // and rethrows whatever the sink throws.
    std::optional<HTTPResponse> perform(const URLRequest& request, const BodySink& sink);
    // The body in memory.
    std::optional<std::pair<Bytes, HTTPResponse>> data(const URLRequest& request);

    // Cancels running transfers (they fail with cancelled) and refuses new ones.
    void invalidateAndCancel();
    // invalidateAndCancel() for every session alive now: at quit, so that no transfer holds the process.
    static void invalidateAndCancelAll();
    bool isInvalidated() const { return invalidated_.load(); }

    void setRequestObserver(std::function<void(const SentRequest&)> observer);

private:
    explicit URLSession(Configuration configuration);
    struct Hop;
    struct Share;

    Configuration configuration_;
    std::unique_ptr<Share> share_;
    std::atomic<bool> invalidated_{false};
    std::mutex observerMutex_;
    std::function<void(const SentRequest&)> observer_;
};

} // namespace vestari
