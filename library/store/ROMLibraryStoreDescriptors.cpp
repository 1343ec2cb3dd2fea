/*
 * Reads the file names out of cue sheets and GDI track lists, finds those files on disk, and picks
 * the file a disc package should be started from. Text is decoded, split into lines and passed to
 * a parser that yields one name or nothing per line; the names are then reduced to their first
 * occurrences. existingPackageFileURL maps a name to a real file, exact spelling first and then
 * ignoring case. Cue decoding uses that same lookup to judge a reading of the bytes, so parser and
 * lookup depend on each other there.
 */
#include <algorithm>
#include <charconv>

#include "library/store/ROMLibraryStore.h"
#include "library/store/StoreNames.h"

// Readers of disc descriptor texts (cue sheets, GDI track lists) and the choice of a package's entry file.
namespace vestari {

namespace fs = std::filesystem;
using namespace store_names;

namespace {

bool is_field_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_spaces_and_tabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts an optional sign followed by digits that fit a signed 64-bit value. "+5" and "-3" pass;
// "+", "+-5", "4x" and "9223372036854775808" do not.
bool is_decimal_integer(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        bool negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return false;
        // The minus sign is put back because the lowest value, -9223372036854775808, has no
        // positive counterpart in 64 bits and would fail if its digits were read alone.
        if (negative) {
            // from_chars reads the sign itself only for '-'; check the range on the digits with the sign.
            std::string withSign = "-" + std::string(text);
            std::int64_t value = 0;
            auto [ptr, ec] = std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
            return ec == std::errc() && ptr == withSign.data() + withSign.size();
        }
    }
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool is_hidden(const fs::path& path) {
    std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// Keeps the first occurrence of each name in its original order. The comparison is exact, so
// "A.bin" and "a.bin" both stay. The set copies the name before it is moved into the result.
std::vector<std::string> unique_in_order(std::vector<std::string> names) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (auto& name : names)
        if (seen.insert(name).second) result.push_back(std::move(name));
    return result;
}

// A folder that a case-blind system holds as one may stand here as several ("Disc/", "DISC/"): each spelling
// is followed, the exact one first, until the file is found.
std::optional<fs::path> file_found_without_case(FileOperations& files, const fs::path& current,
                                                const std::vector<std::string>& parts, std::size_t index) {
    // The path is used up here, and only an existing file counts. A failure at this point sends
    // the search back to the next spelling of the parent folder.
    if (index == parts.size()) return files.fileExists(current) ? std::optional<fs::path>(current) : std::nullopt;
    std::vector<fs::path> entries;
    try {
        // Listing fails when current is a plain file or has vanished. That is a dead end for this
        // branch only, so the caller goes on with its other entries.
        entries = files.contentsOfDirectory(current);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string& part = parts[index];
    // The stable partition moves the exact spelling to the front and leaves the rest in listing
    // order.
    std::stable_partition(entries.begin(), entries.end(),
                          [&](const fs::path& entry) { return entry.filename().string() == part; });
    for (const fs::path& entry : entries)
        if (equals_ignoring_case(entry.filename().string(), part))
            if (auto found = file_found_without_case(files, entry, parts, index + 1)) return found;
    return std::nullopt;
}

} // namespace

std::string ROMLibraryStore::playStationCueText(const fs::path& url) const {
    return playStationCueText(fileOperations_, url);
}

std::string ROMLibraryStore::playStationCueText(FileOperations& files, const fs::path& url) {
    Bytes bytes = files.readFile(url);
    const fs::path folder = url.parent_path();
    // A cue sheet does not state its encoding. Each reading passed to this callback is parsed for
    // FILE names, and the callback reports how many were named and how many exist beside the
    // sheet. A wrong encoding garbles non-ASCII names, so fewer of them are found.
    auto text = decode_cue_text(bytes, [&](const std::string& reading) {
        SheetFiles sheet;
        for (const std::string& name : playStationCueReferencedFileNames(reading)) {
            ++sheet.named;
            if (existingPackageFileURL(files, name, folder)) ++sheet.found;
        }
        return sheet;
    });
    if (!text) throw FileOperationError("readFile", url, "inapplicable string encoding");
    return *text;
}

std::optional<std::string> ROMLibraryStore::playStationCueReferencedFileName(std::string_view line) {
    std::string_view text = trim(line);
    // The size test comes first because text[4] is read afterwards. The line is already trimmed,
    // so a bare "FILE" has four characters and is rejected here.
    if (text.size() < 5 || !equals_ignoring_case(text.substr(0, 4), "FILE") || text[4] != ' ') return std::nullopt;
    std::string_view rest = trim_spaces_and_tabs(text.substr(5));
    if (rest.empty()) return std::nullopt;
    char first = rest.front();
    // A quoted name runs to the next quote of the same kind and may hold spaces: FILE "Track
    // 01.bin" BINARY gives Track 01.bin. A quote that is never closed yields no name.
    if (first == '"' || first == '\'') {
        auto close = rest.find(first, 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(1, close - 1));
    }
    // An unquoted name ends at the first space, so FILE track.bin BINARY gives track.bin. With no
    // space, find returns npos and substr takes the whole rest.
    auto space = rest.find(' ');
    return std::string(rest.substr(0, space));
}

std::vector<std::string> ROMLibraryStore::playStationCueReferencedFileNames(std::string_view text) {
    std::vector<std::string> names;
    for (const std::string& line : split_lines(text))
        if (auto name = playStationCueReferencedFileName(line)) names.push_back(*name);
    return unique_in_order(std::move(names));
}

// Splits on whitespace, except inside single or double quotes. Quotes are dropped and do not end a
// field, so a"b c"d becomes the single field ab cd. An empty pair of quotes adds no field, and an
// unclosed quote runs to the end of the line.
std::vector<std::string> ROMLibraryStore::splitDescriptorFields(std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote) quote = 0;
            else current.push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (is_field_space(c)) {
            if (!current.empty()) fields.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) fields.push_back(std::move(current));
    return fields;
}

std::optional<std::string> ROMLibraryStore::dreamcastGDIReferencedFileName(std::string_view line) {
    std::string_view text = trim(line);
    if (text.empty()) return std::nullopt;
    auto fields = splitDescriptorFields(text);
    // A track line such as 3 45000 4 2352 "track 03.bin" 0 has six fields, and the fifth is the
    // name. The track count at the top of a GDI file is a single field and drops out here, so it
    // needs no special case.
    if (fields.size() < 6) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!is_decimal_integer(fields[static_cast<std::size_t>(i)])) return std::nullopt;
    return fields[4];
}

std::vector<std::string> ROMLibraryStore::dreamcastGDIReferencedFileNames(const fs::path& url) const {
    std::string text = decode_utf8_or_latin1(fileOperations_.readFile(url));
    std::vector<std::string> names;
    for (const std::string& line : split_lines(text))
        if (auto name = dreamcastGDIReferencedFileName(line)) names.push_back(*name);
    return unique_in_order(std::move(names));
}

std::optional<fs::path> ROMLibraryStore::existingPackageFileURL(std::string_view name, const fs::path& folder) const {
    return existingPackageFileURL(fileOperations_, name, folder);
}

// Returns the path as it is spelled on disk, which may differ in case from name. A name that
// safePackageFileURL rejects gives no result, the same as a missing file, and never reaches the
// case-blind search.
std::optional<fs::path> ROMLibraryStore::existingPackageFileURL(FileOperations& files, std::string_view name,
                                                                const fs::path& folder) {
    fs::path candidate;
    try {
        candidate = safePackageFileURL(name, folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (files.fileExists(candidate)) return candidate;

    // Descriptors written on case-blind systems often differ in case from the files beside them.
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty components are dropped, so "DISC//Track.bin" gives "DISC" and "Track.bin". The last
    // component has no slash after it; slash is set to the text's length there, which moves start
    // past the end and stops the loop.
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return file_found_without_case(files, folder, parts, 0);
}

// Returns a bare file name inside folder, or nothing when the console has no list, the folder
// cannot be read or no entry matches.
std::optional<std::string> ROMLibraryStore::preferredDiscPackageEntryFileName(ConsoleKind console,
                                                                              const fs::path& folder) const {
    static const std::vector<std::string> none;
    static const std::vector<std::string> ps1 = {"cue"}, saturn = {"m3u", "cue"}, pcfx = {"m3u", "cue", "ccd", "toc"},
                                          threeDO = {"cue"}, dreamcast = {"gdi"},
                                          pc98 = {"m3u", "hdi", "thd", "nhd", "fdi", "d88", "hdm", "xdf"};
    const std::vector<std::string>* preferred = &none;
    switch (console) {
    case ConsoleKind::ps1: preferred = &ps1; break;
    case ConsoleKind::saturn: preferred = &saturn; break;
    case ConsoleKind::pcfx: preferred = &pcfx; break;
    case ConsoleKind::threeDO: preferred = &threeDO; break;
    case ConsoleKind::pc98: preferred = &pc98; break;
    case ConsoleKind::dreamcast: preferred = &dreamcast; break;
    default: break;
    }
    if (preferred->empty()) return std::nullopt;
    std::vector<fs::path> entries;
    try {
        entries = fileOperations_.contentsOfDirectory(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::erase_if(entries, is_hidden);
    // Extensions form the outer loop, so their order outranks the listing order. A Saturn folder
    // with "a.cue" and "b.m3u" gives "b.m3u", because the playlist comes first in its list.
    for (const std::string& extension : *preferred)
        for (const fs::path& entry : entries)
            if (lowercased_extension(entry.filename().string()) == extension) return entry.filename().string();
    return std::nullopt;
}

std::optional<std::string> ROMLibraryStore::preferredPC98ManifestEntryFileName(const ROMItem& item,
                                                                               const fs::path& folder) const {
    fs::path root = standardized(folder);
    std::string prefix = root.string();
    // The closing slash makes the prefix test stop at a folder boundary: without it,
    // "/roms/game2/a.fdi" would pass as lying inside "/roms/game".
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::vector<ROMMediaItem> sorted = item.mediaFiles;
    // Media with the role "entry" come first, then lower disk indexes, then path order. Complete
    // ties keep the order of the manifest.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ROMMediaItem& a, const ROMMediaItem& b) {
        bool aEntry = equals_ignoring_case(a.role, "entry"), bEntry = equals_ignoring_case(b.role, "entry");
        if (aEntry != bEntry) return aEntry;
        if (a.diskIndex != b.diskIndex) return a.diskIndex < b.diskIndex;
        return natural_compare(a.relativePath, b.relativePath) < 0;
    });
    for (const ROMMediaItem& media : sorted) {
        fs::path url = standardized(root / media.relativePath);
        // An absolute relativePath replaces root when joined, and ".." can climb out of it, so the
        // final path is tested rather than the manifest text. The first medium inside the folder
        // that exists on disk wins.
        if (url.string().starts_with(prefix) && fileOperations_.fileExists(url)) return media.relativePath;
    }
    return std::nullopt;
}

} // namespace vestari
