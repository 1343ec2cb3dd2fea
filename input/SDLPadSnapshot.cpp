#include "input/SDLPadSnapshot.h"

#include <algorithm>

namespace vestari {

ControllerPhysicalInputSnapshot physicalInputSnapshot(const SDLPadReading& r) {
    using P = ControllerPhysicalButton;
    using A = ControllerPhysicalAxis;
    auto b = [&](int n) { return r.buttons[n] ? 1.0f : 0.0f; };
    auto axis = [&](int n) { return sdl_controllers::axisValue(r.axes[n]); };
    std::map<P, float> buttons = {
        {P::a, b(0)},
        {P::b, b(1)},
        {P::x, b(2)},
        {P::y, b(3)},
        {P::options, std::max(b(4), b(5))},
        {P::menu, b(6)},
        {P::leftThumbstickButton, b(7)},
        {P::rightThumbstickButton, b(8)},
        {P::leftShoulder, b(9)},
        {P::rightShoulder, b(10)},
        {P::dpadUp, b(11)},
        {P::dpadDown, b(12)},
        {P::dpadLeft, b(13)},
        {P::dpadRight, b(14)},
        {P::leftTrigger, std::max(0.0f, r.axes[4] / 32767.0f)},
        {P::rightTrigger, std::max(0.0f, r.axes[5] / 32767.0f)},
    };
    std::map<A, float> axes = {
        {A::leftX, axis(0)},
        {A::leftY, -axis(1)},
        {A::rightX, axis(2)},
        {A::rightY, -axis(3)},
    };
    return ControllerPhysicalInputSnapshot(std::move(buttons), std::move(axes));
}

} // namespace vestari
