#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestari::text {

// Canonical composition (Unicode Normalization Form C).
std::vector<char32_t> canonicallyComposed(const std::vector<char32_t>& scalars);
// The same for UTF-8 text; ASCII text comes back unchanged without work.
std::string canonicallyComposed(std::string_view utf8);

namespace unicode_tables {
struct CombiningClass {
    char32_t scalar;
    std::uint8_t combiningClass;
};
struct Decomposition {
    char32_t scalar;
    char32_t first;
    char32_t second; // 0 for a singleton
};
struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};
extern const CombiningClass kCombiningClasses[];
extern const std::size_t kCombiningClassCount;
extern const Decomposition kDecompositions[];
extern const std::size_t kDecompositionCount;
extern const Composition kCompositions[];
extern const std::size_t kCompositionCount;
} // namespace unicode_tables

} // namespace vestari::text
