/*
 * Turns a controller's name into a naming family, and a family with a physical button into the
 * text to show for it. A caller passes the result of resolve to label; nothing is remembered
 * between calls. Axis titles do not depend on the family. The returned views all point at string
 * literals, so they stay valid for the whole run.
 */
#include "input/ControllerDisplayFamily.h"

#include <algorithm>
#include <string>

namespace vestari::controller_display_family {

ControllerDisplayFamily resolve(std::string_view name) {
    std::string lower(name);
    // Folds ASCII letters by hand, so the locale plays no part and the bytes of other UTF-8
    // characters pass unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    const auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("xbox")) return ControllerDisplayFamily::xbox;
    if (has("dualshock") || has("dualsense") || has("playstation")) return ControllerDisplayFamily::playStation;
    if (has("nintendo") || has("switch") || has("joy-con")) return ControllerDisplayFamily::nintendo;
    // A name such as "Wireless Controller" holds none of the words and ends here.
    return ControllerDisplayFamily::generic;
}

std::string_view label(ControllerDisplayFamily family, ControllerPhysicalButton button) {
    using B = ControllerPhysicalButton;
    const bool ps = family == ControllerDisplayFamily::playStation;
    const bool nin = family == ControllerDisplayFamily::nintendo;
    // There is no default case, so a compiler that checks enum switches can point out a button
    // added without a label.
    switch (button) {
    // Nintendo pads print A and B, and X and Y, the other way round from Xbox pads, so physical a
    // shows "B" and x shows "Y".
    case B::a: return ps ? "\u00D7" : nin ? "B" : "A";
    case B::b: return ps ? "\u25CB" : nin ? "A" : "B";
    case B::x: return ps ? "\u25A1" : nin ? "Y" : "X";
    case B::y: return ps ? "\u25B3" : nin ? "X" : "Y";
    case B::dpadUp: return "方向键上";
    case B::dpadDown: return "方向键下";
    case B::dpadLeft: return "方向键左";
    case B::dpadRight: return "方向键右";
    case B::leftShoulder: return ps ? "L1" : nin ? "L" : "LB";
    case B::rightShoulder: return ps ? "R1" : nin ? "R" : "RB";
    case B::leftTrigger: return ps ? "L2" : nin ? "ZL" : "LT";
    case B::rightTrigger: return ps ? "R2" : nin ? "ZR" : "RT";
    case B::leftThumbstickButton: return "L3";
    case B::rightThumbstickButton: return "R3";
    case B::menu: return ps ? "Options" : nin ? "+" : "Menu";
    case B::options: return ps ? "Create" : nin ? "\u2212" : "View";
    case B::leftStickUp: return "左摇杆上";
    case B::leftStickDown: return "左摇杆下";
    case B::leftStickLeft: return "左摇杆左";
    case B::leftStickRight: return "左摇杆右";
    }
    return "";
}

} // namespace vestari::controller_display_family

namespace vestari {

std::string_view controller_axis_title(ControllerPhysicalAxis axis) {
    switch (axis) {
    case ControllerPhysicalAxis::leftX: return "左摇杆 X";
    case ControllerPhysicalAxis::leftY: return "左摇杆 Y";
    case ControllerPhysicalAxis::rightX: return "右摇杆 X";
    case ControllerPhysicalAxis::rightY: return "右摇杆 Y";
    }
    // Reached only by a value outside the enum.
    return "";
}

} // namespace vestari
