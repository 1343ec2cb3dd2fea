/*
 * Checks how seven stored display and launch options are read, written and announced by a settings
 * object laid over a defaults file. Each test uses a real file in a temporary folder, so the
 * environment variable is redirected first, then the defaults are opened at the path it yields,
 * then the settings are built on them. Reads fall back to a default when the stored value is
 * absent or is not an exact match. Writes are checked through a second reader of the same file, so
 * a value kept only in memory would fail.
 */
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveSettings.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The defaults file where the application keeps it, under a temporary configuration folder.
class ArchiveSettingsTest : public ::testing::Test {
protected:
    // Members are built in this order and each needs the one before it: the folder gives the
    // variable its value, the variable decides where defaultFilePath() points, and the settings
    // read through the defaults. Reordering them could open a file outside the temporary folder.
    // Destruction runs backwards, so the folder goes last.
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    UserDefaults defaults{UserDefaults::defaultFilePath()};
    ArchiveSettings settings{defaults};

    // What a fresh reader of the file sees: the writes reached the disk.
    std::optional<Json> onDisk(const char* key) { return UserDefaults(UserDefaults::defaultFilePath()).value(key); }
};

} // namespace

TEST_F(ArchiveSettingsTest, AFreshFileReadsTheDefaults) {
    // rfind with position 0 matches only at the start, so this proves the path lies under the
    // temporary folder. It is an ASSERT because the rest means nothing if the redirection failed.
    ASSERT_EQ(UserDefaults::defaultFilePath().string().rfind(config.path().string(), 0), 0u);
    EXPECT_EQ(settings.flycastRenderScale(), FlycastRenderScale::double_);
    EXPECT_EQ(settings.flycastNaomi2Renderer(), FlycastRendererPreference::openGL);
    EXPECT_EQ(settings.ppssppDisplayScale(), PPSSPPDisplayScale::double_);
    EXPECT_EQ(settings.dolphinDisplayScale(), DolphinDisplayScale::double_);
    EXPECT_EQ(settings.model2DisplayStyle(), PCFXDisplayStyle::smoothHD);
    EXPECT_EQ(settings.model2OutputResolution(), Model2OutputResolution::fullHD);
    EXPECT_TRUE(settings.dosBoxLaunchesFullscreen());
    // Nothing was written by reading.
    EXPECT_FALSE(std::filesystem::exists(UserDefaults::defaultFilePath()));
    // The key texts are pinned literally because values already saved are found by them: a renamed
    // key would make a stored choice read as its default.
    EXPECT_EQ((std::vector<std::string>{ArchiveSettings::flycastRenderScaleKey, ArchiveSettings::flycastNaomi2RendererKey,
                                        ArchiveSettings::ppssppDisplayScaleKey, ArchiveSettings::dolphinDisplayScaleKey,
                                        ArchiveSettings::model2DisplayStyleKey,
                                        ArchiveSettings::model2OutputResolutionKey,
                                        ArchiveSettings::dosBoxLaunchesFullscreenKey}),
              (std::vector<std::string>{"vestari.flycast.renderScale", "vestari.flycast.naomi2.renderer",
                                        "vestari.ppsspp.displayScale", "vestari.dolphin.displayScale",
                                        "vestari.model2.displayStyle", "vestari.model2.outputResolution",
                                        "vestari.dosbox.fullscreen"}));
}

TEST_F(ArchiveSettingsTest, StoredTextCountsOnlyAsAnExactRawValue) {
    defaults.set(ArchiveSettings::ppssppDisplayScaleKey, Json("native"));
    EXPECT_EQ(settings.ppssppDisplayScale(), PPSSPPDisplayScale::double_);
    // The runtime's own reader ignores case.
    EXPECT_EQ(ppsspp_display_scale::current(EnvironmentMap{}, defaults), PPSSPPDisplayScale::native);
    defaults.set(ArchiveSettings::ppssppDisplayScaleKey, Json("Native"));
    EXPECT_EQ(settings.ppssppDisplayScale(), PPSSPPDisplayScale::native);

    struct Case {
        const char* key;
        Json stored;
    };
    // These are near misses: wrong letter case, a leading space, and a number where text is
    // expected. None may be trimmed, folded or converted, so the reads below give the same values
    // as a fresh file.
    for (const auto& c : std::vector<Case>{{ArchiveSettings::flycastRenderScaleKey, Json("4k")},
                                           {ArchiveSettings::flycastNaomi2RendererKey, Json("opengl")},
                                           {ArchiveSettings::model2DisplayStyleKey, Json(" CRT")},
                                           {ArchiveSettings::model2OutputResolutionKey, Json(1440)}})
        defaults.set(c.key, c.stored);
    EXPECT_EQ(settings.flycastRenderScale(), FlycastRenderScale::double_);
    EXPECT_EQ(settings.flycastNaomi2Renderer(), FlycastRendererPreference::openGL);
    EXPECT_EQ(settings.model2DisplayStyle(), PCFXDisplayStyle::smoothHD);
    EXPECT_EQ(settings.model2OutputResolution(), Model2OutputResolution::fullHD);
}

TEST_F(ArchiveSettingsTest, TheDOSBoxSettingMustBeAJSONBoolean) {
    // Values that other languages treat as false must not switch the option off. The default is
    // true, so a loose conversion of 0 or null would show up here as false.
    for (const Json& value : {Json(0), Json("false"), Json(nullptr), Json::array()}) {
        defaults.set(ArchiveSettings::dosBoxLaunchesFullscreenKey, value);
        EXPECT_TRUE(settings.dosBoxLaunchesFullscreen()) << value.dump();
    }
    defaults.set(ArchiveSettings::dosBoxLaunchesFullscreenKey, Json(false));
    EXPECT_FALSE(settings.dosBoxLaunchesFullscreen());
}

TEST_F(ArchiveSettingsTest, AChoiceLandsInTheFileAtOnceAndSignalsOnlyRealChanges) {
    std::vector<std::string> keys;
    auto connection = settings.changed.connect([&](const std::string& key) { keys.push_back(key); });

    // The value is stored as its raw text, so triple becomes "3x" in the file.
    settings.setPPSSPPDisplayScale(PPSSPPDisplayScale::triple);
    EXPECT_EQ(onDisk(ArchiveSettings::ppssppDisplayScaleKey), Json("3x"));
    settings.setFlycastNaomi2Renderer(FlycastRendererPreference::vulkanExperimental);
    EXPECT_EQ(onDisk(ArchiveSettings::flycastNaomi2RendererKey), Json("Vulkan (Experimental)"));
    // Each value set in this run differs from its default, so each setter must signal exactly
    // once, and the list below also fixes the order.
    settings.setModel2DisplayStyle(PCFXDisplayStyle::crt);
    settings.setModel2OutputResolution(Model2OutputResolution::ultraHD);
    settings.setDolphinDisplayScale(DolphinDisplayScale::native);
    settings.setFlycastRenderScale(FlycastRenderScale::ultraHD);
    settings.setDOSBoxLaunchesFullscreen(false);
    EXPECT_EQ(onDisk(ArchiveSettings::dosBoxLaunchesFullscreenKey), Json(false));
    EXPECT_EQ(onDisk(ArchiveSettings::model2OutputResolutionKey), Json("4K"));
    EXPECT_EQ(keys, (std::vector<std::string>{ArchiveSettings::ppssppDisplayScaleKey,
                                              ArchiveSettings::flycastNaomi2RendererKey,
                                              ArchiveSettings::model2DisplayStyleKey,
                                              ArchiveSettings::model2OutputResolutionKey,
                                              ArchiveSettings::dolphinDisplayScaleKey,
                                              ArchiveSettings::flycastRenderScaleKey,
                                              ArchiveSettings::dosBoxLaunchesFullscreenKey}));

    // Writing the value the setting already reads as is stored but is no change; so is the default over nothing.
    keys.clear();
    settings.setPPSSPPDisplayScale(PPSSPPDisplayScale::triple);
    // The key is removed through a separate instance, so the fixture's own defaults must reload to
    // notice. Until then they could still hold the native scale set above, and choosing double_
    // would count as a change.
    UserDefaults(UserDefaults::defaultFilePath()).remove(ArchiveSettings::dolphinDisplayScaleKey);
    defaults.reload();
    settings.setDolphinDisplayScale(DolphinDisplayScale::double_);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(onDisk(ArchiveSettings::dolphinDisplayScaleKey), Json("2x"));
}
