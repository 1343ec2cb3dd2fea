/*
 * Joins the server's catalogue and the local library into one kind of entry and works out what the
 * browser shows for it. archive_merge() pairs the two by game id, so an entry may hold a server
 * record, a library item or both; the accessors mostly ask the server record first and fall back
 * to the library item. The remaining functions map consoles to runtime names and symbols, and word
 * a date relative to now through ICU. Entries share their records through pointers, so copying an
 * entry does not copy the records.
 */
#include "views/archive/ArchiveGame.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "library/model/RecordSupport.h"
#include "server/TextSupport.h"
#include "session/EmulatorCoreFactory.h"

namespace vestari {

namespace {

// A std::string and not a literal, because title() returns a reference: a literal would be
// converted to a temporary that is gone when the call returns.
const std::string kUntitled = "未命名游戏";

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace

ArchiveGame ArchiveGame::local(ROMItem item) { return local(std::make_shared<const ROMItem>(std::move(item))); }

ArchiveGame ArchiveGame::local(std::shared_ptr<const ROMItem> item) {
    ArchiveGame game;
    game.localItem = std::move(item);
    return game;
}

// The prefix keeps a server id and a library id with the same text apart. An entry with both
// records uses the server id, so its id stays the same when a library item is attached or removed.
std::string ArchiveGame::id() const {
    if (remoteGame) return "remote:" + remoteGame->id;
    if (localItem) return "local:" + localItem->id.text();
    return "local:missing";
}

// The reference points into the shared record or to the fixed fallback, so it must not be used
// after the last holder of that record lets go.
const std::string& ArchiveGame::title() const {
    if (remoteGame) return remoteGame->title;
    if (localItem) return localItem->title;
    return kUntitled;
}

// The facet's title wins, then the console the server game maps to, then the library item's
// console. The server's raw platform text comes only after these, in capitals, which is why
// remoteGame is tested twice.
std::string ArchiveGame::platformTitle() const {
    if (platformDisplayTitle) return *platformDisplayTitle;
    if (remoteGame) {
        if (auto console = remoteGame->importConsole()) return std::string(console_kind::displayName(*console));
    }
    if (localItem) return std::string(console_kind::displayName(localItem->console));
    if (remoteGame) return text::uppercased(remoteGame->platform);
    return "未知平台";
}

std::string ArchiveGame::relativeLastPlayedText(const Date& now, const std::string& locale) const {
    if (!localItem || !localItem->lastPlayedAt) return "未游玩";
    return relative_date_text(*localItem->lastPlayedAt, now, locale);
}

// A server game that maps to no console is still usable if a library item exists. A library-only
// entry can start at once; one with a server record starts directly only when cached and otherwise
// has to be prepared first.
std::string ArchiveGame::primaryActionTitle() const {
    const bool serverConsole = remoteGame && remoteGame->importConsole().has_value();
    if (!serverConsole && !localItem) return "运行环境不可用";
    if (!remoteGame) return "开始游戏";
    if (isCached()) return "开始游戏";
    return "准备并启动";
}

// A server game whose platform maps to no console falls through to the library item's console.
std::optional<ConsoleKind> ArchiveGame::console() const {
    if (remoteGame)
        if (auto console = remoteGame->importConsole()) return console;
    if (localItem) return localItem->console;
    return std::nullopt;
}

// Both sides are normalized, so case, spaces and punctuation do not matter. Once a console is
// known only its own two names count; the server's platform and ROM set names are compared only
// when there is none.
bool ArchiveGame::matchesPlatformKey(std::string_view key) const {
    const std::string k = normalized(key);
    if (const auto console = this->console()) {
        return k == normalized(console_kind::rawValue(*console)) || k == normalized(console_kind::displayName(*console));
    }
    if (!remoteGame) return false;
    return k == normalized(remoteGame->platform) || k == normalized(remoteGame->romSetName);
}

// The spaces keep the end of one field from running into the start of the next. A missing field
// leaves its separator behind, which does no harm to a substring search.
std::string ArchiveGame::searchableText() const {
    std::string out = title();
    out += ' ';
    out += platformTitle();
    out += ' ';
    out += format();
    out += ' ';
    if (remoteGame) out += remoteGame->romSetName;
    else if (localItem) out += localItem->fileName;
    out += ' ';
    if (remoteGame && remoteGame->region) out += *remoteGame->region;
    return out;
}

std::string ArchiveGame::format() const {
    if (remoteGame) return text::uppercased(remoteGame->format);
    if (localItem) {
        // For "disc.tar.gz." the trailing stop is dropped and the piece after the last remaining
        // stop gives "GZ". A name without stops is returned whole, so "readme" gives "README"; an
        // empty name or one made only of stops falls through to "ROM".
        const std::string& name = localItem->fileName;
        std::size_t end = name.size();
        // The last non-empty piece between full stops.
        while (end > 0) {
            while (end > 0 && name[end - 1] == '.') --end;
            if (end == 0) break;
            std::size_t begin = name.rfind('.', end - 1);
            begin = begin == std::string::npos ? 0 : begin + 1;
            return text::uppercased(std::string_view(name).substr(begin, end - begin));
        }
    }
    return "ROM";
}

// Reduces a name to lower-case letters and numbers for loose comparison: "PC-FX" and "pc fx" both
// become "pcfx". The Unicode general category decides, so letters of other scripts are kept too.
// Text made only of punctuation gives an empty string.
std::string ArchiveGame::normalized(std::string_view input) {
    const std::string lower = text::lowercased(input);
    std::string out;
    out.reserve(lower.size());
    // Tells whether the character just before was kept. A combining mark follows the fate of its
    // base: it stays after a letter and goes after a dropped hyphen or at the very start.
    bool keptBase = false;
    for (char32_t c : text::decodeUTF8(lower)) {
        const std::uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if (mask & (U_GC_L_MASK | U_GC_N_MASK)) {
            text::appendUTF8(out, c);
            keptBase = true;
        } else if ((mask & U_GC_M_MASK) && keptBase) {
            // A combining mark belongs to the letter before it (one character).
            text::appendUTF8(out, c);
        } else {
            keptBase = false;
        }
    }
    return out;
}

// Whether each record is present is hashed ahead of its contents, so an entry with only a server
// record and one with only a library item start from different input.
std::size_t ArchiveGame::hashValue() const {
    std::size_t seed = 0;
    record_support::hash_combine(seed, remoteGame ? 1u : 0u);
    if (remoteGame) record_support::hash_value(seed, *remoteGame);
    record_support::hash_combine(seed, localItem ? 1u : 0u);
    if (localItem) record_support::hash_value(seed, *localItem);
    record_support::hash_combine(seed, static_cast<std::size_t>(sourceIndex));
    record_support::hash_value(seed, platformDisplayTitle);
    return seed;
}

std::vector<ArchiveGame> archive_merge(const std::vector<BramblecastGame>& catalogGames,
                                              const std::vector<ROMItem>& localItems,
                                              const std::optional<BramblecastGameFacets>& facets) {
    return archive_merge(archive_shared(catalogGames), archive_shared(localItems), facets);
}

// Catalogue games come first in their own order, then the library items that match none of them.
// With catalogue ids 7 and 8 and library items for 8, 9 and no id, the result is 7, 8 with its
// item, 9, and the item without an id.
std::vector<ArchiveGame> archive_merge(const std::vector<std::shared_ptr<const BramblecastGame>>& catalogGames,
                                              const std::vector<std::shared_ptr<const ROMItem>>& localItems,
                                              const std::optional<BramblecastGameFacets>& facets) {
    // The map points at the elements of localItems instead of copying the shared pointers. That
    // holds because the list is not changed during the call.
    std::unordered_map<std::int64_t, const std::shared_ptr<const ROMItem>*> itemsByGameID;
    itemsByGameID.reserve(localItems.size());
    for (const auto& item : localItems) {
        if (item->sourceGameID) itemsByGameID.emplace(*item->sourceGameID, &item); // the first one wins
    }
    // facet(for:) is an exact match on the key; the first facet of a key is the one it finds.
    std::unordered_map<std::string_view, std::string> titleByPlatform;
    if (facets) {
        // emplace() leaves an existing key alone, so a later facet for the same platform does not
        // replace the title. The keys are views of the facets' own text, which outlives the map.
        for (const auto& facet : facets->platforms) titleByPlatform.emplace(facet.platform, facet.displayTitle());
    }
    std::unordered_set<std::int64_t> catalogIDs;
    catalogIDs.reserve(catalogGames.size());

    std::vector<ArchiveGame> result;
    result.reserve(catalogGames.size() + localItems.size());
    for (std::size_t i = 0; i < catalogGames.size(); ++i) {
        const auto& game = catalogGames[i];
        const std::int64_t gameID = game->sourceGameID();
        catalogIDs.insert(gameID);
        ArchiveGame entry;
        entry.remoteGame = game;
        if (auto it = itemsByGameID.find(gameID); it != itemsByGameID.end()) entry.localItem = *it->second;
        // Keeps the place in the catalogue, which the recently-added order uses as its last
        // criterion.
        entry.sourceIndex = static_cast<std::int64_t>(i);
        if (auto it = titleByPlatform.find(game->platform); it != titleByPlatform.end())
            entry.platformDisplayTitle = it->second;
        result.push_back(std::move(entry));
    }
    for (const auto& item : localItems) {
        // Skips items whose game is already in the catalogue part, including a second item with
        // the same game id. Items without a game id are always added.
        if (item->sourceGameID && catalogIDs.contains(*item->sourceGameID)) continue;
        result.push_back(ArchiveGame::local(item));
    }
    return result;
}

bool isRuntimePresent(std::optional<ConsoleKind> console) {
    return console && EmulatorCoreFactory::isRuntimePresent(*console);
}

// A missing console and a value outside the enum give the same text. The names are literals, so
// the returned view never expires.
std::string_view runtimeName(std::optional<ConsoleKind> console) {
    if (!console) return "运行环境不可用";
    switch (*console) {
    case ConsoleKind::nes: return "Nestopia";
    case ConsoleKind::snes: return "Snes9x";
    case ConsoleKind::md:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000: return "Genesis Plus GX";
    case ConsoleKind::sega32X: return "ares";
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba: return "mGBA";
    case ConsoleKind::nds: return "Nintendo DS（未启用）";
    case ConsoleKind::ps1: return "PCSX ReARMed";
    case ConsoleKind::saturn: return "Beetle Saturn";
    case ConsoleKind::pcfx: return "Beetle PC-FX";
    case ConsoleKind::threeDO: return "Opera";
    case ConsoleKind::pc98: return "NP2kai";
    case ConsoleKind::dos: return "DOSBox Staging";
    case ConsoleKind::dreamcast:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return "Flycast";
    case ConsoleKind::n64: return "Mupen64Plus-Next";
    case ConsoleKind::psp: return "PPSSPP";
    case ConsoleKind::gameCube: return "Dolphin";
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo: return "FinalBurn Neo";
    case ConsoleKind::mame: return "MAME";
    case ConsoleKind::model2: return "MAME Model 2";
    case ConsoleKind::model3: return "Supermodel";
    case ConsoleKind::threeDS: return "Citra";
    case ConsoleKind::virtualBoy: return "Virtual Boy（未启用）";
    }
    return "运行环境不可用";
}

// The arcade test runs before the switch, so boards and the two consoles named with it never reach
// the cases below. Consoles without a symbol of their own get the plain controller.
std::string_view runtimeSymbol(ConsoleKind console) {
    if (console_kind::isArcadeBoard(console) || console == ConsoleKind::sega32X || console == ConsoleKind::dreamcast)
        return "arcade.stick.console";
    switch (console) {
    case ConsoleKind::pc98:
    case ConsoleKind::dos: return "desktopcomputer";
    case ConsoleKind::psp: return "gamecontroller.fill";
    case ConsoleKind::gameCube: return "cube.fill";
    default: return "gamecontroller";
    }
}

// Words a date as a distance from now in its largest whole unit: 26 hours ago has no whole year,
// month or week, so the day count of -1 is used; 13 days ago counts as one week. An empty locale
// means the system default, and an ICU failure gives an empty string.
std::string relative_date_text(const Date& date, const Date& now, const std::string& locale) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(where, status));
    if (U_FAILURE(status)) return {};
    // ICU dates are milliseconds since the epoch, hence the factor of 1000 here and for now.
    const UDate target = date.unixSeconds() * 1000.0;
    calendar->setTime(now.unixSeconds() * 1000.0, status);
    // The largest calendar unit with a whole difference; fieldDifference moves the calendar on as it counts.
    struct Unit {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},     {UCAL_MONTH, UDAT_REL_UNIT_MONTH},   {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},      {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR}, {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    std::int32_t amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // The order from year to second matters, since the loop stops at the first unit that is not
    // zero. If none differs, the amount stays at zero seconds.
    for (const Unit& u : units) {
        const std::int32_t difference = calendar->fieldDifference(target, u.field, status);
        if (U_FAILURE(status)) return {};
        if (difference != 0) {
            amount = difference;
            unit = u.unit;
            break;
        }
    }
    icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    // The sign sets the direction: negative amounts read as the past, positive ones as the future.
    // formatNumeric() keeps the number, so a day back reads like "1 day ago" and not "yesterday".
    formatter.formatNumeric(static_cast<double>(amount), unit, out, status);
    if (U_FAILURE(status)) return {};
    return toUTF8(out);
}

} // namespace vestari
