/*
 * Turns one raw SDL pad reading into gamepad fields by fixed array positions, and for a bare
 * joystick passes that result on to make a physical input snapshot. Nothing is kept from one
 * reading to the next.
 */
#include "input/SDLPadSnapshot.h"

#include "input/PhysicalInputReading.h"

namespace vestari {

GCExtendedGamepad extendedGamepad(const SDLPadReading& r) {
    using sdl_controllers::axisValue;
    using sdl_controllers::triggerValue;
    GCExtendedGamepad g;
    // The indices follow SDL's own button order, so the reading has to be filled in that order.
    g.buttonA = r.buttons[0];
    g.buttonB = r.buttons[1];
    g.buttonX = r.buttons[2];
    g.buttonY = r.buttons[3];
    g.buttonOptions = r.buttons[4];
    g.buttonHome = r.buttons[5];
    g.buttonMenu = r.buttons[6];
    g.leftThumbstickButton = r.buttons[7];
    g.rightThumbstickButton = r.buttons[8];
    g.leftShoulder = r.buttons[9];
    g.rightShoulder = r.buttons[10];
    g.dpadUp = r.buttons[11];
    g.dpadDown = r.buttons[12];
    g.dpadLeft = r.buttons[13];
    g.dpadRight = r.buttons[14];
    // Opposite directions held together cancel: left and right give 1 - 1 = 0, while right alone
    // gives 1.
    g.dpadX = (g.dpadRight ? 1.0f : 0.0f) - (g.dpadLeft ? 1.0f : 0.0f);
    g.dpadY = (g.dpadUp ? 1.0f : 0.0f) - (g.dpadDown ? 1.0f : 0.0f);
    g.leftThumbstickX = axisValue(r.axes[0]);
    g.leftThumbstickY = -axisValue(r.axes[1]);
    g.rightThumbstickX = axisValue(r.axes[2]);
    g.rightThumbstickY = -axisValue(r.axes[3]);
    g.leftTrigger = triggerValue(r.axes[4]);
    g.rightTrigger = triggerValue(r.axes[5]);
    return g;
}

ControllerPhysicalInputSnapshot physicalInputSnapshot(const SDLPadReading& r) {
    static const GCPhysicalInputProfile noElements;
    return physical_input::physicalInputSnapshot(noElements, extendedGamepad(r));
}

} // namespace vestari
