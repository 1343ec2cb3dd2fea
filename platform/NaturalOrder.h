#pragma once
#include <string_view>

namespace vestari {

// Finder-like ordering of names: letters without regard to case, runs of digits by their number
// ("disk2" before "disk10"). Returns <0, 0 or >0.
int natural_compare(std::string_view a, std::string_view b);

inline bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

} // namespace vestari
