#pragma once
#include <string>
#include <string_view>

namespace vestari {

// Finder-like ordering of names: letters without regard to case, runs of digits by their number
// ("disk2" before "disk10"). Returns <0, 0 or >0.
int natural_compare(std::string_view a, std::string_view b);

inline bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

// A key whose plain byte order is the natural order: sorting many names by their keys compares bytes
// instead of walking digit runs in every comparison. Equal keys exactly when natural_compare gives 0.
std::string natural_sort_key(std::string_view name);

} // namespace vestari
