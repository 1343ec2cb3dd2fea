#pragma once
#include <functional>
#include <optional>

#include "app/EmulatorAppViewState.h"
#include "library/model/ROMItem.h"
#include "platform/UUID.h"

namespace vestari {

class EmulatorAppSettings;
class UserDefaults;

// What the main window does when the session's selected game changes: loads the game's cabinet-link settings
// for the sidebar and brings the full-screen player up or down. It never starts, stops or reloads a game.
struct SelectedGameReaction {
    std::function<void()> enterFullScreenPlayer;
    std::function<void()> exitNativeFullScreenKeepingPlayer;
    std::function<bool()> isRunning;

    void handleSelectedROMChange(const std::optional<UUID>& newID, const std::optional<ROMItem>& selected,
                                 EmulatorAppViewState& state, EmulatorAppSettings& settings,
                                 const UserDefaults& defaults) const;
};

} // namespace vestari
