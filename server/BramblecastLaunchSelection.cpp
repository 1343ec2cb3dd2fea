/*
 * Converts the launch resolve exchange between JSON and typed values, and builds the selection
 * that records its outcome. Requests and resolved profiles are decoded strictly, with exceptions
 * reaching the caller, while the body of a refusal is read leniently. The selection factories set
 * the kind together with the optionals that belong to it, and manifest() depends on that pairing.
 * Cache identities are built separately and handed to the factories finished.
 */
#include "server/BramblecastLaunchSelection.h"

namespace vestari {

Json BramblecastLaunchResolveRequest::toJSON() const {
    // Starting from an array makes an empty runtime list encode as [] and not as null.
    Json runtimeList = Json::array();
    for (const auto& runtime : runtimes) runtimeList.push_back(runtime.toJSON());
    return Json{{"client", client.toJSON()}, {"runtimes", std::move(runtimeList)}};
}

BramblecastLaunchResolveRequest BramblecastLaunchResolveRequest::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastLaunchResolveRequest");
    BramblecastLaunchResolveRequest request;
    request.client = BramblecastLaunchClientIdentity::decode(json_field::required(object, "client"));
    const Json& runtimes = json_field::required(object, "runtimes");
    // Iterating over a JSON object walks its values, so without this check an object would be read
    // as if it were a list.
    if (!runtimes.is_array()) throw JsonDecodingError("\"runtimes\": expected an array.");
    for (const auto& element : runtimes) request.runtimes.push_back(BramblecastRuntimeCapability::decode(element));
    return request;
}

BramblecastResolvedRuntime BramblecastResolvedRuntime::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastResolvedRuntime");
    return BramblecastResolvedRuntime{json_field::string(object, "id"), json_field::optionalString(object, "version"),
                                      json_field::optionalString(object, "contentSet")};
}

// The profile is returned only after its parts have decoded; an exception from a nested decode
// leaves the caller with no half-filled profile.
BramblecastResolvedLaunchProfile BramblecastResolvedLaunchProfile::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastResolvedLaunchProfile");
    BramblecastResolvedLaunchProfile profile;
    profile.launchProfileId = json_field::string(object, "launchProfileId");
    profile.profileRevision = json_field::integer(object, "profileRevision");
    profile.runtime = BramblecastResolvedRuntime::decode(json_field::required(object, "runtime"));
    profile.manifest = BramblecastGameManifest::decode(json_field::required(object, "manifest"));
    return profile;
}

// The payload is local to the try block, so if the message fails to decode, a code already read is
// dropped with it.
BramblecastResolveErrorPayload BramblecastResolveErrorPayload::decodeLeniently(const Bytes& body) {
    try {
        Json object = json_parse(body);
        json_field::requireObject(object, "BramblecastResolveErrorPayload");
        BramblecastResolveErrorPayload payload;
        payload.code = json_field::optionalString(object, "code");
        payload.message = json_field::optionalString(object, "message");
        return payload;
    } catch (const std::exception&) {
        return BramblecastResolveErrorPayload{};
    }
}

// Leaves profile and capability empty, since only a resolved selection carries them.
BramblecastLaunchSelection BramblecastLaunchSelection::legacy(BramblecastGameManifest manifest,
                                                              BramblecastLaunchCacheIdentity identity) {
    BramblecastLaunchSelection s;
    s.kind = Kind::legacy;
    s.legacyManifest = std::move(manifest);
    s.cacheIdentity = std::move(identity);
    return s;
}

BramblecastLaunchSelection BramblecastLaunchSelection::resolved(BramblecastResolvedLaunchProfile profile,
                                                                BramblecastRuntimeCapability capability,
                                                                BramblecastLaunchCacheIdentity identity) {
    BramblecastLaunchSelection s;
    s.kind = Kind::resolved;
    s.profile = std::move(profile);
    s.capability = std::move(capability);
    s.cacheIdentity = std::move(identity);
    return s;
}

// The optionals are dereferenced without a check, so the selection must come from one of the
// factories; a default-constructed one has kind legacy but no manifest. The reference points into
// this selection and is valid only as long as it is.
const BramblecastGameManifest& BramblecastLaunchSelection::manifest() const {
    return kind == Kind::resolved ? profile->manifest : *legacyManifest;
}

namespace bramblecast_cache_identity {

// The profile and runtime fields keep their defaults, so a legacy identity rests on its mode and
// the manifest digest.
BramblecastLaunchCacheIdentity legacy(std::string manifestDigest) {
    BramblecastLaunchCacheIdentity identity;
    identity.mode = BramblecastLaunchCacheIdentity::Mode::legacy;
    identity.manifestDigest = std::move(manifestDigest);
    return identity;
}

// Runtime ID, version and content set come from the server's profile. The core ID and hash come
// from our own matched entry, because the profile's runtime carries neither; a different local
// core therefore gives a different identity.
BramblecastLaunchCacheIdentity resolved(const BramblecastResolvedLaunchProfile& profile,
                                        const BramblecastRuntimeCapability& matchedCapability,
                                        std::string manifestDigest) {
    BramblecastLaunchCacheIdentity identity;
    identity.mode = BramblecastLaunchCacheIdentity::Mode::resolved;
    identity.launchProfileId = profile.launchProfileId;
    identity.profileRevision = profile.profileRevision;
    identity.runtimeId = profile.runtime.id;
    identity.runtimeVersion = profile.runtime.version;
    identity.runtimeContentSet = profile.runtime.contentSet;
    identity.runtimeCoreId = matchedCapability.coreId;
    identity.runtimeCoreSha256 = matchedCapability.coreSha256;
    identity.manifestDigest = std::move(manifestDigest);
    return identity;
}

} // namespace bramblecast_cache_identity

} // namespace vestari
