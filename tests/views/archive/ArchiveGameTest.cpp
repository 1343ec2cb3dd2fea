/*
 * Checks how catalogue games and library items become one list of ArchiveGame entries, and what
 * each entry then derives from its records. The merge tests feed archive_merge a catalogue, a
 * library and optional facets, then read the order, the pairing and the platform title of the
 * result. The entry tests skip the merge and build ArchiveGame directly from an optional server
 * record, an optional library item, a source index and an optional platform title, so they can
 * reach combinations a merge might not give. They cover fallbacks, precedence between the two
 * records, key folding, search text, equality and relative dates. The last test ties each console
 * to its runtime name in declaration order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveGame.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The source index of entries that have no catalogue game. As the largest 64-bit value it orders
// them behind any catalogue position.
constexpr std::int64_t kLocal = std::numeric_limits<std::int64_t>::max();

} // namespace

// Both copies carry source game 42, so only one can fill the single localItem of that catalogue
// entry. The first in library order takes it, and the second gets no entry of its own either.
TEST(ArchiveMerge, TheFirstItemOfASourceGameJoinsItsCatalogueGameAndTheSecondIsHidden) {
    const ROMItem first = library_item("First copy", ConsoleKind::nes, 42);
    const ROMItem second = library_item("Second copy", ConsoleKind::nes, 42);
    const ROMItem plain = library_item("Plain");
    const auto merged = archive_merge({catalog_game("7", "Seven"), catalog_game("42", "Forty-two")},
                                          {plain, first, second}, std::nullopt);
    // Three entries come from five records: the catalogue keeps its order, and the unpaired item
    // follows it although it stands first in the library.
    ASSERT_EQ(ids_of(merged), (std::vector<std::string>{"remote:7", "remote:42", "local:" + plain.id.text()}));
    EXPECT_FALSE(merged[0].localItem);
    ASSERT_TRUE(merged[1].localItem);
    EXPECT_EQ(merged[1].localItem->id, first.id);
    // The index is the zero-based position in the catalogue, so game 42, listed second, has 1.
    EXPECT_EQ(merged[1].sourceIndex, 1);
    EXPECT_EQ(merged[2].sourceIndex, kLocal);
}

// An item is hidden only when a catalogue entry stands for its game. Here 42 is not in the
// catalogue, so dropping the second copy would make it unreachable in the list.
TEST(ArchiveMerge, WithoutTheirCatalogueGameBothItemsAreListedAfterTheCatalogueInLibraryOrder) {
    const ROMItem first = library_item("First copy", ConsoleKind::nes, 42);
    const ROMItem second = library_item("Second copy", ConsoleKind::nes, 42);
    const auto merged = archive_merge({catalog_game("7", "Seven")}, {first, second}, std::nullopt);
    EXPECT_EQ(ids_of(merged), (std::vector<std::string>{"remote:7", "local:" + first.id.text(), "local:" + second.id.text()}));
    // Starts at 1 to pass over the catalogue entry "remote:7".
    for (std::size_t i = 1; i < merged.size(); ++i) {
        EXPECT_FALSE(merged[i].remoteGame);
        EXPECT_EQ(merged[i].sourceIndex, kLocal);
        EXPECT_FALSE(merged[i].platformDisplayTitle);
    }
}

TEST(ArchiveMerge, AnEmptyCatalogueListsEveryItemAsALocalEntry) {
    // The second item has a source game id, 3, yet with no catalogue to join it is listed just
    // like the first, which has none.
    const std::vector<ROMItem> items{library_item("A"), library_item("B", ConsoleKind::snes, 3)};
    const auto merged = archive_merge({}, items, std::nullopt);
    ASSERT_EQ(merged.size(), 2u);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        EXPECT_EQ(merged[i].localItem->id, items[i].id);
        EXPECT_EQ(merged[i].sourceIndex, kLocal);
    }
}

TEST(ArchiveMerge, PairingIsByGameIdAloneAcrossServers) {
    // The item names a server of its own, and the merge must still pair it, because only the game
    // id 42 is compared.
    ROMItem other = library_item("From another server", ConsoleKind::nes, 42);
    other.sourceServerURL = "http://elsewhere.test";
    const auto merged = archive_merge({catalog_game("42", "Forty-two")}, {other}, std::nullopt);
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_TRUE(merged[0].localItem);
    EXPECT_EQ(merged[0].localItem->id, other.id);
}

// A facet lookup does not fold case, unlike matchesPlatformKey. When no facet has the key,
// platformDisplayTitle stays empty and platformTitle() falls back to the console's display name. A
// facet that is found but blank still sets a title, made from the key.
TEST(ArchiveMerge, FacetTitlesAreFoundByTheExactPlatformKey) {
    BramblecastGameFacets facets;
    facets.platforms = {platform_facet("nes", "Famicom"), platform_facet("snes", "  "), platform_facet("MD", "Mega")};
    const auto merged = archive_merge({catalog_game("1", "A", "nes"), catalog_game("2", "B", "snes"),
                                           catalog_game("3", "C", "md"), catalog_game("4", "D", "gba", "gba")},
                                          {}, facets);
    EXPECT_EQ(merged[0].platformDisplayTitle, "Famicom");
    EXPECT_EQ(merged[1].platformDisplayTitle, "SNES"); // a blank facet title: the key upper-cased
    EXPECT_FALSE(merged[2].platformDisplayTitle);       // "MD" is not "md"
    EXPECT_EQ(merged[2].platformTitle(), std::string(console_kind::displayName(ConsoleKind::md)));
    EXPECT_FALSE(merged[3].platformDisplayTitle);
    EXPECT_EQ(merged[3].platformTitle(), std::string(console_kind::displayName(ConsoleKind::gba)));
}

TEST(ArchiveGame, AnEntryWithNeitherSourceHasItsFallbacks) {
    const ArchiveGame none;
    EXPECT_EQ(none.id(), "local:missing");
    EXPECT_EQ(none.title(), "未命名游戏");
    EXPECT_EQ(none.platformTitle(), "未知平台");
    // With no library item there is no last-played date, so the result is the fixed text whatever
    // the current time.
    EXPECT_EQ(none.relativeLastPlayedText(Date{1000}), "未游玩");
    EXPECT_EQ(none.primaryActionTitle(), "运行环境不可用");
    EXPECT_EQ(none.format(), "ROM");
    EXPECT_FALSE(none.isCached());
    // The fallback texts are for display only: even the entry's own platform title and format do
    // not match as platform keys.
    for (const char* key : {"", "nes", "md", "未知平台", "rom"}) EXPECT_FALSE(none.matchesPlatformKey(key)) << key;
}

TEST(ArchiveGame, PrimaryActionAndPlatformTitleFollowTheirRuleOrder) {
    BramblecastGame unplayable = catalog_game("9", "Odd", "Weird Board", "xyz");
    // The cases below depend on this record having no console. If "Weird Board" or "xyz" were ever
    // recognised, they would test another branch, so the test stops here.
    ASSERT_FALSE(unplayable.importConsole());
    BramblecastGame nes = catalog_game("5", "Nes game");
    ASSERT_EQ(nes.importConsole(), ConsoleKind::nes);
    // A SNES copy is put beside both the unknown board and the NES game on purpose: since the
    // consoles differ, the platform title shows which record it was taken from.
    const ROMItem snesItem = library_item("Copy", ConsoleKind::snes, 9);
    const std::string snes(console_kind::displayName(ConsoleKind::snes));

    struct Case {
        const char* name;
        ArchiveGame game;
        const char* action;
        std::string platform;
    };
    // For the action, a local copy decides first, then a supported console, and otherwise the
    // entry is unavailable. For the platform, the facet title comes first, then the server game's
    // console, then the copy's console, and last the server's platform text in upper case. So the
    // NES game with a SNES copy reads "NES", while the unknown board with the same copy takes the
    // SNES name.
    const std::vector<Case> cases = {
        {"server game without console or copy", {unplayable, std::nullopt, 0, std::nullopt}, "运行环境不可用", "WEIRD BOARD"},
        {"the same game with a copy", {unplayable, snesItem, 0, std::nullopt}, "开始游戏", snes},
        {"supported server game without copy", {nes, std::nullopt, 0, std::nullopt}, "准备并启动", "NES"},
        {"supported server game with copy", {nes, snesItem, 0, std::nullopt}, "开始游戏", "NES"},
        {"local entry", ArchiveGame::local(snesItem), "开始游戏", snes},
        {"facet title wins", {unplayable, snesItem, 0, std::string("Board")}, "开始游戏", "Board"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.game.primaryActionTitle(), c.action) << c.name;
        EXPECT_EQ(c.game.platformTitle(), c.platform) << c.name;
    }
}

// A server record that is present wins outright. An empty title or format in it is kept and does
// not fall through to the library item, which here would have given "Local title" and "SFC".
TEST(ArchiveGame, TitleAndFormatComeFromTheServerRecordEvenWhenEmpty) {
    ROMItem item = library_item("Local title");
    item.fileName = "local.sfc";
    BramblecastGame game = catalog_game("1", "", "nes", "");
    const ArchiveGame both{game, item, 0, std::nullopt};
    EXPECT_EQ(both.title(), "");
    EXPECT_EQ(both.format(), ""); // the server's format, not "ROM"
    EXPECT_TRUE(both.isCached());
    game.format = "zip";
    EXPECT_EQ((ArchiveGame{game, std::nullopt, 0, std::nullopt}).format(), "ZIP");
    EXPECT_FALSE((ArchiveGame{game, std::nullopt, 0, std::nullopt}).isCached());
}

TEST(ArchiveGame, FormatOfALibraryItemIsItsLastNonEmptyDotPiece) {
    // Empty pieces are passed over from the end: "a..b.." splits into a, nothing, b, nothing,
    // nothing, and gives B. A name without a dot is its own last piece, and one with no piece left
    // gives "ROM". Upper-casing may lengthen the text, as ß becomes SS, so it cannot be done
    // character by character in place.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game.tar.gz", "GZ"}, {"README", "README"}, {"game.", "GAME"},  {".bashrc", "BASHRC"},
        {"", "ROM"},          {".", "ROM"},         {"...", "ROM"},     {"a..b..", "B"},
        {"straße.ß", "SS"},   {"ゲーム.nes", "NES"},
    };
    for (const auto& [fileName, format] : cases) {
        ROMItem item = library_item("x");
        item.fileName = fileName;
        EXPECT_EQ(ArchiveGame::local(item).format(), format) << fileName;
    }
}

// Key and candidates are folded the same way and then compared whole: " M.D " becomes "md" and
// matches, while "mdx" does not, and neither does "weird" for "weirdboard". A key that is empty
// matches nothing.
TEST(ArchiveGame, PlatformKeysMatchAfterFolding) {
    const ArchiveGame megaDrive = ArchiveGame::local(library_item("Sonic", ConsoleKind::md));
    for (const char* key : {"MD", "m-d", "md", " M.D "}) EXPECT_TRUE(megaDrive.matchesPlatformKey(key)) << key;
    for (const char* key : {"", "nes", "mdx", "genesis"}) EXPECT_FALSE(megaDrive.matchesPlatformKey(key)) << key;
    // The display name is a key too.
    const ArchiveGame arcade = ArchiveGame::local(library_item("Fighter", ConsoleKind::cps));
    ASSERT_EQ(console_kind::displayName(ConsoleKind::cps), "Arcade");
    EXPECT_TRUE(arcade.matchesPlatformKey("ARCADE!"));
    EXPECT_TRUE(arcade.matchesPlatformKey("c.p.s"));
    EXPECT_FALSE(arcade.matchesPlatformKey("mame"));

    // Without a console the server's platform and set name are the candidates.
    BramblecastGame board = catalog_game("3", "Odd", "Weird-Board", "xyz");
    board.romSetName = "odd set";
    ASSERT_FALSE(board.importConsole());
    const ArchiveGame odd{board, std::nullopt, 0, std::nullopt};
    EXPECT_TRUE(odd.matchesPlatformKey("weird board"));
    EXPECT_TRUE(odd.matchesPlatformKey("ODDSET"));
    EXPECT_FALSE(odd.matchesPlatformKey("weird"));
}

TEST(ArchiveGame, NormalizedKeepsLettersAndNumbersOfEveryScript) {
    // Only letter case changes and separators go; nothing is converted to a compatible form. The
    // full-width Ｎ６４ stays full-width, so it does not equal "n64". In the Japanese name the middle
    // dot is dropped but the long-vowel mark is kept. An e with a combining accent is not composed
    // either, so it stays different from the single character é.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},           {"- . !", ""},            {"Mega Drive", "megadrive"}, {"PC-98", "pc98"},
        {"ΣΟΝΙΚ 2", "σονικ2"}, {"ゲーム・ボーイ", "ゲームボーイ"}, {"Ｎ６４", "ｎ６４"},       {"Pokémon!", "pokémon"},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"}, // a combining accent stays with its letter
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ArchiveGame::normalized(in), out) << in;
}

// The parts are title, platform, format, file or set name, and region, joined by single spaces. A
// local item has no region, so its text ends in a space; an entry with neither record lacks the
// last two parts and ends in two.
TEST(ArchiveGame, SearchableTextHasFivePartsWithEmptyOnesKept) {
    ROMItem item = library_item("Local Game", ConsoleKind::snes);
    item.fileName = "local.sfc";
    EXPECT_EQ(ArchiveGame::local(item).searchableText(),
              "Local Game " + std::string(console_kind::displayName(ConsoleKind::snes)) + " SFC local.sfc ");

    BramblecastGame game = catalog_game("4", "Server Game", "nes", "nes");
    game.romSetName = "srv";
    game.region = "JP";
    EXPECT_EQ((ArchiveGame{game, std::nullopt, 0, std::string("Famicom")}).searchableText(),
              "Server Game Famicom NES srv JP");
    EXPECT_EQ(ArchiveGame().searchableText(), "未命名游戏 未知平台 ROM  ");
}

TEST(ArchiveGame, EqualityAndHashingCoverAllFourFields) {
    const BramblecastGame game = catalog_game("1", "A");
    const ROMItem item = library_item("A", ConsoleKind::nes, 1);
    const ArchiveGame base{game, item, 3, std::string("NES")};
    const ArchiveGame same{game, item, 3, std::string("NES")};
    EXPECT_EQ(base, same);
    EXPECT_EQ(std::hash<ArchiveGame>()(base), std::hash<ArchiveGame>()(same));

    // The id stays the same and only the play date differs, so equality has to compare whole
    // records. Comparing ids would leave a stale date unnoticed.
    ROMItem played = item;
    played.lastPlayedAt = Date{5};
    const std::vector<std::pair<const char*, ArchiveGame>> different = {
        {"source index", {game, item, 4, std::string("NES")}},
        {"absent platform title", {game, item, 3, std::nullopt}},
        {"empty platform title", {game, item, 3, std::string()}},
        {"no server record", {std::nullopt, item, 3, std::string("NES")}},
        {"no library item", {game, std::nullopt, 3, std::string("NES")}},
        {"library item played", {game, played, 3, std::string("NES")}},
    };
    // The set confirms a hash hit with equality, so these checks hold even if two different
    // entries share a hash. Only equal entries are required to hash alike.
    std::unordered_set<ArchiveGame> set{base};
    for (const auto& [name, other] : different) {
        EXPECT_NE(base, other) << name;
        EXPECT_FALSE(set.contains(other)) << name;
    }
    EXPECT_NE((ArchiveGame{game, item, 3, std::nullopt}), (ArchiveGame{game, item, 3, std::string()}));
}

TEST(ArchiveGame, RelativeLastPlayedTextUsesTheLargestWholeUnitInTheGivenLocale) {
    const Date now = Date::fromUnix(1'700'000'000);
    ROMItem item = library_item("Played");
    item.lastPlayedAt = now.addingSeconds(-2 * 3600 - 59);
    const ArchiveGame played = ArchiveGame::local(item);
    struct Case {
        double secondsAgo;
        const char* locale;
        const char* text;
    };
    // Units are cut off, not rounded: 7259 seconds is 2 hours with 59 seconds dropped, and 90
    // seconds is 1 minute, not 2.
    const std::vector<Case> cases = {
        {2 * 3600 + 59, "en_US", "2 hours ago"}, {2 * 3600 + 59, "zh_CN", "2小时前"},
        {45, "en_US", "45 seconds ago"},         {3 * 86400, "en_US", "3 days ago"},
        {90, "zh_CN", "1分钟前"},
    };
    for (const auto& c : cases) {
        item.lastPlayedAt = now.addingSeconds(-c.secondsAgo);
        EXPECT_EQ(ArchiveGame::local(item).relativeLastPlayedText(now, c.locale), c.text) << c.secondsAgo << c.locale;
    }
    // The text for a game never played does not follow the locale: it is the same Chinese text
    // under en_US.
    EXPECT_EQ(ArchiveGame::local(library_item("Never")).relativeLastPlayedText(now, "en_US"), "未游玩");
}

TEST(ArchiveRuntimes, EveryPlatformHasItsRuntimeName) {
    const std::vector<std::pair<ConsoleKind, const char*>> table = {
        {ConsoleKind::nes, "Nestopia"},          {ConsoleKind::snes, "Snes9x"},
        {ConsoleKind::md, "Genesis Plus GX"},    {ConsoleKind::sega32X, "ares"},
        {ConsoleKind::masterSystem, "Genesis Plus GX"}, {ConsoleKind::gameGear, "Genesis Plus GX"},
        {ConsoleKind::sg1000, "Genesis Plus GX"}, {ConsoleKind::gb, "mGBA"},
        {ConsoleKind::gbc, "mGBA"},              {ConsoleKind::gba, "mGBA"},
        {ConsoleKind::nds, "Nintendo DS（未启用）"}, {ConsoleKind::ps1, "PCSX ReARMed"},
        {ConsoleKind::saturn, "Beetle Saturn"},  {ConsoleKind::pcfx, "Beetle PC-FX"},
        {ConsoleKind::threeDO, "Opera"},         {ConsoleKind::pc98, "NP2kai"},
        {ConsoleKind::dos, "DOSBox Staging"},    {ConsoleKind::dreamcast, "Flycast"},
        {ConsoleKind::n64, "Mupen64Plus-Next"},  {ConsoleKind::psp, "PPSSPP"},
        {ConsoleKind::gameCube, "Dolphin"},      {ConsoleKind::naomi, "Flycast"},
        {ConsoleKind::naomi2, "Flycast"},        {ConsoleKind::cps, "FinalBurn Neo"},
        {ConsoleKind::neoGeo, "FinalBurn Neo"},  {ConsoleKind::mame, "MAME"},
        {ConsoleKind::model2, "MAME Model 2"},   {ConsoleKind::model3, "Supermodel"},
        {ConsoleKind::threeDS, "Citra"},         {ConsoleKind::virtualBoy, "Virtual Boy（未启用）"},
    };
    // Stops the test before the loop, which uses one index for both the table and allCases(). A
    // new console needs a row here at the same position as in its declaration.
    ASSERT_EQ(table.size(), console_kind::caseCount);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].first, console_kind::allCases()[i]); // the pane's order is the declaration order
        EXPECT_EQ(runtimeName(table[i].first), table[i].second) << console_kind::rawValue(table[i].first);
    }
    // No console gives the same text as the primary action of an entry that cannot run.
    EXPECT_EQ(runtimeName(std::nullopt), "运行环境不可用");
    EXPECT_EQ(runtimeSymbol(ConsoleKind::dos), "desktopcomputer");
    EXPECT_EQ(runtimeSymbol(ConsoleKind::model3), "arcade.stick.console");
    EXPECT_EQ(runtimeSymbol(ConsoleKind::gameCube), "cube.fill");
    EXPECT_EQ(runtimeSymbol(ConsoleKind::psp), "gamecontroller.fill");
    EXPECT_EQ(runtimeSymbol(ConsoleKind::gba), "gamecontroller");
}
