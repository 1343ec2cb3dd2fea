#pragma once
#include <optional>
#include <string>

#include "flycast/NaomiCabinetNetworkProfile.h"
#include "library/model/DisplayPreferences.h"

namespace vestari {

class UserDefaults;

// The "-config" value Flycast is started with: comma-separated "section:key=value" options.
struct FlycastProductRuntimeConfiguration {
    // Reads the render scale and VESTARI_FLYCAST_THREADED_RENDERING from the application's own environment
    // and standard defaults, never from a request's overrides.
    static std::string commandLineValue(const std::string& runtimeName, FlycastRendererPreference rendererPreference,
                                        const std::optional<NaomiCabinetNetworkProfile>& cabinetNetworkProfile);
    // The same over a given environment and defaults store.
    static std::string commandLineValue(const std::string& runtimeName, FlycastRendererPreference rendererPreference,
                                        const std::optional<NaomiCabinetNetworkProfile>& cabinetNetworkProfile,
                                        const EnvironmentMap& environment, const UserDefaults& userDefaults);

    static int renderResolution(FlycastRenderScale scale); // 480, 960, 1440, 2160
};

} // namespace vestari
