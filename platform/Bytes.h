/*
 * Copies text to bytes and back one for one: lengths are kept, zero bytes included, and no text
 * encoding is checked or changed.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vestari {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

inline Bytes bytes_from_string(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline std::string string_from_bytes(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace vestari
