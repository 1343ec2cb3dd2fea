#pragma once
#include <optional>
#include <string>

#include "app/EmulatorAppViewState.h"
#include "library/model/CabinetNetworkSupport.h"
#include "library/model/ROMItem.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class UserDefaults;

// The selected Model 3 game's cabinet-link choice between the window's state and the user defaults the
// host session reads when it starts the game. Shared by the sidebar's cabinet section and the link sheet.
namespace Model3CabinetSettings {

// The short name of a selected model3 item: file name without its last extension, trimmed, lower-cased.
std::optional<std::string> selectedShortName(const std::optional<ROMItem>& selected);

// Mode and stored peer of the game into the state; nothing without a short name.
void load(CabinetLinkState& state, const std::optional<std::string>& shortName, const UserDefaults& defaults);

// Stores a choice: for a cabinet mode the validated peer first, then the mode. Nothing is stored when the
// peer is refused; the refusal's description is returned.
std::optional<std::string> store(const std::string& shortName, Model3CabinetNetworkMode mode,
                                 const std::string& peerAddress, UserDefaults& defaults);

// The sidebar's apply: stores the state's choice, or shows the refusal in the alert and reloads the stored
// choice. True when stored (the caller then resets the session so the runtime restarts with it).
bool apply(CabinetLinkState& state, const std::optional<std::string>& shortName, UserDefaults& defaults);
// The apply button: apply() for the session's selected game, then the session's reset when it stored.
void applySelected(CabinetLinkState& state, SessionControls& session, UserDefaults& defaults);

} // namespace Model3CabinetSettings

} // namespace vestari
