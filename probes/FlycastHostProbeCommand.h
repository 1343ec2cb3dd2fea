#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flycast/FlycastHostBridge.h"
#include "platform/Error.h"
#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"

namespace vestari {

// Every probe mode but the core runtime probe: runIfRequested() tests the selecting variables in
// the order of the dispatch table and hands over to the first one that is exactly "1".
struct FlycastHostProbeCommand {
    struct DispatchRow {
        const char* variable;
        const char* operation;
        // The mode; null for the boot probe, which runs here.
        ProbeOutcome (*run)(const ProbeEnvironment& env) = nullptr;
    };
    // The 19 rows, in the order they are tested.
    static const std::vector<DispatchRow>& dispatchTable();
    static const char* const* selectingVariables(); // the same order, null-terminated

    // A failure whose description is its message (the bridge's processLaunchFailed).
    struct LaunchFailure : Error {
        using Error::Error;
    };

    // The Flycast host boot request as the environment gives it.
    using BootRequest = FlycastHostBootRequest;

    // Returns only when no row is selected; otherwise the process ends inside it.
    static void runIfRequested();
    // The index of the first selected row.
    static std::optional<std::size_t> selectedRow(const ProbeEnvironment& env);
    // The selected mode's outcome without ending the process; none when no row is selected.
    static std::optional<ProbeOutcome> run(const ProbeEnvironment& env);

    // The value of a present variable with at least one character (white space counts), unchanged;
    // LaunchFailure "Missing required environment variable: NAME." otherwise.
    static std::string requiredPath(std::string_view name, const ProbeEnvironment& env);
    // VESTARI_FLYCAST_HOST_SECONDS (default 12.0), then the application, game, HOME and log
    // folder in that order, then the optional screenshot.
    static BootRequest bootRequest(const ProbeEnvironment& env);
};

} // namespace vestari
