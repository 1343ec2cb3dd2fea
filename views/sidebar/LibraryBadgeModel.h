#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/ArcadeSystemKind.h"
#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"
#include "views/sidebar/ROMLibrarySection.h"

namespace vestari {

// The standard named colours the library badges use; the widgets turn them into pixels.
enum class LibraryNamedColor { red, purple, blue, cyan, yellow, brown, gray, pink, green, mint, orange, indigo, teal };

// The plain rules behind the library rows, section headers and badges.
namespace library_badges {

// ConsoleBadge.color(for:): one colour per platform.
LibraryNamedColor consoleColor(ConsoleKind console);
// The colour of an arcade board family's section badge.
LibraryNamedColor arcadeFamilyColor(ArcadeSystemKind family);
// ROMLibrarySectionHeader.badgeColor: the family's colour for arcade sections, else the platform's.
LibraryNamedColor sectionBadgeColor(const ROMLibrarySection& section);

// "Untested", "Playable", "Issues", "Broken".
std::string_view compatibilityTitle(ROMCompatibilityStatus status);
LibraryNamedColor compatibilityColor(ROMCompatibilityStatus status);

// The window's language, that of the sizes and dates when the environment names none.
inline constexpr const char* windowLanguage = "zh_CN";

// A byte count in the file style, decimal units, in the locale's words and digits ("Zero KB", "512 bytes",
// "1.5 MB" in en_US; "零 KB", "512字节" in zh_CN). An empty locale is the user's current one, or the window's
// language under the C locale.
std::string fileByteCount(std::int64_t bytes, const std::string& locale = {});
// Abbreviated date and short time in local time, in the locale's form ("Jan 5, 2025, 3:04 PM" in en_US,
// "2025年1月5日 15:04" in zh_CN). An empty locale is the user's current one.
std::string abbreviatedDateTime(const Date& date, const std::string& locale = {});

// ROMRow.rowDetail: the size, then " · " and the last-played date and time when the game was played.
std::string rowDetail(const ROMItem& item);
// ROMLibrarySectionHeader.totalSizeText: the items' sizes summed.
std::string sectionTotalSizeText(const ROMLibrarySection& section);
// The header's second line: "<count> ROMs · <total size>".
std::string sectionSubtitle(const ROMLibrarySection& section);
// The same from the count and the summed file sizes.
std::string sectionSubtitle(std::size_t count, std::int64_t totalBytes);

// How a row is filled behind: marked wins over selected.
enum class RowFill { marked, selected, plain };
RowFill rowFill(bool isSelected, bool isMarkedForBatchAction);
double rowDetailOpacity(bool isSelected, bool isMarkedForBatchAction);

// The cover placeholder symbol's point size: 0.38 of the thumbnail's shorter side.
double coverPlaceholderSymbolSize(double width, double height);
// The thumbnail's accessibility label.
std::string coverAccessibilityLabel(const std::string& title);

} // namespace library_badges
} // namespace vestari
