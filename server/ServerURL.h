#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vestari {

// Scheme, host and port: the unit that credentials are bound to.
struct URLOrigin {
    std::string scheme; // lower case
    std::string host;   // lower case, IPv6 without brackets
    int port = 0;       // explicit, else the scheme's default
    bool operator==(const URLOrigin&) const = default;
};

// An absolute URL as the server client uses it (parsed by libcurl's URL parser).
class ServerURL {
public:
    // An absolute URL with a scheme; none when the text does not parse as one.
    static std::optional<ServerURL> parse(std::string_view text);
    // RFC 3986 reference resolution against this URL; none when the result does not parse.
    std::optional<ServerURL> resolving(std::string_view reference) const;

    const std::string& absoluteString() const { return text_; }
    // Lower case, as the parser gives it.
    const std::string& scheme() const { return scheme_; }
    // Without brackets for IPv6 literals; none for URLs without an authority (file:///...).
    const std::optional<std::string>& host() const { return host_; }
    std::optional<int> explicitPort() const { return port_; }
    // The explicit port, else the scheme's default (0 when the scheme has none).
    int effectivePort() const { return effectivePort_; }
    URLOrigin origin() const;
    bool isHTTPOrHTTPS() const { return scheme_ == "http" || scheme_ == "https"; }
    // The absolute text with any password of the user-information part replaced, for log lines.
    std::string redactedString() const;

    bool operator==(const ServerURL& other) const { return text_ == other.text_; }

private:
    ServerURL() = default;
    static std::optional<ServerURL> fromHandle(void* curlURLHandle);
    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    int effectivePort_ = 0;
    bool hasPassword_ = false;
    std::string redacted_;
};

} // namespace vestari
