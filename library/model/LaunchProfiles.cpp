#include "library/model/LaunchProfiles.h"

#include "library/model/RecordSupport.h"

namespace vestari {
namespace {

constexpr std::int64_t kPlayBatGameID = 19144;    // starts only through its own PLAY.BAT
constexpr std::int64_t kDRA4InstallGameID = 20624; // expects to live in DRA4 on the drive
constexpr std::int64_t kYunoGameID = 18611;       // ships without a profile; starts from \YUNO

void putOptional(Json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

std::string keyMessage(const char* key, const std::string& what) { return std::string("Key '") + key + "': " + what; }

} // namespace

std::vector<std::string> json_read_string_array(const Json& value, const char* key) {
    if (!value.is_array()) throw JsonDecodingError(keyMessage(key, "Expected to decode Array but found another type."));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string())
            throw JsonDecodingError(keyMessage(key, "Expected to decode String but found another type."));
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<DOSLaunchProfile> effective_dos_launch_profile(const std::optional<DOSLaunchProfile>& stored,
                                                             std::optional<std::int64_t> sourceGameID) {
    if (!stored) return std::nullopt;
    DOSLaunchProfile profile = *stored;
    if (sourceGameID == kPlayBatGameID) {
        profile.entryFile = "PLAY.BAT";
        profile.entrySource = DOSLaunchProfile::entrySourceCompatibility;
        profile.workingDirectory.reset();
        profile.arguments.clear();
    }
    if (!profile.installDirectory && sourceGameID == kDRA4InstallGameID) profile.installDirectory = "DRA4";
    return profile;
}

std::optional<PC98DOSLaunchProfile> effective_pc98_dos_launch_profile(ConsoleKind console,
                                                                      const std::optional<PC98DOSLaunchProfile>& stored,
                                                                      std::optional<std::int64_t> sourceGameID) {
    if (console != ConsoleKind::pc98) return std::nullopt;
    if (stored) return stored;
    if (sourceGameID == kYunoGameID) return PC98DOSLaunchProfile{"dos", "C", "\\YUNO", "YUNO.BAT", {}};
    return std::nullopt;
}

void to_json(Json& j, const DOSLaunchCandidate& v) {
    j = Json::object();
    j["path"] = v.path;
    j["kind"] = v.kind;
}

void from_json(const Json& j, DOSLaunchCandidate& v) {
    json_field::requireObject(j, "DOSLaunchCandidate");
    v.path = json_field::string(j, "path");
    v.kind = json_field::string(j, "kind");
}

void to_json(Json& j, const DOSLaunchProfile& v) {
    j = Json::object();
    putOptional(j, "archiveSHA1", v.archiveSHA1);
    putOptional(j, "entryFile", v.entryFile);
    j["entrySource"] = v.entrySource;
    putOptional(j, "installDirectory", v.installDirectory);
    putOptional(j, "workingDirectory", v.workingDirectory);
    putOptional(j, "dosboxConfig", v.dosboxConfig);
    j["arguments"] = v.arguments;
    Json candidates = Json::array();
    for (const auto& c : v.candidates) candidates.push_back(c);
    j["candidates"] = std::move(candidates);
    Json hints = Json::object();
    for (const auto& [key, value] : v.keymapHints) hints[key] = value;
    j["keymapHints"] = std::move(hints);
}

void from_json(const Json& j, DOSLaunchProfile& v) {
    json_field::requireObject(j, "DOSLaunchProfile");
    DOSLaunchProfile out;
    out.archiveSHA1 = json_field::optionalString(j, "archiveSHA1");
    out.entryFile = json_field::optionalString(j, "entryFile");
    if (auto s = json_field::optionalString(j, "entrySource")) out.entrySource = std::move(*s);
    out.installDirectory = json_field::optionalString(j, "installDirectory");
    out.workingDirectory = json_field::optionalString(j, "workingDirectory");
    out.dosboxConfig = json_field::optionalString(j, "dosboxConfig");
    if (auto a = json_field::optional(j, "arguments")) out.arguments = json_read_string_array(*a, "arguments");
    if (auto c = json_field::optional(j, "candidates")) {
        if (!c->is_array()) throw JsonDecodingError(keyMessage("candidates", "Expected to decode Array but found another type."));
        out.candidates.reserve(c->size());
        for (const auto& element : *c) out.candidates.push_back(element.get<DOSLaunchCandidate>());
    }
    if (auto h = json_field::optional(j, "keymapHints")) {
        if (!h->is_object())
            throw JsonDecodingError(keyMessage("keymapHints", "Expected to decode Dictionary but found another type."));
        for (const auto& [key, value] : h->items()) {
            if (!value.is_string())
                throw JsonDecodingError(keyMessage("keymapHints", "Expected to decode String but found another type."));
            out.keymapHints.emplace(key, value.get<std::string>());
        }
    }
    v = std::move(out);
}

void to_json(Json& j, const PC98DOSLaunchProfile& v) {
    j = Json::object();
    j["mode"] = v.mode;
    j["drive"] = v.drive;
    j["workingDirectory"] = v.workingDirectory;
    j["executable"] = v.executable;
    j["arguments"] = v.arguments;
}

void from_json(const Json& j, PC98DOSLaunchProfile& v) {
    json_field::requireObject(j, "PC98DOSLaunchProfile");
    PC98DOSLaunchProfile out;
    if (auto s = json_field::optionalString(j, "mode")) out.mode = std::move(*s);
    out.drive = json_field::string(j, "drive");
    out.workingDirectory = json_field::string(j, "workingDirectory");
    out.executable = json_field::string(j, "executable");
    if (auto a = json_field::optional(j, "arguments")) out.arguments = json_read_string_array(*a, "arguments");
    v = std::move(out);
}

} // namespace vestari

using vestari::record_support::hash_value;

size_t std::hash<vestari::DOSLaunchCandidate>::operator()(const vestari::DOSLaunchCandidate& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.path);
    hash_value(seed, v.kind);
    return seed;
}

size_t std::hash<vestari::DOSLaunchProfile>::operator()(const vestari::DOSLaunchProfile& v) const noexcept {
    std::size_t seed = 0;
    hash_value(seed, v.archiveSHA1);
    hash_value(seed, v.entryFile);
    hash_value(seed, v.entrySource);
    hash_value(seed, v.installDirectory);
    hash_value(seed, v.workingDirectory);
    hash_value(seed, v.dosboxConfig);
    hash_value(seed, v.arguments.size());
    for (const auto& a : v.arguments) hash_value(seed, a);
    hash_value(seed, v.candidates.size());
    for (const auto& c : v.candidates) hash_value(seed, c);
    hash_value(seed, v.keymapHints.size());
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
    for (const auto& a : v.arguments) hash_value(seed, a);
    return seed;
}
