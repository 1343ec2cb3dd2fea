/*
 * Keeps the mode, the typed address and the last refusal for the link sheet, and turns them into a
 * start or cancel call to the owner. The setters only store; checking waits until start(), which
 * either records an error or calls onStart_. The static methods map a mode to its texts and need
 * no object.
 */
#include "views/launch-sheets/Model3LinkSetupModel.h"

#include "model3/Model3CabinetNetworkProfile.h"
#include "model3/Model3HostError.h"

namespace vestari {

// The address is taken unchecked, so a stored one that is not valid can still be shown and
// corrected. Either callback may be empty.
Model3LinkSetupModel::Model3LinkSetupModel(std::string gameTitle, std::string controlHint,
                                           std::vector<std::string> localAddresses, Model3CabinetNetworkMode mode,
                                           std::string peerAddress, OnStart onStart, std::function<void()> onCancel)
    : gameTitle_(std::move(gameTitle)), controlHint_(std::move(controlHint)), localAddresses_(std::move(localAddresses)),
      mode_(mode), peerAddress_(std::move(peerAddress)), onStart_(std::move(onStart)), onCancel_(std::move(onCancel)) {}

std::string Model3LinkSetupModel::localAddressDescription(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return "This computer's address is unavailable. Check that Wi-Fi or Ethernet is connected.";
    std::string text = "This computer: ";
    // The separator goes before each address but the first: "a" and "b" give "This computer: a,
    // b".
    for (std::size_t i = 0; i < addresses.size(); ++i) text += (i ? ", " : "") + addresses[i];
    return text;
}

// Solo skips the check and passes an empty address, even if one was typed; the typed text stays in
// peerAddress_ for a later switch back to a match.
void Model3LinkSetupModel::start() {
    std::string address;
    if (mode_ != Model3CabinetNetworkMode::solo) {
        try {
            // The owner receives the validator's result, not the raw text. An exception of another
            // type than the one caught here leaves start().
            address = Model3CabinetNetworkPreferences::validatedPeerAddress(peerAddress_);
        } catch (const Model3HostError& error) {
            validationError_ = error.description();
            return;
        }
    }
    // An earlier refusal is cleared only here, so it stays readable until a start gets past the
    // check.
    validationError_.reset();
    if (onStart_) onStart_(mode_, address);
}

void Model3LinkSetupModel::cancel() const {
    if (onCancel_) onCancel_();
}

// Differs from modeLabel() only for solo, where the button names an action. The returned views
// point at string literals and stay valid.
std::string_view Model3LinkSetupModel::startTitle(Model3CabinetNetworkMode mode) {
    switch (mode) {
    case Model3CabinetNetworkMode::solo: return "Play Solo";
    case Model3CabinetNetworkMode::cabinetA: return "Create Match";
    case Model3CabinetNetworkMode::cabinetB: return "Join Match";
    }
    // Reached only by a value outside the three cases. Without a default label, a compiler can
    // warn when a new mode is not handled.
    return "";
}

std::string_view Model3LinkSetupModel::modeLabel(Model3CabinetNetworkMode mode) {
    switch (mode) {
    case Model3CabinetNetworkMode::solo: return "Solo";
    case Model3CabinetNetworkMode::cabinetA: return "Create Match";
    case Model3CabinetNetworkMode::cabinetB: return "Join Match";
    }
    return "";
}

std::string_view Model3LinkSetupModel::modeDescription(Model3CabinetNetworkMode mode) {
    switch (mode) {
    case Model3CabinetNetworkMode::solo: return "Network play is off.";
    case Model3CabinetNetworkMode::cabinetA:
        return "Enter the Join device's address here. On the other device, choose Join Match and enter this computer's address.";
    case Model3CabinetNetworkMode::cabinetB:
        return "This computer joins the match. Enter the address shown on the device that chose Create Match.";
    }
    return "";
}

} // namespace vestari
