/*
 * Talks to one configured server over HTTP: small answers are returned in memory, large ones are
 * streamed to disk. Both paths resolve the address, build a request carrying the bearer token and
 * a body limit, run it on the shared session, and turn transport failures and statuses outside 200
 * to 299 into exceptions. In-memory requests get a second attempt after a TLS failure. Downloads
 * go to a temporary file that takes the destination's name only after every check has passed.
 */
#include "server/BramblecastClient.h"

#include "library/model/ServerAddress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileOperations.h"
#include "server/BramblecastLog.h"
#include "server/TextSupport.h"

namespace vestari {

// A null session is replaced by a default one here, so the other methods can use session_ without
// a check.
BramblecastClient::BramblecastClient(ServerURL baseURL, std::string bearerToken, std::shared_ptr<URLSession> session)
    : baseURL_(std::move(baseURL)), bearerToken_(std::move(bearerToken)), session_(std::move(session)) {
    if (!session_) session_ = URLSession::make();
}

BramblecastClient BramblecastClient::make(std::string_view address, std::string_view token) {
    return make(address, token, URLSession::make());
}

BramblecastClient BramblecastClient::make(std::string_view address, std::string_view token,
                                          std::shared_ptr<URLSession> session) {
    auto url = ServerURL::parse(normalizedBaseURLString(address));
    // An address without a scheme is refused, since requests could not be sent to it. The error
    // carries the address as the caller gave it, not the normalised form.
    if (!url || url->scheme().empty()) throw BramblecastClientError::invalidBaseURL(std::string(address));
    return BramblecastClient(*url, normalizedBearerToken(token), std::move(session));
}

// ---- Address and token ----

std::string BramblecastClient::normalizedBaseURLString(std::string_view address) {
    return normalized_server_address(address);
}

// Reduces what a user may paste to the bare token, since request() adds the "Bearer " prefix
// itself: " Bearer abc " becomes "abc". Words that mean no token, such as "None", give an empty
// string, and then no Authorization header is sent.
std::string BramblecastClient::normalizedBearerToken(std::string_view token) {
    const std::string trimmed = text::trimmed(token);
    if (trimmed.empty()) return trimmed;
    const std::string lower = text::lowercased(trimmed);
    if (lower == "none" || lower == "no token" || lower == "null") return std::string();
    // The prefix is matched in lower case but cut from the original text, because the token itself
    // is case-sensitive. 7 is the length of "bearer ".
    if (text::startsWith(lower, "bearer ")) return text::trimmed(std::string_view(trimmed).substr(7));
    return trimmed;
}

// ---- Transport ----

ServerURL BramblecastClient::url(std::string_view path) const {
    // A path that parses as a URL by itself is used as it stands, even when it names another host;
    // anything else is resolved against the base URL.
    if (auto absolute = ServerURL::parse(path)) return *absolute;
    if (auto resolved = baseURL_.resolving(path)) return *resolved;
    throw BramblecastClientError::invalidPath(std::string(path));
}

URLRequest BramblecastClient::request(const ServerURL& url, double timeout) const {
    URLRequest request(url);
    request.ignoresCaches = true;
    request.timeout = timeout;
    request.assumesHTTP3Capable = false;
    if (!bearerToken_.empty()) request.setHeader("Authorization", "Bearer " + bearerToken_);
    // The session drops the header on every hop that is not the configured server itself.
    request.credentialOrigin = baseURL_.origin();
    return request;
}

// Logs a warning and lets the request go on. The checks run from the cheapest reason for silence
// to the last: no token, not plain http, another origin than the token's, a local network host,
// loopback.
void BramblecastClient::warnIfTokenInTheClear(const URLRequest& request) {
    const auto authorization = request.header("Authorization");
    if (!authorization || authorization->empty() || request.url.scheme() != "http") return;
    if (!request.credentialOrigin || *request.credentialOrigin != request.url.origin()) return; // not sent there
    if (isLocalNetworkURL(request.url)) return;
    // Loopback traffic never leaves the machine.
    const std::string host = text::lowercased(request.url.host().value_or(""));
    if (text::startsWith(host, "127.") || host == "::1" || host == "[::1]") return;
    bramblecast_log::write(bramblecast_log::Level::warning,
                           "bearer token sent without TLS to " + request.url.origin().host +
                               "; use https:// for servers outside the local network");
}

// Runs a request whose whole body is kept in memory and returns the answer whatever its status;
// data() judges that. Only a TLS failure on an https address reaches the second attempt, and every
// other URLError leaves through clientError.
std::pair<Bytes, HTTPResponse> BramblecastClient::performResponse(const URLRequest& original) const {
    URLRequest request = original;
    // A limit set by the caller is kept; without one the default applies, so the body held in
    // memory stays bounded.
    if (!request.maximumBodyLength) request.maximumBodyLength = maximumDataResponseSize;
    const ServerURL& requestURL = request.url;
    bramblecast_log::write(bramblecast_log::Level::info,
                           (request.method.empty() ? std::string("GET") : request.method) + " " +
                               requestURL.redactedString());
    warnIfTokenInTheClear(request);
    auto bounded = [](std::optional<std::pair<Bytes, HTTPResponse>> result) {
        // An incomplete body is no answer at all.
        if (!result || result->second.bodyLimitExceeded) throw BramblecastClientError::invalidResponse();
        return std::move(*result);
    };
    try {
        return bounded(session_->data(request));
    } catch (const URLError& error) {
        const bool tlsFailed = error.code() == URLError::Code::secureConnectionFailed;
        logTransportFailure(error, requestURL, tlsFailed);
        // After a TLS failure on https the handler ends normally and control falls through to the
        // retry below.
        if (!(tlsFailed && requestURL.scheme() == "https")) std::rethrow_exception(clientError(error, requestURL));
    }
    // One more attempt over a fresh connection: some servers drop the first TLS handshake after a restart.
    auto retrySession = URLSession::make(session_->configuration());
    // Declared after retrySession and so destroyed before it: the session is shut down on return
    // and on exception alike while the object still exists.
    struct Invalidate {
        URLSession& s;
        ~Invalidate() { s.invalidateAndCancel(); }
    } invalidate{*retrySession};
    try {
        return bounded(retrySession->data(request));
    } catch (const URLError& error) {
        // Logged as not retrying, since there is no third attempt.
        logTransportFailure(error, requestURL, false);
        std::rethrow_exception(clientError(error, requestURL));
    }
}

// Writes the redacted form of the URL to the log. An error without an underlying cause is shown as
// "none/0", so the line keeps the same fields.
void BramblecastClient::logTransportFailure(const URLError& error, const ServerURL& requestURL, bool retrying) {
    std::string line = "transport failure url=" + requestURL.redactedString() +
                       " code=" + std::to_string(error.numericCode()) + " underlying=" +
                       (error.hasUnderlyingError() ? error.underlyingDomain() + "/" + std::to_string(error.underlyingCode())
                                                   : std::string("none/0")) +
                       " retrying=" + (retrying ? "true" : "false");
    bramblecast_log::write(bramblecast_log::Level::error, line);
}

// Judges by the text of the host alone, without a name lookup. Both the clear-text warning and the
// choice of error in clientError depend on it.
bool BramblecastClient::isLocalNetworkURL(const ServerURL& url) {
    if (!url.host()) return false;
    const std::string host = text::lowercased(*url.host());
    if (host == "localhost") return true;
    if (text::endsWith(host, ".local")) return true;
    if (text::startsWith(host, "10.")) return true;
    if (text::startsWith(host, "192.168.")) return true;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        if (dot == std::string::npos) dot = host.size();
        if (dot > start) parts.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    if (parts.size() != 4 || parts[0] != "172") return false;
    const std::string& second = parts[1];
    if (second.empty() || second.size() > 3) return false;
    for (char c : second)
        if (c < '0' || c > '9') return false;
    // The checks above leave one to three digits, so stoi can neither throw nor overflow.
    int value = std::stoi(second);
    return value >= 16 && value <= 31;
}

// Returns the exception instead of throwing it, so callers rethrow it from their handlers. Being
// offline towards a local host becomes a local network error, a TLS failure on https its own
// error, and the rest stay URLError.
std::exception_ptr BramblecastClient::clientError(const URLError& error, const ServerURL& requestURL) {
    if (error.code() == URLError::Code::notConnectedToInternet && isLocalNetworkURL(requestURL))
        return std::make_exception_ptr(
            BramblecastClientError::localNetworkUnavailable(requestURL.host().value_or(requestURL.absoluteString())));
    if (error.code() == URLError::Code::secureConnectionFailed && requestURL.scheme() == "https")
        return std::make_exception_ptr(BramblecastClientError::secureConnectionFailed(requestURL.absoluteString()));
    return std::make_exception_ptr(error);
}

// ---- Transfers ----

Bytes BramblecastClient::data(std::string_view path) const {
    auto [body, response] = performResponse(request(url(path), dataRequestTimeout));
    if (response.statusCode < 200 || response.statusCode > 299)
        throw BramblecastClientError::httpStatus(response.statusCode);
    // A structured binding is not moved implicitly on return; without std::move the whole body
    // would be copied.
    return std::move(body);
}

namespace {

// A temporary file beside the destination, removed unless it was moved into place.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& destination) {
        std::filesystem::path folder = destination.parent_path();
        if (folder.empty()) folder = ".";
        // The temporary file shares the destination's folder because rename cannot cross file
        // systems. For "game.bin" the name looks like ".game.bin.aB3xYz.download".
        std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX.download")).string();
        // mkostemps writes the chosen letters over the X's, so it needs a writable,
        // null-terminated buffer.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // The suffix length tells mkostemps that the X's end 9 characters before the end of the
        // name. It creates the file for the owner alone, hence the wider mode set below.
        fd_ = ::mkostemps(buffer.data(), static_cast<int>(std::strlen(".download")), O_CLOEXEC);
        if (fd_ < 0) throw FileOperationError("download", destination, std::strerror(errno));
        path_ = buffer.data();
        ::fchmod(fd_, 0644);
    }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!moved_) ::unlink(path_.c_str());
    }
    void write(const std::uint8_t* data, std::size_t size) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal is repeated.
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileOperationError("write", path_, std::strerror(errno));
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void moveTo(const std::filesystem::path& destination) {
        // The data is flushed before the rename, so that a crash does not leave the final name on
        // a file whose contents never reached the disk.
        if (::fsync(fd_) != 0) throw FileOperationError("write", path_, std::strerror(errno));
        ::close(fd_);
        // Keeps the destructor from closing the same number again, which may by then belong to
        // another open file.
        fd_ = -1;
        // rename replaces an existing file in one step: the old one stays intact until the new one is whole.
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            throw FileOperationError("moveItem", destination, std::strerror(errno));
        // Set only after the rename has succeeded; until then the destructor still removes the
        // temporary file.
        moved_ = true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    bool moved_ = false;
};

} // namespace

std::int64_t BramblecastClient::download(std::string_view path, const std::filesystem::path& destination,
                                         const BramblecastProgressCallback& onProgress,
                                         std::optional<std::int64_t> maximumSize,
                                         std::optional<std::int64_t> expectedSize) const {
    const ServerURL requestURL = url(path);
    URLRequest req = request(requestURL, transferTimeout);
    req.maximumBodyLength = maximumSize;
    // The smaller of the two sizes becomes the limit: expected 40 with maximum 100 stops the body
    // at 40, and expected 100 with maximum 40 also at 40.
    if (expectedSize && (!maximumSize || *expectedSize < *maximumSize)) req.maximumBodyLength = expectedSize;
    bramblecast_log::write(bramblecast_log::Level::info, "download " + requestURL.redactedString());
    warnIfTokenInTheClear(req);

    // Created before the request, so a folder that cannot be written fails without any traffic.
    // Each throw below removes the file through its destructor.
    PartialFile partial(destination);
    std::int64_t received = 0;
    std::optional<HTTPResponse> response;
    try {
        response = session_->perform(req, [&](const std::uint8_t* bytes, std::size_t size,
                                              std::optional<std::int64_t> expected) {
            partial.write(bytes, size);
            received += static_cast<std::int64_t>(size);
            // An announced length below 1 is passed on as unknown, so a progress display does not
            // divide by zero.
            if (onProgress) onProgress(received, expected && *expected >= 1 ? expected : std::nullopt);
        });
    } catch (const URLError& error) {
        std::rethrow_exception(clientError(error, requestURL));
    }
    // Hitting the limit means a wrong size only if the expected size was that limit. When the
    // maximum was the smaller one, the check below reports an invalid response.
    if (response && response->bodyLimitExceeded && expectedSize && response->statusCode >= 200 &&
        response->statusCode <= 299 && (!maximumSize || *expectedSize <= *maximumSize)) {
        // An endless or oversized answer is a wrong size, told as soon as it shows; the partial file goes.
        const std::int64_t actual = std::max(response->expectedContentLength.value_or(0), response->bodyBytesReceived);
        throw BramblecastClientError::unexpectedFileSize(*expectedSize, actual);
    }
    if (!response || response->bodyLimitExceeded) throw BramblecastClientError::invalidResponse();
    if (response->statusCode < 200 || response->statusCode > 299)
        throw BramblecastClientError::httpStatus(response->statusCode);
    // Comes after the status check, so the body of an error answer never replaces an existing
    // destination file.
    partial.moveTo(destination);
    struct stat info {};
    if (::stat(destination.c_str(), &info) != 0) throw FileOperationError("fileSize", destination, std::strerror(errno));
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace vestari
