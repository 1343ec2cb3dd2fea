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
#include <vector>

#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "server/BramblecastClientError.h"
#include "server/BramblecastDownloadedCover.h"
#include "server/BramblecastDownloadedGamePackage.h"
#include "server/BramblecastGame.h"
#include "server/BramblecastGameCatalogPage.h"
#include "server/BramblecastGameFacets.h"
#include "server/BramblecastGameManifest.h"
#include "server/BramblecastGamePlaySessionReport.h"
#include "server/BramblecastLaunchSelection.h"
#include "server/BramblecastRuntimeCapability.h"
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
    // The most an answer read into memory may hold (JSON documents); a larger one is refused mid-transfer.
    static constexpr std::int64_t maximumDataResponseSize = 8 * 1024 * 1024;
    // The largest save-sync archive taken from the server (as large as an import accepts).
    static constexpr std::int64_t maximumSaveSyncArchiveSize = 512 * 1024 * 1024;

    BramblecastClient(ServerURL baseURL, std::string bearerToken, std::shared_ptr<URLSession> session);

    // The rule every caller follows: normalise the address and the token; an address that gives no URL
    // with a scheme throws invalidBaseURL with the address as entered. A fresh standard session.
    static BramblecastClient make(std::string_view address, std::string_view token);
    static BramblecastClient make(std::string_view address, std::string_view token, std::shared_ptr<URLSession> session);

    const ServerURL& baseURL() const { return baseURL_; }
    const std::string& bearerToken() const { return bearerToken_; }
    const std::shared_ptr<URLSession>& session() const { return session_; }
    // The file seam of the downloads (tests inject failures through it); the real one by default.
    void setFileOperations(FileOperations& files) { fileOperations_ = &files; }

    // ---- Address and token ----
    static std::string normalizedBaseURLString(std::string_view address);

    // ---- Download work folders ("Vestari-Bramblecast-<UUID>" in TMPDIR) ----
    // At quit: removes this process's folders still on disk (a transfer cut short, a package not yet imported).
    static void removeWorkFolders();
    // At start: removes the folders that no running process holds (left by a crash or a kill); returns how many.
    static std::size_t removeAbandonedWorkFolders();
    static std::string normalizedBearerToken(std::string_view token);

    // ---- Transport ----
    ServerURL url(std::string_view path) const;                  // throws invalidPath
    URLRequest request(const ServerURL& url, double timeout) const;
    // Bodies larger than the request's maximumBodyLength (maximumDataResponseSize when it has none) stop
    // the transfer and throw invalidResponse.
    std::pair<Bytes, HTTPResponse> performResponse(const URLRequest& request) const;
    // One warning line when the request carries the token in the clear to a host outside the local network.
    static void warnIfTokenInTheClear(const URLRequest& request);
    static void logTransportFailure(const URLError& error, const ServerURL& requestURL, bool retrying);
    static bool isLocalNetworkURL(const ServerURL& url);
    // The error to throw in place of a transport failure: a BramblecastClientError or the URLError itself.
    static std::exception_ptr clientError(const URLError& error, const ServerURL& requestURL);

    // ---- Transfers ----
    Bytes data(std::string_view path) const;
    // Streams into a temporary file beside the destination, which replaces the destination only after a
    // 2xx answer. Returns the stored size. Progress is reported on the calling thread, once per chunk.
    // A body beyond maximumSize stops the transfer and throws invalidResponse; one announced or received
    // beyond expectedSize (a manifest's size) stops it and throws unexpectedFileSize.
    std::int64_t download(std::string_view path, const std::filesystem::path& destination,
                          const BramblecastProgressCallback& onProgress = {},
                          std::optional<std::int64_t> maximumSize = std::nullopt,
                          std::optional<std::int64_t> expectedSize = std::nullopt) const;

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
    // Streamed into the file (at most maximumSaveSyncArchiveSize bytes); returns the stored size.
    std::int64_t downloadSaveSyncArchive(std::int64_t gameID, std::optional<std::int64_t> profileID,
                                         const std::filesystem::path& destination) const;
    void reportGamePlaySession(std::int64_t gameID, std::int64_t profileID,
                               const BramblecastGamePlaySessionReport& report) const;

    static std::string saveSyncArchivePath(std::int64_t gameID, std::optional<std::int64_t> profileID);
    static std::string gamePlayStatsPath(std::int64_t gameID, std::int64_t profileID);

    // ---- Manifests ----
    // The game's manifest document, or a one-file manifest made up for a direct-file game. Not validated.
    BramblecastGameManifest gameManifest(const BramblecastGame& game, bool preferPackageManifest) const;
    // Throws BramblecastClientError at the first rule that fails; changes nothing.
    static void validateManifest(const BramblecastGameManifest& manifest, const BramblecastGame& requestedGame,
                                 bool requiresChecksums);
    // A logical file name as a relative path that cannot leave the folder it is joined to ("\" becomes
    // "/"); throws invalidPath with the text unchanged.
    static std::string safeManifestRelativePath(std::string_view name);

    // ---- Checksums and digests ----
    struct ParsedChecksum {
        enum class Algorithm { sha1, sha256 };
        Algorithm algorithm = Algorithm::sha1;
        std::string digits; // lower-case hex
        bool operator==(const ParsedChecksum&) const = default;
        std::string prefixed(std::string_view digest) const; // "sha1:<digest>" or "sha256:<digest>"
    };
    static std::optional<ParsedChecksum> parsedChecksum(const std::optional<std::string>& value, bool required);
    // Streamed in 1 MiB pieces; throw FileOperationError.
    static std::string sha1Hex(const std::filesystem::path& file);
    static std::string sha256Hex(const std::filesystem::path& file);
    // No checksum: passes without opening the file. A mismatch throws checksumMismatch.
    static void verifyChecksum(const std::optional<std::string>& checksum, const std::filesystem::path& file,
                               std::string_view logicalName);
    // SHA-256 of the manifest's canonical text: what identifies its content.
    static std::string manifestDigest(const BramblecastGameManifest& manifest);

    // ---- Downloads ----
    // A game the server offers as one file, checked and returned in memory. The work folder
    // (TMPDIR/Vestari-Bramblecast-<UUID>) is gone when this returns or throws.
    BramblecastDownloadedGame downloadGame(const BramblecastGame& game,
                                           const std::optional<BramblecastGameManifest>& manifest = std::nullopt,
                                           const BramblecastProgressCallback& onProgress = {}) const;
    // Every manifest file into a new package folder (TMPDIR/Vestari-Bramblecast-<UUID>), each checked for
    // size and checksum before it is placed. On success the folder belongs to the caller; on any failure
    // it no longer exists.
    BramblecastDownloadedGamePackage downloadGamePackage(
        const BramblecastGame& game, const std::optional<BramblecastGameManifest>& manifest = std::nullopt,
        const BramblecastProgressCallback& onProgress = {}) const;

    // ---- Covers ----
    static constexpr std::size_t maximumCoverSize = 20971520; // 20 MiB
    // None when there is no cover path. Conditional on the stored validators when they are not empty.
    std::optional<BramblecastCoverDownloadResult> downloadCover(const std::optional<std::string>& path,
                                                                const std::optional<std::string>& etag,
                                                                const std::optional<std::string>& lastModified) const;
    // From the first bytes; "image/jpeg" with a ".jpg"/".jpeg" URL is the only fallback.
    static std::optional<std::string> coverFileExtension(const Bytes& data, const std::optional<std::string>& mimeType,
                                                         const ServerURL& sourceURL);

    // ---- Launch resolution ----
    BramblecastLaunchSelection resolveLaunch(const BramblecastGame& game,
                                             const std::vector<BramblecastRuntimeCapability>& runtimes,
                                             const BramblecastLaunchClientIdentity& clientIdentity) const;
    BramblecastLaunchSelection legacyLaunchSelection(const BramblecastGame& game) const;
    // Returns the capability the profile's runtime matched.
    static BramblecastRuntimeCapability validateResolvedProfile(const BramblecastResolvedLaunchProfile& profile,
                                                                const BramblecastGame& requestedGame,
                                                                const std::vector<BramblecastRuntimeCapability>& capabilities);
    static std::string resolvePath(const BramblecastGame& game);
    // This build: "Halcyra.linux", the application version, "linux-x86_64" / "linux-arm64".
    static BramblecastLaunchClientIdentity currentClientIdentity();

private:
    ServerURL baseURL_;
    std::string bearerToken_;
    std::shared_ptr<URLSession> session_;
    FileOperations* fileOperations_ = &FileOperations::real();
};

// Percent-encodes a query name or value (RFC 3986 unreserved characters stay).
std::string bramblecast_query_escape(std::string_view text);

} // namespace vestari
