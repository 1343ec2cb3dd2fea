/*
 * Follows a set's short name from the driver lookup through file detection to a session load.
 * Lookups ask the installed machine's driver list before the host's own lists; detection asks the
 * host through a driver query, or falls back on the model's tables when none is set. The backend
 * and the query are global, so the tests set them back to null. Loads use small zips written into
 * a temporary folder, each made to stop at one particular check.
 */
#include <gtest/gtest.h>

#include "StandInMAMEMachine.h"
#include "TestZipWriter.h"
#include "library/model/ConsoleKindDetection.h"
#include "mame-host/MAMEDriverLookup.h"
#include "cores/RuntimeCoreRegistration.h"
#include "mame-host/MAMEHostCore.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "session/EmulatorCoreFactory.h"
#include "session/NESCoreError.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::mame;

TEST(MAMEDriverLookup, theDriverListFirstThenTheHostsTwoLists) {
    EXPECT_EQ(find_vestari_driver(nullptr), nullptr);
    EXPECT_EQ(find_vestari_driver(""), nullptr);
    ASSERT_NE(find_vestari_driver("primglex"), nullptr);
    EXPECT_EQ(find_vestari_driver("primglex")->name, "primglex");
    EXPECT_NE(find_vestari_driver("zerogunj"), nullptr);
    EXPECT_NE(find_vestari_driver("coh3002c"), nullptr);
    // The lookup itself is case-sensitive; capitals do not find the lower-case name.
    EXPECT_EQ(find_vestari_driver("PRIMGLEX"), nullptr);
    // The same name has flags 5 in the machine's list and 0 in the host's, which shows which list
    // answered before and after the backend is removed.
    auto backend = std::make_shared<standin::StandInBackend>(std::vector<MAMEDriver>{{"vcop", 5}});
    set_mame_machine_backend(backend);
    EXPECT_EQ(find_vestari_driver("vcop")->flags, 5u);
    set_mame_machine_backend(nullptr);
    EXPECT_EQ(find_vestari_driver("vcop")->flags, 0u);
    // Every catalogued set has a driver.
    for (const auto& set : supported_mame_rom_sets()) EXPECT_NE(find_vestari_driver(set.shortName.c_str()), nullptr);
}

TEST(MAMEDriverLookup, fileDetectionAsksTheHostAndLoadsReachItsChecks) {
    // Without the registrations, detection would have no host to ask and the factory no core to
    // make.
    register_mame_host();
    register_runtime_cores();
    EXPECT_EQ(console_kind::infer(std::filesystem::path("/g/primglex.zip")), ConsoleKind::mame);
    EXPECT_TRUE(console_kind::mameSupportsROMShortName("rvschoolu"));
    EXPECT_FALSE(console_kind::mameSupportsROMShortName("galaga"));
    // A session load of an arcade set goes through the host's checks and start.
    vestari::testing::TempDir dir;
    // Only one of the required files is present, so the load stops at the file check, before a
    // machine is needed.
    standin::write_zip((dir / "primglex.zip").string(), standin::named({"pg1vera.2l"}));
    auto core = EmulatorCoreFactory::makeCore(ConsoleKind::mame);
    try {
        core->load({}, dir / "primglex.zip");
        FAIL() << "an incomplete set loaded";
    } catch (const NESCoreError& e) {
        // The host's report reaches the session as the adapter's unsupported-format error.
        EXPECT_EQ(e.description().rfind("Unsupported ROM format: primglex.zip is missing required files: pg1vera.2j", 0), 0u);
    }
    std::vector<std::string> all;
    // One name from each group is enough to satisfy it, and c76.bin is added by hand after them.
    for (const auto& g : find_supported_set_by_short_name("primglex")->requiredGroups) all.push_back(g.names[0]);
    all.push_back("c76.bin");
    standin::write_zip((dir / "primglex.zip").string(), standin::named(all));
    // The set is now complete, so the load gets past the file check and fails only at the machine.
    try {
        core->load({}, dir / "primglex.zip");
        FAIL() << "loaded without a machine";
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: MAME 0.287 is not part of this build; Prime Goal EX cannot start.");
    }
    auto model2 = EmulatorCoreFactory::makeCore(ConsoleKind::model2);
    standin::write_zip((dir / "daytona.zip").string(), standin::named({"x"}));
    EXPECT_THROW(model2->load({}, dir / "daytona.zip"), NESCoreError);
    console_kind::setMAMEDriverQuery(nullptr);
}

// The import knows every set the host checks and every Model 2 driver from the model's own tables, with no
// driver query installed: picked with their members, they are the sets.
TEST(MAMEDriverLookup, theModelsTablesNameEverySetTheHostChecksAndEveryModel2Driver) {
    // Clears the query so that the answers below can come only from the tables.
    console_kind::setMAMEDriverQuery(nullptr);
    for (const auto& set : supported_mame_rom_sets()) {
        std::vector<std::string> members;
        for (const auto& group : set.requiredGroups) members.push_back(group.names[0]);
        const auto picked = console_kind::inferPickedFile("/g/" + set.zipName, members);
        EXPECT_EQ(picked.console, ConsoleKind::mame) << set.zipName;
        // No entry is set: the zip as a whole is the game, not one member of it.
        EXPECT_FALSE(picked.entry) << set.zipName;
    }
    // The member name is the same for each driver, so it is the zip's name that tells them apart.
    for (auto driver : k_model2_drivers)
        EXPECT_EQ(console_kind::inferPickedFile("/g/" + std::string(driver) + ".zip", {"epr-1.bin"}).console,
                  ConsoleKind::model2)
            << driver;
}
