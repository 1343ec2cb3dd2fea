// The library server's answers: every body either decodes into its record or throws one of our errors (a bare
// library exception would escape the client's handlers), and
// every file name a manifest hands over is refused or stays inside the game's folder.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/Error.h"
#include "platform/Json.h"
#include "server/BramblecastClient.h"
#include "server/BramblecastGameCatalogPage.h"
#include "server/BramblecastGameFacets.h"
#include "server/BramblecastGameManifest.h"
#include "server/BramblecastGamePlaySessionReport.h"
#include "server/BramblecastLaunchSelection.h"
#include "server/BramblecastPlayStatsCoordinator.h"
#include "server/BramblecastRuntimeCapability.h"
#include "server/BramblecastServiceInfo.h"

using namespace vestari;

namespace {

// Reaching the end of the call is a pass, whether the record decoded or threw an Error. An
// exception of another type is not caught here and ends the run as a crash.
template <class Record>
void decodeAs(const Json& body) {
    try {
        (void)Record::decode(body);
    } catch (const Error&) {
    }
}

void checkManifest(const Json& body) {
    BramblecastGameManifest manifest;
    try {
        manifest = BramblecastGameManifest::decode(body);
    } catch (const Error&) {
        return;
    }
    // Both settings run on the same manifest, and an Error from the first does not skip the
    // second.
    for (const bool checksums : {false, true}) {
        try {
            BramblecastClient::validateManifest(manifest, manifest.game, checksums);
        } catch (const Error&) {
        }
    }
    const std::filesystem::path folder = "/game";
    for (const auto& file : manifest.files) {
        std::string relative;
        try {
            relative = BramblecastClient::safeManifestRelativePath(file.name);
        } catch (const Error&) {
            continue;
        }
        // An absolute name replaces the folder when joined: "/etc" gives "/etc", which is "../etc"
        // relative to "/game" and traps. "a/../b" normalises to "/game/b" and passes.
        const auto joined = (folder / relative).lexically_normal();
        const auto inside = joined.lexically_relative(folder);
        if (relative.empty() || inside.empty() || *inside.begin() == ".." || joined == folder) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // These two decoders take the raw bytes, so they also run on bodies that are not JSON. The
    // lenient one stands outside any try, so even an Error from it ends the run.
    const Bytes body(data, data + size);
    (void)BramblecastResolveErrorPayload::decodeLeniently(body);
    try {
        (void)BramblecastPlayStatsCoordinator::decodePendingSessions(std::string(body.begin(), body.end()));
    } catch (const Error&) {
    }
    Json json;
    try {
        json = json_parse(body);
    } catch (const Error&) {
        // A body that is not JSON has nothing for the record decoders below.
        return 0;
    }
    // Each decoder gets the same parsed value by const reference, so one that refuses it does not
    // affect the next.
    decodeAs<BramblecastServiceInfo>(json);
    decodeAs<BramblecastGameCatalogPage>(json);
    decodeAs<BramblecastGameDetails>(json);
    decodeAs<BramblecastGamePlatformCatalog>(json);
    decodeAs<BramblecastGameFacets>(json);
    decodeAs<BramblecastRuntimeCapability>(json);
    decodeAs<BramblecastResolvedLaunchProfile>(json);
    decodeAs<BramblecastGamePlaySessionReport>(json);
    decodeAs<BramblecastSaveSyncUploadResponse>(json);
    checkManifest(json);
    return 0;
}
