/*
 * Checks how a NAOMI game's cabinet network settings are stored, read back and turned into a
 * profile of command-line values, and how the related errors are worded. Mode and custom settings
 * live in user defaults under keys built from the game's short name. Reading them is lenient and
 * falls back to defaults, while resolveProfile checks ports and address and throws on the first
 * rule broken. A game or mode without network support gives a disabled profile instead of an
 * error.
 */
#include <gtest/gtest.h>

#include "flycast/NaomiCabinetNetworkPreferences.h"
#include "flycast/NaomiCoreRuntimeError.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

using Prefs = NaomiCabinetNetworkPreferences;

// Gives a test its own defaults file. The folder is declared before the defaults because members
// are built in that order and the file's path is made from it.
struct Stored {
    testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    // Writes the raw text rather than a mode value, so a test can store modes that the reader
    // doesn't recognise.
    void mode(const std::string& game, const char* value) { defaults.set(Prefs::key(game, "mode"), value); }
};

TEST(NaomiCabinetNetworkPreferences, KeysAndStoredValues) {
    Stored s;
    // The key drops the folder and the extension and lowers the case, so a full path, a file name
    // and a short name of one game share their settings.
    EXPECT_EQ(Prefs::key("/games/ROMs/InitDv3e.zip", "mode"), "vestari.naomi.cabinetNetwork.initdv3e.mode");
    EXPECT_EQ(Prefs::shortName(" InitD.ZIP "), "initd");
    EXPECT_EQ(Prefs::mode("initdv3e", s.defaults), NaomiCabinetNetworkMode::off);
    EXPECT_EQ(Prefs::customSettings("initdv3e", s.defaults), NaomiCabinetNetworkCustomSettings{});
    // Mode names are matched with their case: "Host" isn't "host" and reads as off.
    s.mode("initdv3e", "Host");
    EXPECT_EQ(Prefs::mode("initdv3e", s.defaults), NaomiCabinetNetworkMode::off);
    s.mode("initdv3e", "join");
    // Stored under the short name and read with the file name, which gives the same key.
    EXPECT_EQ(Prefs::mode("InitDv3e.zip", s.defaults), NaomiCabinetNetworkMode::join);
    // Only a stored integer is a port; anything else gives the default.
    const std::pair<Json, int> stored[] = {{"40000", 37391}, {40000.0, 37391}, {40000.5, 37391}, {true, 37391},
                                           {Json::array({40000}), 37391}, {std::int64_t(1) << 40, 37391},
                                           {40000, 40000}, {-5, -5}};
    // 40000.0 is a floating-point value in JSON and gives the default although it is whole. 2^40
    // is an integer but too large for the port's type, so it does too. -5 comes back as it is,
    // because the range is checked only when a profile is resolved.
    for (const auto& [value, port] : stored) {
        s.defaults.set(Prefs::key("initdv3e", "localPort"), value);
        s.defaults.set(Prefs::key("initdv3e", "serverPort"), value);
        EXPECT_EQ(Prefs::customSettings("initdv3e", s.defaults).localPort, port) << value.dump();
        EXPECT_EQ(Prefs::customSettings("initdv3e", s.defaults).serverPort, port) << value.dump();
    }
    // Ports outside the allowed range and an empty address are stored and read back unchanged, so
    // a user's unfinished input isn't lost.
    Prefs::setCustomSettings({80, "", 70000}, "initdv3e", s.defaults);
    EXPECT_EQ(Prefs::customSettings("initdv3e", s.defaults), (NaomiCabinetNetworkCustomSettings{80, "", 70000}));
}

TEST(NaomiCabinetNetworkPreferences, ResolvedProfiles) {
    // The settings are local port, server address and server port. A row with a failure expects an
    // exception, and its values go unused. Ports 1024 and 65535 are the accepted ends of the
    // range, and with both ports wrong the local one is reported. The address is trimmed and
    // checked only for "join", so "a,b=c" passes for "host".
    struct Case {
        const char* file;
        const char* mode;
        NaomiCabinetNetworkCustomSettings settings;
        std::optional<std::string> failure;
        std::vector<std::string> values;
    } cases[] = {
        {"InitDv3e.zip", "join", {40000, " 10.0.0.2 ", 41000}, std::nullopt,
         {"network:Enable=yes", "network:ActAsServer=no", "network:LocalPort=40000", "network:EnableUPnP=no",
          "network:Stats=yes", "network:server=10.0.0.2:41000"}},
        {"InitDv3e.zip", "host", {40000, "", 41000}, std::nullopt,
         {"network:Enable=yes", "network:ActAsServer=yes", "network:LocalPort=40000", "network:EnableUPnP=no",
          "network:Stats=yes"}},
        {"initdv2.zip", "host", {1024, "x", 65535}, std::nullopt,
         {"network:Enable=yes", "network:ActAsServer=yes", "network:LocalPort=1024", "network:EnableUPnP=no",
          "network:Stats=yes"}},
        {"initdv2.zip", "host", {1023, "x", 2000}, "local port must be between 1024 and 65535", {}},
        {"initdv2.zip", "join", {2000, "x", 65536}, "server port must be between 1024 and 65535", {}},
        {"initdv2.zip", "join", {80, "x", 65536}, "local port must be between 1024 and 65535", {}},
        {"initdv2.zip", "join", {2000, "  ", 2000}, "server address is empty or contains whitespace", {}},
        {"initdv2.zip", "join", {2000, "10.0 .0.1", 2000}, "server address is empty or contains whitespace", {}},
        {"initdv2.zip", "join", {2000, "10.0.0.1,network:Enable=no", 2000}, "server address contains \",\" or \"=\"",
         {}},
        {"initdv2.zip", "join", {2000, "10.0.0.1=x", 2000}, "server address contains \",\" or \"=\"", {}},
        {"initdv2.zip", "host", {2000, "a,b=c", 2000}, std::nullopt,
         {"network:Enable=yes", "network:ActAsServer=yes", "network:LocalPort=2000", "network:EnableUPnP=no",
          "network:Stats=yes"}},
        {"vstrik3.zip", "host", {80, "", 1}, std::nullopt, {"network:Enable=no"}},
        {"initdv2.zip", "HOST", {80, "", 1}, std::nullopt, {"network:Enable=no"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.mode);
        // A fresh store for each row, so settings of an earlier row for the same game can't reach
        // this one.
        Stored s;
        s.mode(c.file, c.mode);
        Prefs::setCustomSettings(c.settings, c.file, s.defaults);
        try {
            const auto profile = Prefs::resolveProfile(c.file, s.defaults);
            // Reached only when nothing was thrown, so a row that names a failure is caught here;
            // the handler below catches the opposite case.
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(profile.commandLineValues(), c.values);
            EXPECT_EQ(profile.shortName, Prefs::shortName(c.file));
            if (!profile.enabled) {
                // A disabled profile carries just the short name. The row's ports 80 and 1 must
                // neither appear in it nor cause an error.
                EXPECT_EQ(profile, (NaomiCabinetNetworkProfile{profile.shortName}));
            }
        } catch (const NaomiCoreRuntimeError& e) {
            ASSERT_TRUE(c.failure) << e.description();
            EXPECT_EQ(e.description(), "Invalid NAOMI cabinet network configuration: " + *c.failure + ".");
        }
    }
}

} // namespace
} // namespace vestari

namespace vestari {
namespace {

// Compares complete texts, since users read them. The GD-ROM identifier selects the wording:
// GDS-0006 has its own message naming the files needed, and another identifier gets the general
// one, where the lower-case "gdl-0001" appears in capitals.
TEST(NaomiCoreRuntimeError, Descriptions) {
    using K = NaomiCoreRuntimeError::Kind;
    const std::pair<NaomiCoreRuntimeError, std::string> cases[] = {
        {NaomiCoreRuntimeError::originalGDROMRequiresArcadeSet("GDS-0006"),
         "Virtua Striker 3 GDI identified as GDS-0006. Flycast requires vstrik3.zip containing 317-0304-com.bin plus "
         "vstrik3/gds-0006.chd; the raw GDI tracks cannot boot by themselves."},
        {NaomiCoreRuntimeError::originalGDROMRequiresArcadeSet("gdl-0001"),
         "Original NAOMI GD-ROM GDL-0001 requires its Flycast short-name ZIP security descriptor and matching CHD "
         "companion; raw GDI tracks cannot boot by themselves."},
        {NaomiCoreRuntimeError::of(K::invalidNaomi2BIOS),
         "Invalid naomi2.zip BIOS set. The archive does not contain a recognized NAOMI 2 boot ROM."},
        {NaomiCoreRuntimeError::of(K::missingAtomiswaveBIOS),
         "Missing Atomiswave BIOS. Import a legally owned awbios.zip BIOS set, then load the game again."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

} // namespace
} // namespace vestari
