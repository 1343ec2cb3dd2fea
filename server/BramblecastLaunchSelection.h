#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/model/BramblecastLaunchCacheIdentity.h"
#include "platform/Json.h"
#include "server/BramblecastGameManifest.h"
#include "server/BramblecastRuntimeCapability.h"

namespace vestari {

// The body of the resolve request.
struct BramblecastLaunchResolveRequest {
    BramblecastLaunchClientIdentity client;
    std::vector<BramblecastRuntimeCapability> runtimes;

    bool operator==(const BramblecastLaunchResolveRequest&) const = default;
    Json toJSON() const;
    static BramblecastLaunchResolveRequest decode(const Json& object);
};

// The runtime a launch profile names.
struct BramblecastResolvedRuntime {
    std::string id;
    std::optional<std::string> version;
    std::optional<std::string> contentSet;

    bool operator==(const BramblecastResolvedRuntime&) const = default;
    static BramblecastResolvedRuntime decode(const Json& object);
};

// The server's answer to a successful resolve.
struct BramblecastResolvedLaunchProfile {
    std::string launchProfileId;
    std::int64_t profileRevision = 0;
    BramblecastResolvedRuntime runtime;
    BramblecastGameManifest manifest;

    static BramblecastResolvedLaunchProfile decode(const Json& object);
};

// The body of a refusal (409, 422).
struct BramblecastResolveErrorPayload {
    std::optional<std::string> code;
    std::optional<std::string> message;

    // A body that does not decode counts as a payload with neither field.
    static BramblecastResolveErrorPayload decodeLeniently(const Bytes& body);
};

// What launch resolution decided: the profile the server chose (resolved) or the game's own manifest
// (legacy), with the identity the downloaded files are cached under.
struct BramblecastLaunchSelection {
    enum class Kind { legacy, resolved };

    Kind kind = Kind::legacy;
    std::optional<BramblecastGameManifest> legacyManifest;        // legacy
    std::optional<BramblecastResolvedLaunchProfile> profile;      // resolved
    std::optional<BramblecastRuntimeCapability> capability;       // resolved: our entry the runtime matched
    BramblecastLaunchCacheIdentity cacheIdentity;

    static BramblecastLaunchSelection legacy(BramblecastGameManifest manifest, BramblecastLaunchCacheIdentity identity);
    static BramblecastLaunchSelection resolved(BramblecastResolvedLaunchProfile profile,
                                               BramblecastRuntimeCapability capability,
                                               BramblecastLaunchCacheIdentity identity);
    bool isResolved() const { return kind == Kind::resolved; }
    // The manifest to download: the profile's when resolved, else the game's own.
    const BramblecastGameManifest& manifest() const;
};

// How a selection's cache identity is filled.
namespace bramblecast_cache_identity {
BramblecastLaunchCacheIdentity legacy(std::string manifestDigest);
BramblecastLaunchCacheIdentity resolved(const BramblecastResolvedLaunchProfile& profile,
                                        const BramblecastRuntimeCapability& matchedCapability,
                                        std::string manifestDigest);
} // namespace bramblecast_cache_identity

} // namespace vestari
