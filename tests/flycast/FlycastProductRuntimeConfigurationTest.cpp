/*
 * Checks the option string that commandLineValue builds for a Flycast launch, character for
 * character. A helper spells the options common to the expected strings, and a table adds the
 * network and naomi2 parts for a given runtime, renderer, network profile and environment. The
 * settings come from a defaults file in a fresh temporary folder, so a row depends only on what
 * the test passes in. The second test fixes which source wins for the render scale.
 */
#include <gtest/gtest.h>

#include "flycast/FlycastProductRuntimeConfiguration.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

using Renderer = FlycastRendererPreference;

// Builds the seven options that open an expected string, in the order they must appear. The four
// parameters are the values that vary; the rest are constants, so a changed vsync or
// frame-swapping option fails the rows that use this.
std::string seven(const std::string& buffer, const std::string& threaded, int resolution, int rend) {
    return "config:Dynarec.Enabled=yes,config:aica.BufferSize=" + buffer + ",config:rend.ThreadedRendering=" +
           threaded + ",config:rend.vsync=no,config:rend.DelayFrameSwapping=no,config:rend.Resolution=" +
           std::to_string(resolution) + ",config:pvr.rend=" + std::to_string(rend);
}

TEST(FlycastProductRuntimeConfiguration, OptionListsByteExact) {
    testing::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    // Left as constructed, this profile must count as disabled: its naomi row expects the same
    // network:Enable=no as the row without a profile.
    NaomiCabinetNetworkProfile disabled;
    NaomiCabinetNetworkProfile enabled;
    enabled.enabled = true;
    enabled.mode = NaomiCabinetNetworkMode::join;
    // Only the enabled flag and the mode were set, so port, address and statistics are the
    // profile's own defaults. Join mode shows as ActAsServer=no.
    const std::string enabledOptions =
        "network:Enable=yes,network:ActAsServer=no,network:LocalPort=37391,network:EnableUPnP=no,network:Stats=yes,"
        "network:server=127.0.0.1:37391";

    // Dreamcast rows carry no network options even with an enabled profile, while naomi and naomi2
    // rows end in one of the two network forms. The window size comes only with naomi2 on Vulkan
    // and keeps 4:3: 2160 * 4 / 3 = 2880 and 1440 * 4 / 3 = 1920. An unknown scale such as bogus
    // falls back to 960.
    struct Case {
        std::string runtime;
        Renderer renderer;
        std::optional<NaomiCabinetNetworkProfile> profile;
        EnvironmentMap env;
        std::string expected;
    } cases[] = {
        {"dreamcast", Renderer::openGL, {}, {}, seven("1411", "no", 960, 0)},
        {"dreamcast", Renderer::openGL, enabled, {}, seven("1411", "no", 960, 0)},
        {"dreamcast", Renderer::vulkanExperimental, {}, {}, seven("1411", "no", 960, 4)},
        {"naomi", Renderer::openGL, {}, {}, seven("1411", "no", 960, 0) + ",network:Enable=no"},
        {"naomi", Renderer::openGL, disabled, {}, seven("1411", "no", 960, 0) + ",network:Enable=no"},
        {"naomi", Renderer::openGL, enabled, {}, seven("1411", "no", 960, 0) + "," + enabledOptions},
        {"naomi2", Renderer::vulkanExperimental, disabled, {{"VESTARI_FLYCAST_RENDER_SCALE", "4K"}},
         seven("2822", "yes", 2160, 4) + ",network:Enable=no,config:pvr.AutoSkipFrame=2,window:width=2880,"
                                         "window:height=2160"},
        {"naomi2", Renderer::openGL, enabled, {{"VESTARI_FLYCAST_RENDER_SCALE", "Native"}},
         seven("2822", "yes", 480, 0) + "," + enabledOptions + ",config:pvr.AutoSkipFrame=2"},
        {"naomi2", Renderer::vulkanExperimental, {}, {{"VESTARI_FLYCAST_RENDER_SCALE", "3x"}},
         seven("2822", "yes", 1440, 4) + ",network:Enable=no,config:pvr.AutoSkipFrame=2,window:width=1920,"
                                         "window:height=1440"},
        {"dreamcast", Renderer::openGL, {}, {{"VESTARI_FLYCAST_THREADED_RENDERING", "1"}}, seven("1411", "yes", 960, 0)},
        {"Dreamcast", Renderer::openGL, {}, {{"VESTARI_FLYCAST_RENDER_SCALE", "bogus"}}, seven("1411", "no", 960, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlycastProductRuntimeConfiguration::commandLineValue(c.runtime, c.renderer, c.profile, c.env, defaults),
                  c.expected)
            << c.runtime;

    // Threaded rendering is on for naomi2 without the variable, so a "no" here must come from the
    // variable. These values, the empty one included, switch it off; the table above shows "1"
    // switching it on.
    for (const char* off : {"true", "yes", "", "01"}) {
        EnvironmentMap env{{"VESTARI_FLYCAST_THREADED_RENDERING", off}};
        EXPECT_NE(FlycastProductRuntimeConfiguration::commandLineValue("naomi2", Renderer::openGL, {}, env, defaults)
                      .find("config:rend.ThreadedRendering=no"),
                  std::string::npos)
            << off;
    }
}

TEST(FlycastProductRuntimeConfiguration, RenderScaleFromDefaultsWhenNoVariable) {
    testing::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    defaults.set("vestari.flycast.renderScale", "Native");
    EXPECT_EQ(FlycastProductRuntimeConfiguration::commandLineValue("dreamcast", Renderer::openGL, {}, {}, defaults),
              seven("1411", "no", 480, 0));
    // Native is still stored, so 1440 instead of 480 shows that the variable wins over the
    // default.
    EnvironmentMap env{{"VESTARI_FLYCAST_RENDER_SCALE", "3x"}};
    EXPECT_EQ(FlycastProductRuntimeConfiguration::commandLineValue("dreamcast", Renderer::openGL, {}, env, defaults),
              seven("1411", "no", 1440, 0));
}

} // namespace
} // namespace vestari
