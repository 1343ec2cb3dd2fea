#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vestari {

// Standard base64 (RFC 4648 alphabet), padded with "=", no line breaks.
std::string base64_encode(const Bytes& bytes);
// Appends the encoding to `out`.
void base64_append(std::string& out, const Bytes& bytes);

// Characters the encoding of `byteCount` bytes takes.
constexpr std::size_t base64_encoded_length(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }
// Writes exactly base64_encoded_length(size) characters at `out`.
void base64_encode_to(const std::uint8_t* data, std::size_t size, char* out);

// Strict decoding of the form base64_encode writes: a length that is a multiple of four, only alphabet
// characters, "=" only as the final one or two characters, and unused bits zero. Anything else (line
// breaks, white space, missing padding, the URL-safe alphabet) gives none.
std::optional<Bytes> base64_decode_strict(std::string_view text);

} // namespace vestari
