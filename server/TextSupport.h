#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vestari::text {

// UTF-8 <-> code points. Invalid bytes decode as U+FFFD.
std::vector<char32_t> decodeUTF8(std::string_view s);
std::string encodeUTF8(const std::vector<char32_t>& scalars);
void appendUTF8(std::string& out, char32_t c);

// White space and line breaks: tab, LF, VT, FF, CR, NEL, the space separators, LS and PS.
bool isWhitespaceOrNewline(char32_t c);
// Unicode letters, marks and numbers (general categories L, M, N).
bool isLetterMarkOrNumber(char32_t c);

// Removes white space and line breaks from both ends.
std::string trimmed(std::string_view s);
// Removes every character of `set` (ASCII only) from both ends.
std::string trimmedCharacters(std::string_view s, std::string_view set);

// Locale-independent Unicode case mapping.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
// Every occurrence of `what` removed.
std::string removingAll(std::string_view s, std::string_view what);

// The last path component ("/"-separated) of a path text, without its extension (from the last "." on).
std::string lastComponentWithoutExtension(std::string_view path);

} // namespace vestari::text
