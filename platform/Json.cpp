#include "platform/Json.h"

#include <cmath>
#include <limits>

namespace vestari {

std::string json_write(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Bytes json_write_bytes(const Json& value) {
    return bytes_from_string(json_write(value));
}

std::string json_write_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json json_parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        throw JsonDecodingError(std::string("The data couldn't be read because it isn't in the correct format. ") +
                                e.what());
    }
}

Json json_parse(const Bytes& bytes) {
    return json_parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace json_field {

static std::string keyMessage(const char* key, const char* what) {
    return std::string("Key '") + key + "': " + what;
}

void requireObject(const Json& value, const char* what) {
    if (!value.is_object()) throw JsonDecodingError(std::string("Expected to decode ") + what + " but found another type.");
}

const Json& required(const Json& object, const char* key) {
    requireObject(object, "a dictionary");
    auto it = object.find(key);
    if (it == object.end()) throw JsonDecodingError(keyMessage(key, "No value associated with key."));
    if (it->is_null()) throw JsonDecodingError(keyMessage(key, "Expected a value but found null instead."));
    return *it;
}

const Json* optional(const Json& object, const char* key) {
    requireObject(object, "a dictionary");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

static std::string asString(const Json& v, const char* key) {
    if (!v.is_string()) throw JsonDecodingError(keyMessage(key, "Expected to decode String but found another type."));
    return v.get<std::string>();
}
static bool asBool(const Json& v, const char* key) {
    if (!v.is_boolean()) throw JsonDecodingError(keyMessage(key, "Expected to decode Bool but found another type."));
    return v.get<bool>();
}
static std::int64_t asInt(const Json& v, const char* key) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        throw JsonDecodingError(keyMessage(key, "Number does not fit in Int."));
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Only whole numbers inside the range convert; the cast of anything else is undefined.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
            return static_cast<std::int64_t>(d);
        throw JsonDecodingError(keyMessage(key, "Number does not fit in Int."));
    }
    throw JsonDecodingError(keyMessage(key, "Expected to decode Int but found another type."));
}
static double asNumber(const Json& v, const char* key) {
    if (!v.is_number()) throw JsonDecodingError(keyMessage(key, "Expected to decode Double but found another type."));
    return v.get<double>();
}

std::string string(const Json& o, const char* key) { return asString(required(o, key), key); }
bool boolean(const Json& o, const char* key) { return asBool(required(o, key), key); }
std::int64_t integer(const Json& o, const char* key) { return asInt(required(o, key), key); }
double number(const Json& o, const char* key) { return asNumber(required(o, key), key); }

std::optional<std::string> optionalString(const Json& o, const char* key) {
    if (auto v = optional(o, key)) return asString(*v, key);
    return std::nullopt;
}
std::optional<bool> optionalBoolean(const Json& o, const char* key) {
    if (auto v = optional(o, key)) return asBool(*v, key);
    return std::nullopt;
}
std::optional<std::int64_t> optionalInteger(const Json& o, const char* key) {
    if (auto v = optional(o, key)) return asInt(*v, key);
    return std::nullopt;
}
std::optional<double> optionalNumber(const Json& o, const char* key) {
    if (auto v = optional(o, key)) return asNumber(*v, key);
    return std::nullopt;
}

} // namespace json_field
} // namespace vestari
