#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/ControllerMappingEngine.h"

namespace vestari {

// One controller as the game-controller layer sees it.
class GameController {
public:
    virtual ~GameController() = default;
    virtual std::optional<std::string> vendorName() const = 0;
    virtual bool hasExtendedGamepad() const = 0;
    virtual bool hasMicroGamepad() const { return false; }
    // The extended gamepad's current physical input.
    virtual ControllerPhysicalInputSnapshot physicalInputSnapshot() = 0;
    // A micro gamepad is mapped directly, without a profile.
    virtual ControllerState microGamepadState() { return {}; }
};

// The list of attached controllers, in device-index order. Connections and disconnections are posted on
// the notification centre under these names, with the controller's address as the object.
class GameControllerFramework {
public:
    static constexpr std::string_view didConnect = "GCControllerDidConnectNotification";
    static constexpr std::string_view didDisconnect = "GCControllerDidDisconnectNotification";

    virtual ~GameControllerFramework() = default;
    virtual std::vector<std::shared_ptr<GameController>> controllers() = 0;
};

} // namespace vestari
