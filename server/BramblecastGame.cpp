/*
 * Turns one JSON object of the server's catalogue into a BramblecastGame and derives hashes,
 * numeric ids and normalised names from its fields. Decoding fills gaps from older or alternative
 * keys, so the later methods work on the fields alone and never see the JSON. The name helpers are
 * computed afresh on each call and change nothing in the game. Separately, a mutex-guarded
 * function slot lets the application answer whether a MAME driver exists.
 */
#include "server/BramblecastGame.h"

#include <limits>
#include <mutex>

#include "server/TextSupport.h"

namespace vestari {

namespace {

// The running seed is mixed into each step, so the order of the calls matters: the same two texts
// in swapped fields normally give a different hash.
void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void hashText(std::size_t& seed, const std::string& text) { hashCombine(seed, std::hash<std::string>()(text)); }

void hashOptional(std::size_t& seed, const std::optional<std::string>& text) {
    // The presence flag goes in first, so that an absent text and an empty one feed different
    // input: absent adds only 0, empty adds 1 and then the hash of "".
    hashCombine(seed, text ? 1 : 0);
    if (text) hashText(seed, *text);
}

} // namespace

BramblecastGame BramblecastGame::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGame");
    BramblecastGame game;
    // The server sends ids as integers or as text.
    try {
        // An integer 42 and the text "42" both end up as "42". Only a JsonDecodingError leads to
        // the text reading; if that fails too, its error reaches the caller.
        game.id = std::to_string(json_field::integer(object, "id"));
    } catch (const JsonDecodingError&) {
        game.id = json_field::string(object, "id");
    }
    game.assetType = json_field::optionalString(object, "assetType").value_or("game");
    game.title = json_field::string(object, "title");
    // Platform has to be settled before romSetName, which may fall back on it. With only "system":
    // "arcade" both become "arcade"; with only "platform": "naomi" both become "naomi".
    if (auto platform = json_field::optionalString(object, "platform")) game.platform = *platform;
    else game.platform = json_field::optionalString(object, "system").value_or("");
    if (auto romSetName = json_field::optionalString(object, "romSetName")) game.romSetName = *romSetName;
    else game.romSetName = json_field::optionalString(object, "system").value_or(game.platform);
    game.region = json_field::optionalString(object, "region");
    game.format = json_field::string(object, "format");
    game.size = json_field::optionalInteger(object, "size").value_or(0);
    game.crc32 = json_field::optionalString(object, "crc32");
    game.sha1 = json_field::optionalString(object, "sha1");
    game.emulatorHint = json_field::optionalString(object, "emulatorHint");
    game.compatibility = json_field::optionalString(object, "compatibility");
    game.coverURL = json_field::optionalString(object, "coverUrl");
    game.manifestURL = json_field::optionalString(object, "manifestUrl").value_or("");
    game.directFileURL = json_field::optionalString(object, "downloadUrl");
    if (!game.directFileURL) game.directFileURL = json_field::optionalString(object, "romUrl");
    game.fileName = json_field::optionalString(object, "fileName");
    if (const Json* profile = json_field::optional(object, "inputProfile"))
        game.inputProfile = input_profile_kind_read_lenient(*profile);
    return game;
}

void from_json(const Json& j, BramblecastGame& game) { game = BramblecastGame::decode(j); }

// Equality compares every field, so a field hashed here must also take part in it, or equal games
// could get different hashes. A new field left out of the hash would only cause more collisions.
std::size_t BramblecastGame::hashValue() const {
    std::size_t seed = 0;
    hashText(seed, id);
    hashText(seed, assetType);
    hashText(seed, title);
    hashText(seed, platform);
    hashText(seed, romSetName);
    hashOptional(seed, region);
    hashText(seed, format);
    hashCombine(seed, std::hash<std::int64_t>()(size));
    hashOptional(seed, crc32);
    hashOptional(seed, sha1);
    hashOptional(seed, emulatorHint);
    hashOptional(seed, compatibility);
    hashOptional(seed, coverURL);
    hashText(seed, manifestURL);
    hashOptional(seed, directFileURL);
    hashOptional(seed, fileName);
    hashOptional(seed, inputProfile ? std::optional<std::string>(std::string(input_profile_kind::rawValue(*inputProfile)))
                                    : std::nullopt);
    return seed;
}

std::int64_t BramblecastGame::sourceGameID() const {
    // An optional sign, then ASCII digits only, within the signed 64-bit range.
    std::string_view digits = id;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    bool numeric = !digits.empty();
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            numeric = false;
            break;
        }
        int d = c - '0';
        // Tests for overflow before multiplying, as signed overflow is undefined. With value
        // -922337203685477580 a next digit 8 gives exactly the minimum and passes; a 9 makes the
        // limit -922337203685477579, so the id is no longer numeric.
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
            numeric = false;
            break;
        }
        value = value * 10 - d;
    }
    if (numeric) {
        if (negative) return value;
        // The minimum has no positive counterpart: "9223372036854775808" without a minus sign
        // therefore goes to the hash, while "-9223372036854775808" was returned above.
        if (value != std::numeric_limits<std::int64_t>::min()) return -value;
    }
    // Reached for an empty id, other characters or an out-of-range number. The hash covers the
    // whole id, sign included, and lies between 0 and 2147483647, so it can coincide with a
    // numeric id.
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : id) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return static_cast<std::int64_t>(hash & 2147483647u);
}

std::string BramblecastGame::normalizedPlatform() const { return text::lowercased(text::trimmed(platform)); }

std::string BramblecastGame::normalizedROMSetName() const { return text::lowercased(text::trimmed(romSetName)); }

// A fileName that is present but empty still wins over the title.
std::string BramblecastGame::normalizedArcadeShortName() const {
    return text::lowercased(text::lastComponentWithoutExtension(fileName ? *fileName : title));
}

std::string BramblecastGame::safeFileComponent(std::string_view input) const {
    std::vector<char32_t> out;
    for (char32_t c : text::decodeUTF8(input)) {
        bool allowed = c == '-' || c == '_' || text::isLetterMarkOrNumber(c);
        out.push_back(allowed ? c : U'-');
    }
    std::size_t begin = 0, end = out.size();
    while (begin < end && out[begin] == U'-') ++begin;
    while (end > begin && out[end - 1] == U'-') --end;
    std::string result = text::encodeUTF8(std::vector<char32_t>(out.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                out.begin() + static_cast<std::ptrdiff_t>(end)));
    if (!result.empty()) return result;
    // The id is the server's text too: it must not bring a path separator into a file name.
    std::string stem = "game-";
    // Works on bytes, not code points; bytes from 0x80 up pass unchanged, so UTF-8 sequences in
    // the id stay whole.
    for (char c : id) {
        auto u = static_cast<unsigned char>(c);
        stem += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '-' : c;
    }
    return stem;
}

namespace mame_driver_support {

namespace {
std::mutex& lookupMutex() {
    static std::mutex m;
    return m;
}
std::function<bool(std::string_view)>& lookupFunction() {
    static std::function<bool(std::string_view)> f;
    return f;
}
} // namespace

// An empty function uninstalls the lookup, and isInstalled() then answers false.
void setLookup(std::function<bool(std::string_view)> lookup) {
    std::lock_guard<std::mutex> lock(lookupMutex());
    lookupFunction() = std::move(lookup);
}

bool isInstalled() {
    std::lock_guard<std::mutex> lock(lookupMutex());
    return static_cast<bool>(lookupFunction());
}

bool supportsROMShortName(std::string_view name) {
    if (name.empty()) return false;
    std::function<bool(std::string_view)> lookup;
    {
        // Copies the function under the lock and calls it outside, so a slow lookup blocks nobody
        // and may itself call into this namespace. A call already under way can still use the old
        // function after setLookup() has returned.
        std::lock_guard<std::mutex> lock(lookupMutex());
        lookup = lookupFunction();
    }
    if (!lookup) return false;
    return lookup(text::lowercased(name));
}

} // namespace mame_driver_support

} // namespace vestari
