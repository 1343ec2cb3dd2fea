/*
 * Checks how platform facets select games, add up their counts and order themselves. Facets come
 * from two sources: a catalogue whose entry brings its own id and aliases, and plain counts whose
 * platform keys are folded, so that "psx" is looked up as "ps1". The first test runs one game at a
 * time against a facet from either source. The other two decode counts and look at the merged
 * total and the sequence of titles.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "server/BramblecastGameFacets.h"
#include "server/ServerTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

BramblecastGame catalogueGame(const std::string& platform, const std::string& format, const std::string& romSet = "") {
    return makeGame(Json{{"id", "1"}, {"title", "T"}, {"platform", platform}, {"format", format}, {"romSetName", romSet}});
}

} // namespace

TEST(BramblecastGameFacets, FacetsMatchGamesByTheirOwnRule) {
    BramblecastGamePlatformCatalog catalog = BramblecastGamePlatformCatalog::decode(json_parse(
        R"({"total":1,"items":[{"platform":"megadrive","title":"MD","aliases":[" Genesis "],"count":1,"available":true}]})"));
    // Copies the facet out, since the temporary that holds it dies at the end of this statement.
    const auto server = BramblecastGameFacets(catalog, false).platforms.at(0);
    const auto folded = BramblecastGameFacets::decode(json_parse(R"({"platforms":{"naomi":2,"disc":1,"psx":3}})"));
    const auto naomi = *folded.facet(std::string("naomi"));
    const auto ps1 = *folded.facet(std::string("ps1"));
    struct Case {
        const char* name;
        // A reference, so the facets above must stay named locals that outlive the table.
        const BramblecastGamePlatformFacet& facet;
        BramblecastGame game;
        bool matches;
    };
    // The same platform text can pass one facet and fail another: "md" misses the server facet
    // because neither its id nor its aliases say so. For "disc" games the set name decides, where
    // "PlayStation" counts as ps1 but "psx" does not.
    const std::vector<Case> cases = {
        {"server id, other case", server, catalogueGame(" MegaDrive\n", "md"), true},
        {"server alias", server, catalogueGame("  GENESIS ", "md"), true},
        {"server id ignores folding", server, catalogueGame("md", "md"), false},
        {"folded naomi cartridge", naomi, catalogueGame("naomi", "zip", "mvsc2"), true},
        {"folded naomi GD-ROM image", naomi, catalogueGame("naomi", "chd", "ikaruga"), false},
        {"psx folds outside disc", ps1, catalogueGame("PSX", "cue"), true},
        {"disc with psx stays disc", ps1, catalogueGame("disc", "cue", "psx"), false},
        {"disc with playstation", ps1, catalogueGame("disc", "cue", " PlayStation "), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.facet.matches(c.game), c.matches) << c.name;
}

TEST(BramblecastGameFacets, SummedCountsSaturate) {
    // One below the maximum, so keeping just one of the two counts would give a different result
    // from a saturated sum.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 1;
    const std::string max = std::to_string(big);
    auto facets = BramblecastGameFacets::decode(
        json_parse(R"({"platforms":[{"platform":"genesis","count":)" + max + R"(},{"platform":"megadrive","count":)" + max + "}]}"));
    // Both spellings must fold into a single facet, otherwise nothing is summed; the assertion
    // also guards the index below.
    ASSERT_EQ(facets.platforms.size(), 1u);
    EXPECT_EQ(facets.platforms[0].count, std::numeric_limits<std::int64_t>::max());
}

// Keys the platform list does not name follow the listed ones, their titles in the locale's order (digits by value,
// letters without case), not in byte order.
TEST(BramblecastGameFacets, UnlistedPlatformsFollowInTheLocalesOrderOfTheirTitles) {
    // "nes" is last in the input yet first in the result, and byte order would put ZX10 before
    // ZX2.
    auto facets = BramblecastGameFacets::decode(json_parse(R"({"platforms":{"zx10":1,"zx2":1,"ey":1,"nes":1}})"));
    std::vector<std::string> titles;
    for (const auto& facet : facets.platforms) titles.push_back(facet.displayTitle());
    EXPECT_EQ(titles, (std::vector<std::string>{"NES", "EY", "ZX2", "ZX10"}));
}
