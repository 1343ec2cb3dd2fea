
/*
 * Negotiates with the server how a game is to be launched. resolveLaunch posts the client identity
 * and the available runtimes, then either checks the returned profile or, for answers that mean
 * there is no resolver or no fitting profile, falls back to the game's own manifest. Both ways
 * validate first, then compute the manifest digest and from it the cache identity, and both end in
 * a BramblecastLaunchSelection.
 */
#include "server/BramblecastBuildInfo.h"
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

// Accepts exactly 64 digits, the length of a SHA-256 in hexadecimal. Upper-case digits are
// refused, not converted.
bool isLowerHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Being noreturn, it lets the checks below read as plain guards: after each one the condition is
// known to hold.
[[noreturn]] void invalidProfile(const char* message) { throw BramblecastClientError::invalidResolvedProfile(message); }

} // namespace

std::string BramblecastClient::resolvePath(const BramblecastGame& game) {
    return "/api/client/games/" + std::to_string(game.sourceGameID()) + "/resolve";
}

BramblecastLaunchSelection BramblecastClient::resolveLaunch(const BramblecastGame& game,
                                                            const std::vector<BramblecastRuntimeCapability>& runtimes,
                                                            const BramblecastLaunchClientIdentity& clientIdentity) const {
    URLRequest req = request(url(resolvePath(game)), dataRequestTimeout);
    req.method = "POST";
    req.setHeader("Content-Type", "application/json");
    req.setHeader("X-Bramblecast-Client", clientIdentity.name);
    req.setHeader("X-Bramblecast-Client-Version", clientIdentity.version);
    // Only the first runtime fits in the header, while the body lists them all. front() on an
    // empty vector would be undefined, hence the test.
    if (!runtimes.empty()) req.setHeader("X-Bramblecast-Runtime", runtimes.front().runtimeHeaderValue());
    req.body = bytes_from_string(json_write_compact(BramblecastLaunchResolveRequest{clientIdentity, runtimes}.toJSON()));

    auto [body, response] = performResponse(req);
    // Only 200 carries a profile. Another success status such as 204 ends in the default branch as
    // an httpStatus error.
    switch (response.statusCode) {
    case 200: break;
    // These statuses are what a server without this route or method answers, so the game is
    // launched from its own manifest instead.
    case 404:
    case 405:
    case 501: return legacyLaunchSelection(game);
    case 409: {
        auto payload = BramblecastResolveErrorPayload::decodeLeniently(body);
        // This one code means the resolver works but has no profile for the game, which the older
        // way can still serve. Any other conflict, or one without a code, is reported to the
        // caller.
        if (payload.code && *payload.code == "runtime-profile-not-available") return legacyLaunchSelection(game);
        throw BramblecastClientError::runtimeProfileUnavailable(payload.code, payload.message);
    }
    // Unlike 409, this status does not fall back, whatever code the body carries.
    case 422: {
        auto payload = BramblecastResolveErrorPayload::decodeLeniently(body);
        throw BramblecastClientError::runtimeProfileUnavailable(payload.code, payload.message);
    }
    default: throw BramblecastClientError::httpStatus(response.statusCode);
    }

    // Declared outside the try so that the profile outlives it. Validation stays outside too,
    // otherwise the catch would replace its precise messages with the general one.
    std::optional<BramblecastResolvedLaunchProfile> profile;
    try {
        profile = BramblecastResolvedLaunchProfile::decode(json_parse(body));
    } catch (const std::exception&) {
        invalidProfile("The resolver returned invalid JSON or missing fields.");
    }
    BramblecastRuntimeCapability matched = validateResolvedProfile(*profile, game, runtimes);
    std::string digest = manifestDigest(profile->manifest);
    // The identity has to be built before the next line moves the profile and the matched runtime
    // away.
    auto identity = bramblecast_cache_identity::resolved(*profile, matched, std::move(digest));
    return BramblecastLaunchSelection::resolved(std::move(*profile), std::move(matched), std::move(identity));
}

BramblecastLaunchSelection BramblecastClient::legacyLaunchSelection(const BramblecastGame& game) const {
    // Without a manifest URL and a direct file URL there is nothing to fetch or build a manifest
    // from, so this fails before any request.
    if (text::trimmed(game.manifestURL).empty() && !game.directFileURL)
        throw BramblecastClientError::incompletePackageManifest(game.title);
    BramblecastGameManifest manifest = gameManifest(game, true);
    // Checksums are optional here, whereas validateResolvedProfile demands one for each file.
    validateManifest(manifest, game, false);
    std::string digest = manifestDigest(manifest);
    return BramblecastLaunchSelection::legacy(std::move(manifest), bramblecast_cache_identity::legacy(std::move(digest)));
}

// Checks the profile's own fields first, then the runtime, then the manifest, and throws at the
// first failure. Returns a copy of the client's matching capability, so the result does not depend
// on the caller's vector.
BramblecastRuntimeCapability BramblecastClient::validateResolvedProfile(
    const BramblecastResolvedLaunchProfile& profile, const BramblecastGame& requestedGame,
    const std::vector<BramblecastRuntimeCapability>& capabilities) {
    if (text::trimmed(profile.launchProfileId).empty()) invalidProfile("launchProfileId is empty.");
    if (profile.profileRevision < 1) invalidProfile("profileRevision must be at least 1.");
    if (profile.manifest.game.id != requestedGame.id) invalidProfile("The resolved manifest belongs to a different game.");

    const BramblecastResolvedRuntime& runtime = profile.runtime;
    const BramblecastRuntimeCapability* matched = nullptr;
    for (const auto& capability : capabilities) {
        // All three values must agree. The same id with a different version or contentSet is no
        // match, and an empty capability list cannot match at all.
        if (capability.id == runtime.id && capability.version == runtime.version &&
            capability.contentSet == runtime.contentSet) {
            matched = &capability;
            break;
        }
    }
    if (!matched) invalidProfile("The resolver selected a runtime that was not reported by this client.");
    if (runtime.id == "libretro" && !(matched->coreId && matched->coreSha256 && isLowerHex64(*matched->coreSha256)))
        invalidProfile("The selected Libretro capability has no verified core hash.");

    validateManifest(profile.manifest, requestedGame, true);

    // MAME finds a ROM set by its archive name, so the entry file has to be named after the set.
    // Case is ignored: PacMan.zip fits the set pacman, while pacman2.zip does not.
    if (runtime.id == "mame") {
        const auto& entryFile = profile.manifest.entryFile;
        const std::string romSetName = text::lowercased(profile.manifest.game.romSetName);
        if (!entryFile || romSetName.empty() || text::lowercased(text::lastComponentWithoutExtension(*entryFile)) != romSetName)
            invalidProfile("The MAME romSetName does not match entryFile.");
    }
    return *matched;
}

// The values are filled by position, so their order must follow the fields of the struct.
// resolveLaunch sends name and version a second time as headers.
BramblecastLaunchClientIdentity BramblecastClient::currentClientIdentity() {
    return BramblecastLaunchClientIdentity{std::string(bramblecast_build::clientName),
                                           std::string(bramblecast_build::applicationVersion),
                                           std::string(bramblecast_build::clientPlatform),
                                           std::string(bramblecast_build::clientArchitecture)};
}

} // namespace vestari
