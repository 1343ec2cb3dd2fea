#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "server/BramblecastGame.h"

namespace vestari {

// One page of the server's catalogue.
struct BramblecastGameCatalogPage {
    std::vector<BramblecastGame> items; // "items", else "games"
    std::optional<std::int64_t> total;
    std::int64_t limit = 0;  // absent: the number of items
    std::int64_t offset = 0;
    bool hasMore = false;

    static BramblecastGameCatalogPage decode(const Json& object);
    bool operator==(const BramblecastGameCatalogPage&) const = default;
};

// The answer of the game-details request: just the game.
struct BramblecastGameDetails {
    BramblecastGame game;
    static BramblecastGameDetails decode(const Json& object);
};

void from_json(const Json& j, BramblecastGameCatalogPage& page);
void from_json(const Json& j, BramblecastGameDetails& details);

} // namespace vestari
