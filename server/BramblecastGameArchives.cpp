/*
 * Works out which companion archives a game needs or can use besides its own file, one method per
 * emulator or archive type. Each method first asks the game's routing (importConsole() or a routed
 * short name, with the platform text checked first for Flycast) and then looks the short name up
 * in a fixed table or a routing set. An empty list means that no archive is known for that route,
 * whether the game belongs elsewhere or its set is simply not listed. The tables are built once on
 * first use and never change, so the methods share no mutable state.
 */
#include <algorithm>
#include <unordered_map>

#include "library/model/ArcadeRouting.h"
#include "library/model/ArcadeSystemKind.h"
#include "server/BramblecastGame.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

// Hash index over the archive table, built on first use. Should a set be listed twice, emplace
// keeps the first row.
const std::unordered_map<std::string, std::string>& gdromIndex() {
    static const std::unordered_map<std::string, std::string> index = [] {
        std::unordered_map<std::string, std::string> map;
        for (const auto& [set, archive] : bramblecast_naomi_gdrom_archive_table()) map.emplace(set, archive);
        return map;
    }();
    return index;
}

// The views point at string literals, which outlive the table. Text built at run time must not be
// put in here, as nothing would keep it alive.
struct ParentRow {
    std::vector<std::string_view> sets;
    std::string_view parent;
};

// Several clone sets can share one row: "gunbirdj" and "gunbirdk" both lead to "gunbird". No
// parent here is itself listed as a set, so a single lookup is enough and no chain has to be
// followed.
const std::vector<ParentRow>& mameParentTable() {
    static const std::vector<ParentRow> rows{
        {{"gdarius"}, "gdarius2"},
        {{"gunbirdj", "gunbirdk"}, "gunbird"},
        {{"gunbird2a"}, "gunbird2"},
        {{"jgakuen", "jgakuen1", "rvschoola", "rvschoolu"}, "rvschool"},
        {{"kikaioh", "techromna", "techromnu"}, "techromn"},
        {{"mgcldate"}, "mgcldtex"},
        {{"psyforcex"}, "psyforce"},
        {{"sfexj"}, "sfex"},
        {{"sfex2pu"}, "sfex2p"},
        {{"shiryu2", "strider2a", "strider2u"}, "strider2"},
        {{"sngkace"}, "samuraia"},
        {{"soulclbrjc"}, "soulclbr"},
        {{"tekken2jc"}, "tekken2"},
        {{"tekken3ja"}, "tekken3"},
        {{"tektagtc1a", "tektagtjc1"}, "tektagt"},
        {{"tgm2p"}, "tgm2"},
    };
    return rows;
}

} // namespace

// Keys must be lower-case and without an extension, because they are compared with
// normalizedArcadeShortName(). Archive names are not unique: "anmlbskt" and "vstrik3" both use
// "gds-0006", so the table cannot be read backwards as a one-to-one map.
const std::vector<std::pair<std::string, std::string>>& bramblecast_naomi_gdrom_archive_table() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"airlbios", "gdl-0018"},   {"anmlbskt", "gds-0006"},   {"bdrdown", "gdl-0023a"},
        {"beachspi", "gds-0014"},   {"cfield", "gdl-0025"},     {"chocomk", "gdl-0014a"},
        {"cleoftp", "gdl-0012"},    {"clubkcyc", "gds-0029a"},  {"clubkcyco", "gds-0029"},
        {"confmiss", "gds-0001"},   {"cvsgd", "gdl-0004"},      {"cvs2", "gdl-0008"},
        {"cvs2mf", "gdl-0007a"},    {"dragntr", "gds-0030b"},   {"dragntra", "gds-0030a"},
        {"dragntr2", "gds-0037a"},  {"dragntr3", "gds-0041a"},  {"dygolf", "gds-0009a"},
        {"ggxx", "gdl-0011"},       {"ggxxac", "gdl-0041"},     {"ggxxrl", "gdl-0019a"},
        {"ggxxrlo", "gdl-0019"},    {"ggxxsla", "gdl-0033a"},   {"gundmgd", "gdl-0001"},
        {"gundmxgd", "gdl-0006"},   {"ikaruga", "gdl-0010"},    {"inidv3ca", "gds-0039a"},
        {"inidv3cy", "gds-0039b"},  {"initd", "gds-0020b"},     {"initdo", "gds-0020"},
        {"initdexp", "gds-0025a"},  {"initdexpo", "gds-0025"},  {"initdv2e", "gds-0027"},
        {"initdv2j", "gds-0026b"},  {"initdv2ja", "gds-0026a"}, {"initdv2jo", "gds-0026"},
        {"initdv3e", "gds-0033"},   {"initdv3j", "gds-0032c"},  {"initdv3jb", "gds-0032b"},
        {"jingystm", "gdl-0037"},   {"karous", "gdl-0040"},     {"keyboard", "gds-0017"},
        {"kurucham", "gdl-0034"},   {"lupinsho", "gds-0018a"},  {"lupinshoo", "gds-0018"},
        {"luptype", "gds-0021a"},   {"meltyb", "gdl-0039a"},    {"meltybld", "gdl-0028c"},
        {"meltyblo", "gdl-0028"},   {"meltybo", "gdl-0039"},    {"mj1", "cdp-10002b"},
        {"moeru", "gdl-0013"},      {"mok", "gds-0022"},        {"monkeyba", "gds-0008"},
        {"psyvar2", "gdl-0024"},    {"puyofev", "gds-0034"},    {"puyofevj", "gds-0031"},
        {"puyofevp", "gdl-0017"},   {"radirgy", "gdl-0032a"},   {"radirgyo", "gdl-0032"},
        {"senko", "gdl-0030a"},     {"senkoo", "gdl-0030"},     {"senkosp", "gdl-0038"},
        {"sfz3ugd", "gdl-0002"},    {"shaktam", "gds-0002b"},   {"shaktamb", "gds-0016"},
        {"shaktmsp", "gds-0013"},   {"shikgam2", "gdl-0021"},   {"slashout", "gds-0004"},
        {"spkrbtl", "gds-0005"},    {"sprtjam", "gds-0003"},    {"ss2005", "gdl-0031a"},
        {"ss2005o", "gdl-0031"},    {"starseek", "gdl-0005"},   {"takoron", "gdl-0042"},
        {"tetkiwam", "gdl-0020"},   {"trgheart", "gdl-0036a"},  {"trghearto", "gdl-0036"},
        {"trizeal", "gdl-0026"},    {"undefeat", "gdl-0035"},   {"usagiym", "gdl-0022"},
        {"vathlete", "gds-0019"},   {"vf4", "gds-0012c"},       {"vf4b", "gds-0012b"},
        {"vf4evo", "gds-0024c"},    {"vf4evoa", "gds-0024a"},   {"vf4evob", "gds-0024b"},
        {"vf4o", "gds-0012"},       {"vf4tuned", "gds-0036f"},  {"vf4tuneda", "gds-0036a"},
        {"vf4tunedd", "gds-0036d"}, {"vtennis2", "gds-0015a"},  {"vtennisg", "gds-0011"},
        {"vstrik3", "gds-0006"},    {"wccf116", "cdp-10001c"},  {"wccf1dup", "cdp-10003"},
        {"wccf212e", "cdv-10002"},  {"wccf234j", "cdv-10008"},  {"wccf310j", "cdv-10013"},
        {"wccf322e", "cdv-10015p"}, {"wccf331e", "cdv-10015"},  {"wccf331j", "cdv-10020"},
        {"wccf341j", "cdv-10021"},  {"wccf400j", "cdv-10025"},  {"wccf420e", "cdv-10027"},
        {"wsbbgd", "gds-0010"},
    };
    return table;
}

std::vector<std::string> BramblecastGame::requiredMAMEBIOSArchiveShortNames() const {
    if (importConsole() == ConsoleKind::model2) {
        // Only a Model 2 game with a routed short name outside the original-board sets ends here,
        // with this one archive. An original-board set, or a game without a short name, goes on to
        // the MAME rules below.
        if (auto model2 = routedModel2ZipShortName();
            model2 && !Model2ArcadeRouting::originalBoardShortNames().count(*model2))
            return {"segabill"};
    }
    auto mame = routedMAMEZipShortName();
    if (!mame) return {};
    std::vector<std::string> names;
    // Skips names already in the list and keeps the order of first use. A set in both the ZN-1 and
    // ZN-2 lists would get coh1000c, qsound_hle and coh3002c, with qsound_hle once.
    auto append = [&](std::initializer_list<const char*> archives) {
        for (const char* archive : archives)
            if (std::find(names.begin(), names.end(), archive) == names.end()) names.emplace_back(archive);
    };
    // The tests are independent, not alternatives, so a set that meets several of them collects
    // the archives of each.
    if (MAMEArcadeRouting::capcomZN1ShortNames().count(*mame)) append({"coh1000c", "qsound_hle"});
    if (MAMEArcadeRouting::capcomZN2ShortNames().count(*mame)) append({"coh3002c", "qsound_hle"});
    if (MAMEArcadeRouting::taitoFX1ShortNames().count(*mame)) append({"coh1000t"});
    if (MAMEArcadeRouting::namcoSystem11ShortNames().count(*mame)) append({"namcoc76"});
    if (*mame == "mcnpshnt") append({"ym2413_instruments"});
    // This set's "tengai" archive is reported as required, and so it has no row in the table of
    // optional parents.
    if (*mame == "tengaij") append({"tengai"});
    return names;
}

std::vector<std::string> BramblecastGame::requiredFlycastBIOSArchiveShortNames() const {
    const std::string platformKey = normalizedPlatform();
    // Both Atomiswave tests come before the console is asked, so such a game gets "awbios" even if
    // importConsole() would file it under NAOMI.
    if (platformKey == "atomiswave" || platformKey == "sega atomiswave") return {"awbios"};
    // The short name has already lost its extension; this takes out any ".zip" still left in it,
    // as a doubled extension could leave one. Without it the set lookup would miss.
    const std::string cleaned = text::removingAll(text::lowercased(normalizedArcadeShortName()), ".zip");
    if (NaomiArcadeRouting::atomiswaveShortNames().count(cleaned)) return {"awbios"};
    auto console = importConsole();
    if (console == ConsoleKind::naomi) return {"naomi"};
    if (console == ConsoleKind::naomi2) return {"naomi2"};
    return {};
}

std::vector<std::string> BramblecastGame::requiredNaomiGDROMArchiveShortNames() const {
    auto console = importConsole();
    if (console != ConsoleKind::naomi && console != ConsoleKind::naomi2) return {};
    // The format is the server's text, so " ZIP " counts as "zip" too. Other formats get no
    // companion, even when the set is in the table.
    if (text::lowercased(text::trimmed(format)) != "zip") return {};
    const auto& index = gdromIndex();
    // For example, a NAOMI game in zip format with the file name "Ikaruga.zip" is looked up as
    // "ikaruga" and yields "gdl-0010". A set without a row yields an empty list.
    if (auto it = index.find(normalizedArcadeShortName()); it != index.end()) return {it->second};
    return {};
}

std::vector<std::string> BramblecastGame::optionalMAMEParentArchiveShortNames() const {
    auto mame = routedMAMEZipShortName();
    if (!mame) return {};
    // The rows are scanned in order and the first match wins. "techromnu" is found in the
    // "kikaioh" row and returns "techromn"; a parent set such as "techromn" matches no row and
    // returns nothing.
    for (const auto& row : mameParentTable())
        for (auto set : row.sets)
            if (set == *mame) return {std::string(row.parent)};
    return {};
}

std::vector<std::string> BramblecastGame::optionalFBNeoParentArchiveShortNames() const {
    // The console test comes first, so a set name that also exists on another system is not given
    // a CPS parent.
    if (importConsole() != ConsoleKind::cps) return {};
    if (auto parent = arcade_system_kind::optionalCPSParentShortName(normalizedArcadeShortName())) return {*parent};
    return {};
}

} // namespace vestari
