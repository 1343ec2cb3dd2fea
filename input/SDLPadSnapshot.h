#pragma once
#include "input/ControllerMappingEngine.h"
#include "input/GameControllerFramework.h"
#include "platform/SDLControllers.h"

namespace vestari {

// The one conversion of an SDL reading, whether it came from a game controller or a bare joystick: Y
// negated (SDL's grows downward), a trigger resting below zero reads 0, back is options and guide is home.
GCExtendedGamepad extendedGamepad(const SDLPadReading& reading);

// A bare joystick's reading, through the same conversion (back and guide both press options).
ControllerPhysicalInputSnapshot physicalInputSnapshot(const SDLPadReading& reading);

} // namespace vestari
