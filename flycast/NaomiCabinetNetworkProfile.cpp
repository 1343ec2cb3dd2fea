/*
 * Turns a cabinet-link profile into Flycast option strings, and to and from JSON. Decoding reads
 * its fields through helpers that share one lookup, so a missing key and a null fail alike, and
 * type checks come before any conversion. Port ranges are not checked here; resolveProfile does
 * that.
 */
#include "flycast/NaomiCabinetNetworkProfile.h"

#include <limits>

namespace vestari {

std::vector<std::string> NaomiCabinetNetworkProfile::commandLineValues() const {
    if (!enabled) return {"network:Enable=no"};
    std::vector<std::string> values{
        "network:Enable=yes",
        std::string("network:ActAsServer=") + (actAsServer ? "yes" : "no"),
        "network:LocalPort=" + std::to_string(localPort),
        "network:EnableUPnP=no",
        "network:Stats=yes",
    };
    if (!actAsServer) values.push_back("network:server=" + serverAddress + ":" + std::to_string(serverPort));
    return values;
}

void to_json(Json& j, const NaomiCabinetNetworkProfile& p) {
    j = Json::object();
    j["shortName"] = p.shortName;
    j["mode"] = p.mode;
    j["enabled"] = p.enabled;
    j["actAsServer"] = p.actAsServer;
    j["localPort"] = p.localPort;
    j["serverAddress"] = p.serverAddress;
    j["serverPort"] = p.serverPort;
}

namespace {

// The returned reference points into j, so it must not outlive j.
const Json& member(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        throw JsonDecodingError(std::string("NaomiCabinetNetworkProfile: missing \"") + key + "\"");
    return *it;
}

bool boolMember(const Json& j, const char* key) {
    const Json& v = member(j, key);
    if (!v.is_boolean()) throw JsonDecodingError(std::string("NaomiCabinetNetworkProfile: \"") + key + "\" is not a Boolean");
    return v.get<bool>();
}

std::string textMember(const Json& j, const char* key) {
    const Json& v = member(j, key);
    if (!v.is_string()) throw JsonDecodingError(std::string("NaomiCabinetNetworkProfile: \"") + key + "\" is not text");
    return v.get<std::string>();
}

int intMember(const Json& j, const char* key) {
    const Json& v = member(j, key);
    // nlohmann would silently convert floats and out-of-range values.
    bool fits = false;
    // A float enters neither branch, so 37391.0 leaves fits false and is refused. 2147483648 is
    // unsigned and one above the largest 32-bit int, so it fails as well.
    if (v.is_number_unsigned()) fits = v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max());
    else if (v.is_number_integer()) fits = v.get<std::int64_t>() >= std::numeric_limits<int>::min();
    if (!fits) throw JsonDecodingError(std::string("NaomiCabinetNetworkProfile: \"") + key + "\" is not an Int");
    return static_cast<int>(v.get<std::int64_t>());
}

} // namespace

void from_json(const Json& j, NaomiCabinetNetworkProfile& p) {
    if (!j.is_object()) throw JsonDecodingError("NaomiCabinetNetworkProfile: not an object");
    // Fields are gathered in a local and moved to p at the end, so a throw halfway leaves the
    // caller's profile unchanged.
    NaomiCabinetNetworkProfile out;
    out.shortName = textMember(j, "shortName");
    member(j, "mode").get_to(out.mode);
    out.enabled = boolMember(j, "enabled");
    out.actAsServer = boolMember(j, "actAsServer");
    out.localPort = intMember(j, "localPort");
    out.serverAddress = textMember(j, "serverAddress");
    out.serverPort = intMember(j, "serverPort");
    p = std::move(out);
}

} // namespace vestari
