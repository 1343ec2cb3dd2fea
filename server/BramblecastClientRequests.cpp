/*
 * Forms the request paths for the catalogue, save archives and play statistics, and runs those
 * requests. The path helpers only assemble strings; the request methods hand them to decode,
 * download or performResponse. Where performResponse is called directly, the method checks the
 * status itself and turns anything outside 200 to 299 into an httpStatus error. The methods are
 * const and keep no paging or session state between calls.
 */
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"

namespace vestari {

// Percent-encodes each byte outside the unreserved set of URLs. A space becomes %20, not a plus
// sign, and an ampersand becomes %26, so a value cannot start a new parameter.
std::string bramblecast_query_escape(std::string_view input) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters: UTF-8 bytes from 0x80 up would be negative in a signed char and give
    // a negative index into hex. The two bytes C3 A9 become %C3%A9.
    for (unsigned char c : input) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// ---- Catalogue and info ----

BramblecastServiceInfo BramblecastClient::info() const { return decode<BramblecastServiceInfo>("/api/client/info"); }

// Limit 200, offset 400 and the query " pac man " give
// "/api/client/games?limit=200&offset=400&q=pac%20man". Limit and offset are written without a
// range check; blank filters are left out.
std::string BramblecastClient::gamesPath(std::int64_t limit, std::int64_t offset,
                                         const std::optional<std::string>& platform,
                                         const std::optional<std::string>& query) {
    std::string path = "/api/client/games?limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset);
    if (platform) {
        std::string value = text::trimmed(*platform);
        if (!value.empty()) path += "&platform=" + bramblecast_query_escape(value);
    }
    if (query) {
        std::string value = text::trimmed(*query);
        if (!value.empty()) path += "&q=" + bramblecast_query_escape(value);
    }
    return path;
}

BramblecastGameFacets BramblecastClient::gamePlatformFilters(const BramblecastServiceInfo& serviceInfo) const {
    // The catalogue is asked for only if the server announces it. Any failure other than 404 is
    // passed on, so a broken connection does not lead to a second request.
    if (serviceInfo.hasCapability("gamePlatformCatalog")) {
        try {
            auto catalog = decode<BramblecastGamePlatformCatalog>("/api/client/games/platforms");
            return BramblecastGameFacets(catalog, false);
        } catch (const BramblecastClientError& error) {
            // A server that claims the catalogue but does not have it yet still has the facets.
            if (!error.isHTTPStatus(404)) throw;
        }
    }
    return decode<BramblecastGameFacets>("/api/client/games/facets");
}

BramblecastGame BramblecastClient::game(std::int64_t id) const {
    return decode<BramblecastGameDetails>("/api/client/games/" + std::to_string(id) + "/details").game;
}

// Searches the catalogue page by page and returns the first game whose normalised short name
// equals the wanted one. The server's search may also return near matches, so the exact comparison
// is made here.
std::optional<BramblecastGame> BramblecastClient::firstGame(std::string_view archiveShortName,
                                                            const std::optional<std::string>& platform) const {
    const std::string wanted = text::lowercased(text::trimmed(archiveShortName));
    constexpr std::int64_t pageSize = 200;
    std::int64_t offset = 0;
    while (true) {
        auto page = decode<BramblecastGameCatalogPage>(gamesPath(pageSize, offset, platform, std::string(archiveShortName)));
        for (const auto& game : page.items)
            if (game.normalizedArcadeShortName() == wanted) return game;
        // An empty page that claims more would ask for the same offset forever.
        if (!page.hasMore || page.items.empty()) return std::nullopt;
        // Moves on by the number of games received, not by 200. If the server caps a page at 50,
        // the next offset is 50 and no games are skipped.
        offset += static_cast<std::int64_t>(page.items.size());
    }
}

// ---- Save sync and play statistics ----

std::string BramblecastClient::saveSyncArchivePath(std::int64_t gameID, std::optional<std::int64_t> profileID) {
    std::string path = "/api/client/games/" + std::to_string(gameID) + "/save-sync/archive";
    // A missing, zero or negative profile is left out of the path, so the request names no
    // profile. gamePlayStatsPath, in contrast, writes the id it is given.
    if (profileID && *profileID > 0) path += "?profileId=" + std::to_string(*profileID);
    return path;
}

std::string BramblecastClient::gamePlayStatsPath(std::int64_t gameID, std::int64_t profileID) {
    return "/api/client/games/" + std::to_string(gameID) + "/play-stats?profileId=" + std::to_string(profileID);
}

// Sends the archive bytes unchanged in one PUT, which replaces what is stored at that path.
BramblecastSaveSyncUploadResponse BramblecastClient::uploadSaveSyncArchive(const Bytes& archive, std::int64_t gameID,
                                                                           std::optional<std::int64_t> profileID) const {
    URLRequest req = request(url(saveSyncArchivePath(gameID, profileID)), transferTimeout);
    req.method = "PUT";
    req.setHeader("Content-Type", "application/vnd.vestari.save-sync+json");
    req.body = archive;
    auto [body, response] = performResponse(req);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw BramblecastClientError::httpStatus(response.statusCode);
    // An empty body with a success status counts as an accepted upload. Parsing it as JSON would
    // turn that success into an error.
    if (body.empty()) return BramblecastSaveSyncUploadResponse{true};
    return BramblecastSaveSyncUploadResponse::decode(json_parse(body));
}

Bytes BramblecastClient::downloadSaveSyncArchive(std::int64_t gameID, std::optional<std::int64_t> profileID) const {
    URLRequest req = request(url(saveSyncArchivePath(gameID, profileID)), transferTimeout);
    // Limits how much of the answer is held in memory, since this version returns the whole
    // archive as bytes. The version with a destination passes the same limit to download.
    req.maximumBodyLength = maximumSaveSyncArchiveSize;
    auto [body, response] = performResponse(req);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw BramblecastClientError::httpStatus(response.statusCode);
    // body is a structured binding, which a return statement does not move by itself; without
    // std::move the whole archive would be copied.
    return std::move(body);
}

std::int64_t BramblecastClient::downloadSaveSyncArchive(std::int64_t gameID, std::optional<std::int64_t> profileID,
                                                        const std::filesystem::path& destination) const {
    return download(saveSyncArchivePath(gameID, profileID), destination, {}, maximumSaveSyncArchiveSize);
}

// Sends one session report and returns nothing. Only the status decides success; a caller that
// wants to retry has to catch the error and keep the report.
void BramblecastClient::reportGamePlaySession(std::int64_t gameID, std::int64_t profileID,
                                              const BramblecastGamePlaySessionReport& report) const {
    URLRequest req = request(url(gamePlayStatsPath(gameID, profileID)), dataRequestTimeout);
    req.method = "PUT";
    req.setHeader("Content-Type", "application/json");
    req.body = bytes_from_string(json_write_compact(report.toJSON()));
    auto [body, response] = performResponse(req);
    (void)body;
    if (response.statusCode < 200 || response.statusCode > 299)
        throw BramblecastClientError::httpStatus(response.statusCode);
}

} // namespace vestari
