#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vestari {

// Length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 when there is none; its code point goes to out.
std::size_t utf8_sequence_at(std::string_view text, std::size_t at, char32_t* out = nullptr);

// Appends the code point's UTF-8 form; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(const Bytes& bytes);

} // namespace vestari
