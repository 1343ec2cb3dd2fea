#pragma once
#include <cstdint>
#include <optional>

#include "flycast/FlycastHostSessionRequest.h"
#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"

namespace vestari {

// The Dreamcast runtime checks without a window: the core end to end, the external helper's live frames,
// the factory's and the session mode's choice, the runtime folders and audio contract, the helper's
// shutdown and where the Flycast executable is found.
struct DreamcastRuntimeProbes {
    static ProbeOutcome runCoreProbe(const ProbeEnvironment& env);
    static ProbeOutcome runExternalHelperProbe(const ProbeEnvironment& env);
    static ProbeOutcome runFactoryProbe();
    static ProbeOutcome runRuntimeConfigurationProbe(const ProbeEnvironment& env);
    static ProbeOutcome runProductContractProbe(const ProbeEnvironment& env);
    static ProbeOutcome runShutdownProbe(const ProbeEnvironment& env);
    static ProbeOutcome runHostResolverProbe(const ProbeEnvironment& env);

    // What the shutdown probe saw after its stop, as its lines; status 2 (and still every line, no failure
    // line) when the process outlived the stop.
    struct ShutdownEvidence {
        std::int32_t processIdentifier = 0;
        bool processGone = false;
        std::optional<std::int32_t> terminationStatus;
        bool usedSIGKILL = false;
        std::uint64_t frameIndex = 0;
        std::int64_t nonZeroColorBytes = 0;
    };
    static ProbeOutcome shutdownOutcome(const ShutdownEvidence& evidence);

    // The helper session request of the external helper and shutdown probes, over work folder W:
    // W/home, W/logs and W/shared-memory, "dreamcast", OpenGL, three start attempts.
    static FlycastHostSessionRequest helperRequest(const std::string& app, const std::string& rom,
                                                   const std::string& workDirectory, double writerReadySeconds);
};

} // namespace vestari
