/*
 * Turns a controller state into a short text of its pressed controls, and tells from a name
 * whether a controller belongs to one family. Both functions only read their argument and keep
 * nothing between calls.
 */
#include "input/GameControllerDiagnostics.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vestari {

std::string mappedSummary(const ControllerState& s) {
    std::string out;
    // The plus sign goes in only when a label is already there, so Left and A give "Left+A" with
    // none at either end.
    auto add = [&](bool on, const char* label) {
        if (!on) return;
        if (!out.empty()) out += '+';
        out += label;
    };
    // An optional control that is absent counts as not pressed.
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
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"nintendo", "switch", "pro controller", "joy-con"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

} // namespace vestari

