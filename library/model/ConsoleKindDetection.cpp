/*
 * Decides a file's platform by a fixed sequence of tests on its extension, folder names, leading
 * bytes and size; the first test that answers wins, so their order is part of the result. What no
 * test settles goes to a table that gives a shared extension to its earliest platform, while a ZIP
 * is looked up by name in the arcade routing tables. A MAME query, shared by the whole process
 * behind a mutex, is the last resort for a ZIP name. For a picked archive, the names of its
 * entries are weighed first, and the name-based inference is used where they settle nothing.
 */
#include "library/model/ConsoleKindDetection.h"

#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <regex>
#include <unordered_map>

#include "library/model/ArcadeRouting.h"
#include "library/model/ArcadeSystemKind.h"
#include "library/model/ROMImportError.h"
#include "library/model/RecordSupport.h"
#include "platform/FileOperations.h"
#include "platform/UTF8.h"
#include "platform/UnicodeText.h"

namespace fs = std::filesystem;

namespace vestari::console_kind {
namespace {

// ---- the MAME query ---------------------------------------------------------------------------

std::mutex& mameQueryMutex() {
    // A function-local static is built at first use, so the mutex exists even for a caller that
    // runs during the start-up of another source file.
    static std::mutex m;
    return m;
}

// Hands out a reference to the shared query, so the caller must hold mameQueryMutex while using
// it. It starts empty, which callers treat as "no driver known".
MAMEDriverQuery& installedMAMEQuery() {
    static MAMEDriverQuery query;
    return query;
}

// Returns a copy made under the lock. The query itself then runs with the lock released, so a slow
// one holds up nobody and one that calls setMAMEDriverQuery does not deadlock.
MAMEDriverQuery currentMAMEQuery() {
    std::lock_guard lock(mameQueryMutex());
    return installedMAMEQuery();
}

// Changes A to Z and leaves other bytes alone, so multi-byte UTF-8 sequences pass through intact
// and the locale has no influence.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- UTF-8 ------------------------------------------------------------------------------------

bool isLineBreak(char32_t c) { return unicode::isLineBreak(c); }

bool isWhitespace(char32_t c) { return unicode::isWhitespaceOrNewline(c); }

// The views point into text, which must outlive them. Text that ends in a line break yields an
// empty last line: "a\nb\n" gives "a", "b" and "". Empty text gives one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t n = utf8_sequence_at(text, i, &c);
        // A byte that begins no valid sequence is stepped over singly, which keeps the loop
        // moving; it stays part of the current line.
        if (n == 0) {
            ++i;
            continue;
        }
        if (isLineBreak(c)) {
            lines.push_back(text.substr(start, i - start));
            // The next line starts after the whole break character, which may take more than one
            // byte in UTF-8.
            start = i + n;
        }
        i += n;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// ---- file access ------------------------------------------------------------------------------

std::string errnoText(int code) { return std::strerror(code); }

// Owns one open descriptor. The constructor throws when the open fails, so the destructor runs
// only for a descriptor that was really opened. Copying is deleted because two owners would close
// the same descriptor twice.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& path) : path_(path) {
        // A signal can interrupt open with EINTR, which is no failure of the file, so the call is
        // repeated. O_CLOEXEC keeps the descriptor from leaking into a program started by exec.
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw FileOperationError("open", path, errnoText(errno));
    }
    ~ReadOnlyFile() { ::close(fd_); } // a failure to close a file only read from changes nothing
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    void seek(std::uint64_t offset) {
        // A larger offset would turn negative in the cast to off_t, so it is refused first, with
        // the error text of EINVAL. An offset past the end of the file is accepted here; the read
        // that follows then returns no bytes.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            throw FileOperationError("seek", path_, errnoText(EINVAL));
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw FileOperationError("seek", path_, errnoText(errno));
    }

    // Up to count bytes; fewer at the end of the file.
    Bytes read(std::size_t count) {
        // The buffer grows by at most 64 KiB a turn, so memory follows what the file holds and not
        // the requested count. A request for 100,000 bytes asks for 65,536 and then, if those all
        // arrive, for 34,464.
        Bytes out;
        constexpr std::size_t chunk = 64 * 1024;
        while (out.size() < count) {
            const std::size_t want = std::min(chunk, count - out.size());
            const std::size_t have = out.size();
            out.resize(have + want);
            ssize_t got = ::read(fd_, out.data() + have, want);
            if (got < 0) {
                if (errno == EINTR) {
                    // Takes back the growth before the retry; otherwise the untouched bytes would
                    // count as data already read.
                    out.resize(have);
                    continue;
                }
                throw FileOperationError("read", path_, errnoText(errno));
            }
            // Cuts the buffer to what arrived, since read may return fewer bytes than asked. At
            // the end of the file got is 0, which removes the whole new tail before the loop
            // stops.
            out.resize(have + static_cast<std::size_t>(got));
            if (got == 0) break;
        }
        return out;
    }

    // The huge count is just a limit that is not reached: the loop in read ends at the first read
    // that returns nothing.
    Bytes readToEnd() { return read(std::numeric_limits<std::size_t>::max()); }

private:
    // Kept for the errors that seek and read throw after the file has been opened.
    fs::path path_;
    int fd_ = -1;
};

// stat follows links, so a link to a regular file counts. A path that cannot be examined is
// reported as no regular file, not as an error.
bool isRegularFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file of this name in the folder, found without regard to letter case when the exact name
// is absent (the descriptor may have been written on a file system that ignores case).
std::optional<fs::path> findFileInFolder(const fs::path& folder, const std::string& name) {
    // An exact match is returned without listing the folder, so it wins over other spellings.
    fs::path exact = folder / name;
    if (isRegularFile(exact)) return exact;
    const std::string wanted = asciiLower(name);
    std::optional<fs::path> found;
    // Errors go to ec and are not thrown. A folder that cannot be listed gives no file, and a
    // listing that breaks off keeps the match found so far.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        // A folder or device of the wanted name is passed over. Letters outside ASCII must match
        // exactly, as asciiLower does not fold them.
        if (asciiLower(candidate) != wanted || !isRegularFile(it->path())) continue;
        // Several spellings of one name: take the first in text order so the choice is stable.
        if (!found || candidate < found->filename().string()) found = it->path();
    }
    return found;
}

// ---- path words -------------------------------------------------------------------------------

bool anyComponentIs(const fs::path& url, std::initializer_list<std::string_view> words, bool strip) {
    // Iterating a path yields each folder and the file name in turn, and each is compared whole:
    // with the word "psp", "/games/PSP/x.iso" matches and "/games/psp games/x.iso" does not.
    for (const auto& component : url) {
        const std::string text = component.string();
        std::string_view view = text;
        if (strip) view = record_support::trim_whitespace_and_newlines(view);
        const std::string lowered = asciiLower(view);
        for (auto w : words)
            if (lowered == w) return true;
    }
    return false;
}

// ---- descriptor lines -------------------------------------------------------------------------

// Decimal digits after an optional sign, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    // digits serves the checks alone; text keeps its sign for from_chars.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Checking the characters first also refuses "+-5", which would become a valid "-5" once the
    // plus sign is dropped below.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a minus sign but not a plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits comes back as an error in ec and so gives no value instead of
    // a wrapped one.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A bare file name stays inside the descriptor's folder: no folder part, and not "." or "..".
bool isBareFileName(const std::string& name) {
    // The name is later joined to the folder with the path operator, where a leading slash would
    // replace the folder altogether. A NUL is refused because the system calls would stop reading
    // the path there and open a differently named file.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The first match of the product-code pattern in lower-case text.
std::optional<std::string> findProductCode(std::string_view text) {
    // A hand-written scan for three letters from the list, a dash, four digits and an optional
    // letter: "xxgds-0006 " gives "gds-0006" and "gds-0023a" gives all nine characters. The text
    // must be lower case already.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The bound keeps the indexes up to i + 7 inside the text; the optional ninth character has
    // its own check.
    for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
        std::string_view head = text.substr(i, 3);
        if (head != "gds" && head != "gdl" && head != "cdp" && head != "cdv") continue;
        if (text[i + 3] != '-') continue;
        if (!isDigit(text[i + 4]) || !isDigit(text[i + 5]) || !isDigit(text[i + 6]) || !isDigit(text[i + 7])) continue;
        std::size_t length = 8;
        if (i + 8 < text.size() && text[i + 8] >= 'a' && text[i + 8] <= 'z') length = 9;
        return std::string(text.substr(i, length));
    }
    return std::nullopt;
}

// ---- tables -----------------------------------------------------------------------------------

ExtensionSet makeSet(std::initializer_list<const char*> items) {
    ExtensionSet set;
    for (const char* s : items) set.emplace(s);
    return set;
}

// Each extension's first platform in case order.
const std::unordered_map<std::string, ConsoleKind>& firstPlatformByExtension() {
    // emplace leaves a key that is already there untouched, so with the platforms visited in order
    // the earlier one keeps a shared extension. Reordering ConsoleKind therefore changes where
    // ambiguous extensions go.
    static const std::unordered_map<std::string, ConsoleKind> map = [] {
        std::unordered_map<std::string, ConsoleKind> m;
        for (auto kind : allCases())
            for (const auto& ext : supportedExtensions(kind)) m.emplace(ext, kind);
        return m;
    }();
    return map;
}

// Extensions that exactly one platform reads, with that platform.
const std::unordered_map<std::string, ConsoleKind>& singlePlatformByExtension() {
    // supportedExtensions returns a set, so one platform adds at most 1 to an extension's count,
    // and a count of 1 means a single reader.
    static const std::unordered_map<std::string, ConsoleKind> map = [] {
        std::unordered_map<std::string, std::size_t> readers;
        for (auto kind : allCases())
            for (const auto& ext : supportedExtensions(kind)) ++readers[ext];
        std::unordered_map<std::string, ConsoleKind> m;
        // With just one reader, the first platform is also the sole one, so its entry can be taken
        // over as it is.
        for (const auto& [ext, kind] : firstPlatformByExtension())
            if (readers[ext] == 1) m.emplace(ext, kind);
        return m;
    }();
    return map;
}

// Gives the lower-case text after the last dot: "disc.1.CUE" gives "cue". A name without a dot, or
// with its only dot in front, such as ".zip", has no extension, and "game." gives an empty one
// too.
std::string extensionOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return asciiLower(fileName.substr(dot + 1));
}

bool contains(const ShortNameSet& set, const std::string& key) { return set.count(key) != 0; }

} // namespace

// ---- public -----------------------------------------------------------------------------------

void setMAMEDriverQuery(MAMEDriverQuery query) {
    // Replaces the query under the lock that currentMAMEQuery copies under. A detection that
    // already holds its copy finishes with the old query.
    std::lock_guard lock(mameQueryMutex());
    installedMAMEQuery() = std::move(query);
}

bool mameSupportsROMShortName(std::string_view shortName) {
    if (shortName.empty()) return false;
    // Calling an empty std::function throws, so the copy is tested before it is called.
    MAMEDriverQuery query = currentMAMEQuery();
    return query && query(asciiLower(shortName));
}

// In infer an extension from this set, or from the PSP set below, settles the platform without a
// look at folder or contents.
const ExtensionSet& gameCubeSpecificExtensions() {
    static const ExtensionSet set = makeSet({"gcm", "gcz", "rvz", "ciso", "dol"});
    return set;
}

const ExtensionSet& pspSpecificExtensions() {
    static const ExtensionSet set = makeSet({"cso", "prx"});
    return set;
}

// The array is copied into a set so that infer can test it with count, like the other extension
// groups.
const ExtensionSet& supportedPC98Extensions() {
    static const ExtensionSet set = [] {
        ExtensionSet s;
        for (auto e : pc98Extensions()) s.emplace(e);
        return s;
    }();
    return set;
}

// This set and the PC-FX and Saturn sets overlap, for example in "cue" and "chd". Such an
// extension proves nothing alone, so infer combines each set with a test of the folder names.
const ExtensionSet& threeDODiscExtensions() {
    static const ExtensionSet set = makeSet({"cue", "bin", "iso", "chd"});
    return set;
}

const ExtensionSet& pcfxDiscExtensions() {
    static const ExtensionSet set = makeSet({"cue", "ccd", "toc", "chd", "m3u"});
    return set;
}

const ExtensionSet& saturnDiscExtensions() {
    static const ExtensionSet set = makeSet({"cue", "chd", "iso", "m3u"});
    return set;
}

// Each call opens the file afresh and closes it on return or throw, so successive probes of one
// file share no position.
Bytes readROMBytes(std::uint64_t offset, std::size_t count, const fs::path& url) {
    ReadOnlyFile file(url);
    file.seek(offset);
    return file.read(count);
}

std::uint64_t romFileSize(const fs::path& url) {
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0) throw FileOperationError("attributes", url, errnoText(errno));
    // A size that is not positive becomes 0; a negative one would turn into a huge number in the
    // unsigned cast and pass the size test in infer.
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool isPSPDiscImage(const fs::path& url) {
    const Bytes bytes = readROMBytes(pspVolumeDescriptorOffset, pspVolumeDescriptorLength, url);
    // The identifier takes bytes 8 to 15 of the block, so 16 bytes are needed. A file shorter than
    // 32,768 + 16 = 32,784 bytes is therefore no PSP image, and no error is raised for it.
    if (bytes.size() < 16) return false;
    return std::equal(pspVolumeIdentifier.begin(), pspVolumeIdentifier.end(), bytes.begin() + 8,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool isDOSPath(const fs::path& url) { return anyComponentIs(url, {"dos", "ms-dos", "ibm dos"}, false); }
bool is3DOPath(const fs::path& url) {
    return anyComponentIs(url, {"3do", "panasonic 3do", "the 3do company - 3do"}, true);
}
bool isGameCubePath(const fs::path& url) {
    return anyComponentIs(url, {"ngc", "gc", "gamecube", "game cube", "nintendo gamecube"}, true);
}
bool isPSPPath(const fs::path& url) {
    return anyComponentIs(url, {"psp", "sony psp", "playstation portable", "playstationportable"}, true);
}
bool isPC98Path(const fs::path& url) {
    return anyComponentIs(url, {"pc98", "pc-98", "pc9801", "pc-9801", "pc9821", "pc-9821", "nec pc-98"}, true);
}
bool isPCFXPath(const fs::path& url) { return anyComponentIs(url, {"pcfx", "pc-fx", "nec pc-fx"}, true); }
bool isSaturnPath(const fs::path& url) { return anyComponentIs(url, {"ss", "saturn", "sega saturn"}, true); }

std::vector<std::string> descriptorFields(std::string_view line) {
    line = record_support::trim_whitespace_and_newlines(line);
    std::vector<std::string> fields;
    std::string current;
    char quote = 0;
    for (std::size_t i = 0; i < line.size();) {
        char32_t c = 0;
        std::size_t n = utf8_sequence_at(line, i, &c);
        if (n == 0) { // not UTF-8: an ordinary character
            current.push_back(line[i]);
            ++i;
            continue;
        }
        if (quote) {
            // The other kind of quote is ordinary text in here, so "it's.bin" in double quotes
            // keeps its apostrophe.
            if (c == static_cast<char32_t>(quote)) {
                quote = 0;
            } else {
                current.append(line.substr(i, n));
            }
        } else if (c == '"' || c == '\'') {
            quote = static_cast<char>(c);
        } else if (isWhitespace(c)) {
            if (!current.empty()) fields.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before the next field
            // is collected.
            current.clear();
        } else {
            current.append(line.substr(i, n));
        }
        i += n;
    }
    // Stores the last field, which no white space follows, including one whose quote was left
    // open.
    if (!current.empty()) fields.push_back(std::move(current));
    return fields;
}

std::optional<std::string> naomiGDROMProductCode(const fs::path& gdiURL) {
    // The lambda closes the descriptor file as soon as it has been read, before any track file is
    // opened.
    const Bytes raw = [&] {
        ReadOnlyFile file(gdiURL);
        return file.readToEnd();
    }();
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    // Invalid text is an error and not "no code", so infer passes it on instead of falling back to
    // the extension.
    if (!is_valid_utf8(text)) throw FileOperationError("read", gdiURL, "the descriptor is not UTF-8 text");

    struct Track {
        std::int64_t lba;
        std::string fileName;
    };
    std::vector<Track> tracks;
    for (auto line : splitLines(text)) {
        auto fields = descriptorFields(line);
        // The line that holds just the track count has one field and drops out here, as do blank
        // lines.
        if (fields.size() < 5) continue;
        auto lba = parseDecimal(fields[1]);
        // Field 1 is the start sector and field 4 the file name. A line with an unusable value is
        // skipped alone; the other tracks still count.
        if (!lba || !isBareFileName(fields[4])) continue;
        tracks.push_back({*lba, fields[4]});
    }
    // The high-density data track, which carries the header, has the highest start sector.
    std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.lba > b.lba; });

    // A plain "game.gdi" has an empty parent path, which cannot be listed as a folder, so "."
    // takes its place below.
    const fs::path folder = gdiURL.parent_path();
    for (const auto& track : tracks) {
        auto file = findFileInFolder(folder.empty() ? fs::path(".") : folder, track.fileName);
        // A listed track that is absent is passed over, whereas a track that exists but cannot be
        // read makes readROMBytes throw.
        if (!file) continue;
        const Bytes head = readROMBytes(0, gdromProbeLength, *file);
        std::string probe;
        probe.reserve(head.size());
        for (std::uint8_t b : head) {
            // Bytes above 127 cannot be part of a code; any non-ASCII stand-in will do.
            char c = b > 127 ? '\x7F' : static_cast<char>(b);
            // findProductCode knows lower-case prefixes only, so the letters are folded here.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            probe.push_back(c);
        }
        // The first code ends the search. Tracks with lower start sectors are opened only while
        // the higher ones have given none.
        if (auto code = findProductCode(probe)) return code;
    }
    return std::nullopt;
}

ConsoleKind infer(std::string_view fileExtension, std::string_view baseName) {
    return infer(fileExtension, baseName, currentMAMEQuery());
}

// A ZIP is judged by name alone, and the first table that holds it wins, so a name listed twice
// goes to the earlier test. The extension table is not consulted for it; a name nobody claims is
// refused.
ConsoleKind infer(std::string_view ext, std::string_view base, const MAMEDriverQuery& mameDriverQuery) {
    if (ext == "zip") {
        const std::string key = routing_key(base);
        if (contains(Model2ArcadeRouting::model2ShortNames(), key)) return ConsoleKind::model2;
        if (contains(Model3ArcadeRouting::model3ShortNames(), key)) return ConsoleKind::model3;
        if (contains(NaomiArcadeRouting::naomi2ShortNames(), key)) return ConsoleKind::naomi2;
        if (contains(NaomiArcadeRouting::naomiShortNames(), key)) return ConsoleKind::naomi;
        if (key == "tektagtac1" || contains(MAMEArcadeRouting::routedShortNames(), key) ||
            contains(MAMEArcadeRouting::parentArchiveShortNames(), key))
            return ConsoleKind::mame;
        // These two tests receive the name as given, not the routing key used by the tables above.
        if (arcade_system_kind::isCPSShortName(base)) return ConsoleKind::cps;
        if (arcade_system_kind::isNeoGeoShortName(base)) return ConsoleKind::neoGeo;
        // The query comes last, so it can claim a set that the tables leave open but cannot
        // overrule them. An empty key is not put to it.
        if (!key.empty() && mameDriverQuery && mameDriverQuery(key)) return ConsoleKind::mame;
        throw ROMImportError::unsupportedFileExtension("zip");
    }
    const auto& byExtension = firstPlatformByExtension();
    // The lookup is exact, so the extension must arrive in lower case; the path overload sees to
    // that.
    auto it = byExtension.find(std::string(ext));
    if (it == byExtension.end()) throw ROMImportError::unsupportedFileExtension(std::string(ext));
    return it->second;
}

ConsoleKind infer(const fs::path& url) { return infer(url, currentMAMEQuery()); }

ConsoleKind infer(const fs::path& given, const MAMEDriverQuery& mameDriverQuery) {
    std::error_code ec;
    // Making the path absolute lets the folder tests see the parents of a relative path. If that
    // fails, the path is used as given.
    fs::path url = fs::absolute(given, ec);
    if (ec) url = given;

    std::string ext = url.extension().string();
    // The path's extension keeps its dot, while the sets and tables hold extensions without one.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    ext = asciiLower(ext);

    // Must precede the name lookup at the end, which would treat the archive as an arcade set or
    // refuse it.
    if (ext == "zip" && isDOSPath(url)) return ConsoleKind::dos;
    // Placed before the ISO probe, so an image in a 3DO folder is decided without opening it.
    if (threeDODiscExtensions().count(ext) && is3DOPath(url)) return ConsoleKind::threeDO;
    if (ext == "iso") {
        // Comparing both ranges to their ends makes a file too short to hold the four magic bytes
        // count as no match.
        const Bytes magic = readROMBytes(gameCubeDiscMagicOffset, gameCubeDiscMagic.size(), url);
        if (std::equal(magic.begin(), magic.end(), gameCubeDiscMagic.begin(), gameCubeDiscMagic.end()))
            return ConsoleKind::gameCube;
        if (isPSPDiscImage(url)) return ConsoleKind::psp;
    }
    // A folder named after GameCube or PSP decides alone, whatever the extension.
    if (gameCubeSpecificExtensions().count(ext) || isGameCubePath(url)) return ConsoleKind::gameCube;
    if (pspSpecificExtensions().count(ext) || isPSPPath(url)) return ConsoleKind::psp;
    // A descriptor whose tracks carry a product code belongs to one of the two NAOMI boards.
    // Without a code, control falls through to the later tests and finally to the extension table.
    if (ext == "gdi") {
        if (auto code = naomiGDROMProductCode(url))
            return contains(NaomiArcadeRouting::naomi2GDROMProductCodes(), *code) ? ConsoleKind::naomi2
                                                                                  : ConsoleKind::naomi;
    }
    // These three tests need both the extension and the folder name; either alone leaves the file
    // to the tests below.
    if (supportedPC98Extensions().count(ext) && isPC98Path(url)) return ConsoleKind::pc98;
    if (pcfxDiscExtensions().count(ext) && isPCFXPath(url)) return ConsoleKind::pcfx;
    if (saturnDiscExtensions().count(ext) && isSaturnPath(url)) return ConsoleKind::saturn;
    // An image of exactly 16,777,216 bytes already counts, while one byte less goes on to the
    // extension table. The folder tests come earlier, so a large "bin" in a 3DO folder stays 3DO.
    if (ext == "bin" && romFileSize(url) >= playStationImageSize) return ConsoleKind::ps1;
    return infer(ext, url.stem().string(), mameDriverQuery);
}

} // namespace vestari::console_kind

namespace vestari::console_kind {

std::optional<ConsoleKind> singlePlatformForExtension(std::string_view fileExtension) {
    const auto& map = singlePlatformByExtension();
    auto it = map.find(std::string(fileExtension));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Expects a finished routing key: an upper-case letter fails here, and isMAMEStyleSetName is the
// variant that makes the key from a name.
bool isMAMEStyleRoutingKey(std::string_view key) {
    if (key.empty() || key.size() > 16) return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool isMAMEStyleSetName(std::string_view name) { return isMAMEStyleRoutingKey(routing_key(name)); }

PickedFilePlatform inferPickedFile(const fs::path& url, const std::vector<std::string>& entryNames,
                                   const std::set<std::string>& textEntryNames) {
    // The path's extension includes its dot here, hence the comparison with ".zip".
    const std::string ext = asciiLower(url.extension().string());
    if (ext != ".zip" || isDOSPath(url)) return {infer(url), std::nullopt};
    // A read-me is never the game, even under an extension a platform reads (".md" is Markdown's and the Mega
    // Drive's); other documents and scans beside the game say nothing of it and count only when nothing else is there.
    std::vector<std::string> readable, members;
    for (const auto& name : entryNames)
        if (!isReadmeName(name) && !textEntryNames.contains(name)) readable.push_back(name);
    // With "game.nes" and "notes.txt" inside, members holds just "game.nes".
    for (const auto& name : readable)
        if (!isDocumentExtension(extensionOf(name))) members.push_back(name);
    // An archive of nothing but documents gets them back as candidates, so a lone "game.md" can
    // still be a game.
    if (members.empty()) members = readable;
    // A game of one platform inside decides over the archive's name: megaman.zip may hold the NES game.
    for (const auto& name : members)
        if (auto console = singlePlatformForExtension(extensionOf(name))) return {*console, name};
    // Arcade-style entries under a set's name: the set its name routes to.
    if (isMAMEStyleSetName(url.filename().string())) {
        // A name that routes nowhere makes infer throw. That error is dropped so that the entries
        // get their turn; other kinds of error still pass through. A result that is no arcade
        // board, such as GameCube from a folder name, is set aside too.
        try {
            const ConsoleKind console = infer(url);
            if (isArcadeBoard(console)) return {console, std::nullopt};
        } catch (const ROMImportError&) {
        }
    }
    // From here on an extension may belong to several platforms, and the first in case order is
    // taken.
    const auto& byExtension = firstPlatformByExtension();
    // A disc's sheet is its game, wherever its tracks stand in the archive.
    for (const auto& name : members)
        if (isDiscSetDescriptorName(name))
            if (auto it = byExtension.find(extensionOf(name)); it != byExtension.end()) return {it->second, name};
    for (const auto& name : members) {
        const std::string entryExt = extensionOf(name);
        // A ZIP inside the ZIP is not chosen as the game, whatever the extension table says of it.
        if (entryExt == "zip") continue;
        if (auto it = byExtension.find(entryExt); it != byExtension.end()) return {it->second, name};
    }
    // No entry has decided, so the archive's own path does. An error from infer now reaches the
    // caller.
    return {infer(url), std::nullopt};
}

// The whole stem must match, and after "readme" may follow nothing or something that is neither
// letter nor digit: "readme-en.txt" matches, "readme2.txt" does not.
bool isReadmeName(std::string_view fileName) {
    // "readme", "Read Me", "README_jp", "readme (English)"; not "Readmore Quest".
    static const std::regex readme("read[ _-]?me([^a-z0-9].*)?");
    return std::regex_match(asciiLower(fs::path(std::string(fileName)).stem().string()), readme);
}

bool isDiscSetDescriptorName(std::string_view fileName) {
    const std::string extension = extensionOf(fileName);
    return extension == "cue" || extension == "gdi" || extension == "m3u";
}

// Folds the case itself. The list holds "md", which a platform reads too, so inferPickedFile uses
// such an entry only when nothing but documents is left.
bool isDocumentExtension(std::string_view fileExtension) {
    static const ExtensionSet documents = makeSet({"md", "txt", "nfo", "diz", "pdf", "htm", "html", "jpg", "png"});
    return documents.count(asciiLower(fileExtension)) != 0;
}

} // namespace vestari::console_kind
