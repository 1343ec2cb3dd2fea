/*
 * Matches the player and the cabinet settings to a newly selected game. Clearing the selection
 * always takes the player down; otherwise the game's console decides, and consoles without a case
 * change nothing.
 */
#include "app/SelectedGameReaction.h"

#include "app/EmulatorAppSettings.h"
#include "app/FullScreenPlayer.h"
#include "app/Model3CabinetSettings.h"
#include "app/NaomiCabinetSettings.h"

namespace vestari {

void SelectedGameReaction::handleSelectedROMChange(const std::optional<UUID>& newID,
                                                   const std::optional<ROMItem>& selected, EmulatorAppViewState& state,
                                                   EmulatorAppSettings& settings, const UserDefaults& defaults) const {
    if (!newID) {
        settings.setPureEnjoyMode(false);
        state.isFullScreenPlayerPresented = false;
        exitNativeFullScreenKeepingPlayer();
        return;
    }
    // An ID may come without its item; the view state then stays as it was.
    if (!selected) return;
    const auto leavePlayer = [&] {
        // Does nothing when neither the player nor native full screen is up.
        if (!state.isFullScreenPlayerPresented && !state.isNativeGameFullScreen) return;
        state.isFullScreenPlayerPresented = false;
        exitNativeFullScreenKeepingPlayer();
    };
    switch (selected->console) {
    case ConsoleKind::model3:
        Model3CabinetSettings::load(state, Model3CabinetSettings::selectedShortName(selected), defaults);
        // A native display replaces the player, so the player goes down; otherwise it comes up,
        // but only for a running game and not twice.
        if (FullScreenPlayer::usesNativeModel3Display()) leavePlayer();
        else if (isRunning() && !state.isFullScreenPlayerPresented) enterFullScreenPlayer();
        break;
    case ConsoleKind::dos: leavePlayer(); break;
    case ConsoleKind::naomi2:
        NaomiCabinetSettings::load(state, NaomiCabinetSettings::selectedShortName(selected), defaults);
        break;
    default: break;
    }
}

} // namespace vestari
