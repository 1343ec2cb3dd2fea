#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"
#include "server/ServerURL.h"

namespace vestari {

class ROMLibraryStore;

// Where a game's cover picture comes from: the cover cache, a remote address, or the placeholder. The server
// token rides in the "access_token" query item the server expects, and only to the server the game came from.
struct GameCoverThumbnailModel {
    std::optional<std::filesystem::path> cachedCoverURL;
    std::optional<std::string> coverURLString;
    std::optional<std::string> baseURLString; // the game's server: relative covers resolve against it
    std::optional<std::string> accessTokenString;
    std::string title;
    std::optional<ConsoleKind> console;
    double width = 52;
    double height = 52;
    bool operator==(const GameCoverThumbnailModel&) const = default;

    // A library row's thumbnail.
    static GameCoverThumbnailModel forItem(const ROMItem& item, const std::optional<std::filesystem::path>& cachedCoverURL,
                                           const std::optional<std::string>& accessToken, double width = 52,
                                           double height = 52);

    // The remote cover address without the token: an absolute address as given, or a relative one resolved
    // against the normalised server address. None when blank, unparsable, or relative with no server known.
    std::optional<ServerURL> untokenisedCoverURL() const;
    // The address to load: untokenisedCoverURL() with the token attached where it may go.
    std::optional<ServerURL> coverURL() const;
    // The address with the token attached, when there is a token, the address is on the server's origin
    // (scheme, host and port) and it carries no "access_token" item yet; else unchanged.
    ServerURL urlWithAccessToken(const ServerURL& url) const;
    // Whether a remote address may be loaded at all: only http and https are (anything else: placeholder).
    static bool isLoadableCoverURL(const ServerURL& url);
};

// The value of every "access_token" query item replaced, for log lines and error texts.
std::string redacting_access_token(std::string_view text);

} // namespace vestari
