/*
 * Holds fixed tables of MAME ROM sets, listing for each set which zip members it needs, which BIOS
 * or parent zips go with it, and for two sets a CRC list too. Member lists are built first, clone
 * lists are derived from them, and the table of supported sets ties them together under a short
 * name and a zip name. Two further tables map a set to its parent zip and map telltale members in
 * a parent's archive to the regional set they belong to. The functions scan these tables from top
 * to bottom and return pointers or views into them. The tables are filled during dynamic
 * initialisation in the order written, so a list must stand above whatever uses it, and code that
 * runs during another source file's static initialisation must not rely on them.
 */
#include "mame-host/MAMEROMSetCatalogue.h"

#include <utility>

namespace vestari::mame {

namespace {
// A row holds a zip name, a second zip name, the member groups and a fourth string. Both groups
// must be satisfied for coh1000t.zip, since a group is a set of alternatives for one member, not a
// list of members that can stand in for each other.
const std::vector<RequiredBIOSSet> kTaitoFX1BIOSSets = {
    {"coh1000t.zip", "", {{"m534002c-14.ic353", {"m534002c-14.ic353"}}, {"tt01.ic652", {"tt01.ic652"}}}, ""}};
// Shared by primglex and tekken2jc. With a single group, the fourth string repeats that group's
// label; the rows in these tables that have two or more groups leave it empty.
const std::vector<RequiredBIOSSet> kNamcoC76BIOSSets = {{"namcoc76.zip", "", {{"c76.bin", {"c76.bin"}}}, "c76.bin"}};
// Two separate zips belong to these sets, so a game row using this list refers to both
// coh3002c.zip and the QSound entry. The cp10.ic652 member here is distinct from the cp members in
// the game lists, such as cp06 for rvschool, and does not replace them.
const std::vector<RequiredBIOSSet> kCapcomZN2BIOSSets = {
    {"coh3002c.zip", "", {{"m534002c-59.ic353", {"m534002c-59.ic353"}}, {"cp10.ic652", {"cp10.ic652"}}}, ""},
    {"qsound_hle.zip", "qsound.zip", {{"dl-1425.bin", {"dl-1425.bin"}}}, "dl-1425.bin"}};
// Differs from the ZN2 list in its first row alone: coh1000c.zip with its own two members. The
// QSound row is written out in both lists, so a change to it has to be made twice.
const std::vector<RequiredBIOSSet> kCapcomZN1BIOSSets = {
    {"coh1000c.zip", "", {{"m534002c-13.ic353", {"m534002c-13.ic353"}}, {"cp01.ic652", {"cp01.ic652"}}}, ""},
    {"qsound_hle.zip", "qsound.zip", {{"dl-1425.bin", {"dl-1425.bin"}}}, "dl-1425.bin"}};
// Used by mcnpshnt alone. The row follows the QSound pattern: two zip names, one group, and the
// group's label repeated at the end.
const std::vector<RequiredBIOSSet> kYM2413BIOSSets = {
    {"ym2413.zip", "ym2413_instruments.zip", {{"ym2413_instruments.bin", {"ym2413_instruments.bin"}}},
     "ym2413_instruments.bin"}};
// Built by a lambda that runs once at start-up, because the label and the single accepted name are
// the same text in all eleven groups. The tengaij row places this parent in its BIOS slot, so the
// eleven members are checked against tengai.zip and stay out of tengaij's own two-entry list.
const std::vector<RequiredBIOSSet> kTengaiParentSets = [] {
    // The group list starts empty and is filled by the loop below; the other fields are final
    // here.
    RequiredBIOSSet set{"tengai.zip", "", {}, ""};
    // Group order follows this list. These names belong to the parent; the clone's own 2-u40.bin
    // and 3-u41.bin are listed in kRequiredTengaijMemberGroups, so 5-u40.bin and 4-u41.bin are not
    // alternatives for them.
    for (const char* name : {"5-u40.bin", "4-u41.bin", "1-u63.bin", "4.u59", "u20.bin", "u22.bin", "u21.bin",
                             "u34.bin", "u61.bin", "u62.bin", "u1.bin"})
        set.requiredGroups.push_back({name, {name}});
    // The braces make a vector with one element copied from the local set, which gives this
    // constant the same type as the other BIOS lists.
    return std::vector<RequiredBIOSSet>{set};
}();

// Names here must be spelled as in kRequiredEjsakuraMemberGroups, which has the same ten members
// in the same order. Renaming a member in one list without the other would leave a CRC for a name
// that the group list does not ask for.
const std::vector<RequiredZipMemberCRC> kRequiredEJSakuraCRCs = {
    {"prg0.211", 0x199f2f08}, {"prg1.212", 0x2cb636e6}, {"prg2.221", 0x98a7b615}, {"prg3.220", 0x9c3c037a},
    {"chr1.442", 0x177e3139}, {"chr2.443", 0x638dc9ae}, {"chr3.444", 0x8e5d1de5}, {"chr4.445", 0x40c6c238},
    {"sound1.83", 0x98783cfc}, {"sound2.84", 0xff37e769}};
// The four prg entries have their own names and CRCs, while the chr and sound entries repeat the
// names and values of the V2.0 list. A correction to one of those six shared values therefore
// belongs in both tables.
const std::vector<RequiredZipMemberCRC> kRequiredEJSakura12CRCs = {
    {"prg0v1.2.u0211", 0xc734fde6}, {"prg1v1.2.u0212", 0xfb7a9e38}, {"prg2v1.2.u0221", 0xe13098ad},
    {"prg3v1.2.u0220", 0x29b5460f}, {"chr1.442", 0x177e3139},       {"chr2.443", 0x638dc9ae},
    {"chr3.444", 0x8e5d1de5},       {"chr4.445", 0x40c6c238},       {"sound1.83", 0x98783cfc},
    {"sound2.84", 0xff37e769}};

// A list with some positions (1-based) replaced: the clones that differ from their parent in a few chips.
std::vector<RequiredZipMemberGroup> replacedGroups(std::vector<RequiredZipMemberGroup> base,
                                                  const std::vector<std::pair<int, RequiredZipMemberGroup>>& replaced) {
    // The position is counted from 1 and the vector from 0, so {6, e32-07.22} for mgcldate
    // overwrites base[5], which held e32-10.22. Positions must run from 1 to the length of the
    // base list, as the index is not checked. The whole group is replaced, label and accepted
    // names alike, and if a position is given twice the later entry wins.
    for (const auto& [position, group] : replaced) base[std::size_t(position - 1)] = group;
    // The base came in by value, so the parent's list is untouched. The result has the same length
    // and order as the parent, because entries are overwritten and none is added or removed.
    return base;
}

// The first string of a group is the label shown when the group is missing; the inner list holds
// the names that satisfy it. Here the two are the same, so a member must carry exactly the listed
// name. MissingMemberGroups matches against the inner list and never against the label.
const std::vector<RequiredZipMemberGroup> kRequiredBlandiaMemberGroups = {
    {"ux001001.u3", {"ux001001.u3"}},
    {"ux001002.u4", {"ux001002.u4"}},
    {"ux001003.u202", {"ux001003.u202"}},
    {"ux001005.u200", {"ux001005.u200"}},
    {"ux001007.u201", {"ux001007.u201"}},
    {"ux001006.u63", {"ux001006.u63"}},
    {"ux001008.u64", {"ux001008.u64"}},
    {"ux001009.u65", {"ux001009.u65"}},
    {"ux001010.u66", {"ux001010.u66"}},
    {"ux001011.u67", {"ux001011.u67"}},
    {"ux001012.u068", {"ux001012.u068"}},
    {"ux001013.u69", {"ux001013.u69"}},
    {"ux001014.u70", {"ux001014.u70"}},
    {"ux-015.u206", {"ux-015.u206"}},
    {"ux-016.u116", {"ux-016.u116"}},
    {"ux-017.u14", {"ux-017.u14"}},
    {"ux-018.u35", {"ux-018.u35"}},
    {"ux-019.u36", {"ux-019.u36"}},
    {"ux-020.u76", {"ux-020.u76"}},
};
const std::vector<RequiredZipMemberGroup> kRequiredEjsakuraMemberGroups = {
    {"prg0.211", {"prg0.211"}},
    {"prg1.212", {"prg1.212"}},
    {"prg2.221", {"prg2.221"}},
    {"prg3.220", {"prg3.220"}},
    {"chr1.442", {"chr1.442"}},
    {"chr2.443", {"chr2.443"}},
    {"chr3.444", {"chr3.444"}},
    {"chr4.445", {"chr4.445"}},
    {"sound1.83", {"sound1.83"}},
    {"sound2.84", {"sound2.84"}},
};
// Spelling matters down to the dash and the h or l: this set wants 2prog_h.u21, while gnbarich
// wants 2-prog_l.u21. Neither name satisfies the other set's group.
const std::vector<RequiredZipMemberGroup> kRequiredDragnblzMemberGroups = {
    {"2prog_h.u21", {"2prog_h.u21"}},
    {"1prog_l.u22", {"1prog_l.u22"}},
    {"1l.u4", {"1l.u4"}},
    {"1h.u12", {"1h.u12"}},
    {"2l.u5", {"2l.u5"}},
    {"2h.u13", {"2h.u13"}},
    {"3l.u6", {"3l.u6"}},
    {"3h.u14", {"3h.u14"}},
    {"4l.u7", {"4l.u7"}},
    {"4h.u15", {"4h.u15"}},
    {"5l.u8", {"5l.u8"}},
    {"5h.u16", {"5h.u16"}},
    {"6l.u1", {"6l.u1"}},
    {"6h.u2", {"6h.u2"}},
    {"7l.u19", {"7l.u19"}},
    {"7h.u20", {"7h.u20"}},
    {"8l.u28", {"8l.u28"}},
    {"8h.u29", {"8h.u29"}},
    {"9l.u41", {"9l.u41"}},
    {"9h.u42", {"9h.u42"}},
    {"10l.u58", {"10l.u58"}},
    {"10h.u59", {"10h.u59"}},
    {"snd0.u52", {"snd0.u52"}},
};
// The last group is the one with a choice: sound.u32 or sound.bin will do. Its label names
// sound.u32 alone, so a report of a missing member does not mention the second spelling.
const std::vector<RequiredZipMemberGroup> kRequiredSoldividMemberGroups = {
    {"1-prog_h.u17", {"1-prog_h.u17"}},
    {"2-prog_l.u18", {"2-prog_l.u18"}},
    {"4l.u10", {"4l.u10"}},
    {"4h.u31", {"4h.u31"}},
    {"5l.u9", {"5l.u9"}},
    {"5h.u30", {"5h.u30"}},
    {"6l.u8", {"6l.u8"}},
    {"6h.u37", {"6h.u37"}},
    {"sound.u32", {"sound.u32", "sound.bin"}},
};
// Same layout as the golgo13 list, with 17 groups, but the names start with gls1 and their chip
// suffixes often read .ic10 where the other has .10. The two lists are independent and neither is
// derived from the other.
const std::vector<RequiredZipMemberGroup> kRequiredG13kndMemberGroups = {
    {"gls1vera.2e", {"gls1vera.2e"}},
    {"gls1vera.2j", {"gls1vera.2j"}},
    {"gls1vera.11s", {"gls1vera.11s"}},
    {"gls1rom0l.ic10", {"gls1rom0l.ic10"}},
    {"gls1rom0u.ic14", {"gls1rom0u.ic14"}},
    {"gls1rom1l.ic11", {"gls1rom1l.ic11"}},
    {"gls1rom1u.ic15", {"gls1rom1u.ic15"}},
    {"gls1rom2l.ic12", {"gls1rom2l.ic12"}},
    {"gls1rom2u.ic16", {"gls1rom2u.ic16"}},
    {"gls1fl3l.ic4", {"gls1fl3l.ic4"}},
    {"gls1fl3u.ic5", {"gls1fl3u.ic5"}},
    {"gls1fl4l.ic6", {"gls1fl4l.ic6"}},
    {"gls1fl4u.ic7", {"gls1fl4u.ic7"}},
    {"gls1fl5l.ic8", {"gls1fl5l.ic8"}},
    {"gls1fl5u.ic9", {"gls1fl5u.ic9"}},
    {"gls1wave0.ic1", {"gls1wave0.ic1"}},
    {"gls1wave1.ic13", {"gls1wave1.ic13"}},
};
// Covers the game's own members, tt07 included. The two members of coh1000t.zip come from the BIOS
// list attached to the gdarius row and do not belong here.
const std::vector<RequiredZipMemberGroup> kRequiredGdariusMemberGroups = {
    {"e39-09.ic4", {"e39-09.ic4"}},
    {"e39-10.ic3", {"e39-10.ic3"}},
    {"e39-01.1", {"e39-01.1"}},
    {"e39-02.2", {"e39-02.2"}},
    {"e39-03.12", {"e39-03.12"}},
    {"e39-07.14", {"e39-07.14"}},
    {"e39-04.27", {"e39-04.27"}},
    {"tt07", {"tt07"}},
};
// Five groups accept a long or a short spelling, and their labels give both. An archive with
// pg1rm0u.5 passes the third group just as one with pg1rom0u.ic5 does; having both is harmless,
// since one hit is enough.
const std::vector<RequiredZipMemberGroup> kRequiredPrimglexMemberGroups = {
    {"pg1vera.2l", {"pg1vera.2l"}},
    {"pg1vera.2j", {"pg1vera.2j"}},
    {"pg1rom0u.ic5 or pg1rm0u.5", {"pg1rom0u.ic5", "pg1rm0u.5"}},
    {"pg1rom0l.ic6 or pg1rm0l.6", {"pg1rom0l.ic6", "pg1rm0l.6"}},
    {"pg1rom1u.ic3 or pg1rm1u.3", {"pg1rom1u.ic3", "pg1rm1u.3"}},
    {"pg1rom1l.ic8 or pg1rm1l.8", {"pg1rom1l.ic8", "pg1rm1l.8"}},
    {"pg1sprog.6d or pg1sprg.6d", {"pg1sprog.6d", "pg1sprg.6d"}},
    {"pg1wave.8k", {"pg1wave.8k"}},
};
// The first entry is the one the USA and Asia lists overwrite, so it must stay first. In the jst
// groups a short name such as jst-05m is accepted although the label shows only jst-05m.3h; the
// jste group spells out both names in its label.
const std::vector<RequiredZipMemberGroup> kRequiredRvschoolMemberGroups = {
    {"jste_04.2h or jste-04", {"jste_04.2h", "jste-04"}},
    {"jst-05m.3h", {"jst-05m.3h", "jst-05m"}},
    {"jst-06m.4h", {"jst-06m.4h", "jst-06m"}},
    {"jst-07m.5h", {"jst-07m.5h", "jst-07m"}},
    {"jst-08m.2k", {"jst-08m.2k", "jst-08m"}},
    {"jst-09m.3k", {"jst-09m.3k", "jst-09m"}},
    {"jst-10m.4k", {"jst-10m.4k", "jst-10m"}},
    {"jst-11m.5k", {"jst-11m.5k", "jst-11m"}},
    {"jst-12m.6k", {"jst-12m.6k", "jst-12m"}},
    {"jst-13m.7k", {"jst-13m.7k", "jst-13m"}},
    {"jst_02.2e", {"jst_02.2e", "jst-02"}},
    {"jst_03.3e", {"jst_03.3e", "jst-03"}},
    {"jst-01m.3b", {"jst-01m.3b", "jst-01m"}},
    {"cp06", {"cp06"}},
};
// No short names are accepted here, unlike in the rvschool list. An archive holding sg2-05m
// without its suffix would be reported as missing sg2-05m.3h.
const std::vector<RequiredZipMemberGroup> kRequiredPlsmaswdMemberGroups = {
    {"sg2u_04.2h", {"sg2u_04.2h"}},
    {"sg2-05m.3h", {"sg2-05m.3h"}},
    {"sg2-06m.4h", {"sg2-06m.4h"}},
    {"sg2-07m.5h", {"sg2-07m.5h"}},
    {"sg2-08m.2k", {"sg2-08m.2k"}},
    {"sg2-09m.3k", {"sg2-09m.3k"}},
    {"sg2_02.2e", {"sg2_02.2e"}},
    {"sg2_03.3e", {"sg2_03.3e"}},
    {"sg2-01m.3a", {"sg2-01m.3a"}},
    {"cp07", {"cp07"}},
};
// Three derived lists, techromnu, techromna and kikaioh, overwrite position 1 and take the other
// ten entries from here. An alternative name added to one of those ten reaches all four sets.
const std::vector<RequiredZipMemberGroup> kRequiredTechromnMemberGroups = {
    {"kioe_04.2h or kioe-04", {"kioe_04.2h", "kioe-04"}},
    {"kio-05m.3h or kio-05m.bin", {"kio-05m.3h", "kio-05m.bin"}},
    {"kio-06m.4h or kio-06m.bin", {"kio-06m.4h", "kio-06m.bin"}},
    {"kio-07m.5h or kio-07m.bin", {"kio-07m.5h", "kio-07m.bin"}},
    {"kio-08m.2k or kio-08m.bin", {"kio-08m.2k", "kio-08m.bin"}},
    {"kio-09m.3k or kio-09m.bin", {"kio-09m.3k", "kio-09m.bin"}},
    {"kio-10m.4k or kio-10m.bin", {"kio-10m.4k", "kio-10m.bin"}},
    {"kio_02.2e or kio-02.bin", {"kio_02.2e", "kio-02.bin"}},
    {"kio_03.3e or kio-03.bin", {"kio_03.3e", "kio-03.bin"}},
    {"kio-01m.3a or kio-01m.bin", {"kio-01m.3a", "kio-01m.bin"}},
    {"cp09", {"cp09"}},
};
// A standalone list with one accepted name per group. Its tt05 member is part of the game archive,
// while the coh1000t.zip members are listed with the BIOS.
const std::vector<RequiredZipMemberGroup> kRequiredFtimpctaMemberGroups = {
    {"e25-13.4", {"e25-13.4"}},
    {"e25-14.3", {"e25-14.3"}},
    {"e25-01.1", {"e25-01.1"}},
    {"e25-02.2", {"e25-02.2"}},
    {"e25-03.12", {"e25-03.12"}},
    {"e25-10.14", {"e25-10.14"}},
    {"e25-04.27", {"e25-04.27"}},
    {"e25-05.28", {"e25-05.28"}},
    {"tt05", {"tt05"}},
};
const std::vector<RequiredZipMemberGroup> kRequiredMgcldtexMemberGroups = {
    {"e32-08.2", {"e32-08.2"}},
    {"e32-09.7", {"e32-09.7"}},
    {"e32-01.1", {"e32-01.1"}},
    {"e32-02.6", {"e32-02.6"}},
    {"e32-03.12", {"e32-03.12"}},
    {"e32-10.22", {"e32-10.22"}},
    {"e32-04.15", {"e32-04.15"}},
    {"tt06", {"tt06"}},
};
// The first two members may be spelled with an underscore or a plus sign, and either satisfies the
// group. The psyforcex list replaces both of these groups, so neither spelling counts for that
// set.
const std::vector<RequiredZipMemberGroup> kRequiredPsyforceMemberGroups = {
    {"e22-09_.2 or e22-09+.2", {"e22-09_.2", "e22-09+.2"}},
    {"e22-06_.7 or e22-06+.7", {"e22-06_.7", "e22-06+.7"}},
    {"e22-02.16", {"e22-02.16"}},
    {"e22-03.19", {"e22-03.19"}},
    {"e22-04.21", {"e22-04.21"}},
    {"e22-07.22", {"e22-07.22"}},
    {"e22-01.15", {"e22-01.15"}},
    {"tt03", {"tt03"}},
};
// The xx in the first two names is literal text, not a wildcard. The two differ only in their
// suffix, .ic4 and .ic3, and both must be present.
const std::vector<RequiredZipMemberGroup> kRequiredRaystormMemberGroups = {
    {"e24-xx.ic4", {"e24-xx.ic4"}},
    {"e24-xx.ic3", {"e24-xx.ic3"}},
    {"e24-02.1", {"e24-02.1"}},
    {"e24-03.2", {"e24-03.2"}},
    {"e24-09.14", {"e24-09.14"}},
    {"e24-04.27", {"e24-04.27"}},
    {"tt04", {"tt04"}},
};
// The base for sfexj, which swaps the first entry. Short names without a suffix are accepted for
// the others except cp04, so sfe-05m and sfe-05m.3h both satisfy the second group.
const std::vector<RequiredZipMemberGroup> kRequiredSfexMemberGroups = {
    {"sfee_04a.2h or sfee-04a", {"sfee_04a.2h", "sfee-04a"}},
    {"sfe-05m.3h", {"sfe-05m.3h", "sfe-05m"}},
    {"sfe-06m.4h", {"sfe-06m.4h", "sfe-06m"}},
    {"sfe-07m.5h", {"sfe-07m.5h", "sfe-07m"}},
    {"sfe-08m.2k", {"sfe-08m.2k", "sfe-08m"}},
    {"sfe-09m.3k", {"sfe-09m.3k", "sfe-09m"}},
    {"sfe-10m.4k", {"sfe-10m.4k", "sfe-10m"}},
    {"sfe_02.2e", {"sfe_02.2e", "sfe-02"}},
    {"sfe_03.3e", {"sfe_03.3e", "sfe-03"}},
    {"sfe-01m.3b", {"sfe-01m.3b", "sfe-01m"}},
    {"cp04", {"cp04"}},
};
// Written out in full instead of derived from sfex because the first seven groups differ. The last
// four, from sfe_02.2e to cp04, repeat the sfex entries with the same short alternatives, so a
// spelling added to them there should be added here too.
const std::vector<RequiredZipMemberGroup> kRequiredSfexpMemberGroups = {
    {"sfpu_04a.2h", {"sfpu_04a.2h"}},
    {"sfp-05m.3h", {"sfp-05m.3h"}},
    {"sfp-06m.4h", {"sfp-06m.4h"}},
    {"sfp-07m.5h", {"sfp-07m.5h"}},
    {"sfp-08m.2k", {"sfp-08m.2k"}},
    {"sfp-09m.3k", {"sfp-09m.3k"}},
    {"sfp-10m.4k", {"sfp-10m.4k"}},
    {"sfe_02.2e", {"sfe_02.2e", "sfe-02"}},
    {"sfe_03.3e", {"sfe_03.3e", "sfe-03"}},
    {"sfe-01m.3b", {"sfe-01m.3b", "sfe-01m"}},
    {"cp04", {"cp04"}},
};
// The base for sfex2pu, which changes the first entry only. That entry is also what
// content_variant relies on: the parent has x2pe_04.2h and the USA set x2pu_04.2h.
const std::vector<RequiredZipMemberGroup> kRequiredSfex2pMemberGroups = {
    {"x2pe_04.2h", {"x2pe_04.2h"}},
    {"x2p-05m.3h", {"x2p-05m.3h"}},
    {"x2p-06m.4h", {"x2p-06m.4h"}},
    {"x2p-07m.5h", {"x2p-07m.5h"}},
    {"x2p-08m.2k", {"x2p-08m.2k"}},
    {"x2p-09m.3k", {"x2p-09m.3k"}},
    {"x2p-10m.4k", {"x2p-10m.4k"}},
    {"x2p_02.2e", {"x2p_02.2e"}},
    {"x2p_03.3e", {"x2p_03.3e"}},
    {"x2p-01m.3a", {"x2p-01m.3a"}},
    {"cp12", {"cp12"}},
};
// Three sets, strider2u, strider2a and shiryu2, take positions 2 to 10 from this list and supply
// their own first entry. Keep the regional member first when editing.
const std::vector<RequiredZipMemberGroup> kRequiredStrider2MemberGroups = {
    {"hr2e_04.2h", {"hr2e_04.2h"}},
    {"hr2-05m.3h", {"hr2-05m.3h"}},
    {"hr2-06m.4h", {"hr2-06m.4h"}},
    {"hr2-07m.5h", {"hr2-07m.5h"}},
    {"hr2-08m.2k", {"hr2-08m.2k"}},
    {"hr2-09m.3k", {"hr2-09m.3k"}},
    {"hr2-10m.4k", {"hr2-10m.4k"}},
    {"hr2_02.2e", {"hr2_02.2e"}},
    {"hr2-01m.3a", {"hr2-01m.3a"}},
    {"cp13", {"cp13"}},
};
// Uses the ZN1 BIOS list, as the three sfex sets do. The letter a in ps1_02a.2e and ps1_03a.3e is
// part of the name, so ps1_02.2e would not be accepted.
const std::vector<RequiredZipMemberGroup> kRequiredStargladMemberGroups = {
    {"ps1u_04.2h", {"ps1u_04.2h"}},
    {"ps1-05m.3h", {"ps1-05m.3h"}},
    {"ps1-06m.4h", {"ps1-06m.4h"}},
    {"ps1-07m.5h", {"ps1-07m.5h"}},
    {"ps1-08m.2k", {"ps1-08m.2k"}},
    {"ps1-09m.3k", {"ps1-09m.3k"}},
    {"ps1-10m.4k", {"ps1-10m.4k"}},
    {"ps1_02a.2e", {"ps1_02a.2e"}},
    {"ps1_03a.3e", {"ps1_03a.3e"}},
    {"ps1-01m.3b", {"ps1-01m.3b"}},
    {"cp03", {"cp03"}},
};
// The third part of a name is a bare number here, for example glg1rom0l.10. A member named
// glg1rom0l.ic10 does not match, although the g13knd list uses that style.
const std::vector<RequiredZipMemberGroup> kRequiredGolgo13MemberGroups = {
    {"glg1vera.2l", {"glg1vera.2l"}},
    {"glg1vera.2p", {"glg1vera.2p"}},
    {"glg1rom0l.10", {"glg1rom0l.10"}},
    {"glg1rom0u.14", {"glg1rom0u.14"}},
    {"glg1rom1l.11", {"glg1rom1l.11"}},
    {"glg1rom1u.15", {"glg1rom1u.15"}},
    {"glg1rom2l.12", {"glg1rom2l.12"}},
    {"glg1rom2u.16", {"glg1rom2u.16"}},
    {"glg1fl3l.4", {"glg1fl3l.4"}},
    {"glg1fl3u.5", {"glg1fl3u.5"}},
    {"glg1fl4l.6", {"glg1fl4l.6"}},
    {"glg1fl4u.7", {"glg1fl4u.7"}},
    {"glg1fl5l.8", {"glg1fl5l.8"}},
    {"glg1fl5u.9", {"glg1fl5u.9"}},
    {"glg1vera.11s", {"glg1vera.11s"}},
    {"glg1wave0.1", {"glg1wave0.1"}},
    {"glg1wave1.13", {"glg1wave1.13"}},
};
// Short names such as 0l.u2 and snd0.u10 also occur in the hotgm4ev list. Finding them in an
// archive does not tell which set it is; the lookup goes by zip name or short name first, and this
// list then tests completeness.
const std::vector<RequiredZipMemberGroup> kRequiredHgkairakMemberGroups = {
    {"2.u23", {"2.u23"}},
    {"1.u22", {"1.u22"}},
    {"prog.u1", {"prog.u1"}},
    {"0l.u2", {"0l.u2"}},
    {"0h.u11", {"0h.u11"}},
    {"1l.u3", {"1l.u3"}},
    {"1h.u12", {"1h.u12"}},
    {"2l.u4", {"2l.u4"}},
    {"2h.u13", {"2h.u13"}},
    {"3l.u5", {"3l.u5"}},
    {"3h.u14", {"3h.u14"}},
    {"4l.u6", {"4l.u6"}},
    {"4h.u15", {"4h.u15"}},
    {"5l.u7", {"5l.u7"}},
    {"5h.u16", {"5h.u16"}},
    {"snd0.u10", {"snd0.u10"}},
    {"snd1.u19", {"snd1.u19"}},
};
// Serves three sets, because hotgmck3 and hotgmcki are references to this very list. Any edit here
// changes what all three require.
const std::vector<RequiredZipMemberGroup> kRequiredHotgm4evMemberGroups = {
    {"2.u22", {"2.u22"}},
    {"1.u23", {"1.u23"}},
    {"prog.u1", {"prog.u1"}},
    {"0l.u2", {"0l.u2"}},
    {"0h.u11", {"0h.u11"}},
    {"1l.u3", {"1l.u3"}},
    {"1h.u12", {"1h.u12"}},
    {"2l.u4", {"2l.u4"}},
    {"2h.u13", {"2h.u13"}},
    {"3l.u5", {"3l.u5"}},
    {"3h.u14", {"3h.u14"}},
    {"4l.u6", {"4l.u6"}},
    {"4h.u15", {"4h.u15"}},
    {"5l.u7", {"5l.u7"}},
    {"5h.u16", {"5h.u16"}},
    {"6l.u8", {"6l.u8"}},
    {"6h.u17", {"6h.u17"}},
    {"7l.u9", {"7l.u9"}},
    {"7h.u18", {"7h.u18"}},
    {"snd0.u10", {"snd0.u10"}},
    {"snd1.u19", {"snd1.u19"}},
};
// Members are named with .bin and mostly without a chip position, so this list has no names in
// common with the hotgm4ev one and cannot be derived from it by replacing a few entries.
const std::vector<RequiredZipMemberGroup> kRequiredHotgmckMemberGroups = {
    {"2-u23.bin", {"2-u23.bin"}},
    {"1-u22.bin", {"1-u22.bin"}},
    {"prog.bin", {"prog.bin"}},
    {"0l.bin", {"0l.bin"}},
    {"0h.bin", {"0h.bin"}},
    {"1l.bin", {"1l.bin"}},
    {"1h.bin", {"1h.bin"}},
    {"2l.bin", {"2l.bin"}},
    {"2h.bin", {"2h.bin"}},
    {"3l.bin", {"3l.bin"}},
    {"3h.bin", {"3h.bin"}},
    {"snd0.bin", {"snd0.bin"}},
    {"snd1.bin", {"snd1.bin"}},
};
const std::vector<RequiredZipMemberGroup> kRequiredMjgtasteMemberGroups = {
    {"2.u21", {"2.u21"}},
    {"1.u22", {"1.u22"}},
    {"1l.u4", {"1l.u4"}},
    {"1h.u12", {"1h.u12"}},
    {"2l.u5", {"2l.u5"}},
    {"2h.u13", {"2h.u13"}},
    {"3l.u6", {"3l.u6"}},
    {"3h.u14", {"3h.u14"}},
    {"4l.u7", {"4l.u7"}},
    {"4h.u15", {"4h.u15"}},
    {"snd0.u52", {"snd0.u52"}},
    {"eeprom-mjgtaste.u44", {"eeprom-mjgtaste.u44"}},
};
// Mixes names such as ic18.bin with em33 names. The em33-b entries run from b00 to b11, twelve
// groups that must all be present one by one, since no group stands for a range.
const std::vector<RequiredZipMemberGroup> kRequiredFromanc4MemberGroups = {
    {"ic18.bin", {"ic18.bin"}},
    {"em33-m00.19", {"em33-m00.19"}},
    {"ic79.bin", {"ic79.bin"}},
    {"em33-c00.59", {"em33-c00.59"}},
    {"em33-c01.60", {"em33-c01.60"}},
    {"em33-c02.61", {"em33-c02.61"}},
    {"em33-c03.62", {"em33-c03.62"}},
    {"em33-b00.38", {"em33-b00.38"}},
    {"em33-b01.39", {"em33-b01.39"}},
    {"em33-b02.40", {"em33-b02.40"}},
    {"em33-b03.41", {"em33-b03.41"}},
    {"em33-b04.42", {"em33-b04.42"}},
    {"em33-b05.43", {"em33-b05.43"}},
    {"em33-b06.44", {"em33-b06.44"}},
    {"em33-b07.45", {"em33-b07.45"}},
    {"em33-b08.46", {"em33-b08.46"}},
    {"em33-b09.47", {"em33-b09.47"}},
    {"em33-b10.48", {"em33-b10.48"}},
    {"em33-b11.49", {"em33-b11.49"}},
    {"em33-a00.37", {"em33-a00.37"}},
    {"em33-p00.88", {"em33-p00.88"}},
    {"em33-p01.89", {"em33-p01.89"}},
};
// Two numbering styles appear side by side, as in 2-ic20.bin and ic28-13.bin. Note that
// ic28-13.bin and ic28-29.bin are different members, and both are needed.
const std::vector<RequiredZipMemberGroup> kRequiredFromancrMemberGroups = {
    {"2-ic20.bin", {"2-ic20.bin"}},
    {"5-ic73.bin", {"5-ic73.bin"}},
    {"4-ic1.bin", {"4-ic1.bin"}},
    {"ic1-3.bin", {"ic1-3.bin"}},
    {"ic2-4.bin", {"ic2-4.bin"}},
    {"ic28-13.bin", {"ic28-13.bin"}},
    {"ic29-14.bin", {"ic29-14.bin"}},
    {"ic31-16.bin", {"ic31-16.bin"}},
    {"ic32-17.bin", {"ic32-17.bin"}},
    {"ic34-19.bin", {"ic34-19.bin"}},
    {"ic35-20.bin", {"ic35-20.bin"}},
    {"ic37-22.bin", {"ic37-22.bin"}},
    {"ic38-23.bin", {"ic38-23.bin"}},
    {"ic40-25.bin", {"ic40-25.bin"}},
    {"ic28-29.bin", {"ic28-29.bin"}},
    {"ic81.bin", {"ic81.bin"}},
    {"ic82.bin", {"ic82.bin"}},
};
// Independent of hypreac2 despite the similar set names: no member name appears in both lists.
const std::vector<RequiredZipMemberGroup> kRequiredHypreactMemberGroups = {
    {"s14-1-01.u1", {"s14-1-01.u1"}},
    {"s14-1-02.u2", {"s14-1-02.u2"}},
    {"s14-1-03.u5", {"s14-1-03.u5"}},
    {"s14-1-04.u4", {"s14-1-04.u4"}},
    {"s14-1-05.u13", {"s14-1-05.u13"}},
    {"s14-1-06.u10", {"s14-1-06.u10"}},
    {"s14-1-07.u7", {"s14-1-07.u7"}},
    {"s14-1-08.u12", {"s14-1-08.u12"}},
    {"s14-1-09.u9", {"s14-1-09.u9"}},
    {"s14-1-10.u6", {"s14-1-10.u6"}},
    {"s14-1-11.u14", {"s14-1-11.u14"}},
    {"s14-1-12.u11", {"s14-1-12.u11"}},
    {"s14-1-13.u8", {"s14-1-13.u8"}},
};
// Four members have plain names such as u2.bin and the rest start with s16-1. The plain ones are
// common across sets, so they say nothing about which game an archive holds.
const std::vector<RequiredZipMemberGroup> kRequiredHypreac2MemberGroups = {
    {"u2.bin", {"u2.bin"}},
    {"u1.bin", {"u1.bin"}},
    {"u47.bin", {"u47.bin"}},
    {"u46.bin", {"u46.bin"}},
    {"s16-1-16.u6", {"s16-1-16.u6"}},
    {"s16-1-15.u9", {"s16-1-15.u9"}},
    {"s16-1-14.u12", {"s16-1-14.u12"}},
    {"s16-1-10.u7", {"s16-1-10.u7"}},
    {"s16-1-09.u10", {"s16-1-09.u10"}},
    {"s16-1-08.u13", {"s16-1-08.u13"}},
    {"s16-1-13.u8", {"s16-1-13.u8"}},
    {"s16-1-12.u11", {"s16-1-12.u11"}},
    {"s16-1-11.u14", {"s16-1-11.u14"}},
    {"s16-1-06.u41", {"s16-1-06.u41"}},
    {"s16-1-07.u42", {"s16-1-07.u42"}},
};
// Covers the numbers 3301 to 3318 without a gap, though not in numeric order. The ym2413 member is
// not listed, since it comes with the BIOS list on the mcnpshnt row.
const std::vector<RequiredZipMemberGroup> kRequiredMcnpshntMemberGroups = {
    {"3318.12", {"3318.12"}},
    {"3317.11", {"3317.11"}},
    {"3316.10", {"3316.10"}},
    {"3310.21", {"3310.21"}},
    {"3311.22", {"3311.22"}},
    {"3309.20", {"3309.20"}},
    {"3312.1", {"3312.1"}},
    {"3313.2", {"3313.2"}},
    {"3314.3", {"3314.3"}},
    {"3315.4", {"3315.4"}},
    {"3301.1b", {"3301.1b"}},
    {"3302.2b", {"3302.2b"}},
    {"3303.3b", {"3303.3b"}},
    {"3304.4b", {"3304.4b"}},
    {"3308.4a", {"3308.4a"}},
    {"3307.3a", {"3307.3a"}},
    {"3306.2a", {"3306.2a"}},
    {"3305.1a", {"3305.1a"}},
};
// One accepted name per group; the suffixes such as .prl and .a0 are part of the name and are
// compared with it.
const std::vector<RequiredZipMemberGroup> kRequiredSrmp4MemberGroups = {
    {"sx001-14.prl", {"sx001-14.prl"}},
    {"sx001-15.prh", {"sx001-15.prh"}},
    {"sx001-01.a0", {"sx001-01.a0"}},
    {"sx001-04.a1", {"sx001-04.a1"}},
    {"sx001-07.a2", {"sx001-07.a2"}},
    {"sx001-02.b0", {"sx001-02.b0"}},
    {"sx001-05.b1", {"sx001-05.b1"}},
    {"sx001-08.b2", {"sx001-08.b2"}},
    {"sx001-03.c0", {"sx001-03.c0"}},
    {"sx001-06.c1", {"sx001-06.c1"}},
    {"sx001-09.c2", {"sx001-09.c2"}},
    {"sx001-10.sd0", {"sx001-10.sd0"}},
};
// The numbers run from 01 to 08 and from 10 to 26, so there are 25 groups and not 26. The set can
// be complete without any member numbered 09.
const std::vector<RequiredZipMemberGroup> kRequiredSrmp7MemberGroups = {
    {"sx015-01.s5", {"sx015-01.s5"}},
    {"sx015-02.s4", {"sx015-02.s4"}},
    {"sx015-03.s3", {"sx015-03.s3"}},
    {"sx015-04.s2", {"sx015-04.s2"}},
    {"sx015-05.s1", {"sx015-05.s1"}},
    {"sx015-06.s0", {"sx015-06.s0"}},
    {"sx015-07.pr0", {"sx015-07.pr0"}},
    {"sx015-08.pr1", {"sx015-08.pr1"}},
    {"sx015-10.dat", {"sx015-10.dat"}},
    {"sx015-11.d3", {"sx015-11.d3"}},
    {"sx015-12.d2", {"sx015-12.d2"}},
    {"sx015-13.d1", {"sx015-13.d1"}},
    {"sx015-14.d0", {"sx015-14.d0"}},
    {"sx015-15.c3", {"sx015-15.c3"}},
    {"sx015-16.c2", {"sx015-16.c2"}},
    {"sx015-17.c1", {"sx015-17.c1"}},
    {"sx015-18.c0", {"sx015-18.c0"}},
    {"sx015-19.b3", {"sx015-19.b3"}},
    {"sx015-20.b2", {"sx015-20.b2"}},
    {"sx015-21.b1", {"sx015-21.b1"}},
    {"sx015-22.b0", {"sx015-22.b0"}},
    {"sx015-23.a3", {"sx015-23.a3"}},
    {"sx015-24.a2", {"sx015-24.a2"}},
    {"sx015-25.a1", {"sx015-25.a1"}},
    {"sx015-26.a0", {"sx015-26.a0"}},
};
// Nine of these eleven names, from 6l.u1 to snd0.u52, also appear in the dragnblz list. Only the
// two prog members tell the lists apart by name.
const std::vector<RequiredZipMemberGroup> kRequiredGnbarichMemberGroups = {
    {"2-prog_l.u21", {"2-prog_l.u21"}},
    {"1-prog_h.u22", {"1-prog_h.u22"}},
    {"6l.u1", {"6l.u1"}},
    {"6h.u2", {"6h.u2"}},
    {"7l.u19", {"7l.u19"}},
    {"7h.u20", {"7h.u20"}},
    {"8l.u28", {"8l.u28"}},
    {"8h.u29", {"8h.u29"}},
    {"9l.u41", {"9l.u41"}},
    {"9h.u42", {"9h.u42"}},
    {"snd0.u52", {"snd0.u52"}},
};
// The base for gunbirdj and gunbirdk. The first three entries are the ones the clones replace, so
// they must keep their places: gunbirdj changes positions 1 and 2, gunbirdk positions 1 to 3.
const std::vector<RequiredZipMemberGroup> kRequiredGunbirdMemberGroups = {
    {"4.u46", {"4.u46"}},
    {"5.u39", {"5.u39"}},
    {"3.u71", {"3.u71"}},
    {"u14.bin", {"u14.bin"}},
    {"u24.bin", {"u24.bin"}},
    {"u15.bin", {"u15.bin"}},
    {"u25.bin", {"u25.bin"}},
    {"u33.bin", {"u33.bin"}},
    {"u56.bin", {"u56.bin"}},
    {"u64.bin", {"u64.bin"}},
    {"u3.bin", {"u3.bin"}},
};
// Shares the name u14.bin with gunbird although it is a separate set. Names are matched without
// looking at contents, so such a member satisfies the group in either list.
const std::vector<RequiredZipMemberGroup> kRequiredSngkaceMemberGroups = {
    {"1-u127.bin", {"1-u127.bin"}},
    {"2-u126.bin", {"2-u126.bin"}},
    {"3-u58.bin", {"3-u58.bin"}},
    {"u14.bin", {"u14.bin"}},
    {"u34.bin", {"u34.bin"}},
    {"u35.bin", {"u35.bin"}},
    {"u68.bin", {"u68.bin"}},
    {"u11.bin", {"u11.bin"}},
};
// Base for gunbird2a, which overwrites the first three entries. The nine after them, 0l.u3 to
// sound.u9, therefore count for both sets.
const std::vector<RequiredZipMemberGroup> kRequiredGunbird2MemberGroups = {
    {"2_prog_l.u16", {"2_prog_l.u16"}},
    {"1_prog_h.u17", {"1_prog_h.u17"}},
    {"3_pdata.u1", {"3_pdata.u1"}},
    {"0l.u3", {"0l.u3"}},
    {"0h.u10", {"0h.u10"}},
    {"1l.u4", {"1l.u4"}},
    {"1h.u11", {"1h.u11"}},
    {"2l.u5", {"2l.u5"}},
    {"2h.u12", {"2h.u12"}},
    {"3l.u6", {"3l.u6"}},
    {"3h.u13", {"3h.u13"}},
    {"sound.u9", {"sound.u9"}},
};
// Has names such as u20.bin and u34.bin in common with the Tengai parent list, but the two are
// kept apart because each list is tested against its own archive.
const std::vector<RequiredZipMemberGroup> kRequiredS1945MemberGroups = {
    {"2s.u40", {"2s.u40"}},
    {"3-u63.bin", {"3-u63.bin"}},
    {"3s.u41", {"3s.u41"}},
    {"u1.bin", {"u1.bin"}},
    {"u20.bin", {"u20.bin"}},
    {"u21.bin", {"u21.bin"}},
    {"u22.bin", {"u22.bin"}},
    {"u23.bin", {"u23.bin"}},
    {"u34.bin", {"u34.bin"}},
    {"u61.bin", {"u61.bin"}},
};
// Separate from the s1945 and s1945iii lists. Its program names carry an underscore before the h
// or l, as in 1_prog_h.u17, whereas s1945iii has 1_progh.u17.
const std::vector<RequiredZipMemberGroup> kRequiredS1945iiMemberGroups = {
    {"1_prog_h.u17", {"1_prog_h.u17"}},
    {"2_prog_l.u18", {"2_prog_l.u18"}},
    {"0l.u4", {"0l.u4"}},
    {"0h.u13", {"0h.u13"}},
    {"1l.u3", {"1l.u3"}},
    {"1h.u12", {"1h.u12"}},
    {"2l.u2", {"2l.u2"}},
    {"2h.u20", {"2h.u20"}},
    {"3l.u1", {"3l.u1"}},
    {"3h.u19", {"3h.u19"}},
    {"sound.u32", {"sound.u32"}},
};
// From 0l.u3 to sound.u9 the names are the same as for gunbird2; only the first three tell the two
// apart, for example 2_progl.u16 here and 2_prog_l.u16 there.
const std::vector<RequiredZipMemberGroup> kRequiredS1945iiiMemberGroups = {
    {"2_progl.u16", {"2_progl.u16"}},
    {"1_progh.u17", {"1_progh.u17"}},
    {"3_data.u1", {"3_data.u1"}},
    {"0l.u3", {"0l.u3"}},
    {"0h.u10", {"0h.u10"}},
    {"1l.u4", {"1l.u4"}},
    {"1h.u11", {"1h.u11"}},
    {"2l.u5", {"2l.u5"}},
    {"2h.u12", {"2h.u12"}},
    {"3l.u6", {"3l.u6"}},
    {"3h.u13", {"3h.u13"}},
    {"sound.u9", {"sound.u9"}},
};
// Two members are enough for the clone's own part. The rest of what the set needs is listed in
// kTengaiParentSets, attached to the same row, so this short list alone does not show that the
// game is complete.
const std::vector<RequiredZipMemberGroup> kRequiredTengaijMemberGroups = {
    {"2-u40.bin", {"2-u40.bin"}},
    {"3-u41.bin", {"3-u41.bin"}},
};
// Here fl3 and fl4 are single members, without the l and u halves seen in lists such as golgo13.
const std::vector<RequiredZipMemberGroup> kRequiredSoulclbrjcMemberGroups = {
    {"soc11verc.2l", {"soc11verc.2l"}},
    {"soc11verc.2p", {"soc11verc.2p"}},
    {"soc1rom0.7", {"soc1rom0.7"}},
    {"soc1rom1.8", {"soc1rom1.8"}},
    {"soc1rom2.9", {"soc1rom2.9"}},
    {"soc1fl3.6", {"soc1fl3.6"}},
    {"soc1fl4.5", {"soc1fl4.5"}},
    {"soc1vera.11s", {"soc1vera.11s"}},
    {"soc1wave0.2", {"soc1wave0.2"}},
};
// Both verb and verc members are required together, four in all; they are separate groups and not
// alternatives. The c76.bin member is kept out of this list because it comes with the Namco BIOS
// list.
const std::vector<RequiredZipMemberGroup> kRequiredTekken2jcMemberGroups = {
    {"tes1rom0u.ic5", {"tes1rom0u.ic5"}},
    {"tes1rom0l.ic6", {"tes1rom0l.ic6"}},
    {"tes1rom1u.ic3", {"tes1rom1u.ic3"}},
    {"tes1rom1l.ic8", {"tes1rom1l.ic8"}},
    {"tes1rom2u.ic4", {"tes1rom2u.ic4"}},
    {"tes1rom2l.ic7", {"tes1rom2l.ic7"}},
    {"tes1rom3u.ic1", {"tes1rom3u.ic1"}},
    {"tes1rom3l.ic9", {"tes1rom3l.ic9"}},
    {"tes1sprog.6d", {"tes1sprog.6d"}},
    {"tes1verb.2f", {"tes1verb.2f"}},
    {"tes1verb.2k", {"tes1verb.2k"}},
    {"tes1verc.2j", {"tes1verc.2j"}},
    {"tes1verc.2l", {"tes1verc.2l"}},
    {"tes1wave.8k", {"tes1wave.8k"}},
};
// The wave members and the verafl halves are separate groups, so having tet1verafl3l.12 without
// tet1verafl3u.13 still leaves one group missing.
const std::vector<RequiredZipMemberGroup> kRequiredTekken3jaMemberGroups = {
    {"tet1vera.2e", {"tet1vera.2e"}},
    {"tet1vera.2j", {"tet1vera.2j"}},
    {"tet1rom0l.6", {"tet1rom0l.6"}},
    {"tet1rom0u.9", {"tet1rom0u.9"}},
    {"tet1rom1l.7", {"tet1rom1l.7"}},
    {"tet1rom1u.10", {"tet1rom1u.10"}},
    {"tet1rom2l.8", {"tet1rom2l.8"}},
    {"tet1rom2u.11", {"tet1rom2u.11"}},
    {"tet1verafl3l.12", {"tet1verafl3l.12"}},
    {"tet1verafl3u.13", {"tet1verafl3u.13"}},
    {"tet1vera.11s", {"tet1vera.11s"}},
    {"tet1wave0.5", {"tet1wave0.5"}},
    {"tet1wave1.4", {"tet1wave1.4"}},
};
// Several names differ by one digit or by a suffix: teg2roml0 and teg2roml00.ic13 are two members,
// both required. Matching takes the full name, so one never satisfies the other's group.
const std::vector<RequiredZipMemberGroup> kRequiredTektagtc1aMemberGroups = {
    {"teg2ver_c1.2e", {"teg2ver_c1.2e"}},
    {"teg2ver_c1.2j", {"teg2ver_c1.2j"}},
    {"teg2roml0", {"teg2roml0"}},
    {"teg2roml00.ic13", {"teg2roml00.ic13"}},
    {"teg2romh0", {"teg2romh0"}},
    {"teg2romh00", {"teg2romh00"}},
    {"teg2roml1", {"teg2roml1"}},
    {"teg2roml10.ic14", {"teg2roml10.ic14"}},
    {"teg2romh1", {"teg2romh1"}},
    {"teg2romh10", {"teg2romh10"}},
    {"teg2roml2", {"teg2roml2"}},
    {"teg2roml20.ic15", {"teg2roml20.ic15"}},
    {"teg2romh2", {"teg2romh2"}},
    {"teg2romh20", {"teg2romh20"}},
    {"teg2rf4", {"teg2rf4"}},
    {"teg2rf6", {"teg2rf6"}},
    {"teg_flel.4", {"teg_flel.4"}},
    {"teg_fleu.5", {"teg_fleu.5"}},
    {"teg_flol.6", {"teg_flol.6"}},
    {"teg_flou.7", {"teg_flou.7"}},
    {"teg2wavel0.ic12", {"teg2wavel0.ic12"}},
    {"teg2wavel1", {"teg2wavel1"}},
    {"teg2waveh0", {"teg2waveh0"}},
    {"teg2waveh1", {"teg2waveh1"}},
    {"teg1.11s", {"teg1.11s"}},
};
// Five groups accept two names. The teg_flel.4 style matches what tektagtc1a requires, so members
// carrying those names satisfy the groups in both lists, while flel.ic4 counts only here.
const std::vector<RequiredZipMemberGroup> kRequiredTektagtjc1MemberGroups = {
    {"teg1verc1.2e", {"teg1verc1.2e"}},
    {"teg1verc1.2j", {"teg1verc1.2j"}},
    {"teg1_rom0e.ic9", {"teg1_rom0e.ic9"}},
    {"teg1_rom0o.ic13", {"teg1_rom0o.ic13"}},
    {"teg1_rom1e.ic10", {"teg1_rom1e.ic10"}},
    {"teg1_rom1o.ic14", {"teg1_rom1o.ic14"}},
    {"teg1_rom2e.ic11", {"teg1_rom2e.ic11"}},
    {"teg1_rom2o.ic15", {"teg1_rom2o.ic15"}},
    {"flel.ic4 or teg_flel.4", {"flel.ic4", "teg_flel.4"}},
    {"fleu.ic5 or teg_fleu.5", {"fleu.ic5", "teg_fleu.5"}},
    {"flol.ic6 or teg_flol.6", {"flol.ic6", "teg_flol.6"}},
    {"flou.ic7 or teg_flou.7", {"flou.ic7", "teg_flou.7"}},
    {"teg1.11s or teg1verb.11s", {"teg1.11s", "teg1verb.11s"}},
    {"teg1_wave0.ic1", {"teg1_wave0.ic1"}},
    {"teg1_wave1.ic12", {"teg1_wave1.ic12"}},
};
// Base for tgm2p, which overwrites the first two entries. The other 17 are shared by both sets, so
// they must stay below those two.
const std::vector<RequiredZipMemberGroup> kRequiredTgm2MemberGroups = {
    {"2.u21", {"2.u21"}},
    {"1.u22", {"1.u22"}},
    {"81ts_3l.u6", {"81ts_3l.u6"}},
    {"82ts_3h.u14", {"82ts_3h.u14"}},
    {"83ts_4l.u7", {"83ts_4l.u7"}},
    {"84ts_4h.u15", {"84ts_4h.u15"}},
    {"85ts_5l.u8", {"85ts_5l.u8"}},
    {"86ts_5h.u16", {"86ts_5h.u16"}},
    {"87ts_6l.u1", {"87ts_6l.u1"}},
    {"88ts_6h.u2", {"88ts_6h.u2"}},
    {"89ts_7l.u19", {"89ts_7l.u19"}},
    {"90ts_7h.u20", {"90ts_7h.u20"}},
    {"91ts_8l.u28", {"91ts_8l.u28"}},
    {"92ts_8h.u29", {"92ts_8h.u29"}},
    {"93ts_9l.u41", {"93ts_9l.u41"}},
    {"94ts_9h.u42", {"94ts_9h.u42"}},
    {"95ts_10l.u58", {"95ts_10l.u58"}},
    {"96ts_10h.u59", {"96ts_10h.u59"}},
    {"97ts_snd.u52", {"97ts_snd.u52"}},
};
// Positions 1 to 4 are replaced and 5 to 10 stay, which gives the same ten names, in the same
// order, as kRequiredEJSakura12CRCs.
const std::vector<RequiredZipMemberGroup> kRequiredEjsakura12MemberGroups = replacedGroups(kRequiredEjsakuraMemberGroups, {
    {1, {"prg0v1.2.u0211", {"prg0v1.2.u0211"}}},
    {2, {"prg1v1.2.u0212", {"prg1v1.2.u0212"}}},
    {3, {"prg2v1.2.u0221", {"prg2v1.2.u0221"}}},
    {4, {"prg3v1.2.u0220", {"prg3v1.2.u0220"}}},
});
// The parent's jste group disappears from this list, so an archive with jste_04.2h but no jstu
// member is missing one group for rvschoolu. The same names, jstu_04.2h and jstu-04, are repeated
// in kContentVariants and should be kept in step.
const std::vector<RequiredZipMemberGroup> kRequiredRvschooluMemberGroups = replacedGroups(kRequiredRvschoolMemberGroups, {
    {1, {"jstu_04.2h or jstu-04", {"jstu_04.2h", "jstu-04"}}},
});
// Position 1 takes the jsta names, and entries 2 to 14, cp06 included, are those of rvschool.
const std::vector<RequiredZipMemberGroup> kRequiredRvschoolaMemberGroups = replacedGroups(kRequiredRvschoolMemberGroups, {
    {1, {"jsta_04.2h or jsta-04", {"jsta_04.2h", "jsta-04"}}},
});
// Three names are accepted although the label mentions two; kiou_04 without a suffix is the extra
// one. The matching row in kContentVariants lists the same three, so an archive recognised there
// by kiou_04 also passes this group.
const std::vector<RequiredZipMemberGroup> kRequiredTechromnuMemberGroups = replacedGroups(kRequiredTechromnMemberGroups, {
    {1, {"kiou_04.2h or kiou-04", {"kiou_04.2h", "kiou-04", "kiou_04"}}},
});
// Accepts two spellings and no suffixless kioa_04, unlike the USA list above.
const std::vector<RequiredZipMemberGroup> kRequiredTechromnaMemberGroups = replacedGroups(kRequiredTechromnMemberGroups, {
    {1, {"kioa_04.2h or kioa-04", {"kioa_04.2h", "kioa-04"}}},
});
// Derived from techromn although the set name differs, since only the first group changes. Its
// parent archive is techromn.zip accordingly.
const std::vector<RequiredZipMemberGroup> kRequiredKikaiohMemberGroups = replacedGroups(kRequiredTechromnMemberGroups, {
    {1, {"kioj_04.2h or kioj-04", {"kioj_04.2h", "kioj-04"}}},
});
// Positions refer to the parent's order: 1 and 2 are e32-08.2 and e32-09.7, and 6 is e32-10.22.
// The entries between them, 3 to 5, are kept.
const std::vector<RequiredZipMemberGroup> kRequiredMgcldateMemberGroups = replacedGroups(kRequiredMgcldtexMemberGroups, {
    {1, {"e32-05.2", {"e32-05.2"}}},
    {2, {"e32-06.7", {"e32-06.7"}}},
    {6, {"e32-07.22", {"e32-07.22"}}},
});
// Each replacement carries a single name, so the underscore and plus spellings of the parent are
// dropped together with the groups they belonged to.
const std::vector<RequiredZipMemberGroup> kRequiredPsyforcexMemberGroups = replacedGroups(kRequiredPsyforceMemberGroups, {
    {1, {"e22-11.2", {"e22-11.2"}}},
    {2, {"e22-12.7", {"e22-12.7"}}},
});
// The suffixless alternatives for the shared entries come along from sfex, so sfe-05m is accepted
// for this set as well.
const std::vector<RequiredZipMemberGroup> kRequiredSfexjMemberGroups = replacedGroups(kRequiredSfexMemberGroups, {
    {1, {"sfej_04.2h or sfej-04", {"sfej_04.2h", "sfej-04"}}},
});
// One entry changes, from x2pe_04.2h to x2pu_04.2h; the remaining ten are inherited.
const std::vector<RequiredZipMemberGroup> kRequiredSfex2puMemberGroups = replacedGroups(kRequiredSfex2pMemberGroups, {
    {1, {"x2pu_04.2h", {"x2pu_04.2h"}}},
});
// The name hr2u_04.2h is also the telltale in kContentVariants. Were the two to differ, a strider2
// archive could be taken for this set and then be reported as missing its first group.
const std::vector<RequiredZipMemberGroup> kRequiredStrider2uMemberGroups = replacedGroups(kRequiredStrider2MemberGroups, {
    {1, {"hr2u_04.2h", {"hr2u_04.2h"}}},
});
// Same replacement as for the USA set, with the Asian member in position 1.
const std::vector<RequiredZipMemberGroup> kRequiredStrider2aMemberGroups = replacedGroups(kRequiredStrider2MemberGroups, {
    {1, {"hr2a_04.2h", {"hr2a_04.2h"}}},
});
// The Japanese release has its own set name, shiryu2, but takes nine of its ten groups from
// strider2.
const std::vector<RequiredZipMemberGroup> kRequiredShiryu2MemberGroups = replacedGroups(kRequiredStrider2MemberGroups, {
    {1, {"hr2j_04.2h", {"hr2j_04.2h"}}},
});
// A reference, not a copy: it names the hotgm4ev list itself. To give hotgmck3 members of its own,
// define a separate vector here; editing through the shared list would alter hotgm4ev and hotgmcki
// too.
const std::vector<RequiredZipMemberGroup>& kRequiredHotgmck3MemberGroups = kRequiredHotgm4evMemberGroups;
const std::vector<RequiredZipMemberGroup>& kRequiredHotgmckiMemberGroups = kRequiredHotgm4evMemberGroups;
// The third entry, 3.u71, stays as in the parent, in contrast to the Korean list below.
const std::vector<RequiredZipMemberGroup> kRequiredGunbirdjMemberGroups = replacedGroups(kRequiredGunbirdMemberGroups, {
    {1, {"1.u46", {"1.u46"}}},
    {2, {"2.u39", {"2.u39"}}},
});
// The third replacement puts the k first, k3.u71, while the other two have it after the digit, as
// in 1k.u46. The spelling is compared literally.
const std::vector<RequiredZipMemberGroup> kRequiredGunbirdkMemberGroups = replacedGroups(kRequiredGunbirdMemberGroups, {
    {1, {"1k.u46", {"1k.u46"}}},
    {2, {"2k.u39", {"2k.u39"}}},
    {3, {"k3.u71", {"k3.u71"}}},
});
const std::vector<RequiredZipMemberGroup> kRequiredGunbird2aMemberGroups = replacedGroups(kRequiredGunbird2MemberGroups, {
    {1, {"prog_l.u16", {"prog_l.u16"}}},
    {2, {"prog_h.u17", {"prog_h.u17"}}},
    {3, {"pdata.u1", {"pdata.u1"}}},
});
const std::vector<RequiredZipMemberGroup> kRequiredTgm2pMemberGroups = replacedGroups(kRequiredTgm2MemberGroups, {
    {1, {"2b.u21", {"2b.u21"}}},
    {2, {"1b.u22", {"1b.u22"}}},
});

// Columns are short name, zip name, title, member groups, BIOS or parent sets, and CRC entries. In
// each row the zip name is the short name plus .zip, and both must be unique because the lookups
// stop at the first match. Pointers into this vector are handed out, and as it is const and never
// resized they stay valid until static objects are destroyed. A new row needs its lists defined
// higher up, and a clone also needs a row in kMAMEParentArchives.
const std::vector<SupportedMAMEROMSet> kSupportedMAMEROMSets = {
    {"blandia", "blandia.zip", "Blandia", kRequiredBlandiaMemberGroups, {}, {}},
    {"ejsakura", "ejsakura.zip", "E-Jan Sakurasou SYS386F V2.0", kRequiredEjsakuraMemberGroups, {}, kRequiredEJSakuraCRCs},
    {"ejsakura12", "ejsakura12.zip", "E-Jan Sakurasou SYS386F V1.2", kRequiredEjsakura12MemberGroups, {}, kRequiredEJSakura12CRCs},
    {"dragnblz", "dragnblz.zip", "Dragon Blaze", kRequiredDragnblzMemberGroups, {}, {}},
    {"soldivid", "soldivid.zip", "Sol Divide", kRequiredSoldividMemberGroups, {}, {}},
    {"g13knd", "g13knd.zip", "Golgo 13 Kiseki no Dandou", kRequiredG13kndMemberGroups, {}, {}},
    {"gdarius", "gdarius.zip", "G-Darius", kRequiredGdariusMemberGroups, kTaitoFX1BIOSSets, {}},
    {"primglex", "primglex.zip", "Prime Goal EX", kRequiredPrimglexMemberGroups, kNamcoC76BIOSSets, {}},
    {"rvschool", "rvschool.zip", "Rival Schools", kRequiredRvschoolMemberGroups, kCapcomZN2BIOSSets, {}},
    {"rvschoolu", "rvschoolu.zip", "Rival Schools USA", kRequiredRvschooluMemberGroups, kCapcomZN2BIOSSets, {}},
    {"rvschoola", "rvschoola.zip", "Rival Schools Asia", kRequiredRvschoolaMemberGroups, kCapcomZN2BIOSSets, {}},
    {"jgakuen", "jgakuen.zip", "Justice Gakuen", {}, kCapcomZN2BIOSSets, {}},
    {"jgakuen1", "jgakuen1.zip", "Justice Gakuen First Revision", {}, kCapcomZN2BIOSSets, {}},
    {"plsmaswd", "plsmaswd.zip", "Plasma Sword", kRequiredPlsmaswdMemberGroups, kCapcomZN2BIOSSets, {}},
    {"techromn", "techromn.zip", "Tech Romancer", kRequiredTechromnMemberGroups, kCapcomZN2BIOSSets, {}},
    {"techromnu", "techromnu.zip", "Tech Romancer USA", kRequiredTechromnuMemberGroups, kCapcomZN2BIOSSets, {}},
    {"techromna", "techromna.zip", "Tech Romancer Asia", kRequiredTechromnaMemberGroups, kCapcomZN2BIOSSets, {}},
    {"kikaioh", "kikaioh.zip", "Kikaioh", kRequiredKikaiohMemberGroups, kCapcomZN2BIOSSets, {}},
    {"ftimpcta", "ftimpcta.zip", "Fighters' Impact A", kRequiredFtimpctaMemberGroups, kTaitoFX1BIOSSets, {}},
    {"mgcldate", "mgcldate.zip", "Magical Date", kRequiredMgcldateMemberGroups, kTaitoFX1BIOSSets, {}},
    {"mgcldtex", "mgcldtex.zip", "Magical Date EX", kRequiredMgcldtexMemberGroups, kTaitoFX1BIOSSets, {}},
    {"psyforce", "psyforce.zip", "Psychic Force", kRequiredPsyforceMemberGroups, kTaitoFX1BIOSSets, {}},
    {"psyforcex", "psyforcex.zip", "Psychic Force EX", kRequiredPsyforcexMemberGroups, kTaitoFX1BIOSSets, {}},
    {"raystorm", "raystorm.zip", "Ray Storm", kRequiredRaystormMemberGroups, kTaitoFX1BIOSSets, {}},
    {"sfex", "sfex.zip", "Street Fighter EX", kRequiredSfexMemberGroups, kCapcomZN1BIOSSets, {}},
    {"sfexj", "sfexj.zip", "Street Fighter EX Japan", kRequiredSfexjMemberGroups, kCapcomZN1BIOSSets, {}},
    {"sfexp", "sfexp.zip", "Street Fighter EX Plus", kRequiredSfexpMemberGroups, kCapcomZN1BIOSSets, {}},
    {"sfex2p", "sfex2p.zip", "Street Fighter EX2 Plus", kRequiredSfex2pMemberGroups, kCapcomZN2BIOSSets, {}},
    {"sfex2pu", "sfex2pu.zip", "Street Fighter EX2 Plus USA", kRequiredSfex2puMemberGroups, kCapcomZN2BIOSSets, {}},
    {"strider2", "strider2.zip", "Strider 2", kRequiredStrider2MemberGroups, kCapcomZN2BIOSSets, {}},
    {"strider2u", "strider2u.zip", "Strider 2 USA", kRequiredStrider2uMemberGroups, kCapcomZN2BIOSSets, {}},
    {"strider2a", "strider2a.zip", "Strider 2 Asia", kRequiredStrider2aMemberGroups, kCapcomZN2BIOSSets, {}},
    {"shiryu2", "shiryu2.zip", "Strider Hiryu 2", kRequiredShiryu2MemberGroups, kCapcomZN2BIOSSets, {}},
    {"starglad", "starglad.zip", "Star Gladiator", kRequiredStargladMemberGroups, kCapcomZN1BIOSSets, {}},
    {"golgo13", "golgo13.zip", "Golgo 13", kRequiredGolgo13MemberGroups, {}, {}},
    {"hgkairak", "hgkairak.zip", "Taisen Hot Gimmick Kairakuten", kRequiredHgkairakMemberGroups, {}, {}},
    {"hotgm4ev", "hotgm4ev.zip", "Taisen Hot Gimmick 4 Ever", kRequiredHotgm4evMemberGroups, {}, {}},
    {"hotgmck", "hotgmck.zip", "Taisen Hot Gimmick", kRequiredHotgmckMemberGroups, {}, {}},
    {"hotgmck3", "hotgmck3.zip", "Taisen Hot Gimmick 3 Digital Surfing", kRequiredHotgmck3MemberGroups, {}, {}},
    {"hotgmcki", "hotgmcki.zip", "Mahjong Hot Gimmick Integral", kRequiredHotgmckiMemberGroups, {}, {}},
    {"mjgtaste", "mjgtaste.zip", "Mahjong G-Taste", kRequiredMjgtasteMemberGroups, {}, {}},
    {"fromanc4", "fromanc4.zip", "Taisen Mahjong Final Romance 4", kRequiredFromanc4MemberGroups, {}, {}},
    {"fromancr", "fromancr.zip", "Taisen Mahjong Final Romance R", kRequiredFromancrMemberGroups, {}, {}},
    {"hypreact", "hypreact.zip", "Mahjong Hyper Reaction", kRequiredHypreactMemberGroups, {}, {}},
    {"hypreac2", "hypreac2.zip", "Mahjong Hyper Reaction 2", kRequiredHypreac2MemberGroups, {}, {}},
    {"mcnpshnt", "mcnpshnt.zip", "Mahjong Campus Hunting", kRequiredMcnpshntMemberGroups, kYM2413BIOSSets, {}},
    {"srmp4", "srmp4.zip", "Super Real Mahjong PIV", kRequiredSrmp4MemberGroups, {}, {}},
    {"srmp7", "srmp7.zip", "Super Real Mahjong P7", kRequiredSrmp7MemberGroups, {}, {}},
    {"gnbarich", "gnbarich.zip", "Gunbarich", kRequiredGnbarichMemberGroups, {}, {}},
    {"gunbird", "gunbird.zip", "Gunbird", kRequiredGunbirdMemberGroups, {}, {}},
    {"gunbirdj", "gunbirdj.zip", "Gunbird Japan", kRequiredGunbirdjMemberGroups, {}, {}},
    {"gunbirdk", "gunbirdk.zip", "Gunbird Korea", kRequiredGunbirdkMemberGroups, {}, {}},
    {"sngkace", "sngkace.zip", "Sengoku Ace", kRequiredSngkaceMemberGroups, {}, {}},
    {"gunbird2", "gunbird2.zip", "Gunbird 2", kRequiredGunbird2MemberGroups, {}, {}},
    {"gunbird2a", "gunbird2a.zip", "Gunbird 2 Set 2", kRequiredGunbird2aMemberGroups, {}, {}},
    {"s1945", "s1945.zip", "Strikers 1945", kRequiredS1945MemberGroups, {}, {}},
    {"s1945ii", "s1945ii.zip", "Strikers 1945 II", kRequiredS1945iiMemberGroups, {}, {}},
    {"s1945iii", "s1945iii.zip", "Strikers 1945 III", kRequiredS1945iiiMemberGroups, {}, {}},
    {"tengaij", "tengaij.zip", "Sengoku Blade / Tengai", kRequiredTengaijMemberGroups, kTengaiParentSets, {}},
    {"soulclbrjc", "soulclbrjc.zip", "Soul Calibur JC", kRequiredSoulclbrjcMemberGroups, {}, {}},
    {"tekken2jc", "tekken2jc.zip", "Tekken 2 JC", kRequiredTekken2jcMemberGroups, kNamcoC76BIOSSets, {}},
    {"tekken3ja", "tekken3ja.zip", "Tekken 3 JA", kRequiredTekken3jaMemberGroups, {}, {}},
    {"tektagtc1a", "tektagtc1a.zip", "Tekken Tag Tournament C1A", kRequiredTektagtc1aMemberGroups, {}, {}},
    {"tektagtjc1", "tektagtjc1.zip", "Tekken Tag Tournament JC1", kRequiredTektagtjc1MemberGroups, {}, {}},
    {"tgm2", "tgm2.zip", "TGM2", kRequiredTgm2MemberGroups, {}, {}},
    {"tgm2p", "tgm2p.zip", "TGM2 Plus", kRequiredTgm2pMemberGroups, {}, {}},
};

// Keyed by short name on the left but holding a zip name on the right. Some parents, such as
// gdarius2.zip, samuraia.zip and tekken3.zip, have no row among the supported sets, so looking the
// result up with find_supported_set_by_zip can give null. The views point at string literals and
// so never dangle.
const std::vector<std::pair<std::string_view, std::string_view>> kMAMEParentArchives = {
    {"ejsakura12", "ejsakura.zip"},
    {"gdarius", "gdarius2.zip"},
    {"rvschoolu", "rvschool.zip"},
    {"rvschoola", "rvschool.zip"},
    {"jgakuen", "rvschool.zip"},
    {"jgakuen1", "rvschool.zip"},
    {"techromnu", "techromn.zip"},
    {"techromna", "techromn.zip"},
    {"kikaioh", "techromn.zip"},
    {"mgcldate", "mgcldtex.zip"},
    {"psyforcex", "psyforce.zip"},
    {"sfexj", "sfex.zip"},
    {"sfex2pu", "sfex2p.zip"},
    {"strider2u", "strider2.zip"},
    {"strider2a", "strider2.zip"},
    {"shiryu2", "strider2.zip"},
    {"gunbirdj", "gunbird.zip"},
    {"gunbirdk", "gunbird.zip"},
    {"sngkace", "samuraia.zip"},
    {"gunbird2a", "gunbird2.zip"},
    {"tengaij", "tengai.zip"},
    {"soulclbrjc", "soulclbr.zip"},
    {"tekken2jc", "tekken2.zip"},
    {"tekken3ja", "tekken3.zip"},
    {"tektagtc1a", "tektagt.zip"},
    {"tektagtjc1", "tektagt.zip"},
    {"tgm2p", "tgm2.zip"},
};

// One rule for an archive that carries a clone's member under its parent's name: if the set is the
// given one and any of the listed members is present, another set is chosen.
struct ContentVariant {
    // Compared with the set's short name, so it must read rvschool and not rvschool.zip.
    std::string_view archive;
    // Alternative spellings of one member; a single hit is enough. An empty list would never
    // match.
    std::vector<std::string> anyOf;
    // Short name of the set to switch to. It must exist among the supported sets, otherwise the
    // search for it yields null, which looks the same as no match.
    std::string_view selects;
};
// Order decides when an archive holds members of several regions: with both hr2u_04.2h and
// hr2j_04.2h in a strider2 archive, strider2u is chosen because its row comes first. The selected
// sets never appear in the first column, so applying the table to a result changes nothing
// further.
const std::vector<ContentVariant> kContentVariants = {
    {"rvschool", {"jstu_04.2h", "jstu-04"}, "rvschoolu"},
    {"rvschool", {"jsta_04.2h", "jsta-04"}, "rvschoola"},
    {"sfex2p", {"x2pu_04.2h"}, "sfex2pu"},
    {"techromn", {"kiou_04.2h", "kiou-04", "kiou_04"}, "techromnu"},
    {"techromn", {"kioa_04.2h", "kioa-04"}, "techromna"},
    {"techromn", {"kioj_04.2h", "kioj-04"}, "kikaioh"},
    {"strider2", {"hr2u_04.2h"}, "strider2u"},
    {"strider2", {"hr2a_04.2h"}, "strider2a"},
    {"strider2", {"hr2j_04.2h"}, "shiryu2"},
};
} // namespace

// Hands out the table itself by reference, in the order written. Take a reference at the call as
// well, because a copy would hold different objects from those the find functions point to.
const std::vector<SupportedMAMEROMSet>& supported_mame_rom_sets() { return kSupportedMAMEROMSets; }

// Expects a bare file name with its extension and compares it exactly: sfex.zip is found, while
// sfex, SFEX.zip or a path ending in sfex.zip is not.
const SupportedMAMEROMSet* find_supported_set_by_zip(std::string_view zipName) {
    // Iterating by reference matters, since the address of the element is returned; a loop copy
    // would leave the caller with a dangling pointer.
    for (const auto& set : kSupportedMAMEROMSets)
        if (set.zipName == zipName) return &set;
    // Null is the normal answer for an unknown archive, including parents such as tengai.zip that
    // appear only in other tables, so callers must test for it.
    return nullptr;
}

// Same scan as the zip lookup but on the short name, without an extension. content_variant uses it
// to turn a rule's target into a table entry.
const SupportedMAMEROMSet* find_supported_set_by_short_name(std::string_view shortName) {
    for (const auto& set : kSupportedMAMEROMSets)
        if (set.shortName == shortName) return &set;
    // Reached for any name not in the table, an empty one included, since no row has an empty
    // short name.
    return nullptr;
}

// Takes a clone's short name and returns its parent's zip name, for example ejsakura12 gives
// ejsakura.zip. It goes one level up and does not follow a chain of parents.
std::string_view mame_parent_archive(std::string_view shortName) {
    for (const auto& [set, parent] : kMAMEParentArchives)
        if (set == shortName) return parent;
    // A default string_view is empty and its data pointer is null, so check empty() before using
    // the result as a C string. Sets without a row get this too, for instance blandia, or sfexp
    // even though it shares names with sfex.
    return {};
}

// Decides by content which regional set an archive really holds. For the techromn set and members
// that include kioj-04, the first two techromn rows fail, the third matches, and a pointer to the
// kikaioh entry is returned. The parent's own member is not consulted, so a clone member wins even
// when kioe-04 is present too.
const SupportedMAMEROMSet* content_variant(const SupportedMAMEROMSet& set, const ZipMemberSet& members) {
    // The cheap name test comes first, so the members are searched only for rules that concern
    // this set. The loop ends at the first rule that fits, even if a later one would fit as well.
    for (const auto& variant : kContentVariants)
        if (variant.archive == set.shortName && ContainsAnyMember(members, variant.anyOf))
            return find_supported_set_by_short_name(variant.selects);
    // Null means that no rule applied; it says nothing about whether the archive is complete for
    // the set passed in.
    return nullptr;
}

// Returns the labels of the unsatisfied groups, in list order; an empty result means nothing in
// the list is missing. With soldivid groups, an archive that lacks 4l.u10 and has sound.bin but no
// sound.u32 yields just 4l.u10. Extra members are ignored, and only names are examined, so CRC
// entries play no part here.
std::vector<std::string> MissingMemberGroups(const ZipMemberSet& members,
                                             const std::vector<RequiredZipMemberGroup>& groups) {
    // Stays empty when the group list is empty, whatever the archive contains.
    std::vector<std::string> missing;
    // One hit per group is enough, so the result has at most one entry per group. The label is
    // stored instead of the accepted names, because it is the text meant for a reader and may
    // already say that there are two spellings.
    for (const auto& group : groups)
        if (!ContainsAnyMember(members, group.names)) missing.push_back(group.label);
    return missing;
}

// Turns a list such as the result of MissingMemberGroups into one line: cp04 and sfe-05m.3h become
// "cp04, sfe-05m.3h". Names are not quoted or escaped, so the text is for display and not for
// splitting again.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        // The separator goes in front of a name once something has been written, which avoids a
        // trailing comma. The test looks at the text and not at the position, so empty names at
        // the start leave no stray separator.
        if (!out.empty()) out += ", ";
        out += name;
    }
    // An empty list gives an empty string.
    return out;
}

// The matching rule shared by MissingMemberGroups and content_variant, so a change here alters
// both the completeness check and the choice of regional set. How strictly names compare, for
// example in letter case, is decided by ZipMemberSet's own lookup.
bool ContainsAnyMember(const ZipMemberSet& members, const std::vector<std::string>& names) {
    // Order of the names affects only how soon the search stops, not the answer.
    for (const auto& name : names)
        if (members.count(name)) return true;
    // An empty name list ends here as well: a group without names would always count as missing.
    return false;
}

} // namespace vestari::mame
