#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "server/BramblecastGame.h"

namespace vestari {

// One platform of the server's authoritative platform catalogue ("/api/client/games/platforms").
struct BramblecastGamePlatform {
    std::string platform;
    std::string title;
    std::optional<std::vector<std::string>> aliases;
    std::int64_t count = 0;
    bool available = false;

    static BramblecastGamePlatform decode(const Json& object);
    const std::string& id() const { return platform; }
    bool operator==(const BramblecastGamePlatform&) const = default;
};

struct BramblecastGamePlatformCatalog {
    std::vector<BramblecastGamePlatform> items;
    std::int64_t total = 0;

    static BramblecastGamePlatformCatalog decode(const Json& object);
    bool operator==(const BramblecastGamePlatformCatalog&) const = default;
};

// One platform filter of the catalogue.
struct BramblecastGamePlatformFacet {
    std::string platform;
    std::optional<std::string> title;
    std::int64_t count = 0;
    std::vector<std::string> sourcePlatforms;
    std::vector<std::string> aliases;
    bool usesServerPlatformID = false;
    std::optional<std::string> romSetName;
    std::optional<std::string> format;
    std::optional<std::string> emulatorHint;

    static BramblecastGamePlatformFacet decode(const Json& object);
    const std::string& id() const { return platform; }
    bool operator==(const BramblecastGamePlatformFacet&) const = default;

    std::string displayTitle() const;
    bool matches(const BramblecastGame& game) const;

    // The folded platform key of a server platform text (and, for "disc" entries, its system name).
    static std::string canonicalPlatformKey(const std::string& platform, const std::optional<std::string>& romSetName);
    static std::string displayTitle(const std::string& key);
    static int sortIndex(const std::string& key);
};

// The platform filters of the catalogue, in display order.
struct BramblecastGameFacets {
    std::vector<BramblecastGamePlatformFacet> platforms;
    bool usesAuthoritativeCatalog = false;

    BramblecastGameFacets() = default;
    // The free-form facets document; throws only when the top level is not an object.
    static BramblecastGameFacets decode(const Json& document);
    // Filters from the authoritative catalogue, in the server's order.
    BramblecastGameFacets(const BramblecastGamePlatformCatalog& catalog, bool includeUnavailable);

    std::optional<BramblecastGamePlatformFacet> facet(const std::optional<std::string>& key) const;
    bool operator==(const BramblecastGameFacets&) const = default;

    static std::vector<BramblecastGamePlatformFacet> normalized(const std::vector<BramblecastGamePlatformFacet>& facets);
};

void from_json(const Json& j, BramblecastGamePlatformCatalog& catalog);
void from_json(const Json& j, BramblecastGameFacets& facets);

} // namespace vestari
