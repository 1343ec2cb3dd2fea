/*
 * Looks up properties of single code points in ICU's tables, changes the case of whole UTF-8 texts
 * and trims white space from their ends. The case functions handle pure ASCII byte by byte and
 * send other text through a UTF-16 UnicodeString and back. Trimming converts nothing: it finds
 * character boundaries with utf8_sequence_at and returns a view into the caller's text, valid only
 * as long as that text is.
 */
#include "platform/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/UTF8.h"

namespace vestari::unicode {

namespace {

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace

bool isWhitespaceOrNewline(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool isLineBreak(char32_t c) {
    // CR, LF and NEL have line-break classes of their own; VT, FF, LS and PS share the
    // mandatory-break class.
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK)) {
    case U_LB_MANDATORY_BREAK: case U_LB_CARRIAGE_RETURN: case U_LB_LINE_FEED: case U_LB_NEXT_LINE:
        return true;
    default:
        return false;
    }
}

// U_GET_GC_MASK gives one bit for the code point's category, so a single AND tests a whole group
// of categories.
bool isCombiningMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool isLetterMarkOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string lowercased(std::string_view s) {
    // Most texts (paths, hosts, digests) are ASCII: no conversion needed.
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    // The root locale keeps the result the same for every user; under Turkish rules "I" would
    // become a dotless "ı".
    return toUTF8(toUnicode(s).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    return toUTF8(toUnicode(s).toUpper(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view s) {
    // For ASCII, default case folding and lower-casing give the same result.
    if (isASCII(s)) return lowercased(s);
    return toUTF8(toUnicode(s).foldCase(U_FOLD_CASE_DEFAULT));
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        std::size_t len = utf8_sequence_at(text, begin, &c);
        if (len == 0 || !isWhitespaceOrNewline(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    // A text of white space alone leaves begin at its end, so this loop does not run and the
    // result is empty.
    while (end > begin) {
        // Step back to the lead byte of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c = 0;
        // The sequence must end exactly at end, or the tail is malformed. For U+3000 (E3 80 80),
        // start steps back two bytes to E3 and the decoded length 3 equals end - start. Cutting
        // the text at end keeps the decoder out of what was already trimmed.
        if (utf8_sequence_at(text.substr(0, end), start, &c) != end - start || !isWhitespaceOrNewline(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace vestari::unicode
