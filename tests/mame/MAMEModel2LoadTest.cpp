#include <filesystem>

#include "MAMETestSupport.h"
#include "mame-host/MAMEInputMapping.h"

namespace fs = std::filesystem;
using namespace vestari::mame;
using namespace vestari::mame::testing;

class MAMEModel2Load : public MAMEHostTest {};

// The files made first decide which check answers. missing.7z has a wrong extension as well, yet
// is reported as not found, so existence is tested before the extension. vf2.zip has a known short
// name but no segabill.zip beside it, which takes it past the name check to the device check.
TEST_F(MAMEModel2Load, reportsInTheOrderOfItsChecks) {
    installStandIn();
    vestari::testing::write_file(path("notazip.7z"), std::string("x"));
    vestari::testing::write_file(path("unknown.zip"), std::string("x"));
    zip("vf2.zip", {"epr-1"});
    struct Case {
        std::string archive;
        // 1 means no path or no file, 2 an archive of the wrong type or name, 5 a set that is
        // incomplete.
        int status;
        std::string report;
    } cases[] = {
        {"", 1, "Missing Model 2 ROM path."},
        {path("missing.7z"), 1, "The imported Model 2 ROM archive was not found."},
        {path("notazip.7z"), 2, "Model 2 ROM sets must be .zip archives."},
        {path("unknown.zip"), 2, "This archive is not a recognized Sega Model 2 ROM short name."},
        {path("vf2.zip"), 5, "Missing Model 2 device set: segabill.zip must be imported next to the game ROM."},
    };
    for (const auto& c : cases) {
        const auto outcome = load_model2(c.archive, folder());
        EXPECT_EQ(outcome.status, c.status) << c.archive;
        EXPECT_EQ(outcome.report, c.report) << c.archive;
    }
    // The empty string selects a well-formed archive that lacks the wanted member, the other text
    // a file that is no ZIP at all. Both must end in the same report.
    for (const std::string& bad : {std::string("not a zip"), std::string()}) {
        if (bad.empty()) zip("segabill.zip", {"other.bin"});
        else vestari::testing::write_file(path("segabill.zip"), bad);
        const auto outcome = load_model2(path("vf2.zip"), folder());
        EXPECT_EQ(outcome.status, 5);
        EXPECT_EQ(outcome.report, "Invalid segabill.zip: expected epr-18022.ic2 for the Sega Billboard device.");
    }
}

TEST_F(MAMEModel2Load, driversAndFolders) {
    auto standin = installStandIn();
    standin->behaviour.checkArchives = false;
    zip("daytona.zip", {"x"});
    zip("Segabill.zip", {"epr-18022.ic2"});
    zip("vf2.zip", {"x"});
    vestari::testing::write_file(path("hotd_damaged.zip"), std::string("x"));
    struct Case {
        std::string create;
        std::vector<std::string> members;
        std::string archive;
        std::string report;
    } cases[] = {
        {"", {}, "daytona.zip", "MAME Model 2 daytona runtime started."},
        {"", {}, "vf2.zip", "MAME Model 2 vf2 runtime started."},
        {"hotd.zip", {"epr-19696a.15"}, "hotd.zip", "MAME Model 2 hotd runtime started."},
        {"hotd.zip", {"other"}, "hotd.zip", "MAME Model 2 hotdo runtime started."},
        {"HOTD.ZIP", {"other"}, "HOTD.ZIP", "MAME Model 2 hotdo runtime started."},
    };
    for (const auto& c : cases) {
        if (!c.create.empty()) {
            // Before the HOTD.ZIP case this removes the plain hotd.zip of the case before. Left in
            // place, it would occupy the name the alias needs, and the symlink check after the
            // loop would fail.
            fs::remove(dir_ / "hotd.zip");
            zip(c.create, c.members);
        }
        // An empty folder text: the archive's own folder.
        const auto outcome = load_model2(path(c.archive), "");
        EXPECT_EQ(outcome.status, 0) << c.archive << ": " << outcome.report;
        EXPECT_EQ(outcome.report, c.report);
        EXPECT_EQ(mame_last_rom_path(), path(c.archive));
        EXPECT_EQ(mame_last_bios_directory(), folder());
    }
    // MAME opens lower-case names: the device and the game archive get their aliases.
    EXPECT_TRUE(fs::is_symlink(dir_ / "segabill.zip"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "hotd.zip"));
    // A damaged hotd archive stays hotd.
    fs::remove(dir_ / "hotd.zip");
    // copy_file throws when its target exists, hence the removal of the link just before. The
    // copied file is one byte, so no member can be read from it to choose between hotd and hotdo.
    fs::copy_file(dir_ / "hotd_damaged.zip", dir_ / "hotd.zip");
    EXPECT_EQ(load_model2(path("hotd.zip"), folder()).report, "MAME Model 2 hotd runtime started.");
}

TEST_F(MAMEModel2Load, withoutAMachineTheDriverCannotStart) {
    zip("daytona.zip", {"x"});
    vestari_mame_rudovida_runtime_set_analog_input(1, 2, 3, 4, 5);
    const auto outcome = load_model2(path("daytona.zip"), folder());
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.report, "MAME 0.287 is not part of this build; daytona cannot start.");
    EXPECT_EQ(mame_last_rom_path(), "");
    EXPECT_EQ(vestari::mame::g_runtime_model2_steer.load(), 128);
}

// A rejected start leaves no runtime and so no output to digest: the report names the set's archive and
// gives the advice, and nothing is remembered as started.
TEST_F(MAMEModel2Load, aRejectedStartGivesTheAdviceAndLeavesNoRuntime) {
    auto standin = installStandIn();
    standin->behaviour.buildFailure = standin::Failure::fatal;
    // Two spellings side by side need a file system that tells letter case apart. The report names
    // daytona.zip for both.
    zip("DAYTONA.zip", {"x"});
    zip("daytona.zip", {"x"});
    for (const std::string name : {"DAYTONA.zip", "daytona.zip"}) {
        const auto outcome = load_model2(path(name), folder());
        EXPECT_EQ(outcome.status, 4) << name;
        EXPECT_EQ(outcome.report,
                  "MAME Model 2 runtime rejected daytona.zip. Verify the parent and device ROM sets with MAME 0.287.");
        EXPECT_EQ(vestari_mame_rudovida_runtime_last_run_result(), -1);
        EXPECT_EQ(mame_last_rom_path(), "");
    }
}
