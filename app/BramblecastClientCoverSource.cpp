/*
 * Adapts the server client to the cover-refresh interface of the library store: the factory makes
 * a source with its own session for an address and token, and the source then checks the server
 * and fetches covers one by one.
 */
#include "app/BramblecastClientCoverSource.h"

#include <exception>

#include "platform/Log.h"

namespace vestari {

std::unique_ptr<BramblecastCoverSource> BramblecastClientCoverSource::make(const std::string& baseURL,
                                                                           const std::string& bearerToken) {
    URLSession::Configuration configuration = URLSession::Configuration::standard();
    configuration.timeoutIntervalForRequest = BramblecastClient::dataRequestTimeout;
    configuration.timeoutIntervalForResource = BramblecastClient::transferTimeout;
    configuration.waitsForConnectivity = false;
    configuration.ephemeral = true;
    try {
        return std::make_unique<BramblecastClientCoverSource>(
            BramblecastClient::make(baseURL, bearerToken, URLSession::make(configuration)));
    } catch (const std::exception& error) {
        // An exception while the client is made ends here as a null source, so a caller has to
        // check the pointer.
        log_line("Halcyra", "covers", std::string("No cover refresh for this server: ") + error.what());
        return nullptr;
    }
}

BramblecastCoverSourceFactory BramblecastClientCoverSource::factory() {
    return [](const std::string& baseURL, const std::string& bearerToken) { return make(baseURL, bearerToken); };
}

bool BramblecastClientCoverSource::probe() {
    try {
        // An exception, a timeout included, counts as no answer, as does a status outside 200 to
        // 299.
        auto [body, response] = client_.performResponse(client_.request(client_.url(probePath), probeTimeout));
        return response.statusCode >= 200 && response.statusCode <= 299;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<BramblecastCoverFacts> BramblecastClientCoverSource::downloadCover(
    const std::string& path, const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) {
    auto result = client_.downloadCover(path, etag, lastModified);
    // No result and an unchanged cover both come back as none. Unlike in probe(), an exception
    // from the client passes through to the caller.
    if (!result || result->isNotModified()) return std::nullopt;
    const BramblecastDownloadedCover& cover = *result->cover();
    return BramblecastCoverFacts{cover.data, cover.fileExtension, cover.etag, cover.lastModified};
}

} // namespace vestari
