#pragma once
#include <string>
#include <vector>

#include "library/model/CabinetNetworkSupport.h"
#include "platform/Json.h"

namespace vestari {

// The resolved cabinet-link settings of one NAOMI game, as the launch hands them to Flycast.
struct NaomiCabinetNetworkProfile {
    std::string shortName;
    NaomiCabinetNetworkMode mode = NaomiCabinetNetworkMode::off;
    bool enabled = false;
    bool actAsServer = false;
    int localPort = 37391;
    std::string serverAddress = "127.0.0.1";
    int serverPort = 37391;

    // Flycast's network options: "network:Enable=no" alone when not enabled.
    std::vector<std::string> commandLineValues() const;

    bool operator==(const NaomiCabinetNetworkProfile&) const = default;
};

// Keys: the member names. Decoding needs all seven with their own types (JsonDecodingError otherwise).
void to_json(Json& j, const NaomiCabinetNetworkProfile& profile);
void from_json(const Json& j, NaomiCabinetNetworkProfile& profile);

} // namespace vestari
