#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/UUID.h"

namespace vestari {

// nlohmann's object type is ordered by key, so every document comes out with sorted keys.
using Json = nlohmann::json;

// The program's one JSON writer (JsonWriter, which these walk the tree into): sorted keys,
// pretty-printed with two spaces.
std::string json_write(const Json& value);
Bytes json_write_bytes(const Json& value);
// Compact form, for hashing and small one-line payloads.
std::string json_write_compact(const Json& value);

// Thrown when a document or record does not decode; description() says why.
class JsonDecodingError : public Error {
public:
    using Error::Error;
};

Json json_parse(std::string_view text);  // throws JsonDecodingError
Json json_parse(const Bytes& bytes);     // throws JsonDecodingError

// A date in the library index form (seconds since 2001, a number); JsonReader.h has it for any node.
Date json_read_date(const Json& value);

// Strict field readers for records: a missing required key, a wrong type or null fails.
// JsonReader.h has the same readers for JsonDocument values.
namespace json_field {
const Json& required(const Json& object, const char* key);
std::string string(const Json& object, const char* key);
bool boolean(const Json& object, const char* key);
std::int64_t integer(const Json& object, const char* key);
double number(const Json& object, const char* key);
// Optional readers: absent or null read as none; a wrong type fails.
std::optional<std::string> optionalString(const Json& object, const char* key);
std::optional<bool> optionalBoolean(const Json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key);
std::optional<double> optionalNumber(const Json& object, const char* key);
const Json* optional(const Json& object, const char* key); // null when absent or null
void requireObject(const Json& value, const char* what);
} // namespace json_field

} // namespace vestari

// Date is written as seconds since 2001 (the library index form); UUID as upper-case text.
namespace nlohmann {
template <>
struct adl_serializer<vestari::Date> {
    static void to_json(json& j, const vestari::Date& d) { j = d.secondsSinceReferenceDate; }
    static void from_json(const json& j, vestari::Date& d) { d = vestari::json_read_date(j); }
};
template <>
struct adl_serializer<vestari::UUID> {
    static void to_json(json& j, const vestari::UUID& u) { j = u.text(); }
    static void from_json(const json& j, vestari::UUID& u) {
        if (!j.is_string()) throw vestari::JsonDecodingError("Expected a UUID string.");
        auto parsed = vestari::UUID::parse(j.get_ref<const std::string&>());
        if (!parsed) throw vestari::JsonDecodingError("Attempted to decode UUID from invalid UUID string.");
        u = *parsed;
    }
};
} // namespace nlohmann
