/*
 * Turns runtime capabilities and the launch client's identity into JSON and back, and gives a
 * capability its hash and header text. Decoding first requires an object, then reads the keys that
 * toJSON writes, so both sides must change together.
 */
#include "server/BramblecastRuntimeCapability.h"

#include "library/model/RecordSupport.h"

namespace vestari {

std::size_t BramblecastRuntimeCapability::hashValue() const {
    using record_support::hash_value;
    // Covers the five fields that the defaulted operator== compares, so equal capabilities hash
    // alike, as std::hash needs.
    std::size_t seed = 0;
    hash_value(seed, id);
    hash_value(seed, version);
    hash_value(seed, contentSet);
    hash_value(seed, coreId);
    hash_value(seed, coreSha256);
    return seed;
}

std::string BramblecastRuntimeCapability::runtimeHeaderValue() const {
    // An empty version counts as none, which avoids a trailing hyphen: "mame" with "0.287" gives
    // "mame-0.287", with "" just "mame".
    if (version && !version->empty()) return id + "-" + *version;
    return id;
}

Json BramblecastRuntimeCapability::toJSON() const {
    Json j = Json::object();
    j["id"] = id;
    if (version) j["version"] = *version;
    if (contentSet) j["contentSet"] = *contentSet;
    if (coreId) j["coreId"] = *coreId;
    if (coreSha256) j["coreSha256"] = *coreSha256;
    return j;
}

BramblecastRuntimeCapability BramblecastRuntimeCapability::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastRuntimeCapability");
    BramblecastRuntimeCapability c;
    c.id = json_field::string(object, "id");
    c.version = json_field::optionalString(object, "version");
    c.contentSet = json_field::optionalString(object, "contentSet");
    c.coreId = json_field::optionalString(object, "coreId");
    c.coreSha256 = json_field::optionalString(object, "coreSha256");
    return c;
}

Json BramblecastLaunchClientIdentity::toJSON() const {
    return Json{{"name", name}, {"version", version}, {"platform", platform}, {"architecture", architecture}};
}

BramblecastLaunchClientIdentity BramblecastLaunchClientIdentity::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastLaunchClientIdentity");
    // Values go to members by position, so this order must stay that of the struct's declaration.
    return BramblecastLaunchClientIdentity{json_field::string(object, "name"), json_field::string(object, "version"),
                                           json_field::string(object, "platform"),
                                           json_field::string(object, "architecture")};
}

} // namespace vestari
