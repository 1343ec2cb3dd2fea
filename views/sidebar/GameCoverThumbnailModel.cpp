/*
 * Works out the address a cover is fetched from and hides tokens in text meant for logs. An item's
 * cover string is taken as an absolute address or else resolved against the normalised server
 * address; the access token is then added as a query item only if both share an origin. The same
 * item name serves for adding the token, for spotting one already present and for redacting it.
 */
#include "views/sidebar/GameCoverThumbnailModel.h"

#include <cctype>

#include "server/BramblecastClient.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

constexpr std::string_view tokenItemName = "access_token";

// Decodes a query item, turning "a%20b+c" into "a b c". A percent sign without two hex digits
// after it stays as it is, so "%zz" and a trailing "%2" pass through unchanged, and stoi only sees
// valid digits.
std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else if (s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Works byte by byte and escapes everything outside letters, digits and "-._~". A "+" becomes
// "%2B"; left bare, it could be read back as a space.
std::string percentEncodedQueryValue(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the shift and the isalnum argument non-negative for values above 127.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

struct QueryParts {
    std::string beforeQuery;
    std::optional<std::string> query; // without "?"
    std::string fragment;             // with "#", or empty
};

// Cuts the fragment off first, so a "?" inside it is not taken for the query: "/a?x=1#b?c" gives
// "/a", "x=1" and "#b?c". A bare trailing "?" gives an empty query, not none.
QueryParts splitQuery(const std::string& url) {
    QueryParts parts;
    const auto hash = url.find('#');
    const std::string head = hash == std::string::npos ? url : url.substr(0, hash);
    if (hash != std::string::npos) parts.fragment = url.substr(hash);
    const auto question = head.find('?');
    if (question == std::string::npos) {
        parts.beforeQuery = head;
    } else {
        parts.beforeQuery = head.substr(0, question);
        parts.query = head.substr(question + 1);
    }
    return parts;
}

// Compares decoded names, so "a=1&access%5Ftoken=z" counts as holding a token. An item without "="
// is compared whole.
bool hasTokenItem(std::string_view query) {
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const auto item = query.substr(start, end - start);
        const auto name = item.substr(0, item.find('='));
        if (percentDecoded(name) == tokenItemName) return true;
        // For the last item end is the query's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return false;
}

std::optional<ServerURL> normalisedBase(const std::optional<std::string>& base) {
    if (!base) return std::nullopt;
    return ServerURL::parse(BramblecastClient::normalizedBaseURLString(*base));
}

} // namespace

GameCoverThumbnailModel GameCoverThumbnailModel::forItem(const ROMItem& item,
                                                         const std::optional<std::filesystem::path>& cachedCoverURL,
                                                         const std::optional<std::string>& accessToken, double width,
                                                         double height) {
    GameCoverThumbnailModel model;
    model.cachedCoverURL = cachedCoverURL;
    model.coverURLString = item.remoteCoverURL;
    model.baseURLString = item.sourceServerURL;
    model.accessTokenString = accessToken;
    model.title = item.title;
    model.console = item.console;
    model.width = width;
    model.height = height;
    return model;
}

// An absolute cover address needs no server address; a relative one without a usable base yields
// none.
std::optional<ServerURL> GameCoverThumbnailModel::untokenisedCoverURL() const {
    if (!coverURLString) return std::nullopt;
    const std::string trimmed = text::trimmed(*coverURLString);
    if (trimmed.empty()) return std::nullopt;
    if (auto absolute = ServerURL::parse(trimmed)) return absolute;
    const auto base = normalisedBase(baseURLString);
    if (!base) return std::nullopt;
    return base->resolving(trimmed);
}

std::optional<ServerURL> GameCoverThumbnailModel::coverURL() const {
    auto url = untokenisedCoverURL();
    if (!url) return std::nullopt;
    return urlWithAccessToken(*url);
}

// Returns the address unchanged when the token is empty, the base is missing or the origins
// differ, so a cover hosted elsewhere never receives the server's token.
ServerURL GameCoverThumbnailModel::urlWithAccessToken(const ServerURL& url) const {
    const std::string token = BramblecastClient::normalizedBearerToken(accessTokenString.value_or(""));
    if (token.empty()) return url;
    const auto base = normalisedBase(baseURLString);
    if (!base || base->origin() != url.origin()) return url;
    QueryParts parts = splitQuery(url.absoluteString());
    // A token already in the address is kept, not doubled or replaced.
    if (parts.query && hasTokenItem(*parts.query)) return url;
    std::string rebuilt = parts.beforeQuery + "?";
    // "size=2" becomes "size=2&access_token=…"; an empty query is skipped so that no stray "&"
    // follows the "?".
    if (parts.query && !parts.query->empty()) rebuilt += *parts.query + "&";
    rebuilt += std::string(tokenItemName) + "=" + percentEncodedQueryValue(token) + parts.fragment;
    auto result = ServerURL::parse(rebuilt);
    return result ? *result : url;
}

bool GameCoverThumbnailModel::isLoadableCoverURL(const ServerURL& url) { return url.isHTTPOrHTTPS(); }

// Turns "?access_token=abc&x=1" into "?access_token=REDACTED&x=1", for every match in the text.
std::string redacting_access_token(std::string_view textValue) {
    std::string out(textValue);
    std::size_t searchFrom = 0;
    while (true) {
        const auto at = out.find(tokenItemName, searchFrom);
        if (at == std::string::npos) break;
        const std::size_t nameEnd = at + tokenItemName.size();
        // The name must start the text or follow "?" or "&", so "my_access_token=1" is left alone.
        const bool startsItem = at == 0 || out[at - 1] == '?' || out[at - 1] == '&';
        if (!startsItem || nameEnd >= out.size() || out[nameEnd] != '=') {
            searchFrom = nameEnd;
            continue;
        }
        // Whitespace and quotes end the value too, because the address may sit inside a longer
        // message.
        std::size_t valueEnd = nameEnd + 1;
        while (valueEnd < out.size() && out[valueEnd] != '&' && out[valueEnd] != '#' &&
               !std::isspace(static_cast<unsigned char>(out[valueEnd])) && out[valueEnd] != '"' && out[valueEnd] != '\'')
            ++valueEnd;
        out.replace(nameEnd + 1, valueEnd - nameEnd - 1, "REDACTED");
        // Resumes after the eight letters of the replacement, so each pass moves forward.
        searchFrom = nameEnd + 1 + 8;
    }
    return out;
}

} // namespace vestari
