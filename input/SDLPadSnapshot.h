#pragma once
#include "input/ControllerMappingEngine.h"
#include "platform/SDLControllers.h"

namespace vestari {

// The one conversion of an SDL reading, whether it came from a game controller or a bare joystick: Y
// negated (SDL's grows downward), a trigger resting below zero reads 0, back and guide both press options.
ControllerPhysicalInputSnapshot physicalInputSnapshot(const SDLPadReading& reading);

} // namespace vestari
