/*
 * Normalises archive and file names into routing keys and holds the tables of short names that
 * decide which arcade board a set belongs to. A caller first turns a name into a key, then looks
 * that key up in a table; lookups are exact, so table entries have to be lower case and free of
 * ".zip" themselves. Most tables are function-local statics returned by reference, which also lets
 * one table be built from another without depending on start-up order. The two MAME unions are
 * returned by value instead.
 */
#include "library/model/ArcadeRouting.h"

#include <initializer_list>

namespace vestari {

// Each call makes a new string; a loop over many names does better with the overload below and one
// reused key.
std::string routing_key(std::string_view name) {
    std::string key;
    routing_key(name, key);
    return key;
}

// Whatever key held before is replaced. "VF2.ZIP" becomes "vf2", "a.zipb.zip" becomes "ab", and an
// empty name gives an empty key. Only A to Z are lowered, whatever the locale, so bytes of other
// characters pass through as they are.
void routing_key(std::string_view name, std::string& key) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Remove every ".zip" (any case), not only a trailing one; what a removal joins is not searched again
    // for the same occurrence, matching a plain replace-all. One pass in place over a copy: this runs for every
    // item on load, and what is written never overtakes what is still to be read.
    key.assign(name);
    char* text = key.data();
    const std::size_t size = key.size();
    std::size_t length = 0;
    for (std::size_t i = 0; i < size;) {
        // The length test comes before the look-ahead, so the three characters after the dot are
        // read only when they exist. It cannot wrap round, because i is below size here. In
        // "x.z.zipip" the inner ".zip" is skipped and the leftovers join into "x.zip", which
        // stays.
        if (text[i] == '.' && size - i >= 4 && lower(text[i + 1]) == 'z' && lower(text[i + 2]) == 'i' &&
            lower(text[i + 3]) == 'p') {
            i += 4;
        } else {
            // length is at most i, so this writes over a character that has already been read.
            text[length++] = lower(text[i++]);
        }
    }
    // Cuts off the stale tail left when something was removed; without a removal the lengths are
    // equal and there is nothing to cut.
    if (length != size) key.resize(length);
}

namespace {

// A name listed twice is stored once, so a repeat in a table does no harm.
ShortNameSet makeSet(std::initializer_list<const char*> names) {
    ShortNameSet set;
    for (const char* n : names) set.emplace(n);
    return set;
}

void addAll(ShortNameSet& into, const ShortNameSet& from) { into.insert(from.begin(), from.end()); }

} // namespace

namespace Model2ArcadeRouting {

// Clones need entries of their own, because a lookup does not try prefixes: "vf2a" is found since
// it is listed, not because "vf2" is.
const ShortNameSet& model2ShortNames() {
    static const ShortNameSet set = makeSet({
        "airwlkrs", "bel", "daytona", "daytona93", "daytonagtx", "daytonam", "daytonas", "daytonase",
        "daytonat", "daytonata", "desert", "doa", "doaa", "doaab", "doaae", "doab", "dynabb", "dynabb97",
        "dynamcop", "dynamcopb", "dynamcopc", "dyndeka2", "dyndeka2b", "fvipers", "fvipersb", "gunblade",
        "hotd", "hotdo", "hotdp", "hpyagu98", "indy500", "indy500d", "indy500to", "lastbrnx", "lastbrnxj",
        "lastbrnxu", "manxtt", "manxttc", "manxttdx", "motoraid", "motoraiddx", "overrev", "overrevb",
        "overrevba", "pltkids", "pltkidsa", "powsled", "powsledm", "powsledr", "rascot2", "rchase2",
        "rchase2a", "schamp", "segawski", "sfight", "sgt24h", "skisuprg", "skytargt", "srallyc", "srallycb",
        "srallycc", "srallycdx", "srallycdxa", "stcc", "stcca", "stccb", "stcco", "topskatr", "topskatrj",
        "topskatru", "topskatruo", "vcop", "vcop2", "vcopa", "vf2", "vf2a", "vf2b", "vf2o", "von", "vonj",
        "vonr", "vonu", "vstriker", "vstrikero", "waverunr", "zerogun", "zeroguna", "zerogunaj", "zerogunj",
    });
    return set;
}

// Each of these is also in model2ShortNames; a name added here belongs in both tables.
const ShortNameSet& originalBoardShortNames() {
    static const ShortNameSet set = makeSet({
        "daytona", "daytona93", "daytonagtx", "daytonam", "daytonas", "daytonase", "daytonat", "daytonata",
        "desert", "vcop", "vcopa",
    });
    return set;
}

} // namespace Model2ArcadeRouting

namespace Model3ArcadeRouting {

const ShortNameSet& model3ShortNames() {
    static const ShortNameSet set = makeSet({
        "bass", "daytona2", "dayto2pe", "dirtdvls", "dirtdvlsu", "dirtdvlsau", "dirtdvlsj", "dirtdvlsg",
        "harley", "harleya", "lamachin", "lemans24", "lostwsga", "oceanhun", "scud", "scudau", "scudplus",
        "scudplusa", "skichamp", "spikeofe", "spikeout", "srally2", "vf3", "vf3tb", "von2", "von254g",
        "von2a", "von2o", "vs2", "vs215", "vs215o", "vs298", "vs29815", "vs2v991", "vs299a", "vs299",
        "vs299j", "vs29915", "vs29915a", "vs29915j",
    });
    return set;
}

// A subset of model3ShortNames, so a new entry has to go into that table as well.
const ShortNameSet& virtualOnShortNames() {
    static const ShortNameSet set = makeSet({"von2", "von254g", "von2a", "von2o"});
    return set;
}

} // namespace Model3ArcadeRouting

namespace NaomiArcadeRouting {

// Merged into naomiShortNames below, so a name added here is routed as NAOMI too.
const ShortNameSet& atomiswaveShortNames() {
    static const ShortNameSet set = makeSet({
        "anmlbskt", "anmlbskta", "basschal", "basschalo", "blokpong", "claychal", "demofist", "dirtypig",
        "dolphin", "fotns", "ftspeed", "ggisuka", "ggx15", "kofnw", "kofnwj", "kofxi", "kov7sprt",
        "maxspeed", "mslug6", "ngbc", "ngbcj", "rangrmsn", "rumblef", "rumblefp", "rumblef2", "rumblf2p",
        "salmankt", "samsptk", "sprtshot", "sushibar", "vfurlong", "waidrive", "xtrmhunt", "xtrmhnt2",
    });
    return set;
}

// Maps an alternative name to the listed one, here "mvsc2h" to "mvsc2". The alternative is the
// map's key, so each can have one target.
const std::map<std::string, std::string>& naomiShortNameAliases() {
    static const std::map<std::string, std::string> aliases = {{"mvsc2h", "mvsc2"}};
    return aliases;
}

// Built in one go from three parts: the names written here, the Atomiswave table and the aliases.
// The lambda runs once, on first use, and the finished set is not touched again.
const ShortNameSet& naomiShortNames() {
    static const ShortNameSet set = [] {
        ShortNameSet s = makeSet({
            "capsnk", "cspike", "doa2", "doa2m", "dybb99", "ggx", "ggram2", "gwing2", "hmgeo", "ikaruga",
            "jambo", "karous", "mvsc2", "mvsc2u", "otrigger", "pjustic", "pjustica", "pstone", "pstone2",
            "radirgy", "samba", "spawn", "spkrbtl", "suchie3", "vs2_2k", "vs2_2ko", "vtenis2c", "zerogu2",
        });
        addAll(s, atomiswaveShortNames());
        // Only the alias is inserted, not its target. "mvsc2" is in the list above already; a new
        // alias for an unlisted target needs the target added there.
        for (const auto& [alias, target] : naomiShortNameAliases()) s.insert(alias);
        return s;
    }();
    return set;
}

// Kept apart from naomiShortNames: a NAOMI 2 name is not found there, so code that cares about
// both has to ask both tables.
const ShortNameSet& naomi2ShortNames() {
    static const ShortNameSet set = makeSet({
        "beachspi", "clubk2k3", "clubk2kp", "clubk2kpa", "clubkcyc", "clubkcyco", "clubkprz", "clubkpzb",
        "clubkpzbp", "clubkrt", "clubkrta", "clubkrtc", "clubkrto", "inidv3ca", "inidv3cy", "initd",
        "initdo", "initdexp", "initdexpo", "initdv2e", "initdv2j", "initdv2ja", "initdv2jo", "initdv3e",
        "initdv3j", "initdv3jb", "kingrt66", "kingrt66p", "sgdrvsim", "soulsurf", "vf4", "vf4b", "vf4cart",
        "vf4evo", "vf4evoa", "vf4evob", "vf4evoct", "vf4o", "vf4tuned", "vf4tuneda", "vf4tunedd", "vstrik3",
        "vstrik3c", "vstrik3co", "wldrider",
    });
    return set;
}

// These are disc product codes, not set names, and a letter at the end counts: "gds-0024a" is
// listed while plain "gds-0024" is not.
const ShortNameSet& naomi2GDROMProductCodes() {
    static const ShortNameSet set = makeSet({
        "gds-0006", "gds-0012", "gds-0012b", "gds-0012c", "gds-0014", "gds-0020", "gds-0020b",
        "gds-0024a", "gds-0024b", "gds-0024c", "gds-0025", "gds-0025a", "gds-0026", "gds-0026a",
        "gds-0026b", "gds-0027", "gds-0029", "gds-0029a", "gds-0032b", "gds-0032c", "gds-0033",
        "gds-0036a", "gds-0036d", "gds-0036f", "gds-0039a", "gds-0039b",
    });
    return set;
}

// Its one name is also in naomiShortNames; this table adds a trait and does not route by itself.
const ShortNameSet& verticalShortNames() {
    static const ShortNameSet set = makeSet({"ikaruga"});
    return set;
}

} // namespace NaomiArcadeRouting

namespace MAMEArcadeRouting {

const ShortNameSet& namcoSystem11ShortNames() {
    static const ShortNameSet set = makeSet({"primglex", "tekken2jc"});
    return set;
}

const ShortNameSet& namcoSystem12ShortNames() {
    static const ShortNameSet set =
        makeSet({"g13knd", "golgo13", "soulclbrjc", "tekken3ja", "tektagtjc1", "tektagtc1a", "tektagtac1"});
    return set;
}

const ShortNameSet& capcomZN1ShortNames() {
    static const ShortNameSet set = makeSet({"sfex", "sfexj", "sfexp", "starglad"});
    return set;
}

const ShortNameSet& capcomZN2ShortNames() {
    static const ShortNameSet set = makeSet({
        "jgakuen", "jgakuen1", "kikaioh", "plsmaswd", "rvschool", "rvschoolu", "rvschoola", "sfex2p",
        "sfex2pu", "shiryu2", "strider2", "strider2u", "strider2a", "techromn", "techromnu", "techromna",
    });
    return set;
}

const ShortNameSet& taitoFX1ShortNames() {
    static const ShortNameSet set =
        makeSet({"ftimpcta", "gdarius", "mgcldate", "mgcldtex", "psyforce", "psyforcex", "raystorm"});
    return set;
}

const ShortNameSet& setaShortNames() {
    static const ShortNameSet set = makeSet({"blandia"});
    return set;
}

const ShortNameSet& videoSystemMahjongShortNames() {
    static const ShortNameSet set = makeSet({"fromanc4", "fromancr"});
    return set;
}

const ShortNameSet& ssvMahjongShortNames() {
    static const ShortNameSet set = makeSet({"hypreact", "hypreac2", "srmp4", "srmp7"});
    return set;
}

const ShortNameSet& dynaxMahjongShortNames() {
    static const ShortNameSet set = makeSet({"mcnpshnt"});
    return set;
}

const ShortNameSet& seibuSPIMahjongShortNames() {
    static const ShortNameSet set = makeSet({"ejsakura", "ejsakura12"});
    return set;
}

// Contains the mahjong sets of psikyoMahjongShortNames as well as the other games, so a match here
// does not rule out mahjong.
const ShortNameSet& psikyoShortNames() {
    static const ShortNameSet set = makeSet({
        "dragnblz", "gnbarich", "gunbird", "gunbird2", "gunbird2a", "gunbirdj", "gunbirdk", "hgkairak",
        "hotgm4ev", "hotgmck", "hotgmck3", "hotgmcki", "mjgtaste", "s1945", "s1945ii", "s1945iii", "sngkace",
        "soldivid", "tengaij", "tgm2", "tgm2p",
    });
    return set;
}

// Repeats names from psikyoShortNames so that mameMahjongShortNames can collect them; keep the two
// in step.
const ShortNameSet& psikyoMahjongShortNames() {
    static const ShortNameSet set =
        makeSet({"hgkairak", "hotgm4ev", "hotgmck", "hotgmck3", "hotgmcki", "mjgtaste"});
    return set;
}

// Overlaps the board tables only in part. "gunbird" is in one of them too, but "tekken2" and
// "tengai" are not, so routedShortNames does not contain those.
const ShortNameSet& parentArchiveShortNames() {
    static const ShortNameSet set = makeSet({
        "ejsakura", "gdarius2", "gunbird", "gunbird2", "mgcldtex", "psyforce", "rvschool", "samuraia", "sfex",
        "sfex2p", "soulclbr", "strider2", "techromn", "tekken2", "tekken3", "tektagt", "tengai", "tgm2",
    });
    return set;
}

// Makes a new set on every call; a caller with many lookups should keep the result.
ShortNameSet routedShortNames() {
    ShortNameSet s;
    // The pointers refer to static tables, so nothing is copied until addAll. The Psikyo mahjong
    // table is left out because psikyoShortNames holds all its names.
    for (const ShortNameSet* part :
         {&namcoSystem11ShortNames(), &namcoSystem12ShortNames(), &capcomZN1ShortNames(), &capcomZN2ShortNames(),
          &taitoFX1ShortNames(), &setaShortNames(), &videoSystemMahjongShortNames(), &ssvMahjongShortNames(),
          &dynaxMahjongShortNames(), &seibuSPIMahjongShortNames(), &psikyoShortNames()})
        addAll(s, *part);
    return s;
}

// Cuts across boards: "mjgtaste" is in this union through the Psikyo mahjong table and in
// psikyoShortNames as well.
ShortNameSet mameMahjongShortNames() {
    ShortNameSet s;
    for (const ShortNameSet* part : {&psikyoMahjongShortNames(), &videoSystemMahjongShortNames(),
                                     &ssvMahjongShortNames(), &dynaxMahjongShortNames(), &seibuSPIMahjongShortNames()})
        addAll(s, *part);
    return s;
}

} // namespace MAMEArcadeRouting

} // namespace vestari
