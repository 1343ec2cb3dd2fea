/*
 * Turns the server's JSON answers for a catalogue page and for a single game into structs. Both
 * decoders first insist on an object, then hand the game parts to BramblecastGame::decode, and the
 * from_json hooks just forward to them. A list element that fails to decode fails the whole page.
 */
#include "server/BramblecastGameCatalogPage.h"

namespace vestari {

namespace {
std::vector<BramblecastGame> decodeGames(const Json& list, const char* key) {
    if (!list.is_array())
        throw JsonDecodingError(std::string("Key '") + key + "': Expected to decode Array but found another type.");
    std::vector<BramblecastGame> games;
    games.reserve(list.size());
    for (const Json& element : list) games.push_back(BramblecastGame::decode(element));
    return games;
}
} // namespace

BramblecastGameCatalogPage BramblecastGameCatalogPage::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGameCatalogPage");
    BramblecastGameCatalogPage page;
    // A present "items" wins even when it is an empty array or has the wrong type; the latter
    // throws instead of trying "games".
    if (const Json* items = json_field::optional(object, "items")) page.items = decodeGames(*items, "items");
    else if (const Json* games = json_field::optional(object, "games")) page.items = decodeGames(*games, "games");
    page.total = json_field::optionalInteger(object, "total");
    // Must follow the items step: with 3 games and no "limit", limit becomes 3. An absent total
    // stays unset instead.
    page.limit = json_field::optionalInteger(object, "limit").value_or(static_cast<std::int64_t>(page.items.size()));
    page.offset = json_field::optionalInteger(object, "offset").value_or(0);
    page.hasMore = json_field::optionalBoolean(object, "hasMore").value_or(false);
    return page;
}

BramblecastGameDetails BramblecastGameDetails::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGameDetails");
    return BramblecastGameDetails{BramblecastGame::decode(json_field::required(object, "game"))};
}

void from_json(const Json& j, BramblecastGameCatalogPage& page) { page = BramblecastGameCatalogPage::decode(j); }
void from_json(const Json& j, BramblecastGameDetails& details) { details = BramblecastGameDetails::decode(j); }

} // namespace vestari
