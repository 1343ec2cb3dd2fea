/*
 * Chooses at most one probe from the environment and runs it. The dispatch table is the single
 * source: the list of selecting variables is derived from it, and selection walks it from the top,
 * so its order decides when several variables are set. A row either holds a function to call or a
 * null pointer, which stands for the boot probe implemented here. The path helper at the end is
 * also used by the Dreamcast runtime probes, so a missing variable is worded alike in both places.
 */
#include "probes/FlycastHostProbeCommand.h"

#include "probes/BramblecastSyncProbe.h"
#include "probes/DreamcastInputProbes.h"
#include "probes/DreamcastRuntimeProbes.h"
#include "probes/FrameTransportProbes.h"
#include "probes/Model3CabinetNetworkProbe.h"

namespace vestari {

namespace {

// Used for the table row, the success line and the failure name, so the three cannot drift apart.
constexpr const char* kBootProbe = "VESTARI_FLYCAST_HOST_PROBE";

// The request is built inside the try block, so a missing variable is reported as a failure of
// this probe instead of escaping to the caller.
ProbeOutcome runFlycastHostBootProbe(const ProbeEnvironment& env) {
    try {
        const auto request = FlycastHostProbeCommand::bootRequest(env);
        const FlycastHostBootEvidence evidence = FlycastHostBridge().runBootProbe(request);
        std::vector<std::string> lines{std::string(kBootProbe) + "_OK",
                                       "gameID=" + evidence.gameID,
                                       std::string("usedREIOS=") + (evidence.usedREIOS ? "true" : "false"),
                                       "renderer=" + evidence.rendererLine,
                                       std::string("blitFramebuffer=") +
                                           (evidence.blitFramebufferSucceeded ? "true" : "false"),
                                       "logDirectory=" + request.logDirectory.string()};
        // Both values must be present: the two screenshot lines appear together or not at all, and
        // their absence does not make the probe fail.
        if (evidence.screenshotURL && evidence.screenshotByteCount) {
            lines.push_back("screenshot=" + evidence.screenshotURL->string());
            lines.push_back("screenshotBytes=" + std::to_string(*evidence.screenshotByteCount));
        }
        return ProbeOutcome::success(std::move(lines));
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(kBootProbe, probe_error_description(error));
    }
}

} // namespace

// Built on the first call and kept for the rest of the program, so references and row indices stay
// valid. Probes whose signature differs are wrapped in lambdas; these must capture nothing,
// because only then do they convert to the plain function pointer in the row. The shared memory
// readers appear twice, with the wrapper fixing which set of variables they read. A new row's
// position matters: with both the factory and the boot variable set to "1", the factory probe
// runs, as it stands earlier.
const std::vector<FlycastHostProbeCommand::DispatchRow>& FlycastHostProbeCommand::dispatchTable() {
    static const std::vector<DispatchRow> rows = {
        {BramblecastSyncProbe::variable, "runBramblecastSyncProbe(from:)", BramblecastSyncProbe::run},
        {"VESTARI_DREAMCAST_CORE_PROBE", "runDreamcastCoreProbe(from:)", DreamcastRuntimeProbes::runCoreProbe},
        {"VESTARI_DREAMCAST_EXTERNAL_HELPER_PROBE", "runDreamcastExternalHelperProbe(from:)", DreamcastRuntimeProbes::runExternalHelperProbe},
        {"VESTARI_DREAMCAST_FACTORY_PROBE", "runDreamcastFactoryProbe()", [](const ProbeEnvironment&) { return DreamcastRuntimeProbes::runFactoryProbe(); }},
        {"VESTARI_DREAMCAST_RUNTIME_CONFIGURATION_PROBE", "runDreamcastRuntimeConfigurationProbe(from:)", DreamcastRuntimeProbes::runRuntimeConfigurationProbe},
        {"VESTARI_DREAMCAST_PRODUCT_CONTRACT_PROBE", "runDreamcastProductContractProbe(from:)", DreamcastRuntimeProbes::runProductContractProbe},
        {"VESTARI_DREAMCAST_INPUT_HANDOFF_PROBE", "runDreamcastInputHandoffProbe()", [](const ProbeEnvironment&) { return DreamcastInputProbes::runHandoffProbe(); }},
        {"VESTARI_NAOMI_FIGHTER_INPUT_PROBE", "runNaomiFighterInputProbe()", [](const ProbeEnvironment&) { return DreamcastInputProbes::runNaomiFighterProbe(); }},
        {"VESTARI_NAOMI_DRIVING_INPUT_PROBE", "runNaomiDrivingInputProbe()", [](const ProbeEnvironment&) { return DreamcastInputProbes::runNaomiDrivingProbe(); }},
        {Model3CabinetNetworkProbe::variable, "runModel3CabinetNetworkProbe(from:)", Model3CabinetNetworkProbe::run},
        {"VESTARI_DREAMCAST_INPUT_SIDECAR_PROBE", "runDreamcastInputSidecarProbe(from:)", DreamcastInputProbes::runSidecarProbe},
        {"VESTARI_DREAMCAST_SHUTDOWN_PROBE", "runDreamcastShutdownProbe(from:)", DreamcastRuntimeProbes::runShutdownProbe},
        {"VESTARI_DREAMCAST_HOST_RESOLVER_PROBE", "runDreamcastHostResolverProbe(from:)", DreamcastRuntimeProbes::runHostResolverProbe},
        {"VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE", "runFrameTransportProbe(from:)", FrameTransportProbes::runFrameTransportProbe},
        {"VESTARI_FLYCAST_SHARED_MEMORY_READER_PROBE", "runSharedMemoryReaderProbe(from:)", [](const ProbeEnvironment& env) { return FrameTransportProbes::runReaderProbe(env, FrameTransportProbes::VariableSet::flycast); }},
        {"VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE", "runSharedMemoryLiveReaderProbe(from:)", [](const ProbeEnvironment& env) { return FrameTransportProbes::runLiveReaderProbe(env, FrameTransportProbes::VariableSet::flycast); }},
        {"VESTARI_RUNTIME_SHARED_MEMORY_READER_PROBE", "runRuntimeSharedMemoryReaderProbe(from:)", [](const ProbeEnvironment& env) { return FrameTransportProbes::runReaderProbe(env, FrameTransportProbes::VariableSet::runtime); }},
        {"VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE", "runRuntimeSharedMemoryLiveReaderProbe(from:)", [](const ProbeEnvironment& env) { return FrameTransportProbes::runLiveReaderProbe(env, FrameTransportProbes::VariableSet::runtime); }},
        {kBootProbe, "Flycast host boot probe", nullptr},
    };
    return rows;
}

// The returned pointer stays valid because the vector is static and is not changed after it is
// built. The closing null lets a caller walk the 19 names without a length, so it has to be added
// after the loop.
const char* const* FlycastHostProbeCommand::selectingVariables() {
    static const std::vector<const char*> variables = [] {
        std::vector<const char*> names;
        for (const auto& row : dispatchTable()) names.push_back(row.variable);
        names.push_back(nullptr);
        return names;
    }();
    return variables.data();
}

std::optional<std::size_t> FlycastHostProbeCommand::selectedRow(const ProbeEnvironment& env) {
    const auto& rows = dispatchTable();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Stops at the first match, so further selected variables are ignored without a message.
        if (probe_switch(env, rows[i].variable)) return i;
    }
    return std::nullopt;
}

std::optional<ProbeOutcome> FlycastHostProbeCommand::run(const ProbeEnvironment& env) {
    const auto row = selectedRow(env);
    if (!row) return std::nullopt;
    const DispatchRow& selected = dispatchTable()[*row];
    // The null test must come before the call, since the boot row has no function to call.
    return selected.run ? selected.run(env) : runFlycastHostBootProbe(env);
}

// With no selected row this does nothing and normal startup continues; otherwise the outcome goes
// to finish_probe, which ends the process.
void FlycastHostProbeCommand::runIfRequested() {
    if (auto outcome = run(probe_process_environment())) finish_probe(*outcome);
}

std::string FlycastHostProbeCommand::requiredPath(std::string_view name, const ProbeEnvironment& env) {
    auto value = probe_value(env, name);
    // An empty value is treated like an absent one, so both give the same message. The file system
    // is not consulted: a path that does not exist passes here.
    if (!value || value->empty())
        throw LaunchFailure("Missing required environment variable: " + std::string(name) + ".");
    return *value;
}

// The order of the reads decides which name is reported, because the first missing variable
// throws: with both the application and the game unset, only VESTARI_FLYCAST_HOST_APP is named.
FlycastHostProbeCommand::BootRequest FlycastHostProbeCommand::bootRequest(const ProbeEnvironment& env) {
    BootRequest request;
    request.runSeconds = probe_double(env, "VESTARI_FLYCAST_HOST_SECONDS").value_or(12.0);
    request.appURL = requiredPath("VESTARI_FLYCAST_HOST_APP", env);
    request.romURL = requiredPath("VESTARI_FLYCAST_HOST_ROM", env);
    request.homeDirectory = requiredPath("VESTARI_FLYCAST_HOST_HOME", env);
    request.logDirectory = requiredPath("VESTARI_FLYCAST_HOST_LOG_DIR", env);
    // The one path that may be absent; the request's screenshot field is then left as it was
    // constructed.
    if (auto screenshot = probe_optional_path(env, "VESTARI_FLYCAST_HOST_SCREENSHOT")) request.screenshotURL = *screenshot;
    return request;
}

} // namespace vestari
