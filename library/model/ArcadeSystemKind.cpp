/*
 * Names the arcade board kinds, converts them to and from their stored text, and works out which
 * board a library item belongs to. One row table feeds the raw values, display names and parsing,
 * and JSON goes through the same raw values. Board detection turns the file name into a routing
 * key and tries exact names and prefixes family by family; the first match wins, so the order of
 * the tests is part of the result. The name tables and matchers are statics built on first use.
 */
#include "library/model/ArcadeSystemKind.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"

namespace vestari {
namespace {

// The views point at string literals, so what rawValue and displayName return stays valid for the
// whole run.
struct Row {
    ArcadeSystemKind kind;
    std::string_view raw;
    std::string_view display;
};

// rawValue and displayName index this table with the enum's numeric value, so the row for a kind
// must stand at that position. A new kind needs its row at the matching place; a missing row would
// leave an empty one at the end. The raw texts are what JSON holds, so changing one makes values
// written earlier unreadable.
constexpr Row kRows[arcade_system_kind::caseCount] = {
    {ArcadeSystemKind::cps1, "cps1", "CPS1"},
    {ArcadeSystemKind::cps2, "cps2", "CPS2"},
    {ArcadeSystemKind::cps3, "cps3", "CPS3"},
    {ArcadeSystemKind::neoGeo, "neoGeo", "Neo Geo"},
    {ArcadeSystemKind::model2, "model2", "Model 2"},
    {ArcadeSystemKind::naomi, "naomi", "NAOMI"},
    {ArcadeSystemKind::naomi2, "naomi2", "NAOMI 2"},
    {ArcadeSystemKind::namcoSystem11, "namcoSystem11", "Namco System 11"},
    {ArcadeSystemKind::namcoSystem12, "namcoSystem12", "Namco System 12"},
    {ArcadeSystemKind::capcomZN1, "capcomZN1", "Capcom ZN-1"},
    {ArcadeSystemKind::capcomZN2, "capcomZN2", "Capcom ZN-2"},
    {ArcadeSystemKind::taitoFX1, "taitoFX1", "Taito FX-1"},
    {ArcadeSystemKind::seta, "seta", "SETA"},
    {ArcadeSystemKind::mahjong, "mahjong", "Mahjong"},
    {ArcadeSystemKind::psikyo, "psikyo", "Psikyo Arcade"},
    {ArcadeSystemKind::arcade, "arcade", "Arcade"},
};

ShortNameSet makeSet(std::initializer_list<const char*> names) {
    ShortNameSet set;
    for (const char* n : names) set.emplace(n);
    return set;
}

bool contains(const ShortNameSet& set, const std::string& key) { return set.count(key) != 0; }

// One family's names and name prefixes as a single test. Prefixes are filed by their first letter, so a key is
// compared with the few that could match; this runs for every item of a library on load.
class FamilyKeys {
public:
    // Copies everything out of the lists, so they are not needed afterwards. The shape is filled
    // from the merged names and must cover them all, since a key it turns down is not looked up.
    FamilyKeys(std::initializer_list<const ShortNameSet*> sets,
               std::initializer_list<const std::vector<std::string>*> prefixLists) {
        for (const ShortNameSet* set : sets) names_.insert(set->begin(), set->end());
        for (const std::string& name : names_) shape_.add(name);
        for (const auto* list : prefixLists)
            for (const std::string& prefix : *list) {
                // An empty prefix matches any key, the empty one included, and has no first letter
                // to be filed under, so it becomes a flag.
                if (prefix.empty()) everyKey_ = true;
                else byFirstLetter_[static_cast<unsigned char>(prefix[0])].push_back(prefix);
            }
    }
    // Exact names are tried first, then prefixes. For the CPS1 family "sf2hfu" is no listed name,
    // but under 's' stand "sf2" and "strider", and the first of them matches.
    bool contains(const std::string& key) const {
        if (everyKey_ || (shape_.admits(key) && names_.count(key) != 0)) return true;
        // Reading key[0] below needs a first letter; an empty key can match only by name or
        // through the flag.
        if (key.empty()) return false;
        for (const std::string& prefix : byFirstLetter_[static_cast<unsigned char>(key[0])])
            if (std::string_view(key).starts_with(prefix)) return true;
        return false;
    }

private:
    // names_ answers exact matches; shape_ is a cheap test asked before it and holds no names of
    // its own.
    ShortNameSet names_;
    ShortNameShape shape_;
    std::array<std::vector<std::string>, 256> byFirstLetter_;
    bool everyKey_ = false;
};

// The remaining CPS3 names, such as "redearth" and "warzard", have no prefix here and match only
// as listed.
const std::vector<std::string>& cps3Prefixes() {
    static const std::vector<std::string> list = {"sfiii", "jojo"};
    return list;
}

// The four per-board tests expect a finished routing key. Each matcher is a static, so its tables
// are merged once and not for every item.
bool isCPS1Key(const std::string& key) {
    static const FamilyKeys cps1({&arcade_system_kind::cps1ShortNames()}, {&arcade_system_kind::cps1Prefixes()});
    return cps1.contains(key);
}
bool isCPS2Key(const std::string& key) {
    static const FamilyKeys cps2({&arcade_system_kind::cps2ShortNames()}, {&arcade_system_kind::cps2Prefixes()});
    return cps2.contains(key);
}
bool isCPS3Key(const std::string& key) {
    static const FamilyKeys cps3({&arcade_system_kind::cps3ShortNames()}, {&cps3Prefixes()});
    return cps3.contains(key);
}
bool isNeoGeoKey(const std::string& key) {
    static const FamilyKeys neoGeo({&arcade_system_kind::neoGeoShortNames()}, {&arcade_system_kind::neoGeoPrefixes()});
    return neoGeo.contains(key);
}

// Every listed CPS name, longest first, then in ascending text order.
const std::vector<std::string>& cpsParentCandidates() {
    static const std::vector<std::string> candidates = [] {
        std::vector<std::string> all;
        for (const ShortNameSet* set : {&arcade_system_kind::cps1ShortNames(), &arcade_system_kind::cps2ShortNames(),
                                        &arcade_system_kind::cps3ShortNames()})
            all.insert(all.end(), set->begin(), set->end());
        std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
            if (a.size() != b.size()) return a.size() > b.size();
            return a < b;
        });
        // unique drops only neighbours that are equal, which the sort has just brought together; a
        // name listed for two boards is kept once.
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return candidates;
}

} // namespace

namespace arcade_system_kind {

// Follows the row order of the table, so the two cannot list different kinds.
const std::array<ArcadeSystemKind, caseCount>& allCases() {
    static const std::array<ArcadeSystemKind, caseCount> cases = [] {
        std::array<ArcadeSystemKind, caseCount> a{};
        for (std::size_t i = 0; i < caseCount; ++i) a[i] = kRows[i].kind;
        return a;
    }();
    return cases;
}

std::string_view rawValue(ArcadeSystemKind kind) { return kRows[static_cast<std::size_t>(kind)].raw; }
std::string_view id(ArcadeSystemKind kind) { return rawValue(kind); }
std::string_view displayName(ArcadeSystemKind kind) { return kRows[static_cast<std::size_t>(kind)].display; }

// The match is exact, including case: "neoGeo" is found, "neogeo" gives nullopt.
std::optional<ArcadeSystemKind> fromRawValue(std::string_view raw) {
    for (const auto& r : kRows)
        if (r.raw == raw) return r.kind;
    return std::nullopt;
}

// Names without a matching prefix in cps1Prefixes, such as "megaman", "forgottn" and "unsquad",
// are recognised only in exactly this spelling.
const ShortNameSet& cps1ShortNames() {
    static const ShortNameSet set = makeSet({
        "1941", "3wonders", "captcomm", "cawing", "dynwar", "ffight", "forgottn", "ghouls", "knights", "kod",
        "megaman", "mercs", "msword", "mtwins", "nemo", "punisher", "sf2", "sf2ce", "sf2hf", "strider",
        "unsquad", "varth", "willow", "wof",
    });
    return set;
}

// A prefix claims every key that starts with it, so a short one reaches far: "sf2" covers "sf2ce"
// and any other key beginning that way. Check the other boards' names before adding one.
const std::vector<std::string>& cps1Prefixes() {
    static const std::vector<std::string> list = {
        "1941", "3wonder", "captcomm", "cawing", "dynwar", "ffight", "ghouls", "knights", "kod", "mercs",
        "msword", "mtwins", "nemo", "punisher", "sf2", "strider", "varth", "willow", "wof",
    };
    return list;
}

const ShortNameSet& cps2ShortNames() {
    static const ShortNameSet set = makeSet({
        "19xx", "avsp", "batcir", "choko", "csclub", "cybots", "ddsom", "ddtod", "dimahoo", "dstlk",
        "ecofghtr", "gigawing", "hsf2", "megaman2", "mmancp2u", "mpang", "msh", "mshvsf", "mvsc", "nwarr",
        "progear", "qndream", "ringdest", "sfa", "sfa2", "sfa3", "spf2t", "ssf2", "ssf2t", "vhunt2", "vhuntj",
        "vsav", "vsav2", "xmcota", "xmvsf",
    });
    return set;
}

// "vamp" has no listed name behind it, so such keys count as CPS2 through the prefix alone.
const std::vector<std::string>& cps2Prefixes() {
    static const std::vector<std::string> list = {
        "19xx", "avsp", "batcir", "csclub", "cybots", "ddsom", "ddtod", "dimahoo", "dstlk", "ecofghtr",
        "gigawing", "hsf2", "megaman2", "mmancp", "mpang", "msh", "mvsc", "nwarr", "progear", "qndream",
        "ringdest", "sfa", "spf2t", "ssf2", "vamp", "vhunt", "vsav", "xmcota", "xmvsf",
    };
    return list;
}

const ShortNameSet& cps3ShortNames() {
    static const ShortNameSet set = makeSet({
        "jojo", "jojoa", "jojoj", "jojon", "jojou", "jojoba", "jojoban", "redearth", "redearthn", "sfiii",
        "sfiii2", "sfiii3", "warzard", "warzardr1",
    });
    return set;
}

const ShortNameSet& neoGeoShortNames() {
    static const ShortNameSet set = makeSet({
        "aof", "aof2", "aof3", "blazstar", "fatfury1", "fatfury2", "fatfury3", "garou", "kof94", "kof95",
        "kof96", "kof97", "kof98", "kof99", "kof2000", "kof2001", "kof2002", "kof2003", "lastblad", "lastbld2",
        "mslug", "mslug2", "mslug3", "fswords", "mslug4", "mslug5", "neogeo", "pulstar", "rbff1", "rbff2",
        "samsho", "samsho2", "samsho3", "samsho4", "samsho5", "samsh5sp", "sengoku", "sengoku2", "sengoku3",
        "sonicwi2", "sonicwi3", "ss5spfd", "ssho2emb", "svc", "svcboot", "svcpcb", "svcplus", "svcplusa",
        "svcsplus", "svcsplusa", "wakuwak7", "wjammers",
    });
    return set;
}

// Prefixes match whole names as well, so "maglord" or "nam1975" needs no entry in the name table.
// In the other direction "fswords" and "ss5spfd" have no prefix and depend on that table.
const std::vector<std::string>& neoGeoPrefixes() {
    static const std::vector<std::string> list = {
        "aof", "alpham2", "androdun", "blazstar", "fatfury", "garou", "kof", "lastblad", "lastbld", "maglord",
        "mslug", "nam1975", "ncombat", "neogeo", "pulstar", "rbff", "samsho", "samsh", "sengoku", "sonicwi",
        "svc", "wakuwak", "wjammers",
    };
    return list;
}

// Takes a finished routing key: "SF2.zip" would fail here but passes through isCPSShortName, which
// normalises first. "zteampls" is accepted only by this combined test, not by the per-board ones.
bool isCPSRoutingKey(const std::string& key) {
    // All three boards in one test: a load asks this for every item.
    static const ShortNameSet zeroTeam = {"zteampls"};
    static const FamilyKeys cps({&zeroTeam, &cps1ShortNames(), &cps2ShortNames(), &cps3ShortNames()},
                                {&cps1Prefixes(), &cps2Prefixes(), &cps3Prefixes()});
    return cps.contains(key);
}

bool isNeoGeoRoutingKey(const std::string& key) { return isNeoGeoKey(key); }

bool isCPSShortName(std::string_view name) { return isCPSRoutingKey(routing_key(name)); }

bool isNeoGeoShortName(std::string_view name) { return isNeoGeoRoutingKey(routing_key(name)); }

// Gives the longest listed CPS name that the key starts with, other than the key itself: "sf2ce"
// gives "sf2". The result is nullopt for a key outside the CPS families, and also for one that is
// known by prefix only, such as "vampj", which no listed name begins.
std::optional<std::string> optionalCPSParentShortName(std::string_view name) {
    const std::string key = routing_key(name);
    if (!isCPSShortName(key)) return std::nullopt;
    // No listed CPS name begins this key, so its parent is given directly.
    if (key == "zteampls") return std::string("zeroteam");
    for (const auto& candidate : cpsParentCandidates())
        if (candidate != key && std::string_view(key).starts_with(candidate)) return candidate;
    return std::nullopt;
}

// The item's console decides first, then its file name. NAOMI, NAOMI 2, CPS, Neo Geo and MAME
// items go on to the name tests, Model 2 is settled at once, and any other console gives the
// general arcade kind.
ArcadeSystemKind infer(const ROMItem& item) {
    switch (item.console) {
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
        break;
    case ConsoleKind::model2:
        return ArcadeSystemKind::model2;
    default:
        return ArcadeSystemKind::arcade;
    }

    if (item.routedModel2ShortName()) return ArcadeSystemKind::model2;
    // The whole file name: only ".zip" goes, other extensions stay part of the key.
    const std::string key = routing_key(item.fileName);
    // Asked before NAOMI so that an item filed under the naomi console but named "vf4" still comes
    // out as NAOMI 2.
    if (item.console == ConsoleKind::naomi2 || contains(NaomiArcadeRouting::naomi2ShortNames(), key))
        return ArcadeSystemKind::naomi2;
    // Has to precede the CPS2 and Neo Geo tests, whose prefixes would take some of these names:
    // "mvsc2" starts with "mvsc", and "kofxi" with "kof".
    if (item.console == ConsoleKind::naomi || contains(NaomiArcadeRouting::naomiShortNames(), key))
        return ArcadeSystemKind::naomi;

    using namespace MAMEArcadeRouting;
    if (contains(namcoSystem11ShortNames(), key)) return ArcadeSystemKind::namcoSystem11;
    if (contains(namcoSystem12ShortNames(), key)) return ArcadeSystemKind::namcoSystem12;
    if (contains(capcomZN1ShortNames(), key)) return ArcadeSystemKind::capcomZN1;
    // Must stay ahead of the CPS1 test, where the prefix "strider" would claim "strider2".
    if (contains(capcomZN2ShortNames(), key)) return ArcadeSystemKind::capcomZN2;
    if (contains(taitoFX1ShortNames(), key)) return ArcadeSystemKind::taitoFX1;
    if (contains(setaShortNames(), key)) return ArcadeSystemKind::seta;
    if (contains(videoSystemMahjongShortNames(), key) || contains(ssvMahjongShortNames(), key) ||
        contains(dynaxMahjongShortNames(), key) || contains(seibuSPIMahjongShortNames(), key))
        return ArcadeSystemKind::mahjong;
    // Psikyo's mahjong sets are grouped with the other Psikyo boards.
    if (contains(psikyoShortNames(), key)) return ArcadeSystemKind::psikyo;
    // The prefix families come last because they match loosely, after the exact tables have had
    // their turn.
    if (isCPS3Key(key)) return ArcadeSystemKind::cps3;
    if (isCPS2Key(key)) return ArcadeSystemKind::cps2;
    if (isNeoGeoKey(key)) return ArcadeSystemKind::neoGeo;
    if (isCPS1Key(key)) return ArcadeSystemKind::cps1;
    // Reached also by items of the CPS or Neo Geo console whose name matches nothing; the console
    // alone does not give them a board.
    return ArcadeSystemKind::arcade;
}

} // namespace arcade_system_kind

// Writes the raw value, the same text from_json looks up, so a kind survives the round trip.
void to_json(Json& j, const ArcadeSystemKind& kind) { j = std::string(arcade_system_kind::rawValue(kind)); }

// Throws for a value that is not a string and for an unknown text. kind is assigned only at the
// end, so a failure leaves it as it was.
void from_json(const Json& j, ArcadeSystemKind& kind) {
    if (!j.is_string()) throw JsonDecodingError("Expected to decode String but found another type.");
    const auto& text = j.get_ref<const std::string&>();
    auto parsed = arcade_system_kind::fromRawValue(text);
    if (!parsed) throw JsonDecodingError("Cannot initialize ArcadeSystemKind from invalid String value " + text);
    kind = *parsed;
}

} // namespace vestari
