#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Bytes.h"
#include "server/BramblecastClientError.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameCatalogPage.h"
#include "server/BramblecastGameFacets.h"
#include "server/BramblecastGamePlaySessionReport.h"
#include "server/BramblecastServiceInfo.h"
#include "server/ServerURL.h"
#include "server/URLError.h"
#include "server/URLSession.h"

namespace vestari {

// Bytes received so far and the expected total (none when the server did not say).
using BramblecastProgressCallback = std::function<void(std::int64_t received, std::optional<std::int64_t> expected)>;

// The client of the game-library server's HTTP interface. A value: copies share the session. Every
// operation blocks the calling thread (run them on a WorkerPool and post results to the MainLoop) and
// throws BramblecastClientError, URLError, JsonDecodingError or a file error.
class BramblecastClient {
public:
    static constexpr double dataRequestTimeout = 12;
    static constexpr double transferTimeout = 300;

    BramblecastClient(ServerURL baseURL, std::string bearerToken, std::shared_ptr<URLSession> session);

    // The rule every caller follows: normalise the address and the token; an address that gives no URL
    // with a scheme throws invalidBaseURL with the address as entered. A fresh standard session.
    static BramblecastClient make(std::string_view address, std::string_view token);
    static BramblecastClient make(std::string_view address, std::string_view token, std::shared_ptr<URLSession> session);

    const ServerURL& baseURL() const { return baseURL_; }
    const std::string& bearerToken() const { return bearerToken_; }
    const std::shared_ptr<URLSession>& session() const { return session_; }

    // ---- Address and token ----
    static std::string normalizedBaseURLString(std::string_view address);
    static std::string normalizedBearerToken(std::string_view token);

    // ---- Transport ----
    ServerURL url(std::string_view path) const;                  // throws invalidPath
    URLRequest request(const ServerURL& url, double timeout) const;
    std::pair<Bytes, HTTPResponse> performResponse(const URLRequest& request) const;
    static void logTransportFailure(const URLError& error, const ServerURL& requestURL, bool retrying);
    static bool isLocalNetworkURL(const ServerURL& url);
    // The error to throw in place of a transport failure: a BramblecastClientError or the URLError itself.
    static std::exception_ptr clientError(const URLError& error, const ServerURL& requestURL);

    // ---- Transfers ----
    Bytes data(std::string_view path) const;
    // Streams into a temporary file beside the destination, which replaces the destination only after a
    // 2xx answer. Returns the stored size. Progress is reported on the calling thread, once per chunk.
    std::int64_t download(std::string_view path, const std::filesystem::path& destination,
                          const BramblecastProgressCallback& onProgress = {}) const;

    // ---- Catalogue and info ----
    template <class Record>
    Record decode(std::string_view path) const {
        return Record::decode(json_parse(data(path)));
    }
    BramblecastServiceInfo info() const;
    static std::string gamesPath(std::int64_t limit, std::int64_t offset, const std::optional<std::string>& platform,
                                 const std::optional<std::string>& query);
    BramblecastGameFacets gamePlatformFilters(const BramblecastServiceInfo& serviceInfo) const;
    BramblecastGame game(std::int64_t id) const;
    std::optional<BramblecastGame> firstGame(std::string_view archiveShortName,
                                             const std::optional<std::string>& platform) const;

    // ---- Save sync and play statistics ----
    BramblecastSaveSyncUploadResponse uploadSaveSyncArchive(const Bytes& archive, std::int64_t gameID,
                                                            std::optional<std::int64_t> profileID) const;
    Bytes downloadSaveSyncArchive(std::int64_t gameID, std::optional<std::int64_t> profileID) const;
    void reportGamePlaySession(std::int64_t gameID, std::int64_t profileID,
                               const BramblecastGamePlaySessionReport& report) const;

    static std::string saveSyncArchivePath(std::int64_t gameID, std::optional<std::int64_t> profileID);
    static std::string gamePlayStatsPath(std::int64_t gameID, std::int64_t profileID);

private:
    ServerURL baseURL_;
    std::string bearerToken_;
    std::shared_ptr<URLSession> session_;
};

// Percent-encodes a query name or value (RFC 3986 unreserved characters stay).
std::string bramblecast_query_escape(std::string_view text);

} // namespace vestari
