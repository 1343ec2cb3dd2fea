#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "platform/Json.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

namespace vestari {

// A start program offered for choice in a DOS game.
struct DOSLaunchCandidate {
    std::string path; // inside the game; also its identity in lists
    std::string kind; // free text, as its source gave it

    const std::string& id() const { return path; }
    bool operator==(const DOSLaunchCandidate&) const = default;
};

// How a DOS game is started by the DOS runtime.
struct DOSLaunchProfile {
    // Values this program writes itself into entrySource; servers may send others.
    static constexpr const char* entrySourceUnresolved = "unresolved";
    static constexpr const char* entrySourceUser = "user";
    static constexpr const char* entrySourceCompatibility = "compatibility";

    std::optional<std::string> archiveSHA1;
    std::optional<std::string> entryFile; // none while no start program is known
    std::string entrySource = entrySourceUnresolved;
    std::optional<std::string> installDirectory;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> dosboxConfig;
    std::vector<std::string> arguments;
    std::vector<DOSLaunchCandidate> candidates;
    std::map<std::string, std::string> keymapHints;

    bool operator==(const DOSLaunchProfile&) const = default;
};

// How the PC-98 adapter starts a PC-98 DOS game.
struct PC98DOSLaunchProfile {
    std::string mode = "dos";
    std::string drive;
    std::string workingDirectory;
    std::string executable;
    std::vector<std::string> arguments;

    bool operator==(const PC98DOSLaunchProfile&) const = default;
};

// The stored profiles with the built-in per-title corrections, keyed by the server game id.
std::optional<DOSLaunchProfile> effective_dos_launch_profile(const std::optional<DOSLaunchProfile>& stored,
                                                             std::optional<std::int64_t> sourceGameID);
std::optional<PC98DOSLaunchProfile> effective_pc98_dos_launch_profile(ConsoleKind console,
                                                                      const std::optional<PC98DOSLaunchProfile>& stored,
                                                                      std::optional<std::int64_t> sourceGameID);

// JSON: keys are the property names; every failure throws JsonDecodingError. Each record has one
// reading and one writing routine behind these, for the tree and for the streaming forms alike.
void to_json(Json& j, const DOSLaunchCandidate& value);
void from_json(const Json& j, DOSLaunchCandidate& value);
void from_json(const JsonValue& j, DOSLaunchCandidate& value);
void write_json(JsonWriter& out, const DOSLaunchCandidate& value);
void write_json(JsonTreeBuilder& out, const DOSLaunchCandidate& value);
void to_json(Json& j, const DOSLaunchProfile& value);
void from_json(const Json& j, DOSLaunchProfile& value);
void from_json(const JsonValue& j, DOSLaunchProfile& value);
void write_json(JsonWriter& out, const DOSLaunchProfile& value);
void write_json(JsonTreeBuilder& out, const DOSLaunchProfile& value);
void to_json(Json& j, const PC98DOSLaunchProfile& value);
void from_json(const Json& j, PC98DOSLaunchProfile& value);
void from_json(const JsonValue& j, PC98DOSLaunchProfile& value);
void write_json(JsonWriter& out, const PC98DOSLaunchProfile& value);
void write_json(JsonTreeBuilder& out, const PC98DOSLaunchProfile& value);

// Helpers the records share: an array of texts, strictly.
std::vector<std::string> json_read_string_array(const Json& value, const char* key);
std::vector<std::string> json_read_string_array(const JsonValue& value, const char* key);

} // namespace vestari

template <>
struct std::hash<vestari::DOSLaunchCandidate> {
    size_t operator()(const vestari::DOSLaunchCandidate& value) const noexcept;
};
template <>
struct std::hash<vestari::DOSLaunchProfile> {
    size_t operator()(const vestari::DOSLaunchProfile& value) const noexcept;
};
template <>
struct std::hash<vestari::PC98DOSLaunchProfile> {
    size_t operator()(const vestari::PC98DOSLaunchProfile& value) const noexcept;
};
