#pragma once
#include <string>
#include <string_view>

#include "flycast/NaomiCabinetNetworkProfile.h"

namespace vestari {

class UserDefaults;

struct NaomiCabinetNetworkCustomSettings {
    int localPort = 37391;
    std::string serverAddress = "127.0.0.1";
    int serverPort = 37391;
    bool operator==(const NaomiCabinetNetworkCustomSettings&) const = default;
};

// The per-game cabinet-link settings in the user defaults, and their resolution into a launch profile.
struct NaomiCabinetNetworkPreferences {
    static constexpr int defaultPort = 37391;

    // "vestari.naomi.cabinetNetwork." + the reduced game name + "." + suffix.
    static std::string key(std::string_view gameName, std::string_view suffix);
    // Last path component, extension removed, trimmed, lower case.
    static std::string shortName(std::string_view gameName);

    static NaomiCabinetNetworkMode mode(std::string_view gameName, const UserDefaults& defaults);
    static NaomiCabinetNetworkCustomSettings customSettings(std::string_view gameName, const UserDefaults& defaults);
    // Stored as given, unchecked.
    static void setCustomSettings(const NaomiCabinetNetworkCustomSettings& settings, std::string_view gameName,
                                  UserDefaults& defaults);
    // Throws NaomiCoreRuntimeError::invalidCabinetNetworkConfiguration for an enabled link with bad values.
    static NaomiCabinetNetworkProfile resolveProfile(std::string_view romFileName, const UserDefaults& defaults);
    static void validatePort(std::int64_t port, std::string_view label);
};

} // namespace vestari
