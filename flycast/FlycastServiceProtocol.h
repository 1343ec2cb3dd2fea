#pragma once
#include <cstdint>
#include <string_view>

#include "platform/IpcConnection.h"

namespace vestari {

// The calls between the session and the Flycast runtime service, one message kind each. Payloads are compact
// JSON objects; descriptors travel beside them in the order each kind gives.
namespace flycast_service {

// The service program: the bundle identifier followed by ".flycast-runtime".
inline constexpr std::string_view bundleIdentifier = "org.vestari.Halcyra";
inline constexpr std::string_view serviceNameSuffix = ".flycast-runtime";
inline constexpr const char* serviceVariable = "VESTARI_FLYCAST_RUNTIME_SERVICE";

enum Kind : std::uint32_t {
    // Session to service.
    resolveArcadeDependencies = 1, // {"romFileName"}
    start = 2,                     // {"arguments","environment","romFileName","supportFiles":[keys]};
                                   // descriptors: ROM, input file, frame-control file, then one per key
    stop = 3,                      // {}
    // Replies, carrying the request's id.
    dependenciesReply = 101, // {"names":[...]}
    startReply = 102,        // {"processIdentifier", "error"?}
    stopReply = 103,         // {}
    // Reports of the service.
    didStart = 201,         // {"processIdentifier"}
    didExit = 202,          // {"status"}
    didFailVideo = 203,     // {"message"}
    prepareSurfaceRing = 204, // {"width","height","bytesPerRow"}; descriptors: the surfaces, in ring order
    remoteError = 205,      // {"message"}
};

inline constexpr std::size_t startFixedDescriptors = 3;

// What the session accepts from the service.
inline IpcRules clientRules() {
    IpcRules rules;
    rules.maxPayloadBytes = 256 * 1024;
    rules.kinds = {{dependenciesReply, 0, 0}, {startReply, 0, 0},  {stopReply, 0, 0},
                   {didStart, 0, 0},          {didExit, 0, 0},     {didFailVideo, 0, 0},
                   {prepareSurfaceRing, 0, IpcConnection::maxDescriptorsPerMessage}, {remoteError, 0, 0}};
    return rules;
}

// What the service accepts from the session.
inline IpcRules serviceRules() {
    IpcRules rules;
    rules.maxPayloadBytes = 256 * 1024;
    rules.kinds = {{resolveArcadeDependencies, 0, 0},
                   {start, startFixedDescriptors, IpcConnection::maxDescriptorsPerMessage},
                   {stop, 0, 0}};
    return rules;
}

} // namespace flycast_service
} // namespace vestari
