// The links a MAME load makes in the user's ROM folder: none until every check of the set passed.
#include <algorithm>
#include <filesystem>
#include <map>

#include "MAMETestSupport.h"
#include "mame-host/MAMEROMSetCatalogue.h"

namespace fs = std::filesystem;
using namespace vestari::mame;
using namespace vestari::mame::testing;

namespace {

// Every name in the folder, with where a link points ("" for a file).
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names[entry.path().filename().string()] =
            fs::is_symlink(entry.symlink_status()) ? fs::read_symlink(entry.path()).string() : "";
    return names;
}
} // namespace

class MAMELoadLinks : public MAMEHostTest {};

// Loads that fail at the set checks, with archives in other letter case around them: the folder stays as it was.
TEST_F(MAMELoadLinks, aLoadThatFailsItsChecksLeavesTheFolderAsItWas) {
    installStandIn();
    const struct {
        std::string game;
        std::map<std::string, std::vector<std::string>> archives;
        std::string report;
    } cases[] = {
        // The USA set under its parent's name, without the rest of the set: it is not its own parent.
        {"RVSCHOOL.ZIP",
         {{"RVSCHOOL.ZIP", {"jstu_04.2h"}}, {"COH3002C.ZIP", kZN2BIOS}, {"QSOUND.ZIP", {"dl-1425.bin"}}},
         "rvschoolu.zip is missing required files: "},
        // A complete game whose BIOS (in capitals) lacks a member: no link for the BIOS, none for the game.
        {"GDARIUS.ZIP",
         {{"GDARIUS.ZIP", complete("gdarius")}, {"GDARIUS2.ZIP", {"tt07"}}, {"COH1000T.ZIP", {"tt01.ic652"}}},
         "coh1000t.zip is missing required files: "},
        // The parent found in capitals, the game short of a member.
        {"gdarius.zip", {{"gdarius.zip", {"tt07"}}, {"GDARIUS2.ZIP", {"tt07"}}}, "gdarius.zip is missing required files: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game);
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
        for (const auto& [name, members] : c.archives) zip(name, members);
        const auto before = listing(dir_.path());
        const auto outcome = load_rom(path(c.game), folder());
        EXPECT_EQ(outcome.status, 5);
        EXPECT_EQ(outcome.report.rfind(c.report, 0), 0u) << outcome.report;
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// The same USA set complete: the links MAME opens appear, and none under the parent's name for the game itself.
TEST_F(MAMELoadLinks, aPassingLoadLinksTheSetAndItsDevicesButNotTheGameAsItsParent) {
    auto standin = installStandIn();
    standin->behaviour.extraArchives["rvschoolu"] = {"coh3002c.zip", "qsound_hle.zip"};
    zip("RVSCHOOL.ZIP", complete("rvschoolu"));
    zip("COH3002C.ZIP", kZN2BIOS);
    zip("qsound.zip", {"dl-1425.bin"});
    const auto outcome = load_rom(path("RVSCHOOL.ZIP"), folder());
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    const auto after = listing(dir_.path());
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"RVSCHOOL.ZIP", ""},
                                                          {"COH3002C.ZIP", ""},
                                                          {"qsound.zip", ""},
                                                          {"rvschoolu.zip", "RVSCHOOL.ZIP"},
                                                          {"coh3002c.zip", "COH3002C.ZIP"},
                                                          {"qsound_hle.zip", "qsound.zip"}}));
}

// Without a machine every start is refused once the checks pass: no link, no runtime folder, no runtime archive
// is left behind, hidden entries included.
TEST_F(MAMELoadLinks, aRefusedStartLeavesTheFolderAsItWas) {
    std::vector<std::string> tengai;
    for (const auto& g : find_supported_set_by_short_name("tengaij")->biosSets[0].requiredGroups) tengai.push_back(g.label);
    auto sol = complete("soldivid");
    std::replace(sol.begin(), sol.end(), std::string("sound.u32"), std::string("sound.bin"));
    const struct {
        std::string game;
        std::map<std::string, std::vector<std::string>> archives;
        bool model2;
    } cases[] = {
        {"RVSCHOOL.ZIP", {{"RVSCHOOL.ZIP", complete("rvschool")}, {"COH3002C.ZIP", kZN2BIOS}, {"QSOUND.ZIP", {"dl-1425.bin"}}}, false},
        {"tengaij.zip", {{"tengaij.zip", complete("tengaij")}, {"TENGAI.ZIP", tengai}}, false},
        {"soldivid.zip", {{"soldivid.zip", sol}}, false},
        {"HOTD.ZIP", {{"HOTD.ZIP", {"epr-19696a.15"}}, {"SEGABILL.ZIP", {"epr-18022.ic2"}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game);
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        for (const auto& [name, members] : c.archives) zip(name, members);
        const auto before = listing(dir_.path());
        const auto outcome = c.model2 ? load_model2(path(c.game), folder()) : load_rom(path(c.game), folder());
        EXPECT_EQ(outcome.status, 4);
        EXPECT_EQ(outcome.report.rfind("MAME 0.287 is not part of this build; ", 0), 0u) << outcome.report;
        EXPECT_EQ(listing(dir_.path()), before);
    }
}
