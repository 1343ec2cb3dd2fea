/*
 * Sends HTTP requests through libcurl on the calling thread and follows redirects itself. perform
 * runs one round per URL, each with its own easy handle and Hop; curl calls back into the Hop,
 * which gathers headers, feeds the body to the sink and watches time limits and cancellation.
 * After the transfer the Hop's flags decide between an exception, another round and a response.
 * Transfers of one session share curl's caches through Share, and a process-wide list of weak
 * references lets all live sessions be cancelled together.
 */
#include "server/URLSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "server/TextSupport.h"
#include "server/URLError.h"

namespace vestari {

namespace {

// Round 0 is the original request and rounds 0 to 15 may each be redirected, so 16 redirects are
// followed and a seventeenth is an error.
constexpr int kMaximumRedirects = 16;

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Other 3xx answers, such as 300 and 304, are returned to the caller as ordinary responses.
bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value must not smuggle another header or a second request into the message.
bool isSafeHeaderText(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Must run before any other curl call. make calls it ahead of the constructor, since building the
// Share already uses curl.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// osErrno matters only for a failed connect, where it tells a missing network from an unreachable
// server. An abort by callback maps to cancelled here; perform refines it to timedOut from the
// Hop's flag.
URLError::Code codeFor(CURLcode rc, long osErrno) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return URLError::Code::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return URLError::Code::notConnectedToInternet;
        return URLError::Code::cannotConnectToHost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED: return URLError::Code::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return URLError::Code::serverCertificateUntrusted;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM: return URLError::Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2: return URLError::Code::badServerResponse;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLError::Code::unsupportedURL;
    case CURLE_URL_MALFORMAT: return URLError::Code::badURL;
    case CURLE_TOO_MANY_REDIRECTS: return URLError::Code::httpTooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK: return URLError::Code::cancelled;
    default: return URLError::Code::unknown;
    }
}

} // namespace

// When a header occurs more than once, the first one wins.
std::optional<std::string> http_header(const HTTPHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// Drops every spelling of the name before appending, so at most one such header remains and it
// moves to the end. The removal has to come before name is moved from.
void URLRequest::setHeader(std::string name, std::string value) {
    removeHeader(name);
    headers.emplace_back(std::move(name), std::move(value));
}

void URLRequest::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

URLSession::Configuration URLSession::Configuration::standard() { return Configuration{}; }

// One connection cache (with DNS and TLS session caches) per session; curl wants locks around it.
struct URLSession::Share {
    CURLSH* handle = nullptr;
    // One mutex per kind of shared data, indexed by the kind, so work on the DNS cache does not
    // block work on the connection cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks;

    Share() {
        handle = curl_share_init();
        // A failed init leaves the handle null; perform then skips CURLOPT_SHARE and the transfer
        // runs with its own caches.
        if (!handle) return;
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        // curl keeps this pointer for the lock callbacks, so a Share must not move while its
        // handle exists.
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~Share() {
        if (handle) curl_share_cleanup(handle);
    }
    // The access mode is ignored: readers exclude each other as well, which a plain mutex
    // requires.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data) % (CURL_LOCK_DATA_LAST + 1)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data) % (CURL_LOCK_DATA_LAST + 1)].unlock();
    }
};

// The state of one request/response exchange on one URL.
struct URLSession::Hop {
    // The pointers are borrowed and must stay valid for the whole transfer; url points into
    // perform's current request.
    URLSession* session = nullptr;
    const Clock* clock = nullptr;
    const ServerURL* url = nullptr;
    const BodySink* sink = nullptr;
    const std::atomic<bool>* cancellation = nullptr;
    CURL* easy = nullptr;
    double idleLimit = 12;
    double totalLimit = 300;
    bool redirectsLeft = true;

    int status = 0;
    HTTPHeaders headers;
    // Set at the end of a redirect's headers. From then on onBody drops the body, and perform
    // starts another round after the transfer.
    std::optional<ServerURL> followTarget;
    bool tooManyRedirects = false;
    bool headersDone = false;

    Nanoseconds started{};
    Nanoseconds lastActivity{};
    // No real byte count is negative, so the first progress call counts as activity.
    curl_off_t lastBytes = -1;
    bool timedOut = false;
    bool cancelled = false;
    // An exception must not pass through curl's C code, so onBody parks it here and perform
    // rethrows it.
    std::exception_ptr sinkError;
    std::optional<std::int64_t> bodyLimit;
    // Counted only when bodyLimit is set, and includes the chunk that crossed the limit.
    std::int64_t bodyReceived = 0;
    bool bodyLimitExceeded = false;

    // curl calls this once per line, the status line and the closing blank line included.
    // Returning anything but the full size would abort the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* hop = static_cast<Hop*>(user);
        std::string_view line(data, size * count);
        hop->lastActivity = hop->clock->now();
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new header block (1xx answers come before the real one).
            hop->headers.clear();
            hop->followTarget.reset();
            hop->headersDone = false;
            auto space = line.find(' ');
            // "HTTP/1.1 404 Not Found" is read from behind the first space: 4, 40, 404. Fewer than
            // three digits leave the status at 0.
            hop->status = 0;
            if (space != std::string_view::npos) {
                auto rest = line.substr(space + 1);
                int code = 0;
                std::size_t i = 0;
                for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
                if (i == 3) hop->status = code;
            }
            return size * count;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty()) {
            hop->headersDone = true;
            // The blank line of a 1xx answer ends only the interim block; the next status line
            // resets what was gathered.
            if (hop->status >= 100 && hop->status < 200) return size * count;
            if (isRedirectStatus(hop->status)) {
                if (auto location = http_header(hop->headers, "Location"); location && !location->empty()) {
                    // Decided at the blank line because onBody must know before the first body
                    // byte whether to drop it. A relative Location is resolved against the URL of
                    // this round.
                    auto target = hop->url->resolving(text::trimmed(*location));
                    // Only http and https are ever followed; anything else is answered as it came.
                    if (target && target->isHTTPOrHTTPS()) {
                        if (hop->redirectsLeft) hop->followTarget = std::move(target);
                        else hop->tooManyRedirects = true;
                    }
                }
            }
            return size * count;
        }
        // Splits at the first colon, so colons inside the value survive. A line without one is
        // skipped.
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            std::string value = text::trimmed(line.substr(colon + 1));
            hop->headers.emplace_back(std::move(name), std::move(value));
        }
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* hop = static_cast<Hop*>(user);
        std::size_t n = size * count;
        hop->lastActivity = hop->clock->now();
        // Comes before the limit check, so the body of a followed redirect neither counts against
        // the limit nor reaches the sink.
        if (hop->followTarget || hop->tooManyRedirects) return n; // a redirect's own body is dropped
        std::optional<std::int64_t> expected;
        // curl reports an unknown length as -1, which the sink sees as nullopt.
        curl_off_t length = -1;
        if (curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            expected = static_cast<std::int64_t>(length);
        if (hop->bodyLimit) {
            // Stop at once rather than take in a body the caller would only throw away.
            hop->bodyReceived += static_cast<std::int64_t>(n);
            // With a limit of 1000, an announced length of 5000 stops at the first chunk; without
            // a length, two chunks of 600 stop at 1200. Exactly 1000 bytes pass. The crossing
            // chunk does not reach the sink.
            if ((expected && *expected > *hop->bodyLimit) || hop->bodyReceived > *hop->bodyLimit) {
                hop->bodyLimitExceeded = true;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        // Without a sink the body is read and discarded, so the exchange still completes normally.
        if (!hop->sink || !*hop->sink) return n;
        try {
            (*hop->sink)(reinterpret_cast<const std::uint8_t*>(data), n, expected);
        } catch (...) {
            hop->sinkError = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }

    // A nonzero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, and the flag
    // set beforehand tells perform why. Cancellation is tested first, so it wins over a timeout
    // that is due at the same moment.
    static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* hop = static_cast<Hop*>(user);
        if (hop->session->invalidated_.load() || (hop->cancellation && hop->cancellation->load())) {
            hop->cancelled = true;
            return 1;
        }
        auto now = hop->clock->now();
        curl_off_t bytes = downloaded + uploaded;
        // Both directions count, so a long upload is not idle while the server has yet to answer.
        if (bytes != hop->lastBytes) {
            hop->lastBytes = bytes;
            hop->lastActivity = now;
        }
        auto seconds = [](Nanoseconds d) { return std::chrono::duration<double>(d).count(); };
        // With an idle limit of 12 and the last activity at second 20, the transfer ends from
        // second 32 on. The total limit applies even while bytes keep flowing.
        if (seconds(now - hop->lastActivity) >= hop->idleLimit || seconds(now - hop->started) >= hop->totalLimit) {
            hop->timedOut = true;
            return 1;
        }
        return 0;
    }
};

namespace {

std::mutex liveSessionsMutex;
// Callers must hold liveSessionsMutex for as long as they use the returned reference.
std::vector<std::weak_ptr<URLSession>>& liveSessions() {
    static auto* sessions = new std::vector<std::weak_ptr<URLSession>>(); // outlives static destruction
    return *sessions;
}

} // namespace

std::shared_ptr<URLSession> URLSession::make(Configuration configuration) {
    globalInit();
    auto session = std::shared_ptr<URLSession>(new URLSession(configuration));
    std::lock_guard<std::mutex> lock(liveSessionsMutex);
    auto& sessions = liveSessions();
    // Removes the entries of destroyed sessions first, so the list does not grow with each session
    // ever made.
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(), [](const auto& weak) { return weak.expired(); }),
                   sessions.end());
    sessions.push_back(session);
    return session;
}

void URLSession::invalidateAndCancelAll() {
    std::vector<std::shared_ptr<URLSession>> alive;
    {
        // Only strong references are gathered under the lock. A session added after it is released
        // is not in the copy and stays untouched.
        std::lock_guard<std::mutex> lock(liveSessionsMutex);
        for (const auto& weak : liveSessions())
            if (auto session = weak.lock()) alive.push_back(std::move(session));
    }
    // Outside the lock: the last reference may go here, and its destructor must not wait for it.
    for (const auto& session : alive) session->invalidateAndCancel();
}

URLSession::URLSession(Configuration configuration)
    : configuration_(configuration), share_(std::make_unique<Share>()) {
    // perform and the Hop use the clock without a null check, so it has to be filled in here.
    if (!configuration_.clock) configuration_.clock = &SteadyClock::shared();
}

// Defaulted here, after the definition of Share, so that destroying share_ sees the complete type.
URLSession::~URLSession() = default;

// Returns without waiting. A running transfer notices the flag at its next progress call, and a
// later perform throws cancelled before it connects.
void URLSession::invalidateAndCancel() { invalidated_.store(true); }

// perform calls the observer with this mutex held, so the old observer is no longer running once
// this returns. An observer that called this method would deadlock.
void URLSession::setRequestObserver(std::function<void(const SentRequest&)> observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_ = std::move(observer);
}

// nullopt means perform refused the URL's scheme. If the body limit was exceeded, the bytes hold
// only the chunks before the one that crossed it.
std::optional<std::pair<Bytes, HTTPResponse>> URLSession::data(const URLRequest& request) {
    Bytes body;
    auto response = perform(request, [&](const std::uint8_t* data, std::size_t size, std::optional<std::int64_t>) {
        body.insert(body.end(), data, data + size);
    });
    if (!response) return std::nullopt;
    return std::make_pair(std::move(body), std::move(*response));
}

// Returns nullopt for a URL that is not http or https, and throws URLError for transport failures;
// an exception from the sink passes through unchanged. HTTP error statuses such as 404 are normal
// responses.
std::optional<HTTPResponse> URLSession::perform(const URLRequest& original, const BodySink& sink) {
    if (!original.url.isHTTPOrHTTPS()) return std::nullopt;
    // A colon inside a name would move the point where the name ends: "A:B" with value "c" would
    // go out as header A.
    for (const auto& [name, value] : original.headers)
        if (!isSafeHeaderText(name) || !isSafeHeaderText(value) || name.find(':') != std::string::npos)
            throw URLError(URLError::Code::badURL, original.url.absoluteString(), {}, 0, "invalid header");

    URLRequest current = original;
    const Clock* clock = configuration_.clock;
    const double totalLimit = configuration_.timeoutIntervalForResource;
    // Taken once before the loop, so the total limit covers the whole redirect chain, while the
    // idle time starts anew in each round.
    const Nanoseconds started = clock->now();

    for (int redirects = 0;; ++redirects) {
        // Checked in every round, so a cancellation between two redirects opens no further
        // transfer.
        if (invalidated_.load() || (current.cancellation && current.cancellation->load()))
            throw URLError(URLError::Code::cancelled, current.url.absoluteString());

        CURL* easy = curl_easy_init();
        if (!easy) throw URLError(URLError::Code::unknown, current.url.absoluteString(), {}, 0, "no transfer handle");
        // Frees the handle and the header list on every way out of the round, be it return, throw
        // or continue. curl does not copy the list, so it must live until the transfer ends.
        struct EasyGuard {
            CURL* e;
            curl_slist* list = nullptr;
            ~EasyGuard() {
                if (list) curl_slist_free_all(list);
                curl_easy_cleanup(e);
            }
        } guard{easy};

        Hop hop;
        hop.session = this;
        hop.clock = clock;
        hop.url = &current.url;
        hop.sink = &sink;
        hop.cancellation = current.cancellation.get();
        hop.easy = easy;
        // A timeout of zero or less means the session's default.
        hop.idleLimit = current.timeout > 0 ? current.timeout : configuration_.timeoutIntervalForRequest;
        hop.totalLimit = totalLimit;
        hop.redirectsLeft = redirects < kMaximumRedirects;
        hop.started = started;
        hop.lastActivity = clock->now();
        hop.bodyLimit = current.maximumBodyLength;

        // The bearer header goes to its own origin and nowhere else.
        const bool sendCredentials = current.credentialOrigin && *current.credentialOrigin == current.url.origin();
        SentRequest sent{current.method, current.url.absoluteString(), {}, hop.idleLimit};
        for (const auto& [name, value] : current.headers) {
            // Only this round's copy is filtered; current keeps the header, so a redirect back to
            // the credential origin carries it again. Without a credentialOrigin an Authorization
            // header is not sent at all.
            if (equalsIgnoringCase(name, "Authorization") && !sendCredentials) continue;
            sent.headers.emplace_back(name, value);
        }
        // A Cache-Control header set by the caller takes precedence.
        if (current.ignoresCaches && !http_header(sent.headers, "Cache-Control"))
            sent.headers.emplace_back("Cache-Control", "no-cache");
        for (const auto& [name, value] : sent.headers)
            guard.list = curl_slist_append(guard.list, (name + ": " + value).c_str());
        // No "Expect: 100-continue" round trip for uploads.
        guard.list = curl_slist_append(guard.list, "Expect:");
        {
            std::lock_guard<std::mutex> lock(observerMutex_);
            if (observer_) observer_(sent);
        }

        char errorBuffer[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(easy, CURLOPT_URL, current.url.absoluteString().c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // curl must not follow redirects itself, because the credential check and the method
        // change happen between rounds.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for timeouts, which would disturb other threads of the
        // process.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        if (share_->handle) curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, guard.list);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        // Without this curl makes no progress calls, and neither cancellation nor the clock's
        // limits would take effect.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Hop::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
        // curl reads 0 as "not set", so tiny values are raised to 1 ms; 12 seconds become 12000.
        auto ms = [](double seconds) { return static_cast<long>(seconds * 1000.0 > 1 ? seconds * 1000.0 : 1); };
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms(hop.idleLimit));
        // A backstop on the real clock; the configured clock decides first.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms(totalLimit + 1));
        if (!current.assumesHTTP3Capable) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_NONE);

        if (current.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (current.method == "HEAD") {
            // Tells curl that no body follows; a HEAD sent as a custom method would wait for the
            // announced bytes.
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, current.method.c_str());
            if (!current.body.empty() || current.method == "PUT" || current.method == "POST") {
                // The size is given because a body may contain NUL bytes. curl does not copy the
                // data, so current.body must stay unchanged during the transfer. An empty PUT or
                // POST passes "" and sends a zero-length body.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(current.body.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                                 current.body.empty() ? "" : reinterpret_cast<const char*>(current.body.data()));
            }
        }

        CURLcode rc = curl_easy_perform(easy);
        // A sink exception and an exceeded limit both surface as a write error in rc, so they are
        // handled before rc is looked at.
        if (hop.sinkError) std::rethrow_exception(hop.sinkError);
        if (hop.bodyLimitExceeded) {
            std::optional<std::int64_t> announced;
            curl_off_t length = -1;
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                announced = static_cast<std::int64_t>(length);
            // An exceeded limit is reported as a response, not an exception, so the caller still
            // gets status, headers and announced length.
            HTTPResponse response{hop.status, current.url, std::move(hop.headers), announced};
            response.bodyLimitExceeded = true;
            response.bodyBytesReceived = hop.bodyReceived;
            return response;
        }
        if (rc != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            URLError::Code code = codeFor(rc, osErrno);
            if (rc == CURLE_ABORTED_BY_CALLBACK) {
                code = hop.timedOut ? URLError::Code::timedOut : URLError::Code::cancelled;
            }
            // curl does not fill the buffer for every failure; the general text for the code then
            // stands in.
            std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
            throw URLError(code, current.url.absoluteString(), "libcurl", static_cast<long>(rc), detail);
        }
        if (hop.tooManyRedirects)
            throw URLError(URLError::Code::httpTooManyRedirects, current.url.absoluteString());

        if (hop.followTarget) {
            const int status = hop.status;
            URLRequest next = current;
            next.url = *hop.followTarget;
            // See Other always becomes a GET; Moved and Found turn a POST into one, as browsers do.
            if ((status == 303 && current.method != "HEAD") ||
                ((status == 301 || status == 302) && current.method == "POST")) {
                // The body's headers go with the body. 307 and 308 keep method and body, and so
                // does a PUT answered with 301 or 302.
                next.method = "GET";
                next.body.clear();
                next.removeHeader("Content-Type");
                next.removeHeader("Content-Length");
            }
            // hop.url points at current.url, so current may be replaced only now that this Hop is
            // no longer used.
            current = std::move(next);
            continue;
        }

        HTTPResponse response{hop.status, current.url, std::move(hop.headers), std::nullopt};
        if (auto length = response.header("Content-Length")) {
            try {
                std::size_t used = 0;
                long long value = std::stoll(*length, &used);
                // The whole value must be a number: "12abc" stops after 2 of 5 characters and is
                // ignored, and a value out of range throws and leaves the length unset.
                if (used == length->size() && value >= 0) response.expectedContentLength = value;
            } catch (...) {
            }
        }
        return response;
    }
}

} // namespace vestari
