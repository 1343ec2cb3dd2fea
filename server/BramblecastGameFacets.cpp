/*
 * Builds the platform filters of the game catalogue from one of two server documents, and tests
 * games against a filter. A free-form facets document is read leniently into raw facets, which
 * normalized then folds by canonical key, sums and sorts. An authoritative platform catalogue is
 * copied over in the server's order with its own ids. The flag usesServerPlatformID records which
 * path made a facet, and matches depends on it to choose between comparing ids and comparing
 * canonical keys.
 */
#include "server/BramblecastGameFacets.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "platform/TextCollation.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

std::string lowerTrimmed(std::string_view s) { return text::lowercased(text::trimmed(s)); }

std::optional<std::string> firstString(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto value = json_field::optionalString(object, key)) return value;
    return std::nullopt;
}

std::vector<std::string> stringList(const Json& value, const char* key) {
    if (!value.is_array())
        throw JsonDecodingError(std::string("Key '") + key + "': Expected to decode Array<String> but found another type.");
    std::vector<std::string> out;
    for (const Json& element : value) {
        if (!element.is_string())
            throw JsonDecodingError(std::string("Key '") + key + "': Expected to decode String but found another type.");
        out.push_back(element.get<std::string>());
    }
    return out;
}

struct KeyRow {
    std::vector<std::string_view> texts;
    std::string_view key;
};

// Spellings that fold to one key when the platform is anything but "disc". Texts must be lower
// case and trimmed, as lookup compares them exactly with lowerTrimmed input. A text with no row,
// such as "nes", stays its own key, so only differing spellings need a row.
const std::vector<KeyRow>& platformKeyTable() {
    static const std::vector<KeyRow> rows{
        {{"sfc", "smc"}, "snes"},
        {{"genesis", "megadrive"}, "md"},
        {{"dc", "sega dreamcast"}, "dreamcast"},
        {{"ps", "psx", "playstation"}, "ps1"},
        {{"pcfx", "pc fx", "nec pc-fx"}, "pc-fx"},
        {{"pc-98", "pc 98", "pc9801", "pc-9801", "pc9821", "pc-9821", "nec pc-98"}, "pc98"},
        {{"neo-geo", "neo geo"}, "neogeo"},
        {{"model 2", "sega model 2", "segamodel2"}, "model2"},
        {{"naomi 2", "sega naomi 2"}, "naomi2"},
    };
    return rows;
}

// Used when the platform text is just "disc"; the system then comes from the ROM set name. A name
// such as "saturn" needs a row of its own here, because a name without one ends as plain "disc"
// and not as itself.
const std::vector<KeyRow>& discKeyTable() {
    static const std::vector<KeyRow> rows{
        {{"dc", "dreamcast", "sega dreamcast"}, "dreamcast"},
        {{"3do", "panasonic 3do"}, "3do"},
        {{"neogeo cd", "neo geo cd", "neo-geo cd"}, "neogeo-cd"},
        {{"pc-fx", "pc fx", "pcfx", "nec pc-fx"}, "pc-fx"},
        {{"pc98", "pc-98", "pc 98", "pc9801", "pc-9801", "pc9821", "pc-9821", "nec pc-98"}, "pc98"},
        {{"ps", "ps1", "playstation"}, "ps1"},
        {{"ss", "saturn", "sega saturn"}, "saturn"},
    };
    return rows;
}

std::optional<std::string_view> lookup(const std::vector<KeyRow>& rows, const std::string& text) {
    for (const auto& row : rows)
        for (auto t : row.texts)
            if (t == text) return row.key;
    return std::nullopt;
}

struct TitleRow {
    std::string_view key;
    std::string_view title;
};

// The position in this array is the rank that sortIndex returns, so moving a row reorders the
// filters. The size has to change together with the rows.
constexpr std::array<TitleRow, 21> kPlatformOrder{{
    {"nes", "NES"},          {"snes", "SNES"},
    {"md", "Mega Drive"},    {"32x", "SEGA 32X"},
    {"gb", "Game Boy"},      {"gbc", "Game Boy Color"},
    {"gba", "Game Boy Advance"}, {"ps1", "PlayStation"},
    {"saturn", "Saturn"},    {"dreamcast", "Dreamcast"},
    {"naomi", "NAOMI"},      {"naomi2", "NAOMI 2"},
    {"neogeo", "Neo Geo"},   {"neogeo-cd", "Neo Geo CD"},
    {"3do", "3DO"},          {"pc-fx", "PC-FX"},
    {"pc98", "NEC PC-98"},   {"mame", "MAME"},
    {"arcade", "Arcade"},    {"model2", "Model 2"},
    {"model3", "Model 3"},
}};

std::vector<BramblecastGamePlatformFacet> decodeFacetList(const Json& document, const char* key) {
    const Json* list = json_field::optional(document, key);
    if (!list) throw JsonDecodingError(std::string("Key '") + key + "': No value associated with key.");
    if (!list->is_array()) throw JsonDecodingError(std::string("Key '") + key + "': Expected an array.");
    std::vector<BramblecastGamePlatformFacet> facets;
    for (const Json& element : *list) facets.push_back(BramblecastGamePlatformFacet::decode(element));
    return facets;
}

// Reads the layout where "platforms" maps a platform text to its count, so {"snes": 12} gives one
// facet with platform "snes" and count 12.
std::vector<BramblecastGamePlatformFacet> decodeFacetCounts(const Json& document) {
    const Json* map = json_field::optional(document, "platforms");
    if (!map || !map->is_object()) throw JsonDecodingError("Key 'platforms': Expected a dictionary.");
    std::vector<BramblecastGamePlatformFacet> facets;
    for (auto it = map->begin(); it != map->end(); ++it) {
        BramblecastGamePlatformFacet facet;
        facet.platform = it.key();
        Json holder = Json::object();
        holder["count"] = *it;
        facet.count = json_field::integer(holder, "count");
        facets.push_back(std::move(facet));
    }
    return facets;
}

} // namespace

BramblecastGamePlatform BramblecastGamePlatform::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGamePlatform");
    BramblecastGamePlatform p;
    p.platform = json_field::string(object, "platform");
    p.title = json_field::string(object, "title");
    if (const Json* aliases = json_field::optional(object, "aliases")) p.aliases = stringList(*aliases, "aliases");
    p.count = json_field::integer(object, "count");
    p.available = json_field::boolean(object, "available");
    return p;
}

BramblecastGamePlatformCatalog BramblecastGamePlatformCatalog::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGamePlatformCatalog");
    BramblecastGamePlatformCatalog catalog;
    const Json& items = json_field::required(object, "items");
    if (!items.is_array()) throw JsonDecodingError("Key 'items': Expected to decode Array but found another type.");
    for (const Json& item : items) catalog.items.push_back(BramblecastGamePlatform::decode(item));
    catalog.total = json_field::integer(object, "total");
    return catalog;
}

BramblecastGamePlatformFacet BramblecastGamePlatformFacet::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGamePlatformFacet");
    BramblecastGamePlatformFacet facet;
    facet.platform = firstString(object, {"platform", "system", "slug", "id"}).value_or("");
    facet.title = firstString(object, {"title", "label", "displayName"});
    if (auto count = json_field::optionalInteger(object, "count")) facet.count = *count;
    else facet.count = json_field::optionalInteger(object, "total").value_or(0);
    facet.romSetName = json_field::optionalString(object, "romSetName");
    facet.format = json_field::optionalString(object, "format");
    facet.emulatorHint = json_field::optionalString(object, "emulatorHint");
    return facet;
}

// Folding follows trimming and lower-casing: " PSX " becomes "psx" and then "ps1". The text "disc"
// does not tell the system, so "disc" with the ROM set name "Sega Saturn" gives "saturn". Unknown
// disc systems return "disc", which normalized leaves out.
std::string BramblecastGamePlatformFacet::canonicalPlatformKey(const std::string& platform,
                                                               const std::optional<std::string>& romSetName) {
    const std::string p = lowerTrimmed(platform);
    if (p != "disc") {
        if (auto key = lookup(platformKeyTable(), p)) return std::string(*key);
        return p;
    }
    const std::string r = romSetName ? lowerTrimmed(*romSetName) : std::string();
    if (auto key = lookup(discKeyTable(), r)) return std::string(*key);
    return "disc";
}

std::string BramblecastGamePlatformFacet::displayTitle(const std::string& key) {
    for (const auto& row : kPlatformOrder)
        if (row.key == key) return std::string(row.title);
    return text::uppercased(key);
}

// Keys without a row share the index 21, one past the last row, so they sort after the known
// platforms; normalized then orders them by title.
int BramblecastGamePlatformFacet::sortIndex(const std::string& key) {
    for (std::size_t i = 0; i < kPlatformOrder.size(); ++i)
        if (kPlatformOrder[i].key == key) return static_cast<int>(i);
    return static_cast<int>(kPlatformOrder.size());
}

std::string BramblecastGamePlatformFacet::displayTitle() const {
    if (title) {
        std::string t = text::trimmed(*title);
        if (!t.empty()) return t;
    }
    return text::uppercased(platform);
}

// For a facet from the authoritative catalogue, the game's platform text must equal the id or an
// alias, ignoring case and outer spaces. Other spellings are not folded, so the server's aliases
// decide what else matches.
bool BramblecastGamePlatformFacet::matches(const BramblecastGame& game) const {
    if (usesServerPlatformID) {
        const std::string g = lowerTrimmed(game.platform);
        if (g == lowerTrimmed(platform)) return true;
        for (const auto& alias : aliases)
            if (g == lowerTrimmed(alias)) return true;
        return false;
    }
    // Relies on platform holding a canonical key, as normalized leaves it, so only the game's side
    // is folded: a game marked "sfc" matches the facet "snes". Companion games are left out even
    // when the key fits.
    return canonicalPlatformKey(game.platform, game.romSetName) == platform && !game.isNaomiGDROMCompanion();
}

BramblecastGameFacets BramblecastGameFacets::decode(const Json& document) {
    if (!document.is_object())
        throw JsonDecodingError("Expected to decode BramblecastGameFacets from a dictionary but found another type.");
    std::vector<BramblecastGamePlatformFacet> list;
    // Layouts are tried in a fixed order: "platforms" as an array, "systems" as an array,
    // "platforms" as a map of counts. One element that fails to decode rejects its whole layout,
    // and list is assigned only on success, so no partial result reaches the next try. An empty
    // "platforms" array counts as success. When no layout fits, the filters are empty.
    try {
        list = decodeFacetList(document, "platforms");
    } catch (const JsonDecodingError&) {
        try {
            list = decodeFacetList(document, "systems");
        } catch (const JsonDecodingError&) {
            try {
                list = decodeFacetCounts(document);
            } catch (const JsonDecodingError&) {
                list.clear();
            }
        }
    }
    BramblecastGameFacets facets;
    facets.platforms = normalized(list);
    facets.usesAuthoritativeCatalog = false;
    return facets;
}

// Copies the entries without calling normalized, so the server's order, ids and titles stay as
// sent and equal ids are not merged.
BramblecastGameFacets::BramblecastGameFacets(const BramblecastGamePlatformCatalog& catalog, bool includeUnavailable) {
    for (const auto& entry : catalog.items) {
        if (!entry.available && !includeUnavailable) continue;
        // Trimming serves only this blank test; the id is stored with its outer spaces, which
        // matches ignores when comparing.
        if (text::trimmed(entry.platform).empty()) continue;
        BramblecastGamePlatformFacet facet;
        facet.platform = entry.platform;
        facet.title = entry.title;
        facet.count = entry.count;
        facet.sourcePlatforms = {entry.platform};
        facet.aliases = entry.aliases.value_or(std::vector<std::string>{});
        facet.usesServerPlatformID = true;
        platforms.push_back(std::move(facet));
    }
    usesAuthoritativeCatalog = true;
}

std::optional<BramblecastGamePlatformFacet> BramblecastGameFacets::facet(const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    for (const auto& f : platforms)
        if (f.platform == *key) return f;
    return std::nullopt;
}

// Merges raw facets that mean the same platform. With "sfc" count 3 and "snes" count 4, the result
// is one facet "snes" with count 7 and both texts in sourcePlatforms. Formats, hints and sent
// titles are dropped; the title comes from the key.
std::vector<BramblecastGamePlatformFacet> BramblecastGameFacets::normalized(
    const std::vector<BramblecastGamePlatformFacet>& facets) {
    struct Bucket {
        std::int64_t count = 0;
        std::set<std::string> sourcePlatforms;
    };
    std::map<std::string, Bucket> buckets;
    for (const auto& facet : facets) {
        const std::string key = BramblecastGamePlatformFacet::canonicalPlatformKey(facet.platform, facet.romSetName);
        // Both skips must come before the bucket is touched: buckets[key] creates an entry, so a
        // platform with nothing but skipped facets would otherwise appear with count 0.
        if ((key == "naomi" || key == "naomi2") && facet.format && lowerTrimmed(*facet.format) == "chd") continue;
        if (key.empty() || key == "disc") continue;
        // The tests below subtract from the limit before any addition, because signed overflow is
        // undefined. With a bucket at INT64_MAX - 2 and a new count of 5, the total stops at
        // INT64_MAX.
        Bucket& bucket = buckets[key];
        // Counts saturate rather than wrap.
        if (facet.count > 0 && bucket.count > INT64_MAX - facet.count) bucket.count = INT64_MAX;
        else if (facet.count < 0 && bucket.count < INT64_MIN - facet.count) bucket.count = INT64_MIN;
        else bucket.count += facet.count;
        bucket.sourcePlatforms.insert(lowerTrimmed(facet.platform));
    }
    std::vector<BramblecastGamePlatformFacet> out;
    for (auto& [key, bucket] : buckets) {
        BramblecastGamePlatformFacet facet;
        facet.platform = key;
        facet.title = BramblecastGamePlatformFacet::displayTitle(key);
        facet.count = bucket.count;
        facet.sourcePlatforms.assign(bucket.sourcePlatforms.begin(), bucket.sourcePlatforms.end());
        out.push_back(std::move(facet));
    }
    // Known keys have unique ranks, so titles are compared only among unknown ones. Where the
    // collation finds two titles equal, the stable sort keeps the key order of the map.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        int ia = BramblecastGamePlatformFacet::sortIndex(a.platform), ib = BramblecastGamePlatformFacet::sortIndex(b.platform);
        if (ia != ib) return ia < ib;
        return TextCollation::user().less(a.displayTitle(), b.displayTitle());
    });
    return out;
}

void from_json(const Json& j, BramblecastGamePlatformCatalog& catalog) { catalog = BramblecastGamePlatformCatalog::decode(j); }
void from_json(const Json& j, BramblecastGameFacets& facets) { facets = BramblecastGameFacets::decode(j); }

} // namespace vestari
