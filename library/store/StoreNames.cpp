/*
 * Takes file names apart, decodes descriptor texts of unknown encoding into UTF-8, and decides
 * lexically whether a name or path stays where it belongs. The functions share no state and can be
 * called in any order. The extension and base-name helpers build on the last path component, and
 * the containment test on standardized paths. Decoding tries one encoding after another and can
 * let a caller's callback judge each result by the files it finds.
 */
#include "library/store/StoreNames.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace vestari::store_names {

// Works byte by byte without a locale: bytes above 0x7F pass unchanged, so UTF-8 stays intact, but
// accented letters keep their case.
std::string ascii_lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_uppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // ASCII folding never changes a length, so differing sizes settle the answer before any copy
    // is made.
    return a.size() == b.size() && ascii_lowercased(a) == ascii_lowercased(b);
}

std::string last_path_component(std::string_view name) {
    auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string path_extension(std::string_view name) {
    std::string last = last_path_component(name);
    auto dot = last.rfind('.');
    // A dot at position 0 marks a hidden name: ".cfg" has no extension, while "a.tar.gz" gives
    // "gz". base_name makes the same test, so the two always agree on where a name splits.
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string lowercased_extension(std::string_view name) { return ascii_lowercased(path_extension(name)); }

std::string base_name(std::string_view name) {
    std::string last = last_path_component(name);
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

std::string deleting_last_path_component(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
} // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// CR LF counts as two breaks, so "a\r\nb" gives "a", "" and "b"; callers must expect empty lines.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t skip = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') skip = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) skip = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            skip = 3;
        if (skip) {
            lines.push_back(std::move(current));
            current.clear();
            // The loop's own increment takes the last byte of the break.
            i += skip - 1;
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    // The rest is added even when empty, so the result has at least one line, also for empty text.
    lines.push_back(std::move(current));
    return lines;
}

std::string latin1_to_utf8(const Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Latin-1 values equal their code points, so two UTF-8 bytes suffice: 0xE9 becomes
            // 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

// Converts strictly: one sequence that iconv rejects discards the whole result, which is how
// decode_cue_text rules an encoding out.
std::optional<std::string> iconv_to_utf8(const Bytes& bytes, const char* encoding) {
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> input(bytes.begin(), bytes.end());
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        // E2BIG only means that the buffer is full; its content is already appended, and the next
        // round goes on where iconv stopped.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false; // an invalid or incomplete sequence
            break;
        }
    }
    if (ok) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        // A call without input flushes what the converter still holds; without it, the end of the
        // text could be lost.
        if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) ok = false;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

} // namespace

namespace {
std::string without_bom(std::string text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}
} // namespace

std::optional<std::string> decode_cue_text(const Bytes& bytes, const SheetFilesBeside& beside) {
    // GB 18030 takes most accented Latin letters followed by a letter as one character, so a sheet written on
    // Windows in Windows-1252 reads in it as names that stand nowhere.
    enum class Reading { utf8, gb18030, shiftJIS, windows1252, latin1 };
    const auto read = [&](Reading reading) -> std::optional<std::string> {
        switch (reading) {
        case Reading::utf8:
            if (!is_valid_utf8(bytes)) return std::nullopt;
            return without_bom(std::string(bytes.begin(), bytes.end()));
        case Reading::gb18030: return iconv_to_utf8(bytes, "GB18030");
        case Reading::shiftJIS: return iconv_to_utf8(bytes, "SHIFT_JIS");
        case Reading::windows1252: return iconv_to_utf8(bytes, "WINDOWS-1252");
        case Reading::latin1: return latin1_to_utf8(bytes);
        }
        return std::nullopt;
    };
    constexpr Reading fallbacks[] = {Reading::utf8, Reading::gb18030, Reading::shiftJIS, Reading::latin1};
    constexpr Reading readings[] = {Reading::utf8, Reading::gb18030, Reading::shiftJIS, Reading::windows1252,
                                    Reading::latin1};
    // With no callback the first accepted reading wins; Latin-1 accepts any bytes, so the list
    // cannot run out.
    if (!beside) {
        for (Reading reading : fallbacks)
            if (auto text = read(reading)) return text;
        return std::nullopt;
    }
    std::optional<std::string> first, best;
    std::size_t bestFound = 0;
    std::vector<std::string> tried;
    for (Reading reading : readings) {
        auto text = read(reading);
        if (!text) continue;
        // Windows-1252 is passed over here so that, when no reading finds a file, the answer is
        // the same as without a callback.
        if (!first && reading != Reading::windows1252) first = text;
        // Plain ASCII reads alike in UTF-8 and GB 18030, and the callback need not look for the
        // same files twice.
        if (std::find(tried.begin(), tried.end(), *text) != tried.end()) continue;
        const SheetFiles files = beside(*text);
        // A reading that names no files would match with 0 of 0 and end the search, hence the
        // first test.
        if (files.named > 0 && files.found == files.named) return text;
        // If one reading finds 1 of 3 files and a later one 2, the later replaces it; one that
        // finds none never becomes best.
        if (files.found > bestFound) {
            best = text;
            bestFound = files.found;
        }
        tried.push_back(std::move(*text));
    }
    return best ? best : first;
}

std::string decode_utf8_or_latin1(const Bytes& bytes) {
    if (is_valid_utf8(bytes)) return without_bom(std::string(bytes.begin(), bytes.end()));
    return latin1_to_utf8(bytes);
}

std::optional<std::string> safe_single_component(std::string_view name) {
    // The whole name is searched before it is cut, so a NUL in a folder part refuses it too.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    auto cut = name.find_last_of("/\\");
    std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

// "/a/b/../c/" becomes "/a/c", while the root keeps its single slash.
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty last element; drop it.
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text);
}

bool lexically_contained(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::string p = standardized(path).string();
    std::string f = standardized(folder).string();
    if (p == f) return true;
    // The added slash makes the prefix end at a component: "/a/b" holds "/a/b/c" but not "/a/bc".
    // The root already ends in one and gets no second.
    if (!f.empty() && f.back() != '/') f.push_back('/');
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

} // namespace vestari::store_names
