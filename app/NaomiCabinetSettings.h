#pragma once
#include <optional>
#include <string>

#include "app/EmulatorAppViewState.h"
#include "library/model/ROMItem.h"
#include "views/sidebar/SessionControls.h"

namespace vestari {

class UserDefaults;

// The selected NAOMI 2 link game's cabinet settings between the window's state and the user defaults that
// the Flycast session reads at its start. Only NAOMI 2 games whose short name begins with "initd" have them.
namespace NaomiCabinetSettings {

std::optional<std::string> selectedShortName(const std::optional<ROMItem>& selected);

// Mode, ports and server address of the game into the state; nothing without a short name.
void load(CabinetLinkState& state, const std::optional<std::string>& shortName, const UserDefaults& defaults);

// The sidebar's apply: stores the edited values first (kept even when they then fail), then checks them as a
// start would. A failure goes to the state's alert. True when the game is to be reset.
bool apply(CabinetLinkState& state, const std::optional<std::string>& shortName, UserDefaults& defaults);

// The mode picker's setter: dropped without a short name; stores the mode at once. True when the game is to
// be reset (switching off).
bool setMode(CabinetLinkState& state, const std::optional<std::string>& shortName, NaomiCabinetNetworkMode mode,
             UserDefaults& defaults);

// The checkmark and the mode binding for the session's selected game, resetting the session when they say so.
void applySelected(CabinetLinkState& state, SessionControls& session, UserDefaults& defaults);
void setSelectedMode(CabinetLinkState& state, SessionControls& session, NaomiCabinetNetworkMode mode,
                     UserDefaults& defaults);

} // namespace NaomiCabinetSettings

} // namespace vestari
