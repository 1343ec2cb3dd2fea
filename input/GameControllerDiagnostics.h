#pragma once
#include <string>
#include <string_view>

#include "library/model/ControllerState.h"

namespace vestari {

// The labels of a state's pressed controls joined with "+" ("A+L+ZL+Start"); empty when nothing is pressed,
// which is how the bridge tells an idle controller from one in use. Stick and trigger values are not listed.
std::string mappedSummary(const ControllerState& state);

// Names containing "nintendo", "switch", "pro controller" or "joy-con", in any letter case.
bool isNintendoController(std::string_view name);

} // namespace vestari

