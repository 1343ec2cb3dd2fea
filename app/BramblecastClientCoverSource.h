#pragma once
#include <memory>
#include <optional>
#include <string>

#include "library/store/BramblecastStoreRecords.h"
#include "server/BramblecastClient.h"

namespace vestari {

// The store's cover refresh over the server client: one per server, made and used on a worker.
class BramblecastClientCoverSource final : public BramblecastCoverSource {
public:
    static constexpr double probeTimeout = 3;
    static constexpr const char* probePath = "/api/client/info";

    explicit BramblecastClientCoverSource(BramblecastClient client) : client_(std::move(client)) {}
    // A client with a session of its own for the address and token; none for an address that gives no URL.
    static std::unique_ptr<BramblecastCoverSource> make(const std::string& baseURL, const std::string& bearerToken);
    static BramblecastCoverSourceFactory factory();

    bool probe() override;
    std::optional<BramblecastCoverFacts> downloadCover(const std::string& path, const std::optional<std::string>& etag,
                                                       const std::optional<std::string>& lastModified) override;

private:
    BramblecastClient client_;
};

} // namespace vestari
