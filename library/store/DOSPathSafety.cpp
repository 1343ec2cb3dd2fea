/*
 * Reduces path texts to a slash-separated relative form or throws, joins that form to a root, and
 * converts between raw member names and the backslash-octal text of a listing. resolvedURL runs
 * normalizedRelativePath first and then tests the joined result once more by string prefix. The
 * functions share no state.
 */
#include "library/store/DOSPathSafety.h"

#include <vector>

#include "library/store/StoreNames.h"

namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

std::string DOSPathSafety::normalizedRelativePath(std::string_view raw) {
    const std::string given(raw);
    auto refuse = [&] { return DOSArchiveError::invalidEntry(given); };
    // A leading separator must be refused before the trimming below, which would otherwise turn
    // "/GAME/A.EXE" into the relative "GAME/A.EXE".
    if (given.find('\0') != std::string::npos || given.starts_with("/") || given.starts_with("\\")) throw refuse();
    std::string text = given;
    for (char& c : text)
        if (c == '\\') c = '/';
    auto isTrimmed = [](char c) { return c == '/' || c == '\n' || c == '\r' || c == '\t' || c == ' '; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (text.empty()) throw refuse();
    std::size_t start = 0;
    bool first = true;
    while (true) {
        auto slash = text.find('/', start);
        std::string_view part = std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Two separators in a row give an empty part, so "GAME//A.EXE" is refused rather than
        // collapsed.
        if (part.empty() || part == "." || part == "..") throw refuse();
        if (first && part.find(':') != std::string_view::npos) throw refuse();
        first = false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return text;
}

fs::path DOSPathSafety::resolvedURL(std::string_view path, const fs::path& root) {
    std::string normalized = normalizedRelativePath(path);
    fs::path base = standardized(root);
    fs::path url = standardized(base / normalized);
    std::string prefix = base.string();
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    // The prefix ends in "/", so with root "/lib/dos" the path "/lib/dos2/a" does not pass.
    if (!url.string().starts_with(prefix) || url.string().size() == prefix.size())
        throw DOSArchiveError::invalidEntry(std::string(path));
    return url;
}

std::string DOSPathSafety::decodedArchiveListingPath(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size());
    bool decoded = false;
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < line.size();) {
        // For example "\303\251" gives 3*64+0*8+3 = 195 and 2*64+5*8+1 = 169, the two UTF-8 bytes
        // of "é". A backslash with fewer than three octal digits after it is copied as it is.
        if (line[i] == '\\' && i + 3 < line.size() && octal(line[i + 1]) && octal(line[i + 2]) && octal(line[i + 3])) {
            int value = (line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 + (line[i + 3] - '0');
            // "\400" to "\777" cannot be one byte: such a text stays as it is.
            if (value <= 255) {
                bytes.push_back(static_cast<char>(value));
                decoded = true;
                i += 4;
                continue;
            }
        }
        bytes.push_back(line[i]);
        ++i;
    }
    if (!decoded || !is_valid_utf8(bytes)) return std::string(line);
    return bytes;
}

std::string DOSPathSafety::archiveListingPath(std::string_view name) {
    if (is_valid_utf8(name)) return std::string(name);
    // Escape only what keeps the text from being UTF-8: the bytes of each invalid sequence.
    std::string out;
    auto escape = [&](unsigned char byte) {
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + (byte >> 6)));
        out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (byte & 7)));
    };
    for (std::size_t i = 0; i < name.size();) {
        unsigned char lead = static_cast<unsigned char>(name[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length > 0 && i + length <= name.size() && is_valid_utf8(name.substr(i, length))) {
            out.append(name.substr(i, length));
            i += length;
        } else {
            // Stepping one byte only lets a valid character right after a bad byte survive. Byte
            // 0xE9 becomes "\351": 233 is 3*64+5*8+1.
            escape(lead);
            ++i;
        }
    }
    return out;
}

} // namespace vestari
