#pragma once

namespace vestari {

// The diagnostic probe modes, chosen by environment variables at start-up. The application calls both before
// it builds anything else; each returns at once unless one of its variables is "1".
struct CoreRuntimeProbeCommand {
    static constexpr const char* selectingVariable = "VESTARI_CORE_RUNTIME_PROBE";
    static void runIfRequested();
};

struct FlycastHostProbeCommand {
    // In the order they are tested.
    static const char* const* selectingVariables(); // null-terminated
    static void runIfRequested();
};

} // namespace vestari
