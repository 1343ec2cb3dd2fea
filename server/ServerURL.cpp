/*
 * Parses and resolves URLs through libcurl's URL API and copies the pieces into plain members, so
 * no curl handle outlives a call. parse and resolving each load a fresh handle and pass it to
 * fromHandle, the one place that fills a ServerURL. Text that curl rejects comes back as nullopt.
 * The origin and the redacted text are built from what fromHandle stored.
 */
#include "server/ServerURL.h"

#include <curl/curl.h>

#include <memory>

#include "server/TextSupport.h"

namespace vestari {

namespace {

struct URLHandleDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

// Copies one piece out of the handle and frees curl's own buffer; nullopt stands for an absent
// piece as well as for a curl error.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

// Lets curl accept schemes it cannot transfer, so such a URL still parses and callers sort it out
// with isHTTPOrHTTPS.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

} // namespace

std::optional<ServerURL> ServerURL::parse(std::string_view text) {
    // c_str() text ends at the first NUL, so curl would otherwise parse a shorter URL than the
    // caller passed.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    URLHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return fromHandle(u.get());
}

std::optional<ServerURL> ServerURL::resolving(std::string_view reference) const {
    if (reference.find('\0') != std::string_view::npos) return std::nullopt;
    if (reference.empty()) return *this;
    URLHandle u(curl_url());
    if (!u) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, text_.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    std::string owned(reference);
    // Setting a URL on a handle that already holds one resolves it against the first: with path
    // /a/b loaded, the reference c gives /a/c.
    if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return fromHandle(u.get());
}

std::optional<ServerURL> ServerURL::fromHandle(void* handle) {
    auto* u = static_cast<CURLU*>(handle);
    auto text = part(u, CURLUPART_URL);
    auto scheme = part(u, CURLUPART_SCHEME);
    if (!text || !scheme || scheme->empty()) return std::nullopt;
    ServerURL url;
    url.text_ = *text;
    url.scheme_ = text::lowercased(*scheme);
    if (auto host = part(u, CURLUPART_HOST); host && !host->empty()) {
        if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
        url.host_ = *host;
    }
    if (auto port = part(u, CURLUPART_PORT)) {
        try {
            url.port_ = std::stoi(*port);
        } catch (...) {
        }
    }
    // port_ stays empty when the text names no port, while effectivePort_ then takes the scheme's
    // own, 443 for https.
    if (url.port_) {
        url.effectivePort_ = *url.port_;
    } else if (auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        try {
            url.effectivePort_ = std::stoi(*port);
        } catch (...) {
        }
    }
    if (part(u, CURLUPART_PASSWORD)) {
        url.hasPassword_ = true;
        URLHandle copy(curl_url_dup(u));
        if (copy && curl_url_set(copy.get(), CURLUPART_PASSWORD, "***", 0) == CURLUE_OK)
            url.redacted_ = part(copy.get(), CURLUPART_URL).value_or("");
        // redactedString returns redacted_ whenever a password exists, so a failed rewrite must
        // still leave some text without it.
        if (url.redacted_.empty()) url.redacted_ = url.scheme_ + "://***";
    }
    return url;
}

URLOrigin ServerURL::origin() const {
    return URLOrigin{scheme_, host_ ? text::lowercased(*host_) : std::string(), effectivePort_};
}

std::string ServerURL::redactedString() const { return hasPassword_ ? redacted_ : text_; }

} // namespace vestari
