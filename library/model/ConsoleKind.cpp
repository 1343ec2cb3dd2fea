/*
 * Keeps one table row for each console and answers the name, identifier and file-extension queries
 * from it. Lookups by kind index the table directly, while lookups by text scan it for the raw
 * value. PC-98 extensions live in an array of their own, and the 32X has a JSON spelling that
 * differs from its raw value, so both get a special case in the functions concerned.
 */
#include "library/model/ConsoleKind.h"

namespace vestari {
namespace {

struct Row {
    ConsoleKind kind;
    std::string_view caseName;
    std::string_view raw;
    std::string_view display;
    std::initializer_list<std::string_view> extensions;
};

// Kept apart from the rows so that pc98Extensions can hand out a reference to it;
// supportedExtensions reads it in place of the empty list in the pc98 row.
const std::array<std::string_view, 33> kPC98Extensions = {
    "d88", "88d", "d98", "98d", "fdi", "xdf", "hdm", "dup", "2hd", "tfd", "nfd",
    "hd4", "hd5", "hd9", "fdd", "h01", "hdb", "ddb", "dd6", "dcp", "dcu", "flp",
    "img", "ima", "bin", "fim", "thd", "nhd", "hdi", "vhd", "slh", "hdn", "cmd"};

// row() indexes by enum value, so the rows must follow the order of the enumerators. The raw value
// is not always the case name: sega32X has "32x", threeDO "3do" and gameCube "ngc". Extensions are
// shared between rows, "chd" by ps1, saturn and others, so an extension alone does not settle the
// console.
const Row kRows[console_kind::caseCount] = {
    {ConsoleKind::nes, "nes", "nes", "NES", {"nes"}},
    {ConsoleKind::snes, "snes", "snes", "SNES", {"sfc", "smc"}},
    {ConsoleKind::md, "md", "md", "MD", {"md", "gen", "bin", "smd"}},
    {ConsoleKind::sega32X, "sega32X", "32x", "SEGA 32X", {"32x"}},
    {ConsoleKind::masterSystem, "masterSystem", "masterSystem", "Master System", {"sms"}},
    {ConsoleKind::gameGear, "gameGear", "gameGear", "Game Gear", {"gg"}},
    {ConsoleKind::sg1000, "sg1000", "sg1000", "SG-1000", {"sg", "sg1000"}},
    {ConsoleKind::gb, "gb", "gb", "GB", {"gb"}},
    {ConsoleKind::gbc, "gbc", "gbc", "GBC", {"gbc"}},
    {ConsoleKind::gba, "gba", "gba", "GBA", {"gba"}},
    {ConsoleKind::nds, "nds", "nds", "Nintendo DS", {"nds"}},
    {ConsoleKind::ps1, "ps1", "ps1", "PS1", {"cue", "bin", "iso", "img", "pbp", "chd", "mdf"}},
    {ConsoleKind::saturn, "saturn", "saturn", "Sega Saturn", {"cue", "chd", "iso", "m3u"}},
    {ConsoleKind::pcfx, "pcfx", "pcfx", "PC-FX", {"cue", "ccd", "toc", "chd", "m3u"}},
    {ConsoleKind::threeDO, "threeDO", "3do", "3DO", {"cue", "bin", "iso", "chd"}},
    {ConsoleKind::pc98, "pc98", "pc98", "NEC PC-98", {}},
    {ConsoleKind::dos, "dos", "dos", "DOS", {"dosz"}},
    {ConsoleKind::dreamcast, "dreamcast", "dreamcast", "Dreamcast", {"cdi", "gdi", "chd"}},
    {ConsoleKind::n64, "n64", "n64", "Nintendo 64", {"z64", "n64", "v64"}},
    {ConsoleKind::psp, "psp", "psp", "PSP", {"iso", "cso", "chd", "pbp", "elf", "prx"}},
    {ConsoleKind::gameCube, "gameCube", "ngc", "Nintendo GameCube", {"iso", "gcm", "gcz", "rvz", "ciso", "dol", "elf"}},
    {ConsoleKind::naomi, "naomi", "naomi", "NAOMI", {"zip", "gdi"}},
    {ConsoleKind::naomi2, "naomi2", "naomi2", "NAOMI 2", {"zip", "gdi"}},
    {ConsoleKind::cps, "cps", "cps", "Arcade", {"zip"}},
    {ConsoleKind::neoGeo, "neoGeo", "neoGeo", "Neo Geo", {"zip"}},
    {ConsoleKind::mame, "mame", "mame", "MAME", {"zip"}},
    {ConsoleKind::model2, "model2", "model2", "Model 2", {"zip"}},
    {ConsoleKind::model3, "model3", "model3", "Model 3", {"zip"}},
    {ConsoleKind::threeDS, "threeDS", "threeDS", "Nintendo 3DS", {"3ds", "cci", "cxi"}},
    {ConsoleKind::virtualBoy, "virtualBoy", "virtualBoy", "Virtual Boy", {"vb", "vboy"}},
};

const Row& row(ConsoleKind k) { return kRows[static_cast<std::size_t>(k)]; }

} // namespace

namespace console_kind {

const std::array<ConsoleKind, caseCount>& allCases() {
    // Filled from kRows on the first call, so the list of cases follows the table without a second
    // list to maintain.
    static const std::array<ConsoleKind, caseCount> cases = [] {
        std::array<ConsoleKind, caseCount> a{};
        for (std::size_t i = 0; i < caseCount; ++i) a[i] = kRows[i].kind;
        return a;
    }();
    return cases;
}

std::string_view rawValue(ConsoleKind k) { return row(k).raw; }
std::string_view id(ConsoleKind k) { return row(k).raw; }
std::string_view displayName(ConsoleKind k) { return row(k).display; }
std::string_view caseName(ConsoleKind k) { return row(k).caseName; }

std::optional<ConsoleKind> fromRawValue(std::string_view raw) {
    for (const auto& r : kRows)
        if (r.raw == raw) return r.kind;
    return std::nullopt;
}

// Builds a new set on each call, so the result comes out in sorted order rather than table order.
std::set<std::string> supportedExtensions(ConsoleKind k) {
    std::set<std::string> out;
    if (k == ConsoleKind::pc98) {
        for (auto e : kPC98Extensions) out.emplace(e);
    } else {
        for (auto e : row(k).extensions) out.emplace(e);
    }
    return out;
}

bool isFlycastArcade(ConsoleKind k) { return k == ConsoleKind::naomi || k == ConsoleKind::naomi2; }

bool isArcadeBoard(ConsoleKind k) {
    switch (k) {
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2:
    case ConsoleKind::model3: return true;
    // A kind not named above counts as no arcade board, so a new board has to be added to the
    // cases by hand.
    default: return false;
    }
}

const std::array<std::string_view, 33>& pc98Extensions() { return kPC98Extensions; }

} // namespace console_kind

void to_json(Json& j, const ConsoleKind& kind) {
    // JSON uses the case name for this one kind, though its raw value is "32x". Other kinds write
    // the raw value, so gameCube becomes "ngc".
    if (kind == ConsoleKind::sega32X) {
        j = "sega32X";
    } else {
        j = std::string(console_kind::rawValue(kind));
    }
}

void from_json(const Json& j, ConsoleKind& kind) {
    if (!j.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    const auto& text = j.get_ref<const std::string&>();
    // The raw-value scan knows only "32x", so the spelling that to_json writes must be caught
    // first. Text "32x" still decodes through the scan below.
    if (text == "sega32X") {
        kind = ConsoleKind::sega32X;
        return;
    }
    auto parsed = console_kind::fromRawValue(text);
    // Unknown text raises a different error from a wrong JSON type, and it carries the text that
    // was not recognised.
    if (!parsed) throw UnsupportedConsoleIdentifierError(text);
    kind = *parsed;
}

} // namespace vestari
