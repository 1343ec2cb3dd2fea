#pragma once
#include <string_view>

#include "input/ControllerMapping.h"

namespace vestari {

// How a controller's maker names its buttons, so that a PlayStation pad shows "×" where an Xbox pad shows "A".
enum class ControllerDisplayFamily { xbox, playStation, nintendo, generic };

namespace controller_display_family {
// The first family whose words the lower-cased name contains: xbox, then PlayStation, then Nintendo.
ControllerDisplayFamily resolve(std::string_view name);
// generic names every button as xbox does.
std::string_view label(ControllerDisplayFamily family, ControllerPhysicalButton button);
} // namespace controller_display_family

// "左摇杆 X" … "右摇杆 Y".
std::string_view controller_axis_title(ControllerPhysicalAxis axis);

} // namespace vestari
