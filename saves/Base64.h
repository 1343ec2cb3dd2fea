#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vestari {

// Standard base64 (RFC 4648 alphabet), padded with "=", no line breaks.
std::string base64_encode(const Bytes& bytes);
// Appends the encoding to `out`.
void base64_append(std::string& out, const Bytes& bytes);

// Strict decoding of the form base64_encode writes: a length that is a multiple of four, only alphabet
// characters, "=" only as the final one or two characters, and unused bits zero. Anything else (line
// breaks, white space, missing padding, the URL-safe alphabet) gives none.
std::optional<Bytes> base64_decode_strict(std::string_view text);

} // namespace vestari
