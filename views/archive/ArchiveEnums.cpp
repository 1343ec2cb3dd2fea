/*
 * Gives the browser's enums their stored names, titles and symbols, and puts lists of games in
 * order. Sorting works on positions: archive_sorted_positions() orders indices into the list, and
 * archive_sorted() then copies the entries out. archive_sort() and archive_recent_games() only
 * choose which positions go in. The sorts are stable, so entries that compare equal keep the order
 * in which they were given.
 */
#include "views/archive/ArchiveEnums.h"

#include <algorithm>

#include "platform/TextCollation.h"

namespace vestari {

namespace archive_section {
// The array is static, so the returned reference stays valid after the call.
const std::array<ArchiveSection, caseCount>& allCases() {
    static constexpr std::array<ArchiveSection, caseCount> cases{
        ArchiveSection::library, ArchiveSection::continuePlaying, ArchiveSection::downloads,
        ArchiveSection::runtimes, ArchiveSection::settings};
    return cases;
}
std::string_view rawValue(ArchiveSection section) {
    switch (section) {
    case ArchiveSection::library: return "library";
    case ArchiveSection::continuePlaying: return "continuePlaying";
    case ArchiveSection::downloads: return "downloads";
    case ArchiveSection::runtimes: return "runtimes";
    case ArchiveSection::settings: return "settings";
    }
    // The switch names each section, so this is reached only by a value cast from outside the
    // enum, which then reads as the library.
    return "library";
}
// Searches the cases through rawValue(), so the names are written down once and both directions
// agree. The match is case-sensitive, and an unknown name gives nullopt, leaving the choice of a
// default to the caller.
std::optional<ArchiveSection> fromRawValue(std::string_view raw) {
    for (auto section : allCases())
        if (rawValue(section) == raw) return section;
    return std::nullopt;
}
std::string_view title(ArchiveSection section) {
    switch (section) {
    case ArchiveSection::library: return "游戏库";
    case ArchiveSection::continuePlaying: return "继续游玩";
    case ArchiveSection::downloads: return "下载";
    case ArchiveSection::runtimes: return "运行环境";
    case ArchiveSection::settings: return "设置";
    }
    return "游戏库";
}
std::string_view systemImage(ArchiveSection section) {
    switch (section) {
    case ArchiveSection::library: return "books.vertical.fill";
    case ArchiveSection::continuePlaying: return "play.circle";
    case ArchiveSection::downloads: return "arrow.down.circle";
    case ArchiveSection::runtimes: return "shippingbox";
    case ArchiveSection::settings: return "gearshape";
    }
    return "books.vertical.fill";
}
} // namespace archive_section

namespace archive_layout {
const std::array<ArchiveLayout, caseCount>& allCases() {
    static constexpr std::array<ArchiveLayout, caseCount> cases{ArchiveLayout::grid, ArchiveLayout::list};
    return cases;
}
// With two cases a single test is enough: whatever is not the grid reads as the list. A third
// layout would need changes here, in title() and in systemImage().
std::string_view rawValue(ArchiveLayout layout) { return layout == ArchiveLayout::grid ? "grid" : "list"; }
std::optional<ArchiveLayout> fromRawValue(std::string_view raw) {
    for (auto layout : allCases())
        if (rawValue(layout) == raw) return layout;
    return std::nullopt;
}
std::string_view title(ArchiveLayout layout) { return layout == ArchiveLayout::grid ? "网格" : "列表"; }
std::string_view systemImage(ArchiveLayout layout) {
    return layout == ArchiveLayout::grid ? "square.grid.2x2" : "list.bullet";
}
} // namespace archive_layout

namespace archive_sort_order {
namespace {

// Newest import first, then entries without a library item, in sourceIndex order. Items imported
// at times 100 and 200 and a server-only game at index 0 come out as 200, 100, server-only.
bool recentlyAddedBefore(const ArchiveGame& a, const ArchiveGame& b) {
    if (a.localItem && b.localItem && a.localItem->importedAt != b.localItem->importedAt)
        return a.localItem->importedAt > b.localItem->importedAt;
    // Two items with equal import dates also get this far; neither of these tests applies to them,
    // so sourceIndex decides.
    if (a.localItem && !b.localItem) return true;
    if (!a.localItem && b.localItem) return false;
    return a.sourceIndex < b.sourceIndex;
}

// The user's locale's order: letters without case, digit runs by value ("Éclair" among the E's).
bool titleBefore(const ArchiveGame& a, const ArchiveGame& b) { return TextCollation::user().less(a.title(), b.title()); }

// A game without a library item or a play date counts as the distant past.
std::optional<Date> playedAt(const ArchiveGame& game) {
    return game.localItem ? game.localItem->lastPlayedAt : std::nullopt;
}

bool lastPlayedBefore(const ArchiveGame& a, const ArchiveGame& b) {
    const auto da = playedAt(a), db = playedAt(b);
    // An undated game goes before nothing, not even another undated one. Two such games therefore
    // tie, as a strict weak ordering requires, and the stable sort keeps their input order.
    if (!da) return false;
    if (!db) return true;
    return *da > *db;
}

} // namespace

const std::array<ArchiveSortOrder, caseCount>& allCases() {
    static constexpr std::array<ArchiveSortOrder, caseCount> cases{
        ArchiveSortOrder::recentlyAdded, ArchiveSortOrder::title, ArchiveSortOrder::lastPlayed};
    return cases;
}
std::string_view rawValue(ArchiveSortOrder order) {
    switch (order) {
    case ArchiveSortOrder::recentlyAdded: return "recentlyAdded";
    case ArchiveSortOrder::title: return "title";
    case ArchiveSortOrder::lastPlayed: return "lastPlayed";
    }
    return "recentlyAdded";
}
std::optional<ArchiveSortOrder> fromRawValue(std::string_view raw) {
    for (auto order : allCases())
        if (rawValue(order) == raw) return order;
    return std::nullopt;
}
std::string_view title(ArchiveSortOrder order) {
    switch (order) {
    case ArchiveSortOrder::recentlyAdded: return "最近添加";
    case ArchiveSortOrder::title: return "名称";
    case ArchiveSortOrder::lastPlayed: return "最近游玩";
    }
    return "最近添加";
}
// These are plain functions without captured state, so the returned pointer can be kept and called
// at any time.
Comparator comparator(ArchiveSortOrder order) {
    switch (order) {
    case ArchiveSortOrder::recentlyAdded: return recentlyAddedBefore;
    case ArchiveSortOrder::title: return titleBefore;
    case ArchiveSortOrder::lastPlayed: return lastPlayedBefore;
    }
    return recentlyAddedBefore;
}
} // namespace archive_sort_order

std::vector<std::size_t> archive_sorted_positions(const std::vector<ArchiveGame>& games,
                                                  const std::vector<std::size_t>& kept, ArchiveSortOrder order) {
    std::vector<std::size_t> positions = kept;
    if (order == ArchiveSortOrder::title) {
        // The locale's order through each title's sort key, made once per entry: the sort then compares bytes.
        std::vector<std::string> keys(games.size());
        const TextCollation& collation = TextCollation::user();
        // Keys are stored under the position in games, not the place within kept, so the
        // comparison can look them up directly by position. Entries outside kept have an empty
        // key, which is never compared.
        for (std::size_t i : kept) keys[i] = collation.sortKey(games[i].title());
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    } else {
        // The comparator is fetched once, before the sort, so the switch does not run for each
        // comparison.
        const auto before = archive_sort_order::comparator(order);
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return before(games[a], games[b]); });
    }
    // The result holds the same positions as kept, only reordered. With games titled C, A, B and
    // kept {0, 2}, the title order gives {2, 0}.
    return positions;
}

std::vector<ArchiveGame> archive_sorted(const std::vector<ArchiveGame>& games,
                                               const std::vector<std::size_t>& kept, ArchiveSortOrder order) {
    // Sort the positions, then copy each kept entry once.
    const std::vector<std::size_t> positions = archive_sorted_positions(games, kept, order);
    std::vector<ArchiveGame> sorted;
    sorted.reserve(positions.size());
    for (std::size_t i : positions) sorted.push_back(games[i]);
    return sorted;
}

void archive_sort(std::vector<ArchiveGame>& games, ArchiveSortOrder order) {
    // Takes all positions from 0 up, so tied games keep their present order.
    std::vector<std::size_t> all(games.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // The sorted copy is complete before it replaces games, so the sort never reads a
    // half-overwritten list.
    games = archive_sorted(games, all, order);
}

// Positions are collected in ascending order, so games with the same play date keep the order of
// the merged list. Each one kept has a date, so the comparator's undated branches do not come into
// play.
std::vector<ArchiveGame> archive_recent_games(const std::vector<ArchiveGame>& merged) {
    std::vector<std::size_t> played;
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (merged[i].localItem && merged[i].localItem->lastPlayedAt) played.push_back(i);
    return archive_sorted(merged, played, ArchiveSortOrder::lastPlayed);
}

std::vector<ROMItem> archive_download_items(const std::vector<ROMItem>& localItems) {
    std::vector<ROMItem> items;
    // Filtering comes first, so only server items are sorted; those with equal import dates stay
    // in library order.
    for (const ROMItem& item : localItems)
        if (item.sourceKind == ROMSourceKind::bramblecast) items.push_back(item);
    std::stable_sort(items.begin(), items.end(),
                     [](const ROMItem& a, const ROMItem& b) { return a.importedAt > b.importedAt; });
    return items;
}

} // namespace vestari
