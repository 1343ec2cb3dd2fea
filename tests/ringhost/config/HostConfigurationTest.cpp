// The host's configuration layers: defaults, "Supermodel.ini", fixed overrides and game fixes.
#include <gtest/gtest.h>

#include <filesystem>

#include "ringhost/TarnixHost.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// Restoring the working directory in TearDown happens before the members are destroyed, so the
// process is never left standing in the temporary directory while that is removed.
class HostConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { cwd = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(cwd); }
    // A host whose user-data root holds this INI text, with the layers applied for `game`.
    std::unique_ptr<TarnixHost> host(const std::string& ini, const std::string& game = "") {
        // The INI must be on disk before ApplyIniOverrides reads it, and the four layers all
        // change one tree, so their order decides who wins. With an empty INI, for example,
        // InputBrake starts as KEY_S and ends as KEY_X,KEY_S.
        auto h = std::make_unique<TarnixHost>();
        h->SetUserDataRoot(dir.path().string());
        write_file(dir / "Config" / "Supermodel.ini", ini);
        h->ApplyDefaults();
        h->ApplyIniOverrides(game);
        h->ApplyHardOverrides();
        h->ApplyGameHardOverrides(game);
        return h;
    }
    TempDir dir;
    std::filesystem::path cwd;
};

// No Apply call is made here: a host must hold its full set of defaults as soon as it is
// constructed.
TEST_F(HostConfigurationTest, Defaults) {
    TarnixHost h;
    const ConfigTree& c = h.Config();
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {{"MultiThreaded", "true"}, {"SoundFreq", "57.6"}, {"PortIn", "1970"},
                          {"AddressOut", "127.0.0.1"}, {"InputBrake", "KEY_S"}, {"InputUISelectCrosshairs", "KEY_F8"},
                          {"Crosshairs", "0"}, {"New3DEngine", "true"}};
    for (const Case& k : cases) EXPECT_EQ(c.text(k.key), k.value) << k.key;
    // The exact count catches a default added or dropped that the table above does not name, so it
    // has to change along with the set of defaults.
    EXPECT_EQ(c.values().size(), 69u);
}

TEST_F(HostConfigurationTest, IniAndFixedOverrides) {
    struct Case {
        const char* ini;
        const char* key;
        const char* expected;
    };
    // Width and height stand or fall together: 9000 is refused, and the acceptable 1080 beside it
    // goes too, giving 496 by 384. Port 65536, one past the 16-bit range, falls back to 1971.
    // KEY_5 is put in front of a coin binding that lacks it, and the search ignores case, so key_5
    // is not doubled. In the last row a line that does not parse also costs the valid setting
    // after it, leaving the volume at 100.
    const Case cases[] = {
        {"New3DEngine = false\n", "New3DEngine", "true"},
        {"New3DEngine = false\nAndroidForceNew3D = false\n", "New3DEngine", "false"},
        {"XResolution = 1920\nYResolution = 1080\n", "XResolution", "1920"},
        {"XResolution = 1920\nYResolution = 1080\n", "YResolution", "1080"},
        {"XResolution = 9000\nYResolution = 1080\n", "XResolution", "496"},
        {"XResolution = 9000\nYResolution = 1080\n", "YResolution", "384"},
        {"PortIn = 0\n", "PortIn", "1970"},
        {"PortOut = 65536\n", "PortOut", "1971"},
        {"AddressOut = \"10.0.0.2\"\n", "AddressOut", "10.0.0.2"},
        {"AddressOut = \"\"\n", "AddressOut", "127.0.0.1"},
        {"VestariNetNodeRole = 4\n", "VestariNetNodeRole", "0"},
        {"InputCoin1 = JOY1_BUTTON1\n", "InputCoin1", "KEY_5,JOY1_BUTTON1"},
        {"InputCoin1 = key_5,JOY1_BUTTON1\n", "InputCoin1", "key_5,JOY1_BUTTON1"},
        {"", "InputBrake", "KEY_X,KEY_S"},
        {"Network = true\nSimulateNet = false\n", "MultiThreaded", "false"},
        {"InputSystem = dinput\n", "InputSystem", "sdl"},
        {"; a comment\n[ Global ]\nSoundVolume = 50\n", "SoundVolume", "50"},
        {"SoundVolume = 50\n[scud]\nSoundVolume = 70\n", "SoundVolume", "50"},
        {"this is not a setting\nSoundVolume = 50\n", "SoundVolume", "100"},
    };
    for (const Case& c : cases) {
        auto h = host(c.ini);
        EXPECT_EQ(h->Config().text(c.key), c.expected) << c.ini;
    }
    // The same text gave 50 in the table, where no game was named; naming the game lets its
    // section win over the global value.
    EXPECT_EQ(host("SoundVolume = 50\n[scud]\nSoundVolume = 70\n", "scud")->Config().text("SoundVolume"), "70");
}

// The temporary directory is left empty, so the INI layer finds no file to read and must leave the
// constructor's values alone.
TEST_F(HostConfigurationTest, MissingIniKeepsTheDefaults) {
    TarnixHost h;
    h.SetUserDataRoot(dir.path().string());
    h.ApplyIniOverrides("");
    EXPECT_EQ(h.Config().text("SoundVolume"), "100");
}

TEST_F(HostConfigurationTest, GameFixesIgnoreCase) {
    struct Case {
        const char* game;
        const char* key;
        bool set;
    };
    // Upper case still matches, but the whole name counts: von2b shares its first four letters
    // with VON2A and gets no fix.
    const Case cases[] = {{"VON2A", "AndroidSimpleShader", true}, {"von2b", "AndroidSimpleShader", false},
                          {"vs29915j", "LegacyReal3DTiming", true}, {"swtrilgy", "InputAnalogJoyX", true}};
    for (const Case& c : cases) {
        TarnixHost h;
        h.ApplyGameHardOverrides(c.game);
        // A key may be absent, hence the check before its text is read. Any text but "false"
        // counts as set, which lets one test serve both flags and the joystick binding; the
        // binding's exact text is compared after the loop.
        const bool set = h.Config().has(c.key) && h.Config().text(c.key) != "false";
        EXPECT_EQ(set, c.set) << c.game;
    }
    TarnixHost h;
    h.ApplyGameHardOverrides("swtrilgy");
    EXPECT_EQ(h.Config().text("InputAnalogJoyX"), "JOY_XAXIS,MOUSE_XAXIS");
}

} // namespace
