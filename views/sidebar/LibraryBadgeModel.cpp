/*
 * Turns platforms, compatibility states, byte counts and dates into the colours, fills and texts
 * of library rows and section headers. The colour and fill rules are plain lookups with no state.
 * Sizes and dates go through formatters_for, which settles the locale and keeps its ICU formatters
 * in a cache private to the thread. The row and section texts are put together from fileByteCount
 * and abbreviatedDateTime with the locale left empty, so they follow the environment.
 */
#include "views/sidebar/LibraryBadgeModel.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>
#include <optional>
#include <map>
#include <memory>

namespace vestari::library_badges {

using C = LibraryNamedColor;

// Platforms share colours (nes, naomi2 and virtualBoy are all red), so a colour does not identify
// a platform.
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
    // Reached only by a value that no case names; a new enumerator without a case would turn gray
    // here.
    return C::gray;
}

// neoGeo, model2, naomi and naomi2 have the same colours here as in consoleColor; a change in one
// table needs the same change in the other to keep them matched.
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

// The family is tested first, so a section with console cps and family cps2 is pink, not orange.
// With neither set it is gray.
LibraryNamedColor sectionBadgeColor(const ROMLibrarySection& section) {
    if (section.arcadeSystem) return arcadeFamilyColor(*section.arcadeSystem);
    return section.console ? consoleColor(*section.console) : C::gray;
}

// The views point at string literals, so they stay valid for the whole run.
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

// The user's language is the environment's, read as ICU reads it; a process without one ("C", "POSIX", none)
// gets the window's language, not ICU's English.
icu::Locale locale_named(const std::string& locale) {
    if (!locale.empty()) return icu::Locale(locale.c_str());
    // The first variable that is set and not empty decides, and the later ones are not looked at.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        const std::string_view name(value);
        // Drops the encoding and modifier, so "C.UTF-8" is recognised as "C".
        const std::string_view base = name.substr(0, name.find_first_of(".@"));
        // Leaves the loop rather than trying the next variable: LC_ALL=C with LANG=de_DE still
        // gives the window's language.
        if (base == "C" || base == "POSIX") break;
        // The variable only shows that a language is set; the locale itself is ICU's default.
        return icu::Locale::getDefault();
    }
    return icu::Locale(windowLanguage);
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

namespace {

// Building an ICU formatter costs far more than formatting with one, and rows format a size each: the formatters
// of a locale are made once a thread (an ICU date format is not to be shared between threads).
struct LocaleFormatters {
    std::string zero;
    std::optional<icu::number::LocalizedNumberFormatter> bytes;
    // One formatter for each entry of k_units, at the same index.
    std::vector<icu::number::LocalizedNumberFormatter> units;
    // Null when ICU could not make one, so it is tested before use.
    std::unique_ptr<icu::DateFormat> date;
};

constexpr const char* k_units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
// The most decimals shown for the unit at the same index of k_units; the two arrays must keep
// equal length and order.
constexpr int k_decimals[] = {0, 1, 2, 2, 2, 2};

// The key is the resolved locale's name, so an empty locale and an explicit one that resolve alike
// share an entry. Map entries do not move, so the reference survives later insertions, but it
// belongs to the calling thread.
LocaleFormatters& formatters_for(const std::string& locale) {
    thread_local std::map<std::string, LocaleFormatters> cache;
    const icu::Locale where = locale_named(locale);
    auto [it, made] = cache.try_emplace(where.getName());
    LocaleFormatters& f = it->second;
    if (!made) return f;
    namespace number = icu::number;
    UErrorCode status = U_ZERO_ERROR;
    // The file style names nothing in kilobytes, the number spelt out in the locale's words.
    icu::RuleBasedNumberFormat spellout(icu::URBNF_SPELLOUT, where, status);
    icu::UnicodeString zero;
    if (U_SUCCESS(status)) {
        // The counting word ("零"), not the digit-by-digit reading some locales default to ("〇").
        UErrorCode cardinal = U_ZERO_ERROR;
        // This call has its own status, so a locale without the rule set keeps its default one
        // instead of falling back to "Zero".
        spellout.setDefaultRuleSet("%spellout-cardinal", cardinal);
        spellout.format(static_cast<int32_t>(0), zero);
    }
    if (U_FAILURE(status) || zero.isEmpty()) zero = "Zero";
    // Capitalises the first letter by the locale's rules: "zero" becomes "Zero", while "零" has no
    // capital and stays. The fallback above ensures there is a first character.
    zero.replace(0, 1, icu::UnicodeString(zero.char32At(0)).toUpper(where));
    f.zero = utf8(zero);
    f.bytes = number::NumberFormatter::withLocale(where).unit(icu::MeasureUnit::getByte()).unitWidth(UNUM_UNIT_WIDTH_FULL_NAME);
    // Half-even rounding turns 1,250,000 bytes, 1.25 MB, into "1.2". Grouping is off because
    // rounding can reach four digits: 999,960,000 bytes is 999.96 MB and shows as "1000".
    for (int decimals : k_decimals)
        f.units.push_back(number::NumberFormatter::withLocale(where)
                              .precision(number::Precision::maxFraction(decimals))
                              .roundingMode(UNUM_ROUND_HALFEVEN)
                              .grouping(UNUM_GROUPING_OFF));
    // The format keeps the time zone that was ICU's default when the entry was made.
    f.date.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    return f;
}

} // namespace

std::string fileByteCount(std::int64_t bytes, const std::string& locale) {
    LocaleFormatters& f = formatters_for(locale);
    // Zero is answered first, as the byte branch below would otherwise write it as a count of
    // bytes.
    if (bytes == 0) return f.zero + " KB";
    UErrorCode status = U_ZERO_ERROR;
    const bool negative = bytes < 0;
    // Converted before the sign is dropped, because the lowest 64-bit value has no positive
    // counterpart as an integer.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000) {
        const auto formatted = f.bytes->formatDouble(negative ? -magnitude : magnitude, status);
        if (U_SUCCESS(status)) return utf8(formatted.toString(status));
        return std::to_string(bytes) + " bytes";
    }
    // Counting starts at KB: 1,500,000 bytes is 1500 KB, then one more division gives 1.5 MB.
    double value = magnitude / 1000;
    std::size_t unit = 0;
    // The second test stops at the last unit, so the index stays inside both arrays.
    while (value >= 1000 && unit + 1 < std::size(k_units)) {
        value /= 1000;
        ++unit;
    }
    const auto formatted = f.units[unit].formatDouble(negative ? -value : value, status);
    const std::string digits = U_SUCCESS(status) ? utf8(formatted.toString(status)) : std::to_string(value);
    return digits + " " + k_units[unit];
}

std::string abbreviatedDateTime(const Date& date, const std::string& locale) {
    LocaleFormatters& f = formatters_for(locale);
    if (!f.date) return {};
    icu::UnicodeString text;
    // ICU counts time in milliseconds since the epoch, hence the factor on the seconds.
    f.date->format(date.unixSeconds() * 1000.0, text);
    return utf8(text);
}

std::string rowDetail(const ROMItem& item) {
    std::string text = fileByteCount(item.fileSize);
    if (item.lastPlayedAt) text += " \u00B7 " + abbreviatedDateTime(*item.lastPlayedAt);
    return text;
}

// The bytes are summed before rounding: two items of 1,250,000 bytes each show "1.2 MB" in en_US,
// but their total shows "2.5 MB".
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

// Selected and marked rows share the stronger opacity, though rowFill tells them apart.
double rowDetailOpacity(bool isSelected, bool isMarkedForBatchAction) {
    return (isSelected || isMarkedForBatchAction) ? 0.76 : 0.68;
}

// The shorter side keeps the symbol inside a narrow cover: 52 by 52 gives 19.76.
double coverPlaceholderSymbolSize(double width, double height) { return std::min(width, height) * 0.38; }

std::string coverAccessibilityLabel(const std::string& title) { return title + " cover"; }

} // namespace vestari::library_badges
