#include "input/GameControllerDiagnostics.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vestari {

std::string mappedSummary(const ControllerState& s) {
    std::string out;
    auto add = [&](bool on, const char* label) {
        if (!on) return;
        if (!out.empty()) out += '+';
        out += label;
    };
    auto flag = [](const std::optional<bool>& f) { return f.value_or(false); };
    add(s.up, "Up");
    add(s.down, "Down");
    add(s.left, "Left");
    add(s.right, "Right");
    add(s.a, "A");
    add(s.b, "B");
    add(s.x, "X");
    add(s.y, "Y");
    add(s.l, "L");
    add(s.r, "R");
    add(flag(s.physicalLeftShoulderPressed), "L-Shoulder");
    add(flag(s.physicalRightShoulderPressed), "R-Shoulder");
    add(flag(s.physicalLeftTriggerPressed), "ZL");
    add(flag(s.physicalRightTriggerPressed), "ZR");
    add(flag(s.leftStickPressed), "L3");
    add(flag(s.rightStickPressed), "R3");
    add(s.start, "Start");
    add(s.select, "Select");
    return out;
}

bool isNintendoController(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"nintendo", "switch", "pro controller", "joy-con"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

} // namespace vestari

#include "input/ControllerMappingEngine.h"

namespace vestari {

std::string extendedGamepadDebugText(const ControllerPhysicalInputSnapshot& s) {
    using P = ControllerPhysicalButton;
    using A = ControllerPhysicalAxis;
    std::string active;
    auto add = [&](bool on, const char* label) {
        if (!on) return;
        if (!active.empty()) active += '+';
        active += label;
    };
    auto pressed = [&](P b) { return s.value(b) > 0.5f; };
    add(pressed(P::a), "A");
    add(pressed(P::b), "B");
    add(pressed(P::x), "X");
    add(pressed(P::y), "Y");
    add(pressed(P::dpadLeft), "Left");
    add(pressed(P::dpadRight), "Right");
    add(pressed(P::dpadUp), "Up");
    add(pressed(P::dpadDown), "Down");
    add(s.axis(A::leftX) < -0.35f, "LStickLeft");
    add(s.axis(A::leftX) > 0.35f, "LStickRight");
    add(s.axis(A::leftY) > 0.35f, "LStickUp");
    add(s.axis(A::leftY) < -0.35f, "LStickDown");
    add(pressed(P::leftThumbstickButton), "L3");
    add(pressed(P::rightThumbstickButton), "R3");
    const std::string mapped = mappedSummary(ControllerMappingEngine::controllerState(s, ControllerMappingProfile::identity()));
    std::string out;
    if (!active.empty()) out = "Extended: " + active;
    if (!mapped.empty()) out += (out.empty() ? "" : " | ") + ("Mapped: " + mapped);
    return out.empty() ? "Raw: none" : out;
}

} // namespace vestari
