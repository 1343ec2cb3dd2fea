#include "views/archive/ArchiveEnums.h"

#include <algorithm>

#include "platform/NaturalOrder.h"

namespace vestari {

namespace mac_archive_section {
const std::array<MacArchiveSection, caseCount>& allCases() {
    static constexpr std::array<MacArchiveSection, caseCount> cases{
        MacArchiveSection::library, MacArchiveSection::continuePlaying, MacArchiveSection::downloads,
        MacArchiveSection::runtimes, MacArchiveSection::settings};
    return cases;
}
std::string_view rawValue(MacArchiveSection section) {
    switch (section) {
    case MacArchiveSection::library: return "library";
    case MacArchiveSection::continuePlaying: return "continuePlaying";
    case MacArchiveSection::downloads: return "downloads";
    case MacArchiveSection::runtimes: return "runtimes";
    case MacArchiveSection::settings: return "settings";
    }
    return "library";
}
std::optional<MacArchiveSection> fromRawValue(std::string_view raw) {
    for (auto section : allCases())
        if (rawValue(section) == raw) return section;
    return std::nullopt;
}
std::string_view title(MacArchiveSection section) {
    switch (section) {
    case MacArchiveSection::library: return "游戏库";
    case MacArchiveSection::continuePlaying: return "继续游玩";
    case MacArchiveSection::downloads: return "下载";
    case MacArchiveSection::runtimes: return "运行环境";
    case MacArchiveSection::settings: return "设置";
    }
    return "游戏库";
}
std::string_view systemImage(MacArchiveSection section) {
    switch (section) {
    case MacArchiveSection::library: return "books.vertical.fill";
    case MacArchiveSection::continuePlaying: return "play.circle";
    case MacArchiveSection::downloads: return "arrow.down.circle";
    case MacArchiveSection::runtimes: return "shippingbox";
    case MacArchiveSection::settings: return "gearshape";
    }
    return "books.vertical.fill";
}
} // namespace mac_archive_section

namespace mac_archive_layout {
const std::array<MacArchiveLayout, caseCount>& allCases() {
    static constexpr std::array<MacArchiveLayout, caseCount> cases{MacArchiveLayout::grid, MacArchiveLayout::list};
    return cases;
}
std::string_view rawValue(MacArchiveLayout layout) { return layout == MacArchiveLayout::grid ? "grid" : "list"; }
std::optional<MacArchiveLayout> fromRawValue(std::string_view raw) {
    for (auto layout : allCases())
        if (rawValue(layout) == raw) return layout;
    return std::nullopt;
}
std::string_view title(MacArchiveLayout layout) { return layout == MacArchiveLayout::grid ? "网格" : "列表"; }
std::string_view systemImage(MacArchiveLayout layout) {
    return layout == MacArchiveLayout::grid ? "square.grid.2x2" : "list.bullet";
}
} // namespace mac_archive_layout

namespace mac_archive_sort_order {
namespace {

bool recentlyAddedBefore(const MacArchiveGame& a, const MacArchiveGame& b) {
    if (a.localItem && b.localItem && a.localItem->importedAt != b.localItem->importedAt)
        return a.localItem->importedAt > b.localItem->importedAt;
    if (a.localItem && !b.localItem) return true;
    if (!a.localItem && b.localItem) return false;
    return a.sourceIndex < b.sourceIndex;
}

// The store's and the media list's natural order: letters without case, digit runs by value.
bool titleBefore(const MacArchiveGame& a, const MacArchiveGame& b) { return natural_less(a.title(), b.title()); }

// A game without a library item or a play date counts as the distant past.
std::optional<Date> playedAt(const MacArchiveGame& game) {
    return game.localItem ? game.localItem->lastPlayedAt : std::nullopt;
}

bool lastPlayedBefore(const MacArchiveGame& a, const MacArchiveGame& b) {
    const auto da = playedAt(a), db = playedAt(b);
    if (!da) return false;
    if (!db) return true;
    return *da > *db;
}

} // namespace

const std::array<MacArchiveSortOrder, caseCount>& allCases() {
    static constexpr std::array<MacArchiveSortOrder, caseCount> cases{
        MacArchiveSortOrder::recentlyAdded, MacArchiveSortOrder::title, MacArchiveSortOrder::lastPlayed};
    return cases;
}
std::string_view rawValue(MacArchiveSortOrder order) {
    switch (order) {
    case MacArchiveSortOrder::recentlyAdded: return "recentlyAdded";
    case MacArchiveSortOrder::title: return "title";
    case MacArchiveSortOrder::lastPlayed: return "lastPlayed";
    }
    return "recentlyAdded";
}
std::optional<MacArchiveSortOrder> fromRawValue(std::string_view raw) {
    for (auto order : allCases())
        if (rawValue(order) == raw) return order;
    return std::nullopt;
}
std::string_view title(MacArchiveSortOrder order) {
    switch (order) {
    case MacArchiveSortOrder::recentlyAdded: return "最近添加";
    case MacArchiveSortOrder::title: return "名称";
    case MacArchiveSortOrder::lastPlayed: return "最近游玩";
    }
    return "最近添加";
}
Comparator comparator(MacArchiveSortOrder order) {
    switch (order) {
    case MacArchiveSortOrder::recentlyAdded: return recentlyAddedBefore;
    case MacArchiveSortOrder::title: return titleBefore;
    case MacArchiveSortOrder::lastPlayed: return lastPlayedBefore;
    }
    return recentlyAddedBefore;
}
} // namespace mac_archive_sort_order

std::vector<MacArchiveGame> mac_archive_sorted(const std::vector<MacArchiveGame>& games,
                                               const std::vector<std::size_t>& kept, MacArchiveSortOrder order) {
    // Sort the positions, then copy each kept entry once.
    std::vector<std::size_t> positions = kept;
    if (order == MacArchiveSortOrder::title) {
        // The natural order through each title's sort key, made once per entry: the sort then compares bytes.
        std::vector<std::string> keys(games.size());
        for (std::size_t i : kept) keys[i] = natural_sort_key(games[i].title());
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    } else {
        const auto before = mac_archive_sort_order::comparator(order);
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return before(games[a], games[b]); });
    }
    std::vector<MacArchiveGame> sorted;
    sorted.reserve(positions.size());
    for (std::size_t i : positions) sorted.push_back(games[i]);
    return sorted;
}

void mac_archive_sort(std::vector<MacArchiveGame>& games, MacArchiveSortOrder order) {
    std::vector<std::size_t> all(games.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    games = mac_archive_sorted(games, all, order);
}

std::vector<MacArchiveGame> mac_archive_recent_games(const std::vector<MacArchiveGame>& merged) {
    std::vector<std::size_t> played;
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (merged[i].localItem && merged[i].localItem->lastPlayedAt) played.push_back(i);
    return mac_archive_sorted(merged, played, MacArchiveSortOrder::lastPlayed);
}

std::vector<ROMItem> mac_archive_download_items(const std::vector<ROMItem>& localItems) {
    std::vector<ROMItem> items;
    for (const ROMItem& item : localItems)
        if (item.sourceKind == ROMSourceKind::bramblecast) items.push_back(item);
    std::stable_sort(items.begin(), items.end(),
                     [](const ROMItem& a, const ROMItem& b) { return a.importedAt > b.importedAt; });
    return items;
}

} // namespace vestari
