/*
 * Checks the typed settings object that sits on top of the stored defaults. One table lists the
 * settings with their key, default and a sample write, and two tests walk it: one for defaults and
 * writes, the other for stored values that do not fit. Both objects share one file in a temporary
 * folder, so a test can change the store directly and read through the settings, or the other way
 * round. The remaining tests cover live reads, retired skins and the choice of frame style by
 * console.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/EmulatorAppSettings.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The order of the members matters: the file path needs the folder, the defaults need the path,
// and the settings work on that same defaults object. The file does not exist until something is
// written.
class EmulatorAppSettingsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "defaults.json";
    UserDefaults defaults{file};
    EmulatorAppSettings settings{defaults};
};

// Each setting: its key, what an empty store reads as (raw form), a write of another value and its raw form.
struct Row {
    const char* key;
    // Reads are turned into text so that enums, flags, the address and the profile number fit one
    // table and can be compared in one loop.
    std::function<std::string(const EmulatorAppSettings&)> read;
    std::string defaultRaw;
    std::function<void(EmulatorAppSettings&)> write;
    // Kept as Json so that the stored type is checked too: a flag must be stored as true, not as
    // the text "true".
    Json writtenRaw;
};

// Wraps an enum getter so that it yields the stored text, with E deduced from the getter. It
// serves the enums that have a plain rawValue overload; those whose rawValue sits in a namespace
// of its own are written out as lambdas in the table.
template <class E> std::function<std::string(const EmulatorAppSettings&)> raw(E (EmulatorAppSettings::*get)() const) {
    return [get](const EmulatorAppSettings& s) { return std::string(rawValue((s.*get)())); };
}

std::vector<Row> rows() {
    using S = EmulatorAppSettings;
    // A new row must write a value different from its default, because the reread check compares
    // against the default. Defaults belong to the setting and not to the enum type: the pcfx and
    // n64 styles share one type, yet start as "Sharp" and "Smooth HD".
    return {
        {"vestari.screenSize", raw(&S::screenSize), "standard", [](S& s) { s.setScreenSize(GameScreenSize::fill); }, "fill"},
        {"vestari.screenSkin", raw(&S::screenSkin), "clean", [](S& s) { s.setScreenSkin(GameScreenSkin::crt); }, "crt"},
        {"vestari.screenMaskMode", raw(&S::screenMaskMode), "soft",
         [](S& s) { s.setScreenMaskMode(GameScreenMaskMode::clip); }, "clip"},
        {"vestari.isScreenFloating", [](const S& s) { return s.isScreenFloating() ? "true" : "false"; }, "false",
         [](S& s) { s.setScreenFloating(true); }, true},
        {"vestari.isPureEnjoyMode", [](const S& s) { return s.isPureEnjoyMode() ? "true" : "false"; }, "false",
         [](S& s) { s.setPureEnjoyMode(true); }, true},
        {"vestari.autoEnterPureMode", [](const S& s) { return s.autoEnterPureMode() ? "true" : "false"; }, "false",
         [](S& s) { s.setAutoEnterPureMode(true); }, true},
        {"vestari.pureCabinetSize", raw(&S::pureCabinetSize), "medium",
         [](S& s) { s.setPureCabinetSize(PureCabinetSize::real); }, "real"},
        {"vestari.fullScreenDisplayMode", raw(&S::fullScreenDisplayMode), "fit",
         [](S& s) { s.setFullScreenDisplayMode(GameFullScreenDisplayMode::integer); }, "integer"},
        {"vestari.model3.nativeResolution",
         [](const S& s) { return std::string(model3_display_resolution::rawValue(s.model3NativeResolution())); }, "1080p",
         [](S& s) { s.setModel3NativeResolution(Model3DisplayResolution::ultraHD); }, "4K"},
        {"vestari.flycast.renderScale",
         [](const S& s) { return std::string(flycast_render_scale::rawValue(s.flycastRenderScale())); }, "2x",
         [](S& s) { s.setFlycastRenderScale(FlycastRenderScale::native); }, "Native"},
        {"vestari.flycast.naomi2.renderer",
         [](const S& s) { return std::string(flycast_renderer_preference::rawValue(s.flycastNaomi2Renderer())); },
         "OpenGL", [](S& s) { s.setFlycastNaomi2Renderer(FlycastRendererPreference::vulkanExperimental); },
         "Vulkan (Experimental)"},
        {"vestari.ppsspp.displayScale",
         [](const S& s) { return std::string(ppsspp_display_scale::rawValue(s.ppssppDisplayScale())); }, "2x",
         [](S& s) { s.setPPSSPPDisplayScale(PPSSPPDisplayScale::triple); }, "3x"},
        {"vestari.dolphin.displayScale",
         [](const S& s) { return std::string(dolphin_display_scale::rawValue(s.dolphinDisplayScale())); }, "2x",
         [](S& s) { s.setDolphinDisplayScale(DolphinDisplayScale::native); }, "Native"},
        {"vestari.pcfx.displayStyle",
         [](const S& s) { return std::string(pcfx_display_style::rawValue(s.pcfxDisplayStyle())); }, "Sharp",
         [](S& s) { s.setPCFXDisplayStyle(PCFXDisplayStyle::crt); }, "CRT"},
        {"vestari.n64.displayStyle",
         [](const S& s) { return std::string(pcfx_display_style::rawValue(s.n64DisplayStyle())); }, "Smooth HD",
         [](S& s) { s.setN64DisplayStyle(PCFXDisplayStyle::sharp); }, "Sharp"},
        {"vestari.model2.displayStyle",
         [](const S& s) { return std::string(pcfx_display_style::rawValue(s.model2DisplayStyle())); }, "Smooth HD",
         [](S& s) { s.setModel2DisplayStyle(PCFXDisplayStyle::crt); }, "CRT"},
        {"vestari.model2.outputResolution",
         [](const S& s) { return std::string(model2_output_resolution::rawValue(s.model2OutputResolution())); },
         "1080p", [](S& s) { s.setModel2OutputResolution(Model2OutputResolution::quadHD); }, "1440p"},
        {"vestari.backgroundArtMode", raw(&S::backgroundArtMode), "light",
         [](S& s) { s.setBackgroundArtMode(BackgroundArtMode::full); }, "full"},
        {"vestari.bramblecast.baseURL", [](const S& s) { return s.bramblecastBaseURL(); }, "",
         [](S& s) { s.setBramblecastBaseURL("http://nas.local:8080"); }, "http://nas.local:8080"},
        {"vestari.bramblecast.profileId", [](const S& s) { return std::to_string(s.bramblecastProfileID()); }, "1",
         [](S& s) { s.setBramblecastProfileID(7); }, 7},
    };
}

} // namespace

TEST_F(EmulatorAppSettingsTest, TwentySettingsReadTheirDefaultsAndWriteUnderTheirExactKeys) {
    const auto table = rows();
    // Guards the table itself, so a row dropped by accident fails here and does not just go
    // untested.
    ASSERT_EQ(table.size(), 20u);
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.read(settings), row.defaultRaw);
    }
    // This has to come before the first write, which creates the file.
    EXPECT_FALSE(std::filesystem::exists(file)) << "reading wrote something";

    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        row.write(settings);
        // Looks at the store directly by key; reading back through the settings would not notice a
        // key that is misspelt in both getter and setter.
        auto stored = defaults.value(row.key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, row.writtenRaw);
        // The profile is an integer in the file, not a text or a float.
        if (std::string(row.key) == "vestari.bramblecast.profileId") {
            // The comparison above is by number, and Json treats 7 and 7.0 as equal, so the
            // integer type needs its own check.
            EXPECT_TRUE(stored->is_number_integer());
        }
    }
    // Written through: a second store over the same file reads the new values.
    UserDefaults reread(file);
    EmulatorAppSettings again(reread);
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        // Enough to show that the write arrived, since the sample value in every row differs from
        // the default.
        EXPECT_NE(row.read(again), row.defaultRaw);
    }
    EXPECT_FALSE(reread.value("vestari.bramblecast.token")) << "the token never goes into the defaults";
}

TEST_F(EmulatorAppSettingsTest, ValuesThatNameNoCaseReadAsTheDefaultAndStayStored) {
    const auto table = rows();
    // These cover an unknown name, a number, an object, a valid name with a trailing space and a
    // name in the wrong case. "sharp" must not be taken for "Sharp", nor "standard " for
    // "standard".
    const Json invalid[] = {"Ultra", 42, Json::object(), "standard ", "sharp"};
    for (const auto& row : table) {
        for (const auto& bad : invalid) {
            if (std::string(row.key) == "vestari.bramblecast.baseURL" && bad.is_string()) continue; // any text is a URL
            // 42 is a valid profile number, so it is skipped for that key alone; the texts and the
            // object must still read as 1.
            if (std::string(row.key) == "vestari.bramblecast.profileId" && bad.is_number_integer()) continue;
            SCOPED_TRACE(std::string(row.key) + " = " + bad.dump());
            defaults.set(row.key, bad);
            EXPECT_EQ(row.read(settings), row.defaultRaw);
            // The unfit value stays in the store, so reading a setting never destroys what was
            // saved there.
            EXPECT_EQ(*defaults.value(row.key), bad) << "reading must not write back";
        }
    }
    // A fraction is not cut down to 2; it counts as unfit and gives the default profile 1.
    defaults.set("vestari.bramblecast.profileId", 2.5);
    EXPECT_EQ(settings.bramblecastProfileID(), 1);
    // Case matters for the stored raw values.
    defaults.set("vestari.flycast.renderScale", "2X");
    // "2X" is not the stored form "2x", so the default is read, while "3x" below matches exactly
    // and gives triple.
    EXPECT_EQ(settings.flycastRenderScale(), FlycastRenderScale::double_);
    defaults.set("vestari.flycast.renderScale", "3x");
    EXPECT_EQ(settings.flycastRenderScale(), FlycastRenderScale::triple);
}

TEST_F(EmulatorAppSettingsTest, ReadsSeeChangesMadeByOtherViewsAtOnce) {
    // The value is changed behind the settings object's back. It must therefore look in the store
    // at each read and not keep a copy; removing the key brings the default back.
    defaults.set("vestari.screenSkin", "television");
    EXPECT_EQ(settings.screenSkin(), GameScreenSkin::television);
    defaults.remove("vestari.screenSkin");
    EXPECT_EQ(settings.screenSkin(), GameScreenSkin::clean);
}

TEST_F(EmulatorAppSettingsTest, ThemeCheckPutsTheTwoRetiredSkinsBackToArcade) {
    // Each case gives the stored value, the skin read after the check and the value then left in
    // the store.
    struct Case {
        Json stored;
        GameScreenSkin reads;
        std::optional<Json> storedAfter;
    } cases[] = {
        {"uprightArcade", GameScreenSkin::arcade, Json("arcade")},
        {"plasticTelevision", GameScreenSkin::arcade, Json("arcade")},
        {"crt", GameScreenSkin::crt, Json("crt")},
        {"japaneseCandyCab", GameScreenSkin::japaneseCandyCab, Json("japaneseCandyCab")},
        {"noSuchSkin", GameScreenSkin::clean, Json("noSuchSkin")},
    };
    // The cases run on one store, each overwriting the key. "uprightArcade" and
    // "plasticTelevision" are rewritten to "arcade", while "crt" is left alone. "noSuchSkin" reads
    // as clean but stays stored, so the check replaces the two retired names and not unknown ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        defaults.set("vestari.screenSkin", c.stored);
        settings.sanitizeThemeSelection();
        EXPECT_EQ(settings.screenSkin(), c.reads);
        EXPECT_EQ(*defaults.value("vestari.screenSkin"), *c.storedAfter);
    }
    // With no key present the skin is already the default, and the check must not create an entry
    // for it.
    defaults.remove("vestari.screenSkin");
    settings.sanitizeThemeSelection();
    EXPECT_FALSE(defaults.value("vestari.screenSkin")) << "the default skin is kept without writing";
}

TEST_F(EmulatorAppSettingsTest, ActiveFrameStyleFollowsThePlatformsOwnSetting) {
    // Every value but the n64 one is CRT, so a mix-up between n64 and either of the others shows.
    // All three also differ from their defaults of "Sharp", "Smooth HD" and "Smooth HD".
    settings.setPCFXDisplayStyle(PCFXDisplayStyle::crt);
    settings.setN64DisplayStyle(PCFXDisplayStyle::sharp);
    settings.setModel2DisplayStyle(PCFXDisplayStyle::crt);
    EXPECT_EQ(settings.activeFrameDisplayStyle(ConsoleKind::pcfx), PCFXDisplayStyle::crt);
    EXPECT_EQ(settings.activeFrameDisplayStyle(ConsoleKind::n64), PCFXDisplayStyle::sharp);
    EXPECT_EQ(settings.activeFrameDisplayStyle(ConsoleKind::model2), PCFXDisplayStyle::crt);
    // A console without a style setting of its own gets sharp, whatever the three settings above
    // hold.
    EXPECT_EQ(settings.activeFrameDisplayStyle(ConsoleKind::snes), PCFXDisplayStyle::sharp);
    // No console at all, as when no game is running, gives sharp as well.
    EXPECT_EQ(settings.activeFrameDisplayStyle(std::nullopt), PCFXDisplayStyle::sharp);
}
