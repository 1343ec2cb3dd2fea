#pragma once
#include <string>
#include <string_view>

// The Unicode character properties and case mappings every layer shares, from ICU's tables, so that the
// library's names, its records and the server's texts never disagree on what a space or a lower-case letter is.
namespace vestari::unicode {

// The White_Space property: tab, LF, VT, FF, CR, space, NEL, NBSP, U+1680, U+2000-U+200A, LS, PS,
// U+202F, U+205F, U+3000.
bool isWhitespaceOrNewline(char32_t c);
// Mandatory breaks: LF, VT, FF, CR, NEL, LS, PS.
bool isLineBreak(char32_t c);
// General category M (non-spacing, spacing and enclosing marks).
bool isCombiningMark(char32_t c);
// General categories L, M and N.
bool isLetterMarkOrNumber(char32_t c);

// Locale-independent full case mappings of UTF-8 text ("İ" lower-cases to "i" + U+0307); invalid bytes
// become U+FFFD.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
// Default case folding, for comparing names without regard to case.
std::string caseFolded(std::string_view utf8);

// The text without white space and line breaks at either end; malformed UTF-8 at an end stops the trim.
std::string_view trimmedWhitespaceAndNewlines(std::string_view utf8);

} // namespace vestari::unicode
