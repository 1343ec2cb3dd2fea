#pragma once
#include <functional>
#include <string>

#include "library/model/ControllerState.h"

namespace vestari {

class GameControllerBridge;

// What the session needs of the game-controller bridge: it reports the mapped state, the connection status
// and a diagnostic text, each only when it changed. The stand-in reports nothing.
class ExternalControllerSource {
public:
    using InputChanged = std::function<void(const ControllerState&)>;
    using StatusChanged = std::function<void(const ExternalControllerStatus&)>;
    using DebugChanged = std::function<void(const std::string&)>;

    virtual ~ExternalControllerSource() = default;
    virtual void start(InputChanged onInputChanged, StatusChanged onStatusChanged, DebugChanged onDebugChanged) {
        (void)onInputChanged;
        (void)onStatusChanged;
        (void)onDebugChanged;
    }
    // The real bridge behind this source, for the mapping editor; none for the stand-in.
    virtual GameControllerBridge* gameControllerBridge() { return nullptr; }
};

} // namespace vestari
