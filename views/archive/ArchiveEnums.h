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
enum class MacArchiveSection { library, continuePlaying, downloads, runtimes, settings };
namespace mac_archive_section {
constexpr std::size_t caseCount = 5;
const std::array<MacArchiveSection, caseCount>& allCases();
std::string_view rawValue(MacArchiveSection section); // the case name; also its id
std::optional<MacArchiveSection> fromRawValue(std::string_view raw); // exact
std::string_view title(MacArchiveSection section);
std::string_view systemImage(MacArchiveSection section);
} // namespace mac_archive_section

// The library pane's layouts.
enum class MacArchiveLayout { grid, list };
namespace mac_archive_layout {
constexpr std::size_t caseCount = 2;
const std::array<MacArchiveLayout, caseCount>& allCases();
std::string_view rawValue(MacArchiveLayout layout);
std::optional<MacArchiveLayout> fromRawValue(std::string_view raw);
std::string_view title(MacArchiveLayout layout);
std::string_view systemImage(MacArchiveLayout layout);
} // namespace mac_archive_layout

// The library pane's orders. Each comparator is a strict weak ordering ("goes before").
enum class MacArchiveSortOrder { recentlyAdded, title, lastPlayed };
namespace mac_archive_sort_order {
using Comparator = bool (*)(const MacArchiveGame& a, const MacArchiveGame& b);
constexpr std::size_t caseCount = 3;
const std::array<MacArchiveSortOrder, caseCount>& allCases();
std::string_view rawValue(MacArchiveSortOrder order);
std::optional<MacArchiveSortOrder> fromRawValue(std::string_view raw);
std::string_view title(MacArchiveSortOrder order);
Comparator comparator(MacArchiveSortOrder order);
} // namespace mac_archive_sort_order

// The lists sort copies stably; entries the order does not separate keep their input order.
void mac_archive_sort(std::vector<MacArchiveGame>& games, MacArchiveSortOrder order);
// The entries at the kept positions, in the order's sequence (kept positions ascending keep ties in list order).
std::vector<MacArchiveGame> mac_archive_sorted(const std::vector<MacArchiveGame>& games,
                                               const std::vector<std::size_t>& kept, MacArchiveSortOrder order);
// The played entries with a library item, most recently played first; the chosen order does not apply.
std::vector<MacArchiveGame> mac_archive_recent_games(const std::vector<MacArchiveGame>& merged);
// The library items that came from the server, newest import first.
std::vector<ROMItem> mac_archive_download_items(const std::vector<ROMItem>& localItems);

} // namespace vestari
