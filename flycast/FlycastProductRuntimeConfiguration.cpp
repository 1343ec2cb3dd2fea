/*
 * Builds the single comma-separated option string passed to the emulator on its command line. The
 * shorter commandLineValue supplies the process environment and standard defaults to the longer
 * one, which starts from options common to all runtimes and appends network and window options by
 * runtime name and renderer.
 */
#include "flycast/FlycastProductRuntimeConfiguration.h"

#include <vector>

#include "platform/UserDefaults.h"

namespace vestari {

int FlycastProductRuntimeConfiguration::renderResolution(FlycastRenderScale scale) {
    switch (scale) {
    case FlycastRenderScale::native: return 480;
    case FlycastRenderScale::double_: return 960;
    case FlycastRenderScale::triple: return 1440;
    case FlycastRenderScale::ultraHD: return 2160;
    }
    // Reached only by a value outside the enumerators; it then gets the same height as double_.
    return 960;
}

std::string FlycastProductRuntimeConfiguration::commandLineValue(
    const std::string& runtimeName, FlycastRendererPreference renderer,
    const std::optional<NaomiCabinetNetworkProfile>& profile) {
    return commandLineValue(runtimeName, renderer, profile, process_environment(), UserDefaults::standard());
}

std::string FlycastProductRuntimeConfiguration::commandLineValue(
    const std::string& runtimeName, FlycastRendererPreference renderer,
    const std::optional<NaomiCabinetNetworkProfile>& profile, const EnvironmentMap& environment,
    const UserDefaults& userDefaults) {
    const bool naomi2 = runtimeName == "naomi2";
    const bool vulkan = renderer == FlycastRendererPreference::vulkanExperimental;

    bool threaded = naomi2;
    // When the variable is present it replaces the runtime's default entirely: for naomi2, "0",
    // "yes" or an empty value all turn threading off.
    if (auto it = environment.find("VESTARI_FLYCAST_THREADED_RENDERING"); it != environment.end())
        threaded = it->second == "1";
    const int resolution = renderResolution(flycast_render_scale::current(environment, userDefaults));

    std::vector<std::string> options{
        "config:Dynarec.Enabled=yes",
        std::string("config:aica.BufferSize=") + (naomi2 ? "2822" : "1411"),
        std::string("config:rend.ThreadedRendering=") + (threaded ? "yes" : "no"),
        "config:rend.vsync=no",
        "config:rend.DelayFrameSwapping=no",
        "config:rend.Resolution=" + std::to_string(resolution),
        std::string("config:pvr.rend=") + (vulkan ? "4" : "0"),
    };
    // Without an enabled profile the network is switched off explicitly rather than left out.
    // Other runtime names get no network option at all.
    if (runtimeName == "naomi" || naomi2) {
        if (profile && profile->enabled) {
            for (auto& value : profile->commandLineValues()) options.push_back(std::move(value));
        } else {
            options.push_back("network:Enable=no");
        }
    }
    if (naomi2) {
        options.push_back("config:pvr.AutoSkipFrame=2");
        if (vulkan) {
            // Multiplying before dividing keeps the 4:3 width exact in integers: 480 gives 640,
            // 960 gives 1280 and 2160 gives 2880. Written as 4 / 3 first, the factor would be 1.
            options.push_back("window:width=" + std::to_string(resolution * 4 / 3));
            options.push_back("window:height=" + std::to_string(resolution));
        }
    }

    std::string joined;
    // Nothing is escaped, so an option that contains a comma would be split in two by whoever
    // reads the list.
    for (const auto& option : options) {
        if (!joined.empty()) joined += ',';
        joined += option;
    }
    return joined;
}

} // namespace vestari
