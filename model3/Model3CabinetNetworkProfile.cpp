/*
 * Works out the link settings for a game from the stored user defaults and converts them to and
 * from JSON. The stored mode decides the path: solo keeps the struct's default addresses and
 * ports, while the two cabinet modes need a supported game and a valid peer address and get
 * mirrored roles and ports. Bad settings and malformed JSON are reported by exceptions, so a
 * returned profile is complete.
 */
#include "model3/Model3CabinetNetworkProfile.h"

#include <arpa/inet.h>

#include "model3/Model3HostError.h"
#include "platform/UserDefaults.h"

namespace vestari {

namespace {

std::string trimmed(std::string_view text) {
    const char* ws = " \t\n\r\v\f";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = text.find_last_not_of(ws);
    return std::string(text.substr(b, e - b + 1));
}

// Reads one member without converting between kinds: a port stored as the string "1970" is
// refused. The inner throws carry just the key, because the catch below rebuilds the message as
// "Wrong type for" plus the key.
template <class T>
T required(const Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) throw JsonDecodingError(std::string("Missing key ") + key);
    try {
        const Json& v = j.at(key);
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) throw JsonDecodingError(key);
        } else if constexpr (std::is_same_v<T, int>) {
            if (!v.is_number_integer()) throw JsonDecodingError(key);
        } else {
            if (!v.is_string()) throw JsonDecodingError(key);
        }
        return v.get<T>();
    } catch (const JsonDecodingError&) {
        throw JsonDecodingError(std::string("Wrong type for ") + key);
    }
}

} // namespace

void to_json(Json& j, const Model3CabinetNetworkProfile& v) {
    j = Json{{"shortName", v.shortName},
             {"requestedMode", v.requestedMode},
             {"effectiveMode", v.effectiveMode},
             {"enabled", v.enabled},
             {"simulateNetBoard", v.simulateNetBoard},
             {"linkRole", v.linkRole},
             {"listenPort", v.listenPort},
             {"destinationAddress", v.destinationAddress},
             {"destinationPort", v.destinationPort}};
}

// Fields are assigned in order, so a throw leaves v with the earlier ones already replaced. Only
// presence and type are checked here.
void from_json(const Json& j, Model3CabinetNetworkProfile& v) {
    v.shortName = required<std::string>(j, "shortName");
    v.requestedMode = required<std::string>(j, "requestedMode");
    v.effectiveMode = required<std::string>(j, "effectiveMode");
    v.enabled = required<bool>(j, "enabled");
    v.simulateNetBoard = required<bool>(j, "simulateNetBoard");
    v.linkRole = required<int>(j, "linkRole");
    v.listenPort = required<int>(j, "listenPort");
    v.destinationAddress = required<std::string>(j, "destinationAddress");
    v.destinationPort = required<int>(j, "destinationPort");
}

std::string Model3CabinetNetworkPreferences::key(std::string_view shortName, std::string_view suffix) {
    return "vestari.model3.cabinetNetwork." + Model3CabinetNetworkSupport::linkKey(shortName) + "." +
           std::string(suffix);
}

Model3CabinetNetworkMode Model3CabinetNetworkPreferences::mode(std::string_view shortName,
                                                               const UserDefaults& defaults) {
    auto stored = defaults.string(key(shortName, "mode"));
    if (stored == "cabinetA") return Model3CabinetNetworkMode::cabinetA;
    if (stored == "cabinetB") return Model3CabinetNetworkMode::cabinetB;
    return Model3CabinetNetworkMode::solo;
}

std::string Model3CabinetNetworkPreferences::validatedPeerAddress(std::string_view text) {
    std::string address = trimmed(text);
    if (address.empty()) {
        throw Model3HostError::invalidCabinetNetworkConfiguration("enter the other device's LAN IPv4 address");
    }
    in_addr parsed{};
    // inet_pton returns 1 only for four decimal parts, so host names and short forms such as
    // "192.168.1" are rejected.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        throw Model3HostError::invalidCabinetNetworkConfiguration(
            "the other device must be a direct IPv4 address on the same LAN");
    }
    return address;
}

Model3CabinetNetworkProfile Model3CabinetNetworkPreferences::resolveNetworkProfile(std::string_view shortName,
                                                                                   const UserDefaults& defaults) {
    const Model3CabinetNetworkMode requested = mode(shortName, defaults);
    Model3CabinetNetworkProfile profile;
    profile.shortName = std::string(shortName);
    profile.simulateNetBoard = true;
    if (requested != Model3CabinetNetworkMode::solo) {
        // Checked before the address, so an unsupported game is reported as such even when no peer
        // is stored. Solo reads neither, and a bad stored address cannot block it.
        if (!Model3CabinetNetworkSupport::isSupported(shortName)) {
            throw Model3HostError::unsupportedCabinetNetworkGame(std::string(shortName));
        }
        const bool a = requested == Model3CabinetNetworkMode::cabinetA;
        profile.destinationAddress = validatedPeerAddress(defaults.string(key(shortName, "peerAddress")).value_or(""));
        profile.requestedMode = profile.effectiveMode = a ? "cabinetA" : "cabinetB";
        profile.enabled = true;
        profile.linkRole = a ? 1 : 2;
        // The ports cross over: A listens on 1970 and sends to 1971, B listens on 1971 and sends
        // to 1970. The two devices must therefore take different cabinets.
        profile.listenPort = a ? 1970 : 1971;
        profile.destinationPort = a ? 1971 : 1970;
        return profile;
    }
    profile.requestedMode = profile.effectiveMode = "solo";
    return profile;
}

} // namespace vestari
