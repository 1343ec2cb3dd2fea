/*
 * Follows a cabinet-link choice from the edited view state through Model3CabinetSettings into the
 * stored defaults, and from there to the profile a host session resolves. Each test gets a fresh
 * fixture with its own defaults file, but within a test the state and the defaults carry over, so
 * the order of the steps matters.
 */
#include <gtest/gtest.h>

#include "app/Model3CabinetSettings.h"
#include "model3/Model3CabinetNetworkProfile.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

using Mode = Model3CabinetNetworkMode;

class Model3CabinetSettingsTest : public ::testing::Test {
protected:
    // Declared before the defaults, whose file lies in it: members are built in this order and
    // destroyed in reverse, so the directory outlives its user.
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    EmulatorAppViewState state;

    // Reads the stored text directly, so a check does not depend on how load interprets it.
    std::optional<std::string> stored(const char* field) {
        return defaults.string(Model3CabinetNetworkPreferences::key("scud", field));
    }
};

// The name comes from the third argument, not the title: it is trimmed, lower-cased and loses its
// extension, so " SCUD.zip " gives "scud". The same file under another platform gives none.
TEST_F(Model3CabinetSettingsTest, SelectedShortNameOnlyForModel3Items) {
    EXPECT_EQ(Model3CabinetSettings::selectedShortName(ROMItem::make("Scud", ConsoleKind::model3, " SCUD.zip ", 1)), "scud");
    EXPECT_EQ(Model3CabinetSettings::selectedShortName(ROMItem::make("Daytona", ConsoleKind::model3, "Daytona2.zip", 1)),
              "daytona2");
    EXPECT_FALSE(Model3CabinetSettings::selectedShortName(ROMItem::make("Scud", ConsoleKind::naomi, "scud.zip", 1)));
    EXPECT_FALSE(Model3CabinetSettings::selectedShortName(std::nullopt));
}

// What the sidebar's apply stores and what the host session then resolves from the same defaults.
TEST_F(Model3CabinetSettingsTest, ApplyStoresWhatTheHostSessionReads) {
    // For a refused row peerAfter is the address accepted earlier, and linkRole is not checked.
    struct Case {
        Mode mode;
        std::string typed;
        bool stores;
        std::optional<std::string> alert;
        std::optional<std::string> peerAfter;
        int linkRole;
    };
    const Case cases[] = {
        {Mode::cabinetA, "  192.168.1.20\n", true, std::nullopt, "192.168.1.20", 1},
        {Mode::cabinetB, "10.0.0.7", true, std::nullopt, "10.0.0.7", 2},
        {Mode::solo, "not an address", true, std::nullopt, "10.0.0.7", 0}, // solo keeps the stored peer
        {Mode::cabinetB, "", false,
         "Invalid Model 3 cabinet network configuration: enter the other device's LAN IPv4 address", "10.0.0.7", 0},
        {Mode::cabinetA, "cabinet-b.local", false,
         "Invalid Model 3 cabinet network configuration: the other device must be a direct IPv4 address on the same LAN",
         "10.0.0.7", 0},
        {Mode::cabinetA, "192.168.1.256", false,
         "Invalid Model 3 cabinet network configuration: the other device must be a direct IPv4 address on the same LAN",
         "10.0.0.7", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Read before apply, as a refusal must leave it unchanged. By the refused rows it is solo,
        // so a cabinet mode that slipped through would show.
        const auto modeBefore = stored("mode");
        state.model3CabinetNetworkMode = c.mode;
        state.model3CabinetDestinationAddress = c.typed;
        // The state outlives the row, so an alert left by the one before would pass for this
        // row's.
        state.isShowingModel3CabinetAlert = false;
        EXPECT_EQ(Model3CabinetSettings::apply(state, std::string("scud"), defaults), c.stores);
        EXPECT_EQ(stored("peerAddress"), c.peerAfter);
        EXPECT_EQ(state.isShowingModel3CabinetAlert, c.alert.has_value());
        if (c.alert) {
            EXPECT_EQ(state.model3CabinetAlertMessage, *c.alert);
            EXPECT_EQ(stored("mode"), modeBefore) << "a refused address stores nothing";
            // The edit is dropped: the state shows the stored choice again.
            EXPECT_EQ(state.model3CabinetNetworkMode, Model3CabinetNetworkPreferences::mode("scud", defaults));
            EXPECT_EQ(state.model3CabinetDestinationAddress, c.peerAfter.value_or(""));
            continue;
        }
        EXPECT_EQ(stored("mode"), std::string(model3_cabinet_network_mode::rawValue(c.mode)));
        EXPECT_EQ(Model3CabinetNetworkPreferences::resolveNetworkProfile("scud", defaults).linkRole, c.linkRole);
    }
}

TEST_F(Model3CabinetSettingsTest, LoadReadsTheStoredChoiceAndNothingWithoutAGame) {
    // Neither value is a default, so the load without a game must leave both alone, and the next
    // one must replace both although nothing is stored for the game yet.
    state.model3CabinetNetworkMode = Mode::cabinetA;
    state.model3CabinetDestinationAddress = "1.2.3.4";
    Model3CabinetSettings::load(state, std::nullopt, defaults);
    EXPECT_EQ(state.model3CabinetNetworkMode, Mode::cabinetA);
    EXPECT_EQ(state.model3CabinetDestinationAddress, "1.2.3.4");

    Model3CabinetSettings::load(state, std::string("scud"), defaults);
    EXPECT_EQ(state.model3CabinetNetworkMode, Mode::solo);
    EXPECT_EQ(state.model3CabinetDestinationAddress, "");

    // A successful store gives a false result, the reverse of apply. The name is normalised here
    // as well: what is stored for "Scud.zip" is found under "scud".
    ASSERT_FALSE(Model3CabinetSettings::store("Scud.zip", Mode::cabinetB, " 192.168.0.9 ", defaults));
    Model3CabinetSettings::load(state, std::string("scud"), defaults);
    EXPECT_EQ(state.model3CabinetNetworkMode, Mode::cabinetB);
    EXPECT_EQ(state.model3CabinetDestinationAddress, "192.168.0.9");
    EXPECT_FALSE(Model3CabinetSettings::apply(state, std::nullopt, defaults));
}

} // namespace
