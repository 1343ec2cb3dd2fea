/*
 * Checks the probe variables at start-up and, for the first one found set to "1", prints a message
 * naming it and ends the process with status 2. Without such a variable both commands return and
 * start-up goes on.
 */
#include "probes/ProbeCommands.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Environment.h"

namespace vestari {

namespace {

// The flush is needed because _Exit() ends the process without flushing stdio buffers, running
// exit handlers or destroying static objects; without it the message could be lost when the output
// is a pipe.
[[noreturn]] void notBuiltIn(const char* variable) {
    std::printf("%s=1: this probe is not built into this build of Halcyra.\n", variable);
    std::fflush(stdout);
    std::_Exit(2);
}

} // namespace

void CoreRuntimeProbeCommand::runIfRequested() {
    if (env_flag_is_one(selectingVariable)) notBuiltIn(selectingVariable);
}

const char* const* FlycastHostProbeCommand::selectingVariables() {
    // The closing null ends the loop in runIfRequested, so new names go before it. With several
    // variables set, the earliest in this order is the one reported.
    static const char* const variables[] = {
        "VESTARI_BRAMBLECAST_SYNC_PROBE",
        "VESTARI_DREAMCAST_CORE_PROBE",
        "VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE",
        "VESTARI_DREAMCAST_FACTORY_PROBE",
        "VESTARI_DREAMCAST_RUNTIME_CONFIGURATION_PROBE",
        "VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE",
        "VESTARI_DREAMCAST_INPUT_HANDOFF_PROBE",
        "VESTARI_NAOMI_FIGHTER_INPUT_PROBE",
        "VESTARI_NAOMI_DRIVING_INPUT_PROBE",
        "VESTARI_MODEL3_CABINET_NETWORK_PROBE",
        "VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE",
        "VESTARI_DREAMCAST_SHUTDOWN_PROBE",
        "VESTARI_DREAMCAST_HOST_RESOLVER_PROBE",
        "VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE",
        "VESTARI_FLYCAST_SHARED_MEMORY_READER_PROBE",
        "VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE",
        "VESTARI_RUNTIME_SHARED_MEMORY_READER_PROBE",
        "VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE",
        "VESTARI_FLYCAST_HOST_PROBE",
        nullptr,
    };
    return variables;
}

void FlycastHostProbeCommand::runIfRequested() {
    for (auto v = selectingVariables(); *v; ++v) {
        if (env_flag_is_one(*v)) notBuiltIn(*v);
    }
}

} // namespace vestari
