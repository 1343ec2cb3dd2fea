#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/HeapOptional.h"

// Small helpers shared by the library records; not part of any record's interface.
namespace vestari::record_support {

// Removes white space and line breaks (Unicode's, in UTF-8) at both ends.
std::string_view trim_whitespace_and_newlines(std::string_view text);

inline void hash_combine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <class T>
void hash_value(std::size_t& seed, const T& value) {
    hash_combine(seed, std::hash<T>()(value));
}

// An optional feeds its presence, then its value when present.
template <class T>
void hash_value(std::size_t& seed, const std::optional<T>& value) {
    hash_combine(seed, value.has_value() ? 1u : 0u);
    if (value) hash_value(seed, *value);
}

template <class T>
void hash_value(std::size_t& seed, const HeapOptional<T>& value) {
    hash_combine(seed, value.has_value() ? 1u : 0u);
    if (value) hash_value(seed, *value);
}

} // namespace vestari::record_support
