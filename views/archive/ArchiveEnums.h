#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "library/model/ROMItem.h"
#include "views/archive/ArchiveGame.h"

namespace vestari {

// The library browser's sidebar sections, in sidebar order.
enum class ArchiveSection { library, continuePlaying, downloads, runtimes, settings };
namespace archive_section {
constexpr std::size_t caseCount = 5;
const std::array<ArchiveSection, caseCount>& allCases();
std::string_view rawValue(ArchiveSection section); // the case name; also its id
std::optional<ArchiveSection> fromRawValue(std::string_view raw); // exact
std::string_view title(ArchiveSection section);
std::string_view systemImage(ArchiveSection section);
} // namespace archive_section

// The library pane's layouts.
enum class ArchiveLayout { grid, list };
namespace archive_layout {
constexpr std::size_t caseCount = 2;
const std::array<ArchiveLayout, caseCount>& allCases();
std::string_view rawValue(ArchiveLayout layout);
std::optional<ArchiveLayout> fromRawValue(std::string_view raw);
std::string_view title(ArchiveLayout layout);
std::string_view systemImage(ArchiveLayout layout);
} // namespace archive_layout

// The library pane's orders. Each comparator is a strict weak ordering ("goes before").
enum class ArchiveSortOrder { recentlyAdded, title, lastPlayed };
namespace archive_sort_order {
using Comparator = bool (*)(const ArchiveGame& a, const ArchiveGame& b);
constexpr std::size_t caseCount = 3;
const std::array<ArchiveSortOrder, caseCount>& allCases();
std::string_view rawValue(ArchiveSortOrder order);
std::optional<ArchiveSortOrder> fromRawValue(std::string_view raw);
std::string_view title(ArchiveSortOrder order);
Comparator comparator(ArchiveSortOrder order);
} // namespace archive_sort_order

// The lists sort copies stably; entries the order does not separate keep their input order.
void archive_sort(std::vector<ArchiveGame>& games, ArchiveSortOrder order);
// The entries at the kept positions, in the order's sequence (kept positions ascending keep ties in list order).
// The positions of `kept` in `games`, stably sorted by the order.
std::vector<std::size_t> archive_sorted_positions(const std::vector<ArchiveGame>& games,
                                                  const std::vector<std::size_t>& kept, ArchiveSortOrder order);
std::vector<ArchiveGame> archive_sorted(const std::vector<ArchiveGame>& games,
                                               const std::vector<std::size_t>& kept, ArchiveSortOrder order);
// The played entries with a library item, most recently played first; the chosen order does not apply.
std::vector<ArchiveGame> archive_recent_games(const std::vector<ArchiveGame>& merged);
// The library items that came from the server, newest import first.
std::vector<ROMItem> archive_download_items(const std::vector<ROMItem>& localItems);

} // namespace vestari
