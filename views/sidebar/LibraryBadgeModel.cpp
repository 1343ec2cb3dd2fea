#include "views/sidebar/LibraryBadgeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vestari::library_badges {

using C = LibraryNamedColor;

LibraryNamedColor consoleColor(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::nes:
    case ConsoleKind::naomi2:
    case ConsoleKind::virtualBoy: return C::red;
    case ConsoleKind::snes:
    case ConsoleKind::nds:
    case ConsoleKind::pc98:
    case ConsoleKind::dos:
    case ConsoleKind::naomi: return C::purple;
    case ConsoleKind::md:
    case ConsoleKind::sega32X:
    case ConsoleKind::dreamcast: return C::blue;
    case ConsoleKind::masterSystem:
    case ConsoleKind::threeDS: return C::cyan;
    case ConsoleKind::gameGear:
    case ConsoleKind::n64: return C::yellow;
    case ConsoleKind::sg1000: return C::brown;
    case ConsoleKind::gb: return C::gray;
    case ConsoleKind::gbc:
    case ConsoleKind::pcfx: return C::pink;
    case ConsoleKind::gba:
    case ConsoleKind::gameCube: return C::green;
    case ConsoleKind::ps1:
    case ConsoleKind::model3: return C::mint;
    case ConsoleKind::saturn:
    case ConsoleKind::cps:
    case ConsoleKind::model2: return C::orange;
    case ConsoleKind::threeDO:
    case ConsoleKind::psp:
    case ConsoleKind::mame: return C::indigo;
    case ConsoleKind::neoGeo: return C::teal;
    }
    return C::gray;
}

LibraryNamedColor arcadeFamilyColor(ArcadeSystemKind family) {
    switch (family) {
    case ArcadeSystemKind::cps1: return C::orange;
    case ArcadeSystemKind::cps2: return C::pink;
    case ArcadeSystemKind::cps3: return C::red;
    case ArcadeSystemKind::neoGeo: return C::teal;
    case ArcadeSystemKind::model2: return C::orange;
    case ArcadeSystemKind::naomi: return C::purple;
    case ArcadeSystemKind::naomi2: return C::red;
    case ArcadeSystemKind::namcoSystem11: return C::indigo;
    case ArcadeSystemKind::namcoSystem12: return C::cyan;
    case ArcadeSystemKind::capcomZN1: return C::blue;
    case ArcadeSystemKind::capcomZN2: return C::mint;
    case ArcadeSystemKind::taitoFX1: return C::yellow;
    case ArcadeSystemKind::seta: return C::brown;
    case ArcadeSystemKind::mahjong: return C::green;
    case ArcadeSystemKind::psikyo: return C::pink;
    case ArcadeSystemKind::arcade: return C::gray;
    }
    return C::gray;
}

LibraryNamedColor sectionBadgeColor(const ROMLibrarySection& section) {
    if (section.arcadeSystem) return arcadeFamilyColor(*section.arcadeSystem);
    return section.console ? consoleColor(*section.console) : C::gray;
}

std::string_view compatibilityTitle(ROMCompatibilityStatus status) {
    switch (status) {
    case ROMCompatibilityStatus::untested: return "Untested";
    case ROMCompatibilityStatus::playable: return "Playable";
    case ROMCompatibilityStatus::issues: return "Issues";
    case ROMCompatibilityStatus::broken: return "Broken";
    }
    return "Untested";
}

LibraryNamedColor compatibilityColor(ROMCompatibilityStatus status) {
    switch (status) {
    case ROMCompatibilityStatus::untested: return C::gray;
    case ROMCompatibilityStatus::playable: return C::green;
    case ROMCompatibilityStatus::issues: return C::orange;
    case ROMCompatibilityStatus::broken: return C::red;
    }
    return C::gray;
}

namespace {
std::string trimmedDecimal(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string s = buffer;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}
} // namespace

std::string fileByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    std::string text;
    if (magnitude < 1000) {
        text = std::to_string(static_cast<long long>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    } else {
        static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
        static const int decimals[] = {0, 1, 2, 2, 2, 2};
        double value = magnitude / 1000;
        std::size_t unit = 0;
        while (value >= 1000 && unit + 1 < std::size(units)) {
            value /= 1000;
            ++unit;
        }
        text = trimmedDecimal(value, decimals[unit]) + " " + units[unit];
    }
    return negative ? "-" + text : text;
}

std::string abbreviatedDateTime(const Date& date) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm local{};
    localtime_r(&seconds, &local);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %d, %d at %d:%02d %s", months[local.tm_mon], local.tm_mday,
                  local.tm_year + 1900, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

std::string rowDetail(const ROMItem& item) {
    std::string text = fileByteCount(item.fileSize);
    if (item.lastPlayedAt) text += " \u00B7 " + abbreviatedDateTime(*item.lastPlayedAt);
    return text;
}

std::string sectionTotalSizeText(const ROMLibrarySection& section) {
    std::int64_t total = 0;
    for (const ROMItem& item : section.items) total += item.fileSize;
    return fileByteCount(total);
}

std::string sectionSubtitle(const ROMLibrarySection& section) {
    std::int64_t total = 0;
    for (const ROMItem& item : section.items) total += item.fileSize;
    return sectionSubtitle(section.items.size(), total);
}

std::string sectionSubtitle(std::size_t count, std::int64_t totalBytes) {
    return std::to_string(count) + " ROMs \u00B7 " + fileByteCount(totalBytes);
}

RowFill rowFill(bool isSelected, bool isMarkedForBatchAction) {
    if (isMarkedForBatchAction) return RowFill::marked;
    return isSelected ? RowFill::selected : RowFill::plain;
}

double rowDetailOpacity(bool isSelected, bool isMarkedForBatchAction) {
    return (isSelected || isMarkedForBatchAction) ? 0.76 : 0.68;
}

double coverPlaceholderSymbolSize(double width, double height) { return std::min(width, height) * 0.38; }

std::string coverAccessibilityLabel(const std::string& title) { return title + " cover"; }

} // namespace vestari::library_badges
