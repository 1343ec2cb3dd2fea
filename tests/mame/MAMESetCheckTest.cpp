/*
 * Checks how load_rom judges a ROM set before a machine gets to see it. A load goes through the
 * archive's name, its existence, its members and their CRCs, the parent, BIOS and device archives
 * beside it, and ends in a start under MAME's lower-case names, through links or a rebuilt archive
 * where the user's files don't fit. The tests build archives from the catalogue's own lists, take
 * something away or spoil it, and compare the status and report. Statuses 1 and 2 come from the
 * path and name, 5 from the set's contents and 4 from the start. A start that answers 0 is
 * followed, where archive lookup matters, by a wait for the machine itself to accept the files.
 */
#include <algorithm>
#include <filesystem>
#include <thread>

#include "MAMETestSupport.h"
#include "library/model/ConsoleKindDetection.h"
#include "mame-host/MAMEROMSetCatalogue.h"

namespace fs = std::filesystem;
using namespace vestari::mame;
using namespace vestari::mame::testing;

namespace {
// Both helpers take the list by value, so the caller's list stays whole. Names are appended
// without a check for duplicates.
std::vector<std::string> with(std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}
// Removes every copy of the name; a name that is not in the list changes nothing.
std::vector<std::string> without(std::vector<std::string> names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    return names;
}
// A set's members with the CRCs the catalogue expects.
std::vector<ZipMember> withListedCRCs(const std::string& shortName) {
    // The short name must be in the catalogue, as the pointer is used unchecked below.
    const auto* set = find_supported_set_by_short_name(shortName);
    auto members = named(complete(shortName));
    // Matching is by exact member name. A member without a listed CRC keeps the value that named()
    // gave it.
    for (auto& m : members)
        for (const auto& listed : set->requiredCRCs)
            if (listed.member == m.name) m.crc = listed.crc32;
    return members;
}
// The stand-in checks its archives before its first frame: wait for that frame or for the end.
void waitForFirstFrameOrEnd() {
    // Gives up silently after 1000 * 5 ms, about five seconds, so callers check afterwards whether
    // the machine still runs. A width above 0 means that a first frame exists.
    for (int i = 0; i < 1000; ++i) {
        int w = 0, h = 0;
        vestari_mame_rudovida_runtime_frame_size(&w, &h);
        if (w > 0 || !vestari_mame_rudovida_runtime_is_running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
} // namespace

class MAMESetCheck : public MAMEHostTest {};

// Pins the shape of the table that the other tests rely on. A group with alternative names joins
// them with " or " in its label, which is the text the reports print, while its names stay
// separate. The parent lookup answers with an archive name, extension included.
TEST_F(MAMESetCheck, catalogueHoldsTheSixtySixSetsWithTheirZipNames) {
    const auto& sets = supported_mame_rom_sets();
    ASSERT_EQ(sets.size(), 66u);
    for (const auto& set : sets) EXPECT_EQ(set.zipName, set.shortName + ".zip");
    EXPECT_EQ(find_supported_set_by_short_name("rvschoolu")->requiredGroups[0].label, "jstu_04.2h or jstu-04");
    EXPECT_EQ(find_supported_set_by_short_name("mgcldate")->requiredGroups[5].names,
              std::vector<std::string>{"e32-07.22"});
    EXPECT_EQ(mame_parent_archive("sngkace"), "samuraia.zip");
}

// None of the archives in the table exists. The badly named ones still get 2 and not "not found",
// so the name is judged first; blandia.zip has a valid name and reaches the existence check.
TEST_F(MAMESetCheck, refusedBeforeAnyFileIsRead) {
    struct Case {
        std::string archive;
        int status;
        std::string report;
    } cases[] = {
        {"", 1, "Missing MAME ROM path."},
        {path("bad name.zip"), 2, "This MAME runtime requires a supported short-name .zip ROM set."},
        {path(" x.zip"), 2, "This MAME runtime requires a supported short-name .zip ROM set."},
        {path(".zip"), 2, "This MAME runtime requires a supported short-name .zip ROM set."},
        {path("rvschool.7z"), 2, "This MAME runtime requires a supported short-name .zip ROM set."},
        {path("blandia.zip"), 1, "blandia.zip was not found at the imported ROM path."},
    };
    for (const auto& c : cases) {
        const auto outcome = load_rom(c.archive, folder());
        EXPECT_EQ(outcome.status, c.status) << c.archive;
        EXPECT_EQ(outcome.report, c.report) << c.archive;
    }
    // A ZIP ends with a record of at least 22 bytes, so 21 bytes are one too few for even an empty
    // archive.
    vestari::testing::write_file(path("blandia.zip"), std::string(21, 'x'));
    EXPECT_EQ(load_rom(path("blandia.zip"), folder()).report, "Unable to inspect blandia.zip: Zip file is too small.");
}

// The file name says rvschool but the members are those of the USA set, so the content decides:
// the load starts rvschoolu. MAME looks for rvschoolu.zip and qsound_hle.zip, neither of which the
// user has, and gets links to the files that are there.
TEST_F(MAMESetCheck, upperCaseRivalSchoolsWithUSAMemberStartsAsRvschooluThroughAliases) {
    auto standin = installStandIn();
    // The whole USA set is in its own archive: MAME needs no parent archive beside it.
    standin->behaviour.extraArchives["rvschoolu"] = {"coh3002c.zip", "qsound_hle.zip"};
    zip("RVSCHOOL.ZIP", complete("rvschoolu"));
    zip("coh3002c.zip", kZN2BIOS);
    zip("qsound.zip", {"dl-1425.bin"});
    const auto outcome = load_rom(path("RVSCHOOL.ZIP"), folder());
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "MAME Rival Schools USA runtime started.");
    for (auto [alias, points] : {std::pair{"rvschoolu.zip", "RVSCHOOL.ZIP"}, {"qsound_hle.zip", "qsound.zip"}}) {
        ASSERT_TRUE(fs::is_symlink(dir_ / alias)) << alias;
        // The link holds a bare file name, not a full path.
        EXPECT_EQ(fs::read_symlink(dir_ / alias), points);
    }
    // The stand-in opens every archive by MAME's lower-case name: it finds them and keeps running.
    waitForFirstFrameOrEnd();
    EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 1);
    EXPECT_EQ(mame_last_rom_path(), path("RVSCHOOL.ZIP"));
    EXPECT_EQ(mame_last_bios_directory(), folder());
}

TEST_F(MAMESetCheck, anUpperCaseArchiveOfItsOwnSetIsStillFoundByMAME) {
    installStandIn();
    zip("BLANDIA.ZIP", complete("blandia"));
    ASSERT_EQ(load_rom(path("BLANDIA.ZIP"), folder()).status, 0);
    // A status of 0 says only that the machine was started; a missing archive ends it shortly
    // after. Waiting for the first frame is what shows that blandia.zip was found.
    waitForFirstFrameOrEnd();
    EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 1) << "MAME opens blandia.zip, not BLANDIA.ZIP";
}

// tt07 is left out of the game archive and put into the parent, so the set passes only if the
// parent is found despite its capitals. The links must then let the machine find both archives by
// their lower-case names.
TEST_F(MAMESetCheck, parentAndBIOSArchivesAreFoundInAnyCaseAndAliasedLowerCase) {
    auto standin = installStandIn();
    standin->behaviour.extraArchives["gdarius"] = {"gdarius2.zip", "coh1000t.zip"};
    zip("gdarius.zip", without(complete("gdarius"), "tt07"));
    zip("GDARIUS2.ZIP", {"tt07"});
    zip("COH1000T.ZIP", {"m534002c-14.ic353", "tt01.ic652"});
    const auto outcome = load_rom(path("gdarius.zip"), folder());
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_TRUE(fs::is_symlink(dir_ / "gdarius2.zip"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "coh1000t.zip"));
    waitForFirstFrameOrEnd();
    EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 1);
}

// The steps share one folder, and each rewrites a single archive on top of what the step before
// left. That isolates the cause of every report: first the device file is missing, then it is
// embedded in the game archive, then the BIOS is short of a member, and at last it is no ZIP.
TEST_F(MAMESetCheck, deviceAndBIOSReports) {
    installStandIn();
    // coh3002c.zip present, no qsound archive, no embedded dl-1425.bin.
    zip("rvschool.zip", complete("rvschool"));
    zip("coh3002c.zip", kZN2BIOS);
    auto outcome = load_rom(path("rvschool.zip"), folder());
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.report,
              "Missing device BIOS set: qsound_hle.zip (or qsound.zip) must be embedded in or next to rvschool.zip. "
              "It must contain dl-1425.bin.");
    // Embedded in the game archive: no qsound archive needed.
    zip("rvschool.zip", with(complete("rvschool"), {"dl-1425.bin"}));
    EXPECT_EQ(load_rom(path("rvschool.zip"), folder()).status, 0);
    // With the device file embedded, no qsound link is made.
    EXPECT_FALSE(fs::exists(dir_ / "qsound_hle.zip"));
    // A BIOS archive without its members.
    zip("coh3002c.zip", {"cp10.ic652"});
    outcome = load_rom(path("rvschool.zip"), folder());
    EXPECT_EQ(outcome.status, 5);
    // cp10.ic652 is present and therefore not named; the report lists just what is missing.
    EXPECT_EQ(outcome.report, "coh3002c.zip is missing required files: m534002c-59.ic353");
    vestari::testing::write_file(path("coh3002c.zip"), std::string("garbage"));
    EXPECT_EQ(load_rom(path("rvschool.zip"), folder()).report,
              "Unable to inspect coh3002c.zip: Zip file is too small.");
}

// The two cases fix the order of the content checks. A spoiled CRC is reported with the expected
// and the found value, both as eight hex digits. A set that lacks a member is reported as missing
// that member.
TEST_F(MAMESetCheck, membersAndCRCs) {
    installStandIn();
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        int status;
        std::string report;
    };
    auto ejsakura = withListedCRCs("ejsakura");
    auto badCRC = ejsakura;
    // The first member is prg0.211, the one named in the expected report.
    badCRC[0].crc = 0x12345678;
    std::vector<Case> cases = {
        {"wrong CRC", badCRC, 5, "ejsakura.zip has CRC mismatches: prg0.211 (expected 199f2f08, got 12345678)"},
        {"missing member before CRC", named(without(complete("ejsakura"), "prg0.211")), 5,
         "ejsakura.zip is missing required files: prg0.211"},
    };
    for (const auto& c : cases) {
        write_zip(path("ejsakura.zip"), c.members);
        const auto outcome = load_rom(path("ejsakura.zip"), folder());
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.report, c.report) << c.name;
    }
    // Labels in table order, as written in the catalogue.
    zip("primglex.zip", {"pg1vera.2l", "pg1vera.2j", "pg1rom0l.ic6", "pg1rom1u.ic3", "pg1rom1l.ic8", "c76.bin"});
    // One name of a group is enough to satisfy it, so a missing group is printed with all its
    // alternatives. Three groups lack a file here and are joined with commas.
    EXPECT_EQ(load_rom(path("primglex.zip"), folder()).report,
              "primglex.zip is missing required files: pg1rom0u.ic5 or pg1rm0u.5, pg1sprog.6d or pg1sprg.6d, pg1wave.8k");
}

TEST_F(MAMESetCheck, parentMembersCountButTheGamesCRCWins) {
    installStandIn();
    // The clone holds its programs and chr1.442 with the right CRCs; the parent holds the rest, and
    // chr1.442 and sound1.83 with wrong ones. Only the parent's sound1.83 counts against the set.
    auto listed = withListedCRCs("ejsakura12");
    std::vector<ZipMember> own, parent;
    // The prg members go to the clone alone, chr1.442 goes to both archives, and everything else
    // to the parent alone. chr1.442 is thus right in the clone and 0xDEADBEEF in the parent, which
    // shows whose copy is used.
    for (auto m : listed) {
        if (m.name.rfind("prg", 0) == 0 || m.name == "chr1.442") own.push_back(m);
        if (m.name.rfind("prg", 0) != 0) {
            if (m.name == "chr1.442" || m.name == "sound1.83") m.crc = 0xDEADBEEF;
            parent.push_back(m);
        }
    }
    write_zip(path("ejsakura12.zip"), own);
    write_zip(path("ejsakura.zip"), parent);
    auto outcome = load_rom(path("ejsakura12.zip"), folder());
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.report, "ejsakura12.zip has CRC mismatches: sound1.83 (expected 98783cfc, got deadbeef)");
    // Without the parent its members are missing, not mismatched.
    fs::remove(dir_ / "ejsakura.zip");
    // A search limited to position 0 tests for a prefix. chr2.443 comes first because chr1.442 is
    // still in the clone's own archive; the members after it are left open.
    EXPECT_EQ(load_rom(path("ejsakura12.zip"), folder()).report.rfind("ejsakura12.zip is missing required files: chr2.443", 0), 0u);
    // jgakuen needs nothing of its own: its parent may add members nobody requires.
    zip("jgakuen.zip", {"dl-1425.bin"});
    zip("coh3002c.zip", kZN2BIOS);
    EXPECT_EQ(load_rom(path("jgakuen.zip"), folder()).status, 0);
}

TEST_F(MAMESetCheck, unlistedShortNamesGoStraightToTheRuntime) {
    auto standin = installStandIn({{"galaga", 0}});
    zip("galaga.zip", {"anything"});
    const auto outcome = load_rom(path("galaga.zip"), folder());
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "MAME galaga runtime started.");
}

// A start that fails leaves no runtime, so there is no retained output to digest: the report gives the advice.
// (What a machine prints once it runs reaches the step's report; the bridge's tests show that.)
TEST_F(MAMESetCheck, aFailedStartGivesTheAdviceAndLeavesNoRuntime) {
    auto standin = installStandIn();
    zip("blandia.zip", complete("blandia"));
    // The way in which the build fails makes no difference to the user: all three kinds give the
    // same status and advice. The loads follow each other without a stop, so a failed one must
    // leave the slot free.
    for (auto failure : {standin::Failure::fatal, standin::Failure::standard, standin::Failure::unknown}) {
        standin->behaviour.buildFailure = failure;
        const auto outcome = load_rom(path("blandia.zip"), folder());
        EXPECT_EQ(outcome.status, 4);
        EXPECT_EQ(outcome.report, "MAME Blandia runtime did not produce an initial frame. Verify the parent and device "
                                  "ROM sets with MAME 0.287.");
        EXPECT_EQ(vestari_mame_rudovida_runtime_last_run_result(), -1);
        EXPECT_EQ(vestari_mame_rudovida_runtime_is_running(), 0);
    }
}

// Two cases where the user's files are not enough as they are and a rebuilt archive is written to
// .vestari-runtime, with the originals left alone. The steps in between clear away what the
// earlier ones made, since later checks ask whether that folder exists.
TEST_F(MAMESetCheck, tengaijIsMergedWithItsParentAndSolDivideGetsItsSoundAlias) {
    auto standin = installStandIn();
    zip("tengaij.zip", complete("tengaij"));
    std::vector<std::string> parent;
    // The parent's members are taken from the first BIOS set that the catalogue lists for tengaij,
    // with each group's label serving as the file name.
    for (const auto& g : find_supported_set_by_short_name("tengaij")->biosSets[0].requiredGroups)
        parent.push_back(g.label);
    zip("tengai.zip", parent);
    auto outcome = load_rom(path("tengaij.zip"), folder());
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    const auto merged = standin::read_zip(path(".vestari-runtime/tengaij.zip"));
    // The merged archive holds the parent's members and two more, from the game's archive.
    EXPECT_EQ(merged.size(), parent.size() + 2);
    // MAME is pointed at the folder with the merged archive, not at the user's own.
    EXPECT_EQ(mame_last_bios_directory(), path(".vestari-runtime"));

    // Without tengai.zip its members must be inside the game archive; nothing is written.
    fs::remove_all(dir_ / ".vestari-runtime");
    fs::remove(dir_ / "tengai.zip");
    zip("tengaij.zip", with(complete("tengaij"), parent));
    ASSERT_EQ(load_rom(path("tengaij.zip"), folder()).status, 0);
    EXPECT_FALSE(fs::exists(dir_ / ".vestari-runtime"));

    auto sol = complete("soldivid");
    // The set is complete except that the sound file goes by its other name, sound.bin.
    std::replace(sol.begin(), sol.end(), std::string("sound.u32"), std::string("sound.bin"));
    zip("soldivid.zip", sol);
    outcome = load_rom(path("soldivid.zip"), folder());
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    const auto copy = standin::read_zip(path(".vestari-runtime/soldivid.zip"));
    // The copy holds the file under both names: the one MAME asks for is added and the user's is
    // kept.
    EXPECT_EQ(copy.count("sound.u32"), 1u);
    EXPECT_EQ(copy.count("sound.bin"), 1u);
}

TEST_F(MAMESetCheck, withoutAMachineEveryCheckRunsThenTheStartIsRefusedPlainly) {
    zip("primglex.zip", with(complete("primglex"), {"c76.bin"}));
    auto outcome = load_rom(path("primglex.zip"), folder());
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.report, "MAME 0.287 is not part of this build; Prime Goal EX cannot start.");
    // The checks still speak first.
    zip("primglex.zip", complete("primglex"));
    outcome = load_rom(path("primglex.zip"), folder());
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.report.rfind("Missing device BIOS set: namcoc76.zip", 0), 0u) << outcome.report;
}

// A parent archive the catalogue names holds its clones' game: picked as a ZIP, whatever its members are called,
// it is a set of the platform its clones route to.
TEST_F(MAMESetCheck, everyParentArchiveRoutesToThePlatformOfItsSets) {
    // Counts the sets that have a parent, because a loop that skipped all of them would pass
    // without having checked anything.
    std::size_t parents = 0;
    for (const auto& set : supported_mame_rom_sets()) {
        const std::string parent(mame_parent_archive(set.shortName));
        if (parent.empty()) continue;
        ++parents;
        SCOPED_TRACE(set.shortName + " in " + parent);
        const auto ofSet = vestari::console_kind::infer(fs::path("/g") / set.zipName);
        // The member names say nothing about a platform, so the answer has to come from the
        // archive's name.
        const auto picked = vestari::console_kind::inferPickedFile(fs::path("/g") / parent, {"5-u40.bin", "u1"});
        EXPECT_EQ(picked.console, ofSet);
        // No single member is chosen as the game: the archive as a whole is the set.
        EXPECT_FALSE(picked.entry.has_value());
    }
    EXPECT_GT(parents, 0u);
}
