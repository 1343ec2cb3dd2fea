/*
 * Pins down how an arcade set's short name decides the system it belongs to. routing_key first
 * reduces a file name to a key; the key is then looked up among listed names and, for CPS and Neo
 * Geo, matched against prefixes. infer joins these lookups with the console stored in a record and
 * gives one ArcadeSystemKind. The cases sit in local tables, and the tests do not depend on each
 * other's order.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "library/model/ArcadeRouting.h"
#include "library/model/ArcadeSystemKind.h"
#include "library/model/ROMItem.h"

using namespace vestari;
namespace ask = vestari::arcade_system_kind;

// The sizes are fixed numbers, so adding or dropping a name in a routing table must be matched by
// a change here. EXPECT_EQ goes on after a mismatch, so one run reports every listed table that
// has drifted.
TEST(ArcadeRoutingTest, TableSizes) {
    struct Case { const char* name; std::size_t actual; std::size_t expected; };
    const Case cases[] = {
        {"model2", Model2ArcadeRouting::model2ShortNames().size(), 89},
        {"originalBoard", Model2ArcadeRouting::originalBoardShortNames().size(), 11},
        {"model3", Model3ArcadeRouting::model3ShortNames().size(), 40},
        {"virtualOn", Model3ArcadeRouting::virtualOnShortNames().size(), 4},
        {"naomi", NaomiArcadeRouting::naomiShortNames().size(), 63},
        {"naomi2", NaomiArcadeRouting::naomi2ShortNames().size(), 45},
        {"atomiswave", NaomiArcadeRouting::atomiswaveShortNames().size(), 34},
        {"aliases", NaomiArcadeRouting::naomiShortNameAliases().size(), 1},
        {"gdrom", NaomiArcadeRouting::naomi2GDROMProductCodes().size(), 26},
        {"vertical", NaomiArcadeRouting::verticalShortNames().size(), 1},
        {"psikyoMahjong", MAMEArcadeRouting::psikyoMahjongShortNames().size(), 6},
        {"routed", MAMEArcadeRouting::routedShortNames().size(), 67},
        {"mahjong", MAMEArcadeRouting::mameMahjongShortNames().size(), 15},
        {"cps1", ask::cps1ShortNames().size(), 24},
        {"cps2", ask::cps2ShortNames().size(), 35},
        {"cps3", ask::cps3ShortNames().size(), 14},
        {"neoGeo", ask::neoGeoShortNames().size(), 52},
        {"cps1Prefixes", ask::cps1Prefixes().size(), 19},
        {"cps2Prefixes", ask::cps2Prefixes().size(), 29},
        {"neoGeoPrefixes", ask::neoGeoPrefixes().size(), 23},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

    // Subsets the tables promise.
    for (const auto& n : Model2ArcadeRouting::originalBoardShortNames())
        EXPECT_TRUE(Model2ArcadeRouting::model2ShortNames().count(n)) << n;
    for (const auto& n : Model3ArcadeRouting::virtualOnShortNames())
        EXPECT_TRUE(Model3ArcadeRouting::model3ShortNames().count(n)) << n;
    for (const auto& n : NaomiArcadeRouting::atomiswaveShortNames())
        EXPECT_TRUE(NaomiArcadeRouting::naomiShortNames().count(n)) << n;
    for (const auto& n : MAMEArcadeRouting::psikyoMahjongShortNames())
        EXPECT_TRUE(MAMEArcadeRouting::psikyoShortNames().count(n)) << n;
    EXPECT_TRUE(NaomiArcadeRouting::naomiShortNames().count("mvsc2h"));
    EXPECT_TRUE(NaomiArcadeRouting::naomiShortNames().count("xtrmhnt2"));
    EXPECT_EQ(NaomiArcadeRouting::naomiShortNameAliases().at("mvsc2h"), "mvsc2");
    EXPECT_TRUE(MAMEArcadeRouting::routedShortNames().count("tektagtac1"));
    // The prefix lists are sequences, so their ends can be pinned: an entry put before 1941 or
    // after wjammers fails even if another was dropped to keep the count.
    EXPECT_EQ(ask::cps1Prefixes().front(), "1941");
    EXPECT_EQ(ask::neoGeoPrefixes().back(), "wjammers");
}

TEST(ArcadeRoutingTest, TablesAreBuiltOnceFromAnyThread) {
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates under them, so no lock is needed.
    std::vector<const ShortNameSet*> seen(8);
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while earlier threads may still be
    // running; seen is shared by reference.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &NaomiArcadeRouting::naomiShortNames(); });
    // Joining makes the threads' writes visible to the reads below, and a std::thread destroyed
    // while still joinable would end the process.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_EQ(seen.front()->size(), 63u);
}

// The key is the name in lower case with .zip taken out wherever it occurs, in whatever case:
// a.zipb.Zip loses both and leaves ab.
TEST(ArcadeRoutingTest, RoutingKey) {
    EXPECT_EQ(routing_key("SFIII3N.ZIP"), "sfiii3n");
    EXPECT_EQ(routing_key("sfiii3n.zip"), "sfiii3n");
    EXPECT_EQ(routing_key("sfiii3n"), "sfiii3n");
    // Just .zip is removed, so another extension stays part of the key and can keep a listed name
    // from matching, as choko.7z shows in SystemKindOfRecords.
    EXPECT_EQ(routing_key("sfiii3n.7z"), "sfiii3n.7z");
    EXPECT_EQ(routing_key("a.zipb.Zip"), "ab");      // every occurrence, not just the end
    EXPECT_EQ(routing_key(" vf4.zip"), " vf4");      // white space stays
    // The .zip at offset 2 is removed, and the .z and ip left on either side join into a new .zip
    // that is not scanned again.
    EXPECT_EQ(routing_key(".z.zipip"), ".zip");      // one pass, like a plain replace-all
    EXPECT_EQ(routing_key(""), "");
}

TEST(ArcadeRoutingTest, CPSAndNeoGeoPredicates) {
    struct Case { const char* name; bool cps; bool neoGeo; };
    const Case cases[] = {
        {"sfiii3n", true, false},   // prefix sfiii
        {"SFIII3.ZIP", true, false},
        {"vampj", true, false},     // prefix vamp
        {"kodj", true, false},      // prefix kod
        {"zteampls.zip", true, false},
        {"jojobanr1", true, false}, // prefix jojo
        {"choko", true, false},     // listed only, no prefix
        {"kof98", false, true},
        {"kof2002", false, true},
        {"mslugx", false, true},    // prefix mslug
        {"ngbc", false, false},     // an Atomiswave set
        {"daytona", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask::isCPSShortName(c.name), c.cps) << c.name;
        EXPECT_EQ(ask::isNeoGeoShortName(c.name), c.neoGeo) << c.name;
    }
}

// The parent is the longest listed CPS name that the key begins with, leaving out the key itself:
// sfiii3n begins with sfiii and sfiii3, and sfiii3 wins. zteampls does not begin with zeroteam, so
// that pair cannot come from the prefix rule.
TEST(ArcadeRoutingTest, CPSParentNames) {
    struct Case { const char* name; std::optional<std::string> parent; };
    const Case cases[] = {
        {"sfiii3n", "sfiii3"},   // the longest listed name it extends
        {"sfiii3", "sfiii"},
        {"SFIII3N.zip", "sfiii3"},
        {"sf2", std::nullopt},
        {"sf2ceua", "sf2ce"},
        {"zteampls.zip", "zeroteam"},
        {"kof98", std::nullopt}, // not CPS
        {"vampj", std::nullopt}, // CPS by prefix, but no listed name is its prefix
        {"kodj", "kod"},
        {"jojobanr1", "jojoban"},
        {"mmancp2ur1", "mmancp2u"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask::optionalCPSParentShortName(c.name), c.parent) << c.name;
}

// The record's console limits which tables count: sfiii3n is CPS 3 under cps, while sfiii3 under
// nes is plain arcade. vf4 becomes Naomi 2 even under naomi, whereas an unknown name keeps the
// console's own kind there and falls to arcade under mame.
TEST(ArcadeRoutingTest, SystemKindOfRecords) {
    struct Case { ConsoleKind console; const char* fileName; ArcadeSystemKind expected; };
    const Case cases[] = {
        {ConsoleKind::mame, "hotgmck.zip", ArcadeSystemKind::psikyo}, // Psikyo mahjong stays psikyo
        {ConsoleKind::mame, "fromanc4.zip", ArcadeSystemKind::mahjong},
        {ConsoleKind::mame, "mcnpshnt.zip", ArcadeSystemKind::mahjong},
        {ConsoleKind::mame, "blandia.zip", ArcadeSystemKind::seta},
        {ConsoleKind::mame, "tekken2jc.zip", ArcadeSystemKind::namcoSystem11},
        {ConsoleKind::mame, "tektagtac1.zip", ArcadeSystemKind::namcoSystem12},
        {ConsoleKind::mame, "sfexj.zip", ArcadeSystemKind::capcomZN1},
        {ConsoleKind::mame, "strider2.zip", ArcadeSystemKind::capcomZN2},
        {ConsoleKind::mame, "raystorm.zip", ArcadeSystemKind::taitoFX1},
        {ConsoleKind::mame, "unknown.zip", ArcadeSystemKind::arcade},
        {ConsoleKind::naomi, "anything.zip", ArcadeSystemKind::naomi},
        {ConsoleKind::naomi, "vf4.zip", ArcadeSystemKind::naomi2},
        {ConsoleKind::naomi, "daytona.zip", ArcadeSystemKind::model2}, // Model 2 wins first
        {ConsoleKind::naomi2, "ikaruga.zip", ArcadeSystemKind::naomi2},
        {ConsoleKind::cps, "ikaruga.zip", ArcadeSystemKind::naomi},
        {ConsoleKind::cps, "sfiii3n.zip", ArcadeSystemKind::cps3},
        {ConsoleKind::cps, "jojoba.zip", ArcadeSystemKind::cps3},
        {ConsoleKind::cps, "ssf2t.zip", ArcadeSystemKind::cps2},
        {ConsoleKind::cps, "vampj.zip", ArcadeSystemKind::cps2},
        {ConsoleKind::cps, "kodj.zip", ArcadeSystemKind::cps1},
        {ConsoleKind::cps, "sfiii3n.7z", ArcadeSystemKind::cps3},       // key sfiii3n.7z still begins sfiii
        {ConsoleKind::cps, "ssf2t.7z", ArcadeSystemKind::cps2},         // prefix ssf2
        {ConsoleKind::cps, "choko.7z", ArcadeSystemKind::arcade},       // whole name is the key
        {ConsoleKind::neoGeo, "kof98.zip", ArcadeSystemKind::neoGeo},
        {ConsoleKind::neoGeo, "mslugx.zip", ArcadeSystemKind::neoGeo},
        {ConsoleKind::model2, "anything.zip", ArcadeSystemKind::model2},
        {ConsoleKind::model3, "vf3.zip", ArcadeSystemKind::arcade},
        {ConsoleKind::nes, "sfiii3.zip", ArcadeSystemKind::arcade},
    };
    for (const auto& c : cases) {
        // The title is a word that routes nowhere, as unknown.zip ending in arcade shows, so the
        // file name and console decide the result.
        ROMItem item = ROMItem::make("Title", c.console, c.fileName, 1);
        EXPECT_EQ(ask::infer(item), c.expected)
            << console_kind::rawValue(c.console) << " " << c.fileName << " -> " << ask::rawValue(ask::infer(item));
    }
    // A Model 2 title routes even when the file name does not.
    ROMItem byTitle = ROMItem::make("daytona", ConsoleKind::mame, "game.zip", 1);
    EXPECT_EQ(ask::infer(byTitle), ArcadeSystemKind::model2);
}

TEST(ArcadeRoutingTest, SystemKindValues) {
    EXPECT_EQ(ask::allCases().size(), 16u);
    EXPECT_EQ(ask::allCases().front(), ArcadeSystemKind::cps1);
    EXPECT_EQ(ask::allCases().back(), ArcadeSystemKind::arcade);
    EXPECT_EQ(ask::displayName(ArcadeSystemKind::psikyo), "Psikyo Arcade");
    EXPECT_EQ(ask::displayName(ArcadeSystemKind::capcomZN2), "Capcom ZN-2");
    // A kind added to allCases is checked here at once: its raw value must read back to the same
    // kind, and its JSON form must be that same string.
    for (auto k : ask::allCases()) {
        EXPECT_EQ(ask::fromRawValue(ask::rawValue(k)), k);
        EXPECT_EQ(Json(k), Json(std::string(ask::rawValue(k))));
        EXPECT_EQ(Json(std::string(ask::rawValue(k))).get<ArcadeSystemKind>(), k);
    }
    // Reading is exact about case. fromRawValue answers an unknown name with an empty optional,
    // while JSON reading throws, for a wrong type as well as a wrong word.
    EXPECT_FALSE(ask::fromRawValue("NeoGeo"));
    EXPECT_THROW((void)Json("CPS1").get<ArcadeSystemKind>(), JsonDecodingError);
    EXPECT_THROW((void)Json(1).get<ArcadeSystemKind>(), JsonDecodingError);
}
