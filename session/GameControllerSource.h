/*
 * Joins the SDL pad framework and the game-controller bridge into one object that serves the
 * session both as its controller source and as its mapping context. It owns both parts and
 * forwards each call to the bridge.
 */
#pragma once
#include "input/ControllerMapping.h"
#include "input/GameControllerBridge.h"
#include "input/SDLGameControllerFramework.h"
#include "session/ControllerMappingContext.h"
#include "session/ExternalControllerSource.h"

namespace vestari {

// The session's game controllers in the running application: SDL's pads through the game-controller bridge,
// which is also the session's mapping context.
class GameControllerSource final : public ExternalControllerSource, public ControllerMappingContext {
public:
    // Keeps nothing of its own: the loop, the notification centre and the store are passed on to
    // the two members.
    GameControllerSource(MainLoop& loop, NotificationCenter& center, ControllerMappingStore& store)
        : framework_(center, loop), bridge_(center, store, loop, framework_) {}

    void start(InputChanged onInputChanged, StatusChanged onStatusChanged, DebugChanged onDebugChanged) override {
        bridge_.start(std::move(onInputChanged), std::move(onStatusChanged), std::move(onDebugChanged));
    }
    void setMappingContext(std::optional<ConsoleKind> console, std::optional<std::string> gameIdentifier) override {
        bridge_.setMappingContext(console, std::move(gameIdentifier));
    }
    GameControllerBridge& bridge() { return bridge_; }
    GameControllerBridge* gameControllerBridge() override { return &bridge_; }

private:
    // Must stay declared before the bridge, whose constructor receives it: members are built in
    // declaration order and destroyed in reverse.
    SDLGameControllerFramework framework_;
    GameControllerBridge bridge_;
};

} // namespace vestari
