/*
 * Decides which console or arcade board a catalogue game belongs to, using its platform text,
 * format and names. importConsole goes through its evidence in a fixed order: cartridge and NAOMI
 * platform texts, short names of zipped sets, the system of a disc, the general platform table,
 * and at last the file extension. The first stage that answers ends the search, so the order of
 * the stages is part of the result.
 */
#include <array>
#include <string_view>

#include "library/model/ArcadeRouting.h"
#include "library/model/ArcadeSystemKind.h"
#include "server/BramblecastGame.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

struct PlatformRow {
    std::vector<std::string_view> texts;
    std::optional<ConsoleKind> console; // none: unsupported, and the search ends
};

// Returns the first row holding the exact text, or null. Callers have to tell a null pointer (no
// row, keep searching) from a row whose console is empty (known platform, stop). The pointer stays
// valid after the call because the tables are static.
template <class Rows>
const PlatformRow* findRow(const Rows& rows, const std::string& key) {
    for (const auto& row : rows)
        for (auto text : row.texts)
            if (text == key) return &row;
    return nullptr;
}

const std::array<PlatformRow, 11>& explicitCartridgeTable() {
    static const std::array<PlatformRow, 11> rows{{
        {{"nes"}, ConsoleKind::nes},
        {{"snes", "sfc", "smc"}, ConsoleKind::snes},
        {{"md", "genesis", "megadrive"}, ConsoleKind::md},
        {{"32x", "sega32x", "sega 32x", "mega32x", "mega 32x"}, ConsoleKind::sega32X},
        {{"sms", "mastersystem", "master system", "sega master system"}, ConsoleKind::masterSystem},
        {{"gg", "gamegear", "game gear"}, ConsoleKind::gameGear},
        {{"sg", "sg1000", "sg-1000", "sega sg-1000"}, ConsoleKind::sg1000},
        {{"gb", "gameboy", "game boy", "dmg"}, ConsoleKind::gb},
        {{"gbc", "gameboycolor", "game boy color", "cgb"}, ConsoleKind::gbc},
        {{"gba"}, ConsoleKind::gba},
        {{"n64", "nintendo64", "nintendo 64"}, ConsoleKind::n64},
    }};
    return rows;
}

// Looked up with the normalised ROM set name when the platform is "disc", not with the platform
// text itself.
const std::array<PlatformRow, 9>& discTable() {
    static const std::array<PlatformRow, 9> rows{{
        {{"dc", "dreamcast", "sega dreamcast"}, ConsoleKind::dreamcast},
        {{"ps", "ps1", "playstation", "sony playstation"}, ConsoleKind::ps1},
        {{"psp", "playstation portable", "sony psp"}, ConsoleKind::psp},
        {{"ngc", "gc", "gamecube", "game cube", "nintendo gamecube"}, ConsoleKind::gameCube},
        {{"ss", "saturn", "sega saturn"}, ConsoleKind::saturn},
        {{"pc-fx", "pc fx", "pcfx", "nec pc-fx"}, ConsoleKind::pcfx},
        {{"3do", "panasonic 3do", "the 3do company - 3do"}, ConsoleKind::threeDO},
        {{"pc98", "pc-98", "pc 98", "pc9801", "pc-9801", "pc9821", "pc-9821", "nec pc-98"}, ConsoleKind::pc98},
        {{"neogeo cd", "neo geo cd", "neo-geo cd"}, std::nullopt},
    }};
    return rows;
}

// Serves the platform texts that the earlier stages of importConsole left open. Keep each text in
// one row, because findRow stops at the first hit. Names such as "cave" or "taito f3" go to MAME,
// while "cps1" goes to the CPS console.
const std::array<PlatformRow, 29>& mainPlatformTable() {
    static const std::array<PlatformRow, 29> rows{{
        {{"nes"}, ConsoleKind::nes},
        {{"snes", "sfc", "smc"}, ConsoleKind::snes},
        {{"md", "genesis", "megadrive"}, ConsoleKind::md},
        {{"32x", "sega32x", "sega 32x", "mega32x", "mega 32x"}, ConsoleKind::sega32X},
        {{"sms", "mastersystem", "master system", "sega master system"}, ConsoleKind::masterSystem},
        {{"gg", "gamegear", "game gear", "sega game gear"}, ConsoleKind::gameGear},
        {{"sg", "sg1000", "sg-1000", "sega sg-1000"}, ConsoleKind::sg1000},
        {{"gb", "gameboy", "game boy", "dmg"}, ConsoleKind::gb},
        {{"gbc", "gameboycolor", "game boy color", "cgb"}, ConsoleKind::gbc},
        {{"gba"}, ConsoleKind::gba},
        {{"ps1", "psx", "playstation", "playstation 1", "sony playstation"}, ConsoleKind::ps1},
        {{"ss", "saturn", "sega saturn"}, ConsoleKind::saturn},
        {{"pc-fx", "pc fx", "pcfx", "nec pc-fx"}, ConsoleKind::pcfx},
        {{"3do", "panasonic 3do", "the 3do company - 3do"}, ConsoleKind::threeDO},
        {{"pc98", "pc-98", "pc 98", "pc9801", "pc-9801", "pc9821", "pc-9821", "nec pc-98"}, ConsoleKind::pc98},
        {{"dos", "msdos", "ms-dos", "ibm dos", "ibm pc dos"}, ConsoleKind::dos},
        {{"dc", "dreamcast", "sega dreamcast"}, ConsoleKind::dreamcast},
        {{"n64", "nintendo64", "nintendo 64"}, ConsoleKind::n64},
        {{"psp", "playstation portable", "playstationportable", "sony psp"}, ConsoleKind::psp},
        {{"ngc", "gc", "gamecube", "game cube", "nintendo gamecube"}, ConsoleKind::gameCube},
        {{"naomi", "sega naomi", "atomiswave"}, ConsoleKind::naomi},
        {{"naomi2", "naomi 2", "sega naomi 2"}, ConsoleKind::naomi2},
        {{"3ds", "n3ds"}, ConsoleKind::threeDS},
        {{"neogeo", "neo-geo", "neo geo"}, ConsoleKind::neoGeo},
        {{"mame", "taito", "taito fx-1", "taito fx1", "taito fx 1", "taito-fx1", "taito_fx1", "model1", "model 1",
          "sega model 1", "segamodel1", "cave", "cave arcade", "cv1000", "cv1k", "konami mystwarr", "mystwarr",
          "konami vendetta", "vendetta", "konami lethal", "lethal", "konami gx", "konamigx", "irem", "irem m72",
          "irem m90", "irem m92", "taito f3", "taitof3", "namco system 21", "namcos21", "namco system 22",
          "namcos22"},
         ConsoleKind::mame},
        {{"model2", "model 2", "sega model 2", "segamodel2"}, ConsoleKind::model2},
        {{"model3", "model 3", "sega model 3", "segamodel3"}, ConsoleKind::model3},
        {{"arcade", "cps", "cps1", "cps2", "cps3"}, ConsoleKind::cps},
        {{"neogeo-cd", "neogeo cd", "neo geo cd", "neo-geo cd"}, std::nullopt},
    }};
    return rows;
}

// Lower-cased, with every ".zip" removed wherever it stands.
std::string cleanedName(std::string_view text) { return text::removingAll(text::lowercased(text), ".zip"); }

// fileName, romSetName, title, emulatorHint: each reduced to its last path component without extension,
// then cleaned.
std::vector<std::string> zipCandidates(const BramblecastGame& game) {
    std::vector<std::string> out;
    // Example: "sets/ABC.ZIP" loses its folder and extension to give "ABC", then becomes "abc".
    // Removing ".zip" afterwards also covers doubled endings such as "abc.zip.zip".
    auto add = [&](std::string_view value) { out.push_back(cleanedName(text::lastComponentWithoutExtension(value))); };
    if (game.fileName) add(*game.fileName);
    add(game.romSetName);
    add(game.title);
    if (game.emulatorHint) add(*game.emulatorHint);
    return out;
}

bool formatIsZip(const BramblecastGame& game) { return text::lowercased(game.format) == "zip"; }

} // namespace

// Candidates are tried in the order of zipCandidates, so a hit on the file name wins over one on
// the title.
std::optional<std::string> BramblecastGame::routedModel2ZipShortName() const {
    const auto& names = Model2ArcadeRouting::model2ShortNames();
    for (auto& candidate : zipCandidates(*this))
        if (names.count(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::string> BramblecastGame::routedMAMEZipShortName() const {
    const ShortNameSet routed = MAMEArcadeRouting::routedShortNames();
    // The first candidate that hits decides here too. The renamed set returns its driver name at
    // once, without a look into routed.
    for (auto& candidate : zipCandidates(*this)) {
        // The server's name of this set differs from the MAME driver's.
        if (candidate == "tektagtac1") return std::string("tektagtc1a");
        if (routed.count(candidate)) return candidate;
    }
    return std::nullopt;
}

// Every row of this table has a console, so an empty result means that no row matched.
// importConsole relies on that to go on searching.
std::optional<ConsoleKind> BramblecastGame::explicitCartridgeConsole() const {
    if (auto row = findRow(explicitCartridgeTable(), normalizedPlatform())) return row->console;
    return std::nullopt;
}

std::optional<ConsoleKind> BramblecastGame::importConsole() const {
    if (auto cartridge = explicitCartridgeConsole()) return cartridge;

    // Checked before the zip stage, so a set whose platform text says NAOMI stays there even if
    // its short name is on another list.
    const std::string platformKey = normalizedPlatform();
    if (platformKey == "naomi" || platformKey == "sega naomi" || platformKey == "atomiswave" ||
        platformKey == "sega atomiswave")
        return ConsoleKind::naomi;
    if (platformKey == "naomi2" || platformKey == "naomi 2" || platformKey == "sega naomi 2")
        return ConsoleKind::naomi2;

    // For zips the short name goes before the platform table: an "arcade" zip whose name is on the
    // Model 2 list but on no NAOMI list becomes model2, though the table would say cps. Where
    // lists overlap the earlier test wins, so NAOMI 2 is asked before NAOMI, and the general MAME
    // driver test comes last.
    if (formatIsZip(*this)) {
        const std::string arcadeName = normalizedArcadeShortName();
        const std::string cleaned = cleanedName(arcadeName);
        if (NaomiArcadeRouting::naomi2ShortNames().count(cleaned)) return ConsoleKind::naomi2;
        if (NaomiArcadeRouting::naomiShortNames().count(cleaned)) return ConsoleKind::naomi;
        if (routedModel2ZipShortName()) return ConsoleKind::model2;
        if (routedMAMEZipShortName()) return ConsoleKind::mame;
        if (arcade_system_kind::isNeoGeoShortName(arcadeName)) return ConsoleKind::neoGeo;
        if (arcade_system_kind::isCPSShortName(arcadeName)) return ConsoleKind::cps;
        if (!cleaned.empty() && mame_driver_support::supportsROMShortName(cleaned)) return ConsoleKind::mame;
    }

    if (platformKey == "disc") {
        // Neo Geo CD has a row without a console, so it returns empty here. A disc system without
        // a row falls through; the platform table below has no text "disc", so the extension is
        // left to decide.
        if (auto row = findRow(discTable(), normalizedROMSetName())) return row->console;
    }

    if (auto row = findRow(mainPlatformTable(), platformKey)) return row->console;

    // Last resort: the extension counts only if exactly one console supports it. If two do,
    // matches is 2 and the result is empty, because picking either would be a guess.
    const std::string extension = text::lowercased(text::trimmed(format));
    std::optional<ConsoleKind> only;
    int matches = 0;
    for (ConsoleKind kind : console_kind::allCases()) {
        if (console_kind::supportedExtensions(kind).count(extension)) {
            only = kind;
            ++matches;
        }
    }
    return matches == 1 ? only : std::nullopt;
}

} // namespace vestari
