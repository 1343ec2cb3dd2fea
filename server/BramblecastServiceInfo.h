#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace vestari {

// The server's description of itself ("/api/client/info").
struct BramblecastServiceInfo {
    std::string serviceName;
    std::optional<std::string> serviceVersion;
    std::string apiVersion;
    std::vector<std::string> supportedFormats;
    std::map<std::string, bool> capabilities;

    static BramblecastServiceInfo decode(const Json& object);
    // A capability missing from the map counts as off.
    bool hasCapability(const std::string& name) const;
    bool operator==(const BramblecastServiceInfo&) const = default;
};

void from_json(const Json& j, BramblecastServiceInfo& info);

} // namespace vestari
