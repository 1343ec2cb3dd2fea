#pragma once
#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"

namespace vestari {

// Runs one Model 3 game through the host session for a while without a window, counts the frames the
// runtime delivers and reads back the cabinet-network profile the session resolved and wrote.
struct Model3CabinetNetworkProbe {
    static constexpr const char* variable = "VESTARI_MODEL3_CABINET_NETWORK_PROBE";
    // VESTARI_MODEL3_CABINET_NETWORK_SECONDS: default 20, unparsable 20, clamped to 1 … 120, NaN 120.
    static double samplingSeconds(const ProbeEnvironment& env);
    static ProbeOutcome run(const ProbeEnvironment& env);
};

} // namespace vestari
