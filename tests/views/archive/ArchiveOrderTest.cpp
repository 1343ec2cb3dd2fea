/*
 * Checks how the archive orders its games, which ones it lists as recent or downloaded, and the
 * exact raw values and titles of its enums. Most ordering tests start from OrderFixture, which
 * merges three server games and five library items into one list, then compare ids with a
 * written-out expectation. The fixture's dates and titles contain deliberate ties, so a sort that
 * loses the incoming order of equal games fails. Expected ids of library-only entries are built
 * from the fixture's own items, so the lists must come from the same fixture object.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveEnums.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// One merged list for every order: server-only games, a server game with a copy, and library-only items.
struct OrderFixture {
    // Carries server id 10, so the merge joins it to the server's "Game 10" and the list gets no
    // entry of its own for it. Its dates tie on purpose: imported 500 like apple, played 900 like
    // same1.
    ROMItem game10Copy = library_item("Game 10 copy", ConsoleKind::nes, 10, /*imported*/ 500, /*played*/ 900);
    // The small first letter matters: a plain byte comparison would put "apple" after "Same".
    ROMItem apple = library_item("apple", ConsoleKind::nes, std::nullopt, 500, 700);
    ROMItem banana = library_item("Banana", ConsoleKind::nes, std::nullopt, 800);
    // The two "Same" items share title and import date, so just their list position separates
    // them. Only the first has been played, which splits them under lastPlayed.
    ROMItem same1 = library_item("Same", ConsoleKind::nes, std::nullopt, 100, 900);
    ROMItem same2 = library_item("Same", ConsoleKind::nes, std::nullopt, 100);
    // Three server games and five library items give seven entries, because the copy of game 10 is
    // absorbed.
    std::vector<ArchiveGame> merged = archive_merge(
        {catalog_game("2", "Game 2"), catalog_game("10", "Game 10"), catalog_game("3", "Éclair")},
        {game10Copy, apple, banana, same1, same2}, std::nullopt);
};

// Takes the list by value, so each order sorts a fresh copy of the merged list. Sorting the
// fixture's list in place would let one case's result decide the ties of the next.
std::vector<std::string> sorted_ids(std::vector<ArchiveGame> games, ArchiveSortOrder order) {
    archive_sort(games, order);
    return ids_of(games);
}

} // namespace

TEST(ArchiveOrder, EachOrderSortsTheMergedListStably) {
    OrderFixture f;
    const std::string apple = "local:" + f.apple.id.text(), banana = "local:" + f.banana.id.text();
    const std::string same1 = "local:" + f.same1.id.text(), same2 = "local:" + f.same2.id.text();
    // The merged order is pinned first because the ties below are resolved by it: server games as
    // given, then library-only items as given.
    ASSERT_EQ(ids_of(f.merged), (std::vector<std::string>{"remote:2", "remote:10", "remote:3", apple, banana, same1, same2}));

    struct Case {
        ArchiveSortOrder order;
        std::vector<std::string> expected;
    };
    // Down the merged list, import dates are none, 500, none, 500, 800, 100, 100 and played dates
    // none, 900, none, 700, none, 900, none. By bytes, "Game 10" would precede "Game 2" and
    // "Éclair" would come last, so the title case also proves a locale-aware comparison.
    const std::vector<Case> cases = {
        // Newest import first; at equal dates the catalogue entry before the library-only one; server-only last.
        {ArchiveSortOrder::recentlyAdded, {banana, "remote:10", apple, same1, same2, "remote:2", "remote:3"}},
        // The locale's order: digits by value, letters without case, "Éclair" among the E's; equal titles keep
        // their order.
        {ArchiveSortOrder::title, {apple, banana, "remote:3", "remote:2", "remote:10", same1, same2}},
        // Played first (newest first, ties in list order); the rest in list order.
        {ArchiveSortOrder::lastPlayed, {"remote:10", same1, apple, "remote:2", "remote:3", banana, same2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted_ids(f.merged, c.order), c.expected) << archive_sort_order::rawValue(c.order);
}

// The standard sort algorithms have undefined behaviour with a comparator that breaks these rules,
// so they are tried on each pair and triple. Seven merged entries and one empty game make 8 × 8 ×
// 8 = 512 triples for each order.
TEST(ArchiveOrder, EveryComparatorIsAStrictWeakOrdering) {
    OrderFixture f;
    auto games = f.merged;
    games.push_back(ArchiveGame()); // neither source: "未命名游戏", no dates
    for (auto order : archive_sort_order::allCases()) {
        const auto less = archive_sort_order::comparator(order);
        for (const auto& a : games) {
            // An entry never sorts before itself; a comparator written with <= instead of < fails
            // here.
            EXPECT_FALSE(less(a, a)) << archive_sort_order::rawValue(order);
            for (const auto& b : games) {
                if (less(a, b)) {
                    EXPECT_FALSE(less(b, a));
                }
                for (const auto& c : games) {
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c));
                    }
                    // Incomparability is transitive too.
                    const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
                    // Ties must form groups. If a ties with b and b with c, but a sorts before c,
                    // there is no consistent place for b.
                    if (ab && bc) {
                        EXPECT_TRUE(!less(a, c) && !less(c, a)) << archive_sort_order::rawValue(order);
                    }
                }
            }
        }
    }
}

TEST(ArchiveOrder, EmptyAndSingleListsAreUnchanged) {
    for (auto order : archive_sort_order::allCases()) {
        std::vector<ArchiveGame> empty;
        archive_sort(empty, order);
        EXPECT_TRUE(empty.empty());
        std::vector<ArchiveGame> one{ArchiveGame()};
        archive_sort(one, order);
        // A game with neither a server entry nor a library item still has an id, "local:missing",
        // so sorting can't leave it unidentifiable.
        EXPECT_EQ(ids_of(one), (std::vector<std::string>{"local:missing"}));
    }
}

// Played dates are 900 for game 10 and same1, and 700 for apple. The tie keeps the merged order,
// and games without a played date drop out instead of trailing as they do under lastPlayed.
TEST(ArchiveOrder, RecentGamesHoldOnlyPlayedLibraryItemsNewestFirst) {
    OrderFixture f;
    // The same list whatever the library's chosen order.
    EXPECT_EQ(ids_of(archive_recent_games(f.merged)),
              (std::vector<std::string>{"remote:10", "local:" + f.same1.id.text(), "local:" + f.apple.id.text()}));
    const auto recent = archive_recent_games(f.merged);
    EXPECT_EQ(recent.front().title(), "Game 10"); // listed once, under the server game's title
}

TEST(ArchiveOrder, DownloadsListServerItemsNewestImportFirst) {
    const ROMItem local = library_item("Disk import", ConsoleKind::nes, std::nullopt, 900);
    const ROMItem old = library_item("Old", ConsoleKind::nes, 1, 100);
    const ROMItem tieA = library_item("Tie A", ConsoleKind::nes, 2, 300);
    const ROMItem tieB = library_item("Tie B", ConsoleKind::nes, 3, 300);
    // "Disk import" has the newest date, 900, but no server id, so it is left out. The two items
    // at 300 keep their input order ahead of the one at 100.
    const auto items = archive_download_items({local, old, tieA, tieB});
    std::vector<std::string> titles;
    for (const auto& item : items) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Tie A", "Tie B", "Old"}));
}

TEST(ArchiveOrder, RawValuesAreExactAndCasesKeepTheirOrder) {
    EXPECT_EQ(archive_layout::fromRawValue("grid"), ArchiveLayout::grid);
    EXPECT_EQ(archive_section::fromRawValue("continuePlaying"), ArchiveSection::continuePlaying);
    EXPECT_EQ(archive_sort_order::fromRawValue("recentlyAdded"), ArchiveSortOrder::recentlyAdded);
    // Parsing is exact: other capitals, a leading space and the empty string give no value rather
    // than a nearest match.
    for (const char* bad : {"Grid", "", " grid", "GRID"}) EXPECT_FALSE(archive_layout::fromRawValue(bad)) << bad;
    EXPECT_FALSE(archive_section::fromRawValue("ContinuePlaying"));
    EXPECT_FALSE(archive_sort_order::fromRawValue("Title"));

    // The three lists are filled in one pass, so the same position in each describes the same
    // section. A new or moved case has to be entered in all three expectations.
    std::vector<std::string> sections, titles, symbols;
    for (auto s : archive_section::allCases()) {
        EXPECT_EQ(archive_section::fromRawValue(archive_section::rawValue(s)), s);
        sections.emplace_back(archive_section::rawValue(s));
        titles.emplace_back(archive_section::title(s));
        symbols.emplace_back(archive_section::systemImage(s));
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"library", "continuePlaying", "downloads", "runtimes", "settings"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"游戏库", "继续游玩", "下载", "运行环境", "设置"}));
    EXPECT_EQ(symbols, (std::vector<std::string>{"books.vertical.fill", "play.circle", "arrow.down.circle", "shippingbox",
                                                 "gearshape"}));
    std::vector<std::string> orders;
    for (auto o : archive_sort_order::allCases()) orders.emplace_back(archive_sort_order::title(o));
    EXPECT_EQ(orders, (std::vector<std::string>{"最近添加", "名称", "最近游玩"}));
    EXPECT_EQ(archive_layout::title(ArchiveLayout::list), "列表");
    EXPECT_EQ(archive_layout::systemImage(ArchiveLayout::grid), "square.grid.2x2");
}
