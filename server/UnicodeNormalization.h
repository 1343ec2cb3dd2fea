#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vestari::text {

// Canonical composition (Unicode Normalization Form C).
std::vector<char32_t> canonicallyComposed(const std::vector<char32_t>& scalars);
// The same for UTF-8 text; ASCII text comes back unchanged without work.
std::string canonicallyComposed(std::string_view utf8);

} // namespace vestari::text
