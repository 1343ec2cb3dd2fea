/*
 * Checks how display settings are resolved from an environment variable, a stored setting and a
 * built-in default. For the scales and the renderer, a variable that is set decides alone, even
 * when its text matches nothing; the stored text is consulted only when the variable is absent,
 * and letter case is ignored. The renderer adds a gate on the console before either source counts.
 * Styles and output resolutions use stored settings only and match exactly. Most tests pass in an
 * environment map and a private defaults file, while one goes through the real process
 * environment.
 */
#include <gtest/gtest.h>

#include "library/model/DisplayPreferences.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using vestari::testing::ScopedEnv;
using vestari::testing::ScopedHome;

namespace {

// An empty string differs from none in both fields: an empty variable counts as set and still
// decides the result.
struct Sources {
    std::optional<std::string> environment; // none = variable not set
    std::optional<std::string> stored;      // none = nothing stored under the key
};

// Gives each test its own home directory and defaults file. home must stay declared before
// defaults, because members are initialised in declaration order and the file path is built from
// home.
class DisplayPreferencesTest : public ::testing::Test {
protected:
    ScopedHome home;
    UserDefaults defaults{home.path() / "defaults.json"};

    // Puts both sources into the requested state. The stored key is removed when no text is given,
    // because cases in a loop share one defaults object and a value left by the previous case
    // would leak into the next. The environment is returned as a new map, so the process
    // environment stays untouched.
    EnvironmentMap prepare(const char* variable, const char* key, const Sources& s) {
        if (s.stored)
            defaults.set(key, *s.stored);
        else
            defaults.remove(key);
        // An unrelated entry keeps the map from being empty, so the lookup has to go by name.
        EnvironmentMap env{{"PATH", "/usr/bin"}};
        if (s.environment) env[variable] = *s.environment;
        return env;
    }
};

} // namespace

TEST_F(DisplayPreferencesTest, ScalesTakeASetVariableFirstThenTheStoredTextThenTheDefault) {
    using S = PPSSPPDisplayScale;
    struct Case {
        Sources sources;
        S expected;
    };
    // The non-default results matter most: double_ is also the fallback, so only native and triple
    // prove that a text was matched.
    const Case cases[] = {
        {{"3X", std::nullopt}, S::triple},
        {{"4x", "Native"}, S::double_},      // unmatched variable: default, not the stored text
        {{"", "Native"}, S::double_},        // set but empty still decides
        {{" 3x", std::nullopt}, S::double_}, // no trimming
        {{"native", "3x"}, S::native},
        {{std::nullopt, "native"}, S::native},
        {{std::nullopt, "3X"}, S::triple},
        {{std::nullopt, "huge"}, S::double_},
        {{std::nullopt, std::nullopt}, S::double_},
    };
    for (const auto& c : cases) {
        // prepare must run before current, since it also updates the stored text that current
        // reads.
        auto env = prepare(ppsspp_display_scale::environmentVariable, ppsspp_display_scale::userDefaultKey, c.sources);
        EXPECT_EQ(ppsspp_display_scale::current(env, defaults), c.expected)
            << c.sources.environment.value_or("<unset>") << " / " << c.sources.stored.value_or("<none>");
    }

    // The other scales follow the same rule with their own sources.
    auto env = prepare(dolphin_display_scale::environmentVariable, dolphin_display_scale::userDefaultKey,
                       {std::nullopt, "NATIVE"});
    EXPECT_EQ(dolphin_display_scale::current(env, defaults), DolphinDisplayScale::native);
    // The last loop case removed this scale's stored key and env lacks its variable, so it gets
    // its own default, whatever is stored for the other scale.
    EXPECT_EQ(ppsspp_display_scale::current(env, defaults), PPSSPPDisplayScale::double_); // not its key
    // Both texts are valid here, so ultraHD shows that the variable wins over the stored native.
    env = prepare(flycast_render_scale::environmentVariable, flycast_render_scale::userDefaultKey, {"4k", "Native"});
    EXPECT_EQ(flycast_render_scale::current(env, defaults), FlycastRenderScale::ultraHD);
    env = prepare(flycast_render_scale::environmentVariable, flycast_render_scale::userDefaultKey, {std::nullopt, "2X"});
    EXPECT_EQ(flycast_render_scale::current(env, defaults), FlycastRenderScale::double_);
}

TEST_F(DisplayPreferencesTest, RendererPreferenceIsReadOnlyForNaomi2) {
    // The Vulkan text goes into both sources at once, so an openGL result for naomi or dreamcast
    // can come only from the console gate.
    const std::string vulkan(flycast_renderer_preference::rawValue(FlycastRendererPreference::vulkanExperimental));
    auto env = prepare(flycast_renderer_preference::environmentVariable, flycast_renderer_preference::userDefaultKey,
                       {vulkan, vulkan});
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi, env, defaults), FlycastRendererPreference::openGL);
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::dreamcast, env, defaults), FlycastRendererPreference::openGL);
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi2, env, defaults),
              FlycastRendererPreference::vulkanExperimental);

    // Either source alone is enough for naomi2, and letter case is ignored in both.
    env = prepare(flycast_renderer_preference::environmentVariable, flycast_renderer_preference::userDefaultKey,
                  {"VULKAN (experimental)", std::nullopt});
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi2, env, defaults),
              FlycastRendererPreference::vulkanExperimental);
    env = prepare(flycast_renderer_preference::environmentVariable, flycast_renderer_preference::userDefaultKey,
                  {std::nullopt, "vulkan (EXPERIMENTAL)"});
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi2, env, defaults),
              FlycastRendererPreference::vulkanExperimental);
    // "Vulkan" is only part of the raw value and does not match. Because the variable is set, the
    // valid stored text is not tried and the result is openGL.
    env = prepare(flycast_renderer_preference::environmentVariable, flycast_renderer_preference::userDefaultKey,
                  {"Vulkan", vulkan});
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi2, env, defaults), FlycastRendererPreference::openGL);
}

TEST_F(DisplayPreferencesTest, ProcessEnvironmentAndStandardDefaults) {
    {
        // The overload without arguments reads the real process environment, so the variable has
        // to be set there and not in a map.
        ScopedEnv variable(flycast_render_scale::environmentVariable, "Native");
        EXPECT_EQ(flycast_render_scale::current(), FlycastRenderScale::native);
        EXPECT_EQ(process_environment().at(flycast_render_scale::environmentVariable), "Native");
    }
    // Unset and empty are kept apart: the first variable must be missing from the map, while the
    // second is present, matches nothing and so yields the default.
    ScopedEnv unset(dolphin_display_scale::environmentVariable, std::nullopt);
    ScopedEnv empty(ppsspp_display_scale::environmentVariable, "");
    EXPECT_FALSE(process_environment().count(dolphin_display_scale::environmentVariable));
    EXPECT_EQ(ppsspp_display_scale::current(), PPSSPPDisplayScale::double_);
    // The gate holds for the short overload too: the same variable gives Vulkan for naomi2 and
    // openGL for naomi.
    ScopedEnv naomi2(flycast_renderer_preference::environmentVariable, "vulkan (experimental)");
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi2), FlycastRendererPreference::vulkanExperimental);
    EXPECT_EQ(flycast_renderer_preference::current(ConsoleKind::naomi), FlycastRendererPreference::openGL);
}

TEST_F(DisplayPreferencesTest, SettingsOnlyPreferencesReadExactRawValues) {
    // With nothing stored, the fallback comes from the setting and not from the style type: sharp
    // for one and smoothHD for the other.
    EXPECT_EQ(pcfx_display_style::stored(defaults, pcfx_display_style::pcfxSetting), PCFXDisplayStyle::sharp);
    EXPECT_EQ(pcfx_display_style::stored(defaults, pcfx_display_style::n64Setting), PCFXDisplayStyle::smoothHD);
    defaults.set(pcfx_display_style::model2Setting.key, "CRT");
    EXPECT_EQ(pcfx_display_style::stored(defaults, pcfx_display_style::model2Setting), PCFXDisplayStyle::crt);
    // Letter case counts here. Had "smooth hd" been matched, the result would be smoothHD, so
    // sharp proves that the setting's fallback was used.
    defaults.set(pcfx_display_style::pcfxSetting.key, "smooth hd");
    EXPECT_EQ(pcfx_display_style::stored(defaults, pcfx_display_style::pcfxSetting), PCFXDisplayStyle::sharp);

    EXPECT_EQ(model3_display_resolution::stored(defaults), Model3DisplayResolution::fullHD);
    // The keys are spelled out as literals, so a changed key in the library fails here instead of
    // silently losing users' saved choices.
    defaults.set("vestari.model3.nativeResolution", "4K");
    EXPECT_EQ(model3_display_resolution::stored(defaults), Model3DisplayResolution::ultraHD);
    defaults.set("vestari.model2.outputResolution", "1440p");
    EXPECT_EQ(model2_output_resolution::stored(defaults), Model2OutputResolution::quadHD);

    // Raw values are the stored forms; every case reads back as itself.
    EXPECT_EQ(pcfx_display_style::rawValue(PCFXDisplayStyle::smoothHD), "Smooth HD");
    // Values are saved as raw text, so a case that did not read back would be lost after saving.
    for (auto v : flycast_render_scale::allCases())
        EXPECT_EQ(flycast_render_scale::fromRawValue(flycast_render_scale::rawValue(v)), v);
    EXPECT_EQ(flycast_render_scale::allCases().back(), FlycastRenderScale::ultraHD);
    // The raw-value lookup is exact, although current accepts "4k" from the environment. Ignoring
    // case belongs to current, not to this lookup.
    EXPECT_FALSE(flycast_render_scale::fromRawValue("4k"));
}
