#include "library/model/RecordSupport.h"

#include <cstdint>

namespace vestari::record_support {
namespace {

bool isWhitespaceOrNewline(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Length of the UTF-8 sequence that starts at lead, or 0 when it is not a lead byte.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

char32_t decode(std::string_view s, std::size_t at, std::size_t length) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    switch (length) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

} // namespace

std::string_view trim_whitespace_and_newlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = sequenceLength(static_cast<unsigned char>(text[begin]));
        if (len == 0 || begin + len > text.size() || !isWhitespaceOrNewline(decode(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = sequenceLength(static_cast<unsigned char>(text[start]));
        if (len != end - start || !isWhitespaceOrNewline(decode(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace vestari::record_support
