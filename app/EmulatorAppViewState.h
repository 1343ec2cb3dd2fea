#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/model/CabinetNetworkSupport.h"
#include "library/model/ROMItem.h"
#include "platform/UUID.h"
#include "views/server-panel/BramblecastPanelState.h"
#include "views/sidebar/LibraryViewState.h"

namespace vestari {

// Asks the window to show the controller-mapping editor, scoped to a game or to none.
struct ControllerMappingEditorRequest {
    UUID id;
    std::optional<ROMItem> item;
};

// The main window's transient state, none of it persisted; one per window, starting at these values.
// The library column's part (management, selection, search) is its own.
struct EmulatorAppViewState : LibraryViewState, CabinetLinkState, BramblecastPanelState {
    // Launch flow
    std::optional<ROMItem> pendingDOSLaunchItem;
    bool didHandleAutorunROM = false;
    // Game screen and full screen
    bool isFullScreenPlayerPresented = false;
    double floatingScreenOffsetWidth = 0;
    double floatingScreenOffsetHeight = 0;
    std::int64_t saveStateSlot = 0;
    bool gameInputFocused = false;
    bool isNativeGameFullScreen = false;
    // The link sheet of a Model 3 game (the sidebar's cabinet settings are CabinetLinkState)
    std::optional<ROMItem> pendingModel3LinkLaunchItem;
    std::optional<ControllerMappingEditorRequest> controllerMappingEditorRequest;
};

} // namespace vestari
