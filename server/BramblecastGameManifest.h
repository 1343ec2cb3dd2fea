#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/model/LaunchProfiles.h"
#include "platform/Json.h"
#include "server/BramblecastGame.h"

namespace vestari {

// One file of a multi-file game as the server lists it. `name` is a logical relative path ("/" or "\"
// between folders) that goes through safeManifestRelativePath before any use as a path.
struct BramblecastGameManifestFile {
    std::string name;
    std::int64_t size = 0;
    std::string role = "disk";
    std::string url;
    std::optional<std::string> label;
    std::optional<std::int64_t> diskIndex;
    std::optional<std::string> driveHint; // "driveHint", else "drive"
    std::optional<std::string> checksum;  // "sha1:…", "sha256:…" or bare digits

    bool operator==(const BramblecastGameManifestFile&) const = default;
    std::size_t hashValue() const;

    static BramblecastGameManifestFile decode(const Json& object);
};

// The DOS launch settings the server has worked out for a game.
struct DOSLaunchManifest {
    std::string entrySource = "unresolved";
    std::optional<std::string> installDirectory;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> dosboxConfig;
    std::vector<std::string> arguments;
    std::vector<DOSLaunchCandidate> candidates;
    std::map<std::string, std::string> keymapHints;

    bool operator==(const DOSLaunchManifest&) const = default;
    std::size_t hashValue() const;

    static DOSLaunchManifest decode(const Json& object);
};

// How one catalogue game is downloaded and started. Only read, never written.
struct BramblecastGameManifest {
    BramblecastGame game;
    std::string fileURL; // "fileUrl", else derived (see decode)
    std::optional<std::string> entryFile;
    std::vector<BramblecastGameManifestFile> files;
    std::optional<PC98DOSLaunchProfile> launch;
    std::optional<DOSLaunchManifest> dosLaunch;

    // Keys match exactly; unknown keys are ignored; a missing required key or a wrong type throws
    // JsonDecodingError (or the field reader's error).
    static BramblecastGameManifest decode(const Json& object);
};

} // namespace vestari

template <>
struct std::hash<vestari::BramblecastGameManifestFile> {
    size_t operator()(const vestari::BramblecastGameManifestFile& f) const noexcept { return f.hashValue(); }
};
template <>
struct std::hash<vestari::DOSLaunchManifest> {
    size_t operator()(const vestari::DOSLaunchManifest& m) const noexcept { return m.hashValue(); }
};
