/*
 * Carries a link game's cabinet mode, ports and server address between the window's state and the
 * user defaults. There are two ways to change them: apply writes all values and then checks them,
 * while setMode writes the mode alone. Both return whether a reset is due, and the two functions
 * for the selected game act on that.
 */
#include "app/NaomiCabinetSettings.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "flycast/NaomiCabinetNetworkPreferences.h"
#include "flycast/NaomiCoreRuntimeError.h"
#include "platform/UserDefaults.h"

namespace vestari::NaomiCabinetSettings {

std::optional<std::string> selectedShortName(const std::optional<ROMItem>& selected) {
    if (!selected || selected->console != ConsoleKind::naomi2) return std::nullopt;
    std::string shortName = NaomiCabinetNetworkPreferences::shortName(selected->fileName);
    // Searching backwards from position 0 can match only at the start, so "initdx" passes and
    // "xinitd" does not.
    if (shortName.rfind("initd", 0) != 0) return std::nullopt;
    return shortName;
}

void load(CabinetLinkState& state, const std::optional<std::string>& shortName, const UserDefaults& defaults) {
    if (!shortName) return;
    state.naomiCabinetNetworkMode = NaomiCabinetNetworkPreferences::mode(*shortName, defaults);
    const auto custom = NaomiCabinetNetworkPreferences::customSettings(*shortName, defaults);
    state.naomiCabinetLocalPort = custom.localPort;
    state.naomiCabinetServerAddress = custom.serverAddress;
    state.naomiCabinetServerPort = custom.serverPort;
}

namespace {
// Shared by both ways of changing the mode, so they write the same key in the same form.
void storeMode(const std::string& shortName, NaomiCabinetNetworkMode mode, UserDefaults& defaults) {
    defaults.set(NaomiCabinetNetworkPreferences::key(shortName, "mode"),
                 Json(std::string(naomi_cabinet_network_mode::rawValue(mode))));
}
} // namespace

bool apply(CabinetLinkState& state, const std::optional<std::string>& shortName, UserDefaults& defaults) {
    if (!shortName) return false;
    // The stored ports are ints; a value beyond them stays out of range, so the check still refuses it.
    const auto port = [](std::int64_t value) {
        // A plain conversion could wrap 4294967297 round to port 1; clamped, it becomes 2147483647
        // and stays recognisably out of range.
        return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    };
    // The profile is resolved from the defaults, not from the state, so the settings and the mode
    // must both be written before the check.
    NaomiCabinetNetworkPreferences::setCustomSettings(
        {port(state.naomiCabinetLocalPort), state.naomiCabinetServerAddress, port(state.naomiCabinetServerPort)},
        *shortName, defaults);
    storeMode(*shortName, state.naomiCabinetNetworkMode, defaults);
    // The resolved profile is dropped; only whether resolving throws matters here.
    try {
        (void)NaomiCabinetNetworkPreferences::resolveProfile(*shortName, defaults);
    } catch (const NaomiCoreRuntimeError& error) {
        state.naomiCabinetAlertMessage = error.description();
        state.isShowingNaomiCabinetAlert = true;
        return false;
    }
    return true;
}

bool setMode(CabinetLinkState& state, const std::optional<std::string>& shortName, NaomiCabinetNetworkMode mode,
             UserDefaults& defaults) {
    if (!shortName) return false;
    state.naomiCabinetNetworkMode = mode;
    storeMode(*shortName, mode, defaults);
    // Other modes are stored without a reset and without the profile check, both of which belong
    // to apply.
    return mode == NaomiCabinetNetworkMode::off;
}

void applySelected(CabinetLinkState& state, SessionControls& session, UserDefaults& defaults) {
    if (apply(state, selectedShortName(session.selectedROM()), defaults)) session.reset();
}

void setSelectedMode(CabinetLinkState& state, SessionControls& session, NaomiCabinetNetworkMode mode,
                     UserDefaults& defaults) {
    if (setMode(state, selectedShortName(session.selectedROM()), mode, defaults)) session.reset();
}

} // namespace vestari::NaomiCabinetSettings
