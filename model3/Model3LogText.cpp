/*
 * Decodes a log's raw bytes into UTF-8 without keeping state between calls. model3_log_text
 * matches the leading bytes against the known marks, then passes the whole buffer to utf16 or
 * utf32, which skip the mark themselves, or handles unmarked and UTF-8 text on its own.
 */
#include "model3/Model3LogText.h"

#include <cstring>

#include "platform/UTF8.h"

namespace vestari {

namespace {

bool starts_with(const Bytes& bytes, std::initializer_list<std::uint8_t> mark) {
    // The size test comes first so that memcmp stays inside a log shorter than the mark.
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.begin(), mark.size()) == 0;
}

std::string utf16(const Bytes& bytes, bool big) {
    std::string out;
    auto unit = [&](std::size_t at) -> char32_t {
        return big ? char32_t(bytes[at] << 8 | bytes[at + 1]) : char32_t(bytes[at + 1] << 8 | bytes[at]);
    };
    std::size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t u = unit(i);
        // Needs all four bytes of the pair. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, u); // a lone surrogate becomes U+FFFD
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD); // a cut-off last unit
    return out;
}

std::string utf32(const Bytes& bytes, bool big) {
    std::string out;
    std::size_t i = 4;
    for (; i + 3 < bytes.size(); i += 4) {
        char32_t cp = 0;
        // Builds the value from its highest byte down, so little-endian 41 00 00 00 gives 0x41.
        for (int k = 0; k < 4; ++k) cp = cp << 8 | bytes[i + (big ? k : 3 - k)];
        append_utf8(out, cp);
    }
    // One to three leftover bytes yield a single U+FFFD.
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

} // namespace

std::string model3_log_text(const Bytes& bytes) {
    // UTF-32 LE's mark begins with UTF-16 LE's: test it first.
    if (starts_with(bytes, {0xFF, 0xFE, 0x00, 0x00})) return utf32(bytes, false);
    if (starts_with(bytes, {0x00, 0x00, 0xFE, 0xFF})) return utf32(bytes, true);
    if (starts_with(bytes, {0xFF, 0xFE})) return utf16(bytes, false);
    if (starts_with(bytes, {0xFE, 0xFF})) return utf16(bytes, true);
    const std::size_t from = starts_with(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + from, bytes.size() - from);
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    // The cast stops a signed char from sign-extending: 0xE9 must become U+00E9.
    for (char c : text) append_utf8(out, static_cast<std::uint8_t>(c));
    return out;
}

} // namespace vestari
