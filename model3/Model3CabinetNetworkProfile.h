#pragma once
#include <string>
#include <string_view>

#include "library/model/CabinetNetworkSupport.h"
#include "platform/Json.h"

namespace vestari {

class UserDefaults;

// The resolved link settings of one non-ring start; also written to "model3-network-profile.json".
struct Model3CabinetNetworkProfile {
    std::string shortName;
    std::string requestedMode;
    std::string effectiveMode;
    bool enabled = false;
    bool simulateNetBoard = true;
    int linkRole = 0;
    int listenPort = 1970;
    std::string destinationAddress = "127.0.0.1";
    int destinationPort = 1971;
    bool operator==(const Model3CabinetNetworkProfile&) const = default;
};

void to_json(Json& j, const Model3CabinetNetworkProfile& value);
void from_json(const Json& j, Model3CabinetNetworkProfile& value); // all nine keys required

// The per-game cabinet-link user defaults and the peer address rule.
namespace Model3CabinetNetworkPreferences {
// "vestari.model3.cabinetNetwork." + normalised short name + "." + suffix
std::string key(std::string_view shortName, std::string_view suffix);
// Exactly "cabinetA" or "cabinetB"; anything else, or nothing, is solo.
Model3CabinetNetworkMode mode(std::string_view shortName, const UserDefaults& defaults);
// The trimmed dotted-quad address; throws Model3HostError::invalidCabinetNetworkConfiguration.
std::string validatedPeerAddress(std::string_view text);
// The profile for a start of this game, from the stored mode and peer.
Model3CabinetNetworkProfile resolveNetworkProfile(std::string_view shortName, const UserDefaults& defaults);
} // namespace Model3CabinetNetworkPreferences

} // namespace vestari
