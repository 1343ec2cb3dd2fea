/*
 * Reads, writes and hashes the DOS and PC-98 launch records, and works out the profile a game
 * starts with. Each record has one reader template and one writer template; the public overloads
 * only choose the JSON form, so the tree and streaming forms cannot drift apart. Readers begin
 * with a default record and replace what the JSON supplies. The effective-profile functions apply
 * per-title rules to a copy, leaving the stored profile as it was.
 */
#include "library/model/LaunchProfiles.h"

#include "library/model/RecordSupport.h"

namespace vestari {
namespace {

constexpr std::int64_t kPlayBatGameID = 19144;    // starts only through its own PLAY.BAT
constexpr std::int64_t kDRA4InstallGameID = 20624; // expects to live in DRA4 on the drive
constexpr std::int64_t kYunoGameID = 18611;       // ships without a profile; starts from \YUNO

// Puts the key in front of the reason, for example "Key 'arguments': Expected to decode Array but
// found another type."
std::string keyMessage(const char* key, const std::string& what) { return std::string("Key '") + key + "': " + what; }

// Strict: a single element that is not text rejects the whole array, so a caller does not get a
// shortened list. The message names the array's key, not the element's position.
template <class Node>
std::vector<std::string> readStringArray(const Node& value, const char* key) {
    if (!value.is_array()) throw JsonDecodingError(keyMessage(key, "Expected to decode Array but found another type."));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string())
            throw JsonDecodingError(keyMessage(key, "Expected to decode String but found another type."));
        out.emplace_back(json_node::text(element));
    }
    return out;
}

template <class Out>
void writeStringArray(Out& out, const std::vector<std::string>& values) {
    out.beginArray();
    for (const auto& value : values) out.string(value);
    out.endArray();
}

// Writers put keys in increasing order, as every writer takes them.
template <class Out>
void writeCandidate(Out& out, const DOSLaunchCandidate& v) {
    out.beginObject();
    out.key("kind");
    out.string(v.kind);
    out.key("path");
    out.string(v.path);
    out.endObject();
}

// Fills the caller's object directly, path first, so an error on kind leaves the new path in it.
template <class Node>
void readCandidate(const Node& j, DOSLaunchCandidate& v) {
    json_field::requireObject(j, "DOSLaunchCandidate");
    v.path = json_field::string(j, "path");
    v.kind = json_field::string(j, "kind");
}

template <class Out>
void writeDOSProfile(Out& out, const DOSLaunchProfile& v) {
    out.beginObject();
    // A new field must go in at its sorted place, not at the end; archiveSHA1 comes before
    // arguments because "c" sorts before "g".
    out.optionalString("archiveSHA1", v.archiveSHA1);
    out.key("arguments");
    writeStringArray(out, v.arguments);
    out.key("candidates");
    out.beginArray();
    for (const auto& c : v.candidates) writeCandidate(out, c);
    out.endArray();
    out.optionalString("dosboxConfig", v.dosboxConfig);
    out.optionalString("entryFile", v.entryFile);
    out.key("entrySource");
    out.string(v.entrySource);
    out.optionalString("installDirectory", v.installDirectory);
    out.key("keymapHints");
    out.beginObject();
    // A std::map iterates in increasing key order, which meets the writers' ordering rule without
    // a sort.
    for (const auto& [key, value] : v.keymapHints) {
        out.key(key);
        out.string(value);
    }
    out.endObject();
    out.optionalString("workingDirectory", v.workingDirectory);
    out.endObject();
}

// Builds a fresh record and returns it only when everything has been read, so an error part way
// through gives the caller nothing half filled.
template <class Node>
DOSLaunchProfile readDOSProfile(const Node& j) {
    json_field::requireObject(j, "DOSLaunchProfile");
    DOSLaunchProfile out;
    out.archiveSHA1 = json_field::optionalString(j, "archiveSHA1");
    out.entryFile = json_field::optionalString(j, "entryFile");
    // Assigned only when a text was found; otherwise the default "unresolved" stays. The lists and
    // the hints likewise stay empty.
    if (auto s = json_field::optionalString(j, "entrySource")) out.entrySource = std::move(*s);
    out.installDirectory = json_field::optionalString(j, "installDirectory");
    out.workingDirectory = json_field::optionalString(j, "workingDirectory");
    out.dosboxConfig = json_field::optionalString(j, "dosboxConfig");
    if (auto a = json_field::optional(j, "arguments")) out.arguments = readStringArray(*a, "arguments");
    if (auto c = json_field::optional(j, "candidates")) {
        if (!c->is_array()) throw JsonDecodingError(keyMessage("candidates", "Expected to decode Array but found another type."));
        out.candidates.reserve(c->size());
        // The slot is added first and then filled in place. If that read throws, the whole local
        // record goes with it.
        for (const auto& element : *c) readCandidate(element, out.candidates.emplace_back());
    }
    if (auto h = json_field::optional(j, "keymapHints")) {
        if (!h->is_object())
            throw JsonDecodingError(keyMessage("keymapHints", "Expected to decode Dictionary but found another type."));
        json_node::forEachMember(*h, [&](std::string_view key, const auto& value) {
            if (!value.is_string())
                throw JsonDecodingError(keyMessage("keymapHints", "Expected to decode String but found another type."));
            // emplace does not overwrite, so if a key were delivered twice the first value would
            // stay.
            out.keymapHints.emplace(std::string(key), std::string(json_node::text(value)));
        });
    }
    return out;
}

template <class Out>
void writePC98Profile(Out& out, const PC98DOSLaunchProfile& v) {
    out.beginObject();
    out.key("arguments");
    writeStringArray(out, v.arguments);
    out.key("drive");
    out.string(v.drive);
    out.key("executable");
    out.string(v.executable);
    out.key("mode");
    out.string(v.mode);
    out.key("workingDirectory");
    out.string(v.workingDirectory);
    out.endObject();
}

// mode falls back to "dos" and arguments to an empty list, while drive, workingDirectory and
// executable are read as plain strings without a fallback here.
template <class Node>
PC98DOSLaunchProfile readPC98Profile(const Node& j) {
    json_field::requireObject(j, "PC98DOSLaunchProfile");
    PC98DOSLaunchProfile out;
    if (auto s = json_field::optionalString(j, "mode")) out.mode = std::move(*s);
    out.drive = json_field::string(j, "drive");
    out.workingDirectory = json_field::string(j, "workingDirectory");
    out.executable = json_field::string(j, "executable");
    if (auto a = json_field::optional(j, "arguments")) out.arguments = readStringArray(*a, "arguments");
    return out;
}

} // namespace

// These two make the file-local template available to other records for both node types.
std::vector<std::string> json_read_string_array(const Json& value, const char* key) { return readStringArray(value, key); }
std::vector<std::string> json_read_string_array(const JsonValue& value, const char* key) {
    return readStringArray(value, key);
}

// Corrects a stored profile but does not invent one: without a stored profile the result is empty,
// even for the titles with a rule. A missing game id equals none of the constants, so the copy
// then comes back unchanged.
std::optional<DOSLaunchProfile> effective_dos_launch_profile(const std::optional<DOSLaunchProfile>& stored,
                                                             std::optional<std::int64_t> sourceGameID) {
    if (!stored) return std::nullopt;
    DOSLaunchProfile profile = *stored;
    if (sourceGameID == kPlayBatGameID) {
        // Replaces even an entry the user chose. The working directory and arguments are cleared
        // because they belonged to the replaced entry; the other fields, such as dosboxConfig and
        // candidates, are kept.
        profile.entryFile = "PLAY.BAT";
        profile.entrySource = DOSLaunchProfile::entrySourceCompatibility;
        profile.workingDirectory.reset();
        profile.arguments.clear();
    }
    // Fills a gap only: an install directory already in the profile wins over "DRA4".
    if (!profile.installDirectory && sourceGameID == kDRA4InstallGameID) profile.installDirectory = "DRA4";
    return profile;
}

// Unlike the DOS function, this one can supply a profile where none is stored. The order of the
// checks sets the priority: the console first, then the stored profile, then the built-in title.
std::optional<PC98DOSLaunchProfile> effective_pc98_dos_launch_profile(ConsoleKind console,
                                                                      const std::optional<PC98DOSLaunchProfile>& stored,
                                                                      std::optional<std::int64_t> sourceGameID) {
    // A stored PC-98 profile is ignored when the game belongs to another console.
    if (console != ConsoleKind::pc98) return std::nullopt;
    if (stored) return stored;
    // Filled by position: mode, drive, workingDirectory, executable, arguments. The first four are
    // all strings, so reordering the struct's fields would still compile and mix them up. The
    // escaped text is \YUNO, with one backslash.
    if (sourceGameID == kYunoGameID) return PC98DOSLaunchProfile{"dos", "C", "\\YUNO", "YUNO.BAT", {}};
    return std::nullopt;
}

// Runs the streaming writer's template on a tree builder bound to j, so both forms have the same
// keys and values.
void to_json(Json& j, const DOSLaunchCandidate& v) {
    JsonTreeBuilder out(j);
    writeCandidate(out, v);
}
void write_json(JsonWriter& out, const DOSLaunchCandidate& v) { writeCandidate(out, v); }
void write_json(JsonTreeBuilder& out, const DOSLaunchCandidate& v) { writeCandidate(out, v); }
void from_json(const Json& j, DOSLaunchCandidate& v) { readCandidate(j, v); }
void from_json(const JsonValue& j, DOSLaunchCandidate& v) { readCandidate(j, v); }

void to_json(Json& j, const DOSLaunchProfile& v) {
    JsonTreeBuilder out(j);
    writeDOSProfile(out, v);
}
void write_json(JsonWriter& out, const DOSLaunchProfile& v) { writeDOSProfile(out, v); }
void write_json(JsonTreeBuilder& out, const DOSLaunchProfile& v) { writeDOSProfile(out, v); }
// The target is assigned only after the reader returns, so a decoding error leaves v as it was.
void from_json(const Json& j, DOSLaunchProfile& v) { v = readDOSProfile(j); }
void from_json(const JsonValue& j, DOSLaunchProfile& v) { v = readDOSProfile(j); }

void to_json(Json& j, const PC98DOSLaunchProfile& v) {
    JsonTreeBuilder out(j);
    writePC98Profile(out, v);
}
void write_json(JsonWriter& out, const PC98DOSLaunchProfile& v) { writePC98Profile(out, v); }
void write_json(JsonTreeBuilder& out, const PC98DOSLaunchProfile& v) { writePC98Profile(out, v); }
void from_json(const Json& j, PC98DOSLaunchProfile& v) { v = readPC98Profile(j); }
void from_json(const JsonValue& j, PC98DOSLaunchProfile& v) { v = readPC98Profile(j); }

} // namespace vestari

using vestari::record_support::hash_value;

size_t std::hash<vestari::DOSLaunchCandidate>::operator()(const vestari::DOSLaunchCandidate& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.path);
    hash_value(seed, v.kind);
    return seed;
}

// Mixes in every field that the defaulted == compares. A field may be left out at the cost of more
// collisions, but nothing outside == may be added, or equal profiles could hash differently.
size_t std::hash<vestari::DOSLaunchProfile>::operator()(const vestari::DOSLaunchProfile& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.archiveSHA1);
    hash_value(seed, v.entryFile);
    hash_value(seed, v.entrySource);
    hash_value(seed, v.installDirectory);
    hash_value(seed, v.workingDirectory);
    hash_value(seed, v.dosboxConfig);
    // The count goes in before the elements, so the hash also reflects where one list ends and the
    // next begins.
    hash_value(seed, v.arguments.size());
    for (const auto& a : v.arguments) hash_value(seed, a);
    hash_value(seed, v.candidates.size());
    for (const auto& c : v.candidates) hash_value(seed, c);
    hash_value(seed, v.keymapHints.size());
    // The map's sorted order makes this independent of the order in which hints were inserted.
    for (const auto& [key, value] : v.keymapHints) {
        hash_value(seed, key);
        hash_value(seed, value);
    }
    return seed;
}

size_t std::hash<vestari::PC98DOSLaunchProfile>::operator()(const vestari::PC98DOSLaunchProfile& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.mode);
    hash_value(seed, v.drive);
    hash_value(seed, v.workingDirectory);
    hash_value(seed, v.executable);
    hash_value(seed, v.arguments.size());
    // Order matters here as it does in ==: the same arguments in another order make a different
    // profile.
    for (const auto& a : v.arguments) hash_value(seed, a);
    return seed;
}
