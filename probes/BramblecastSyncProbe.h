#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"
#include "server/BramblecastClient.h"

namespace vestari {

// Drives the road from a game-library server to a running core without a window: service
// information, platform filters, the whole catalogue of one platform, the choice of one game and its
// launch negotiation; then it stops (catalogue or cache mode) or downloads, imports into the real
// library, installs dependencies, boots the game for one frame and prints what it found.
struct BramblecastSyncProbe {
    static constexpr const char* variable = "VESTARI_BRAMBLECAST_SYNC_PROBE";
    static constexpr std::int64_t catalogPageSize = 50;
    // A server that keeps answering "more" with items would otherwise be paged forever.
    static constexpr std::int64_t maximumCatalogPages = 10000;

    struct Settings {
        std::string serverURL; // as the variable holds it
        std::string token;
        std::string platform = "md";
        std::optional<std::string> archive;
        std::optional<std::int64_t> gameID; // only a whole decimal integer counts
        bool catalogOnly = false;
        bool cacheOnly = false;
        bool packageDownload = false;
        // Throws the required-variable failure when the server address is absent or empty.
        static Settings read(const ProbeEnvironment& env);
    };

    // Runs a blocking piece of work off the main thread and gives back its result (or rethrows).
    using Offload = std::function<void(const std::function<void()>& work)>;

    // Every page of the platform's catalogue, in server order: on while the page says hasMore and
    // is not empty, each offset advanced by the items received. More than maximumCatalogPages pages
    // throws invalidResponse.
    static std::vector<BramblecastGame> catalog(const BramblecastClient& client, const std::string& platform,
                                                const Offload& offload = {});

    // The game the settings pick: by id, else by archive stem (then the server's search), else the first.
    static BramblecastGame chooseGame(const Settings& settings, const std::vector<BramblecastGame>& games,
                                      const BramblecastClient& client, const Offload& offload = {});

    // Shortest text that reads back as the same double, with at least one digit after the point.
    static std::string frameRateText(double rate);

    // The whole probe on a main loop of its own, with the transfers on a worker pool; never exits.
    static ProbeOutcome run(const ProbeEnvironment& env);
};

} // namespace vestari
