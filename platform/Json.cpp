/*
 * Turns Json trees into text and text into trees, and gives the field readers their plain Json
 * form. Writing walks the tree recursively and feeds a JsonWriter, whose style is the one
 * difference between the pretty and compact forms. Parsing turns the library's exceptions into
 * JsonDecodingError, so callers handle one error type. The readers at the end forward to templates
 * shared with other node types.
 */
#include "platform/Json.h"

#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

namespace vestari {
namespace {

// The tree's objects are already sorted, so the writer need not check the order again.
void writeTree(JsonWriter& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object:
        out.beginObject();
        for (const auto& [key, member] : value.items()) {
            out.key(key);
            writeTree(out, member);
        }
        out.endObject();
        return;
    case Json::value_t::array:
        out.beginArray();
        for (const auto& element : value) writeTree(out, element);
        out.endArray();
        return;
    // get_ref hands over the tree's own string, without a copy.
    case Json::value_t::string: out.string(value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out.boolean(value.get<bool>()); return;
    case Json::value_t::number_integer: out.integer(value.get<std::int64_t>()); return;
    // Kept apart from the signed case: 18446744073709551615 does not fit std::int64_t and would
    // come out as -1.
    case Json::value_t::number_unsigned: out.unsignedInteger(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out.number(value.get<double>()); return;
    case Json::value_t::binary: {
        const auto& binary = value.get_binary();
        // A missing subtype is passed on as none, which keeps it distinct from subtype 0.
        out.binary(binary, binary.has_subtype() ? std::optional<std::uint64_t>(binary.subtype()) : std::nullopt);
        return;
    }
    default: out.null(); return; // null; a discarded value never reaches a document
    }
}

std::string writeWith(const Json& value, JsonWriter::Style style) {
    JsonWriter out(style, false);
    writeTree(out, value);
    return out.takeText();
}

} // namespace

std::string json_write(const Json& value) { return writeWith(value, JsonWriter::Style::pretty); }

Bytes json_write_bytes(const Json& value) { return bytes_from_string(json_write(value)); }

std::string json_write_compact(const Json& value) { return writeWith(value, JsonWriter::Style::compact); }

Json json_parse(std::string_view text) {
    try {
        // Json::exception is the common base of the library's parse and range errors, so one
        // handler takes both.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Not only syntax errors: a number too large for a double is reported as out of range.
        throw JsonDecodingError(std::string("The data couldn't be read because it isn't in the correct format. ") +
                                e.what());
    }
}

Json json_parse(const Bytes& bytes) {
    // The bytes are viewed, not copied. Empty input becomes empty text, which is no JSON document
    // and throws.
    return json_parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The explicit <Json> selects the template. Without it overload resolution would prefer this plain
// function, which would then call itself without end.
Date json_read_date(const Json& value) { return json_read_date<Json>(value); }

namespace json_field {

// As with json_read_date, <Json> is what keeps these functions from calling themselves.
void requireObject(const Json& value, const char* what) { requireObject<Json>(value, what); }
const Json& required(const Json& object, const char* key) { return required<Json>(object, key); }
const Json* optional(const Json& object, const char* key) { return optional<Json>(object, key); }

std::string string(const Json& o, const char* key) { return string<Json>(o, key); }
bool boolean(const Json& o, const char* key) { return boolean<Json>(o, key); }
std::int64_t integer(const Json& o, const char* key) { return integer<Json>(o, key); }
double number(const Json& o, const char* key) { return number<Json>(o, key); }

std::optional<std::string> optionalString(const Json& o, const char* key) { return optionalString<Json>(o, key); }
std::optional<bool> optionalBoolean(const Json& o, const char* key) { return optionalBoolean<Json>(o, key); }
std::optional<std::int64_t> optionalInteger(const Json& o, const char* key) { return optionalInteger<Json>(o, key); }
std::optional<double> optionalNumber(const Json& o, const char* key) { return optionalNumber<Json>(o, key); }

} // namespace json_field
} // namespace vestari
