/*
 * Builds the server's description from its JSON and tells whether a capability is on. Decoding
 * fills a local value and throws JsonDecodingError when a list or map, or one of its elements, has
 * the wrong type, so the caller gets a whole description or none.
 */
#include "server/BramblecastServiceInfo.h"

namespace vestari {

BramblecastServiceInfo BramblecastServiceInfo::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastServiceInfo");
    BramblecastServiceInfo info;
    info.serviceName = json_field::string(object, "serviceName");
    info.serviceVersion = json_field::optionalString(object, "serviceVersion");
    info.apiVersion = json_field::string(object, "apiVersion");
    const Json& formats = json_field::required(object, "supportedFormats");
    if (!formats.is_array())
        throw JsonDecodingError("Key 'supportedFormats': Expected to decode Array<String> but found another type.");
    for (const Json& format : formats) {
        if (!format.is_string())
            throw JsonDecodingError("Key 'supportedFormats': Expected to decode String but found another type.");
        info.supportedFormats.push_back(format.get<std::string>());
    }
    const Json& capabilities = json_field::required(object, "capabilities");
    if (!capabilities.is_object())
        throw JsonDecodingError("Key 'capabilities': Expected to decode Dictionary<String, Bool> but found another type.");
    // One value that isn't a boolean fails the whole decode, and the error names its key.
    for (auto it = capabilities.begin(); it != capabilities.end(); ++it) {
        if (!it->is_boolean())
            throw JsonDecodingError("Key 'capabilities." + it.key() + "': Expected to decode Bool but found another type.");
        info.capabilities[it.key()] = it->get<bool>();
    }
    return info;
}

bool BramblecastServiceInfo::hasCapability(const std::string& name) const {
    auto it = capabilities.find(name);
    // A capability listed as false and one not listed give the same answer.
    return it != capabilities.end() && it->second;
}

// The assignment comes after decode has succeeded, so info keeps its old value when decode throws.
void from_json(const Json& j, BramblecastServiceInfo& info) { info = BramblecastServiceInfo::decode(j); }

} // namespace vestari
