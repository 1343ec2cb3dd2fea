/*
 * Resolves stored cabinet network preferences into Model 3 network profiles and compares them
 * field by field, as refusal texts, and through JSON. The fixture keeps the preferences in a file
 * inside a temporary folder. Values stored earlier in a test stay in force until they are
 * overwritten, and some steps depend on that.
 */
#include <gtest/gtest.h>

#include "model3/Model3CabinetNetworkProfile.h"
#include "model3/Model3HostError.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace prefs = Model3CabinetNetworkPreferences;

class Model3CabinetNetworkProfileTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    // With no peer given, an address stored earlier for the same name is kept, not cleared.
    void store(const std::string& name, const std::string& mode, std::optional<std::string> peer = std::nullopt) {
        defaults.set(prefs::key(name, "mode"), mode);
        if (peer) defaults.set(prefs::key(name, "peerAddress"), *peer);
    }
    std::string failure(const std::string& name) {
        try {
            prefs::resolveNetworkProfile(name, defaults);
        } catch (const Model3HostError& e) {
            return e.description();
        }
        return "(no error)";
    }
};

TEST_F(Model3CabinetNetworkProfileTest, CabinetModesFollowThePortPlan) {
    // The padding around the address must be trimmed before it is checked.
    store("scud", "cabinetA", " 192.168.1.20 \n");
    auto a = prefs::resolveNetworkProfile("scud", defaults);
    EXPECT_EQ(a, (Model3CabinetNetworkProfile{"scud", "cabinetA", "cabinetA", true, true, 1, 1970, "192.168.1.20", 1971}));
    store("scud", "cabinetB");
    // "Scud.zip" finds the keys stored for "scud", while the profile keeps the name as passed. The
    // peer comes from the cabinet A step, and the ports swap to 1971 and 1970.
    auto b = prefs::resolveNetworkProfile("Scud.zip", defaults);
    EXPECT_EQ(b, (Model3CabinetNetworkProfile{"Scud.zip", "cabinetB", "cabinetB", true, true, 2, 1971, "192.168.1.20", 1970}));
}

TEST_F(Model3CabinetNetworkProfileTest, SoloAndRefusals) {
    const Model3CabinetNetworkProfile solo{"scud", "solo", "solo", false, true, 0, 1970, "127.0.0.1", 1971};
    // Mode names are case-sensitive: "CabinetA" falls back to solo, and the stored peer gives way
    // to 127.0.0.1.
    store("scud", "CabinetA", "192.168.1.20");
    EXPECT_EQ(prefs::resolveNetworkProfile("scud", defaults), solo);
    EXPECT_EQ(prefs::key("Daytona2.zip", "mode"), prefs::key("daytona2", "mode"));
    EXPECT_EQ(prefs::key("/x/Daytona2.zip", "mode"), "vestari.model3.cabinetNetwork.daytona2.mode");

    const std::string wrong = "Invalid Model 3 cabinet network configuration: the other device must be a direct IPv4 "
                              "address on the same LAN";
    for (const char* peer : {"cabinet-b.local", "192.168.1", "192.168.1.256"}) {
        store("scud", "cabinetA", peer);
        EXPECT_EQ(failure("scud"), wrong) << peer;
    }
    // Keys are per game, so the address stored for scud does not help daytona2.
    store("daytona2", "cabinetB");
    EXPECT_EQ(failure("daytona2"),
              "Invalid Model 3 cabinet network configuration: enter the other device's LAN IPv4 address");
    store("bass", "solo");
    auto bassSolo = solo;
    bassSolo.shortName = "bass";
    EXPECT_EQ(prefs::resolveNetworkProfile("bass", defaults), bassSolo);
    store("bass", "cabinetA", "10.0.0.2");
    EXPECT_EQ(failure("bass"), "Cabinet networking is not validated for Model 3 ROM set bass.");
}

TEST_F(Model3CabinetNetworkProfileTest, JsonNeedsAllNineKeys) {
    const Model3CabinetNetworkProfile solo{"scud", "solo", "solo", false, true, 0, 1970, "127.0.0.1", 1971};
    Json j = solo;
    EXPECT_EQ(j.size(), 9u);
    EXPECT_EQ(j.get<Model3CabinetNetworkProfile>(), solo);
    // An unknown key is ignored, but a missing one makes decoding throw.
    j["extra"] = 1;
    EXPECT_EQ(j.get<Model3CabinetNetworkProfile>(), solo);
    j.erase("simulateNetBoard");
    EXPECT_THROW(j.get<Model3CabinetNetworkProfile>(), JsonDecodingError);
}

} // namespace
} // namespace vestari
