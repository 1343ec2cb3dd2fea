/*
 * Moves one game's cabinet-link choice between the window's state and the user defaults, under
 * keys built from its short name. The apply button's path runs through apply to store, and the
 * session is reset only after the choice was stored. A refused peer address comes back as text for
 * the alert.
 */
#include "app/Model3CabinetSettings.h"

#include "model3/Model3CabinetNetworkProfile.h"
#include "model3/Model3HostError.h"
#include "platform/UserDefaults.h"

namespace vestari::Model3CabinetSettings {

// No selection or another console gives no name, which load and apply treat as nothing to do.
std::optional<std::string> selectedShortName(const std::optional<ROMItem>& selected) {
    if (!selected || selected->console != ConsoleKind::model3) return std::nullopt;
    return Model3CabinetNetworkSupport::linkKey(selected->fileName);
}

void load(CabinetLinkState& state, const std::optional<std::string>& shortName, const UserDefaults& defaults) {
    if (!shortName) return;
    state.model3CabinetNetworkMode = Model3CabinetNetworkPreferences::mode(*shortName, defaults);
    state.model3CabinetDestinationAddress =
        defaults.string(Model3CabinetNetworkPreferences::key(*shortName, "peerAddress")).value_or("");
}

std::optional<std::string> store(const std::string& shortName, Model3CabinetNetworkMode mode,
                                 const std::string& peerAddress, UserDefaults& defaults) {
    // Solo skips the address check, so an unusable address cannot block it, and the peer stored
    // earlier is kept.
    if (mode != Model3CabinetNetworkMode::solo) {
        try {
            const std::string address = Model3CabinetNetworkPreferences::validatedPeerAddress(peerAddress);
            // Validation throws before either value is written, so a refusal leaves the old peer
            // and mode together.
            defaults.set(Model3CabinetNetworkPreferences::key(shortName, "peerAddress"), Json(address));
        } catch (const Model3HostError& error) {
            return error.description();
        }
    }
    defaults.set(Model3CabinetNetworkPreferences::key(shortName, "mode"),
                 Json(std::string(model3_cabinet_network_mode::rawValue(mode))));
    return std::nullopt;
}

bool apply(CabinetLinkState& state, const std::optional<std::string>& shortName, UserDefaults& defaults) {
    if (!shortName) return false;
    if (auto refusal = store(*shortName, state.model3CabinetNetworkMode, state.model3CabinetDestinationAddress, defaults)) {
        state.model3CabinetAlertMessage = *refusal;
        state.isShowingModel3CabinetAlert = true;
        // Replaces the refused mode and address in the state with the stored ones; the alert
        // fields set above are untouched.
        load(state, shortName, defaults);
        return false;
    }
    return true;
}

void applySelected(CabinetLinkState& state, SessionControls& session, UserDefaults& defaults) {
    if (apply(state, selectedShortName(session.selectedROM()), defaults)) session.reset();
}

} // namespace vestari::Model3CabinetSettings
