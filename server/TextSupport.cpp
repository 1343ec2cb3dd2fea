/*
 * Text helpers in two groups: those that need whole characters decode to code points first, and
 * those that search for given text work on the bytes directly. trimmed shows the first path, going
 * through decodeUTF8, the white space test and encodeUTF8. Character classes and case mapping are
 * passed on to the platform's unicode functions.
 */
#include "server/TextSupport.h"

#include <unicode/utf8.h>

#include "platform/UnicodeText.h"

namespace vestari::text {


std::vector<char32_t> decodeUTF8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // The macro advances i past the bytes it consumed, which is why the loop header has no
        // increment.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

void appendUTF8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF are no scalars: they are written as U+FFFD.
    if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = 0xFFFD;
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro checks nothing itself: it relies on the replacement above and on a buffer of
    // U8_MAX_LENGTH bytes.
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string encodeUTF8(const std::vector<char32_t>& scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) appendUTF8(out, c);
    return out;
}

bool isWhitespaceOrNewline(char32_t c) { return unicode::isWhitespaceOrNewline(c); }

bool isLetterMarkOrNumber(char32_t c) { return unicode::isLetterMarkOrNumber(c); }

std::string trimmed(std::string_view s) {
    auto scalars = decodeUTF8(s);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isWhitespaceOrNewline(scalars[begin])) ++begin;
    while (end > begin && isWhitespaceOrNewline(scalars[end - 1])) --end;
    // Text with nothing to trim is returned byte for byte; only shortened text is re-encoded, and
    // there invalid bytes come out as U+FFFD.
    if (begin == 0 && end == scalars.size()) return std::string(s);
    return encodeUTF8(std::vector<char32_t>(scalars.begin() + static_cast<std::ptrdiff_t>(begin),
                                            scalars.begin() + static_cast<std::ptrdiff_t>(end)));
}

// Compares single bytes, so a multi-byte character in the set would match fragments of other
// characters.
std::string trimmedCharacters(std::string_view s, std::string_view set) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && set.find(s[begin]) != std::string_view::npos) ++begin;
    while (end > begin && set.find(s[end - 1]) != std::string_view::npos) --end;
    return std::string(s.substr(begin, end - begin));
}

std::string lowercased(std::string_view s) { return unicode::lowercased(s); }

std::string uppercased(std::string_view s) { return unicode::uppercased(s); }

// substr clamps to the length of s, so a prefix longer than s just compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    // The length test must come first, because the unsigned subtraction would wrap for a longer
    // suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string removingAll(std::string_view s, std::string_view what) {
    // An empty text is found at every position without moving pos forward, so the loop would not
    // end.
    if (what.empty()) return std::string(s);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto hit = s.find(what, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        // The search goes on behind the hit in the original text, so a match formed by a removal
        // stays: removing "ab" from "aabb" leaves "ab".
        pos = hit + what.size();
    }
    out.append(s.substr(pos));
    return out;
}

// "/a/b.tar.gz/" loses its slash, then the directory, then the last extension, giving "b.tar"; "/"
// alone gives an empty string.
std::string lastComponentWithoutExtension(std::string_view path) {
    // A path's trailing slashes do not make an empty last component.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = last.rfind('.');
    // A leading dot (".hidden") is a name, not an extension.
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    return std::string(last);
}

} // namespace vestari::text
