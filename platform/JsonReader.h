#pragma once
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Json.h"

namespace vestari {

class JsonDocument;

// simdjson reads "-0" as the integer 0, where the tree type reads a signed integer: a fast reader sends a
// text that may hold one the tree's way. Outside a string "-0" ends the number when followed by , ] } or space.
bool json_may_hold_negative_zero(std::string_view text);

// A read-only view of one value inside a JsonDocument; cheap to copy, valid while the document is.
// Its questions are the tree type's (is_string(), is_number_unsigned(), ...) with the same answers
// for the same text, so one reading routine serves both (see json_node and json_field below).
class JsonValue {
public:
    enum class Kind : std::uint8_t { null, boolean, string, negativeInteger, unsignedInteger, floating, array, object };

    Kind kind() const;
    bool is_null() const { return kind() == Kind::null; }
    bool is_boolean() const { return kind() == Kind::boolean; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }
    // Non-negative integers are unsigned and negative ones signed, as the tree type reads them;
    // integers beyond 64 bits are floating-point.
    bool is_number_unsigned() const { return kind() == Kind::unsignedInteger; }
    bool is_number_integer() const { return is_number_unsigned() || kind() == Kind::negativeInteger; }
    bool is_number_float() const { return kind() == Kind::floating; }
    bool is_number() const { return is_number_integer() || is_number_float(); }

    // Scalars only, and only of their own kind (number() converts any number).
    bool boolean() const;
    std::string_view text() const;
    std::int64_t int64() const;   // a signed integer, or an unsigned one taken modulo 2^64
    std::uint64_t uint64() const; // an unsigned integer, or a signed one taken modulo 2^64
    double number() const;

    // Members of an object (distinct keys), elements of an array; 0 for null, 1 for any other scalar.
    std::size_t size() const;

    // Object member by key; when a key is repeated the last one counts. None when absent.
    std::optional<JsonValue> find(std::string_view key) const;
    // Every member in increasing key order (repeated keys: the last one only).
    template <class F>
    void forEachMember(F&& f) const;

    // Array elements in order.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = JsonValue;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = JsonValue;
        Iterator() = default;
        JsonValue operator*() const { return JsonValue(doc_, index_); }
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        friend class JsonValue;
        Iterator(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
        const JsonDocument* doc_ = nullptr;
        std::uint32_t index_ = 0;
    };
    Iterator begin() const; // arrays only
    Iterator end() const;

    // The same value as a tree, for readers that only exist for the tree type.
    Json materialize() const;

private:
    friend class JsonDocument;
    friend class Iterator;
    JsonValue(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    std::string_view keyAt(std::uint32_t memberSlot) const;

    const JsonDocument* doc_;
    std::uint32_t index_;
};

// One JSON document read by simdjson into a flat table, for reading many records fast.
// It accepts exactly what json_parse accepts (RFC 8259, strict UTF-8, a leading byte-order mark,
// no comments) and reads numbers the same way. A document simdjson refuses is handed to json_parse,
// so the error is the same JsonDecodingError, word for word, as json_parse gives.
class JsonDocument {
public:
    // The text need not outlive the document: its strings live in the document.
    static JsonDocument parse(std::string_view text);
    static JsonDocument parse(const Bytes& bytes);
    // The same table made from a tree (used when the tree parser accepts what the fast one did not).
    static JsonDocument fromTree(const Json& tree);

    JsonValue root() const { return JsonValue(this, 0); }

    JsonDocument(JsonDocument&&) noexcept = default;
    JsonDocument& operator=(JsonDocument&&) noexcept = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

private:
    friend class JsonValue;
    friend class JsonValue::Iterator;
    friend class JsonTapeReader;
    friend class JsonTreeImporter;
    JsonDocument() = default;

    // Sixteen bytes a value: a library index has several values per line.
    static constexpr std::uint32_t maxLength = (1u << 29) - 1;
    struct Node {
        std::uint32_t end = 0; // index just past this value and everything inside it
        std::uint32_t kindBits : 3 = 0;
        std::uint32_t length : 29 = 0; // string: bytes; array: elements; object: members, repeated keys included
        union {
            const char* chars;
            std::int64_t integer;
            std::uint64_t unsignedInteger;
            double floating;
            std::uint32_t members; // object: first slot of its run in members_, sorted by key (stable)
            bool boolean;
        };
        Node() : unsignedInteger(0) {}
        JsonValue::Kind kind() const { return static_cast<JsonValue::Kind>(kindBits); }
        void setKind(JsonValue::Kind kind) { kindBits = static_cast<std::uint32_t>(kind) & 7u; }
    };
    static_assert(sizeof(Node) == 16);

    // One member of an object: its key's node (the value is the node after it) and the key's hash.
    struct Member {
        std::uint32_t key;
        std::uint32_t hash;
    };
    // Length and three sample bytes: enough to tell a record's keys apart without reading them whole.
    static std::uint32_t keyHash(std::string_view key) {
        if (key.empty()) return 0;
        const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])); };
        return (static_cast<std::uint32_t>(key.size()) & 0xFF) | at(0) << 8 | at(key.size() / 2) << 16 |
               at(key.size() - 1) << 24;
    }

    char* allocate(std::size_t bytes);

    std::vector<Node> nodes_;
    std::vector<Member> members_; // per object a run sorted by key (stable, so a repeated key's last is last)
    std::vector<std::unique_ptr<char[]>> arena_;
    std::shared_ptr<void> parsed_; // simdjson's parser: its string buffer holds the strings read
    std::size_t arenaLeft_ = 0;
    char* arenaNext_ = nullptr;
};

inline JsonValue::Kind JsonValue::kind() const { return doc_->nodes_[index_].kind(); }
inline bool JsonValue::boolean() const { return doc_->nodes_[index_].boolean; }
inline std::string_view JsonValue::text() const {
    const auto& n = doc_->nodes_[index_];
    return {n.chars, n.length};
}
inline std::int64_t JsonValue::int64() const { return doc_->nodes_[index_].integer; }
inline std::uint64_t JsonValue::uint64() const { return doc_->nodes_[index_].unsignedInteger; }
inline std::string_view JsonValue::keyAt(std::uint32_t slot) const {
    const auto& key = doc_->nodes_[doc_->members_[slot].key];
    return {key.chars, key.length};
}
inline JsonValue::Iterator& JsonValue::Iterator::operator++() {
    index_ = doc_->nodes_[index_].end;
    return *this;
}
inline JsonValue::Iterator JsonValue::begin() const { return Iterator(doc_, index_ + 1); }
inline JsonValue::Iterator JsonValue::end() const { return Iterator(doc_, doc_->nodes_[index_].end); }

template <class F>
void JsonValue::forEachMember(F&& f) const {
    const auto& node = doc_->nodes_[index_];
    for (std::uint32_t k = 0; k < node.length; ++k) {
        const std::uint32_t slot = node.members + k;
        if (k + 1 < node.length && keyAt(slot) == keyAt(slot + 1)) continue;
        f(keyAt(slot), JsonValue(doc_, doc_->members_[slot].key + 1));
    }
}

// The few questions whose spelling differs between the tree type and JsonValue.
namespace json_node {
inline const Json* find(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
inline std::optional<JsonValue> find(const JsonValue& object, std::string_view key) { return object.find(key); }
inline std::string_view text(const Json& v) { return v.get_ref<const std::string&>(); }
inline std::string_view text(const JsonValue& v) { return v.text(); }
inline bool boolean(const Json& v) { return v.get<bool>(); }
inline bool boolean(const JsonValue& v) { return v.boolean(); }
inline std::int64_t int64(const Json& v) { return v.get<std::int64_t>(); }
inline std::int64_t int64(const JsonValue& v) { return v.int64(); }
inline std::uint64_t uint64(const Json& v) { return v.get<std::uint64_t>(); }
inline std::uint64_t uint64(const JsonValue& v) { return v.uint64(); }
inline double number(const Json& v) { return v.get<double>(); }
inline double number(const JsonValue& v) { return v.number(); }
template <class F>
void forEachMember(const Json& object, F&& f) {
    for (const auto& [key, value] : object.items()) f(std::string_view(key), value);
}
template <class F>
void forEachMember(const JsonValue& object, F&& f) {
    object.forEachMember(std::forward<F>(f));
}
// What find() gave, as the value itself.
inline const Json& value(const Json* found) { return *found; }
inline JsonValue value(const std::optional<JsonValue>& found) { return *found; }
} // namespace json_node

// The strict field readers, once for both node types (Json.h declares the tree type's ones).
namespace json_field {
namespace detail {
inline std::string keyMessage(const char* key, const char* what) { return std::string("Key '") + key + "': " + what; }
} // namespace detail

template <class Node>
void requireObject(const Node& value, const char* what) {
    if (!value.is_object()) throw JsonDecodingError(std::string("Expected to decode ") + what + " but found another type.");
}

template <class Node>
decltype(auto) required(const Node& object, const char* key) {
    requireObject(object, "a dictionary");
    auto found = json_node::find(object, key);
    if (!found) throw JsonDecodingError(detail::keyMessage(key, "No value associated with key."));
    if (found->is_null()) throw JsonDecodingError(detail::keyMessage(key, "Expected a value but found null instead."));
    return json_node::value(found);
}

// Null (a null pointer or none) when absent or null.
template <class Node>
auto optional(const Node& object, const char* key) {
    requireObject(object, "a dictionary");
    auto found = json_node::find(object, key);
    if (found && found->is_null()) found = {};
    return found;
}

template <class Node>
std::string asString(const Node& v, const char* key) {
    if (!v.is_string()) throw JsonDecodingError(detail::keyMessage(key, "Expected to decode String but found another type."));
    return std::string(json_node::text(v));
}
template <class Node>
bool asBool(const Node& v, const char* key) {
    if (!v.is_boolean()) throw JsonDecodingError(detail::keyMessage(key, "Expected to decode Bool but found another type."));
    return json_node::boolean(v);
}
template <class Node>
std::int64_t asInt(const Node& v, const char* key) {
    if (v.is_number_unsigned()) {
        auto u = json_node::uint64(v);
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        throw JsonDecodingError(detail::keyMessage(key, "Number does not fit in Int."));
    }
    if (v.is_number_integer()) return json_node::int64(v);
    if (v.is_number_float()) {
        double d = json_node::number(v);
        // Only whole numbers inside the range convert; the cast of anything else is undefined.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
            return static_cast<std::int64_t>(d);
        throw JsonDecodingError(detail::keyMessage(key, "Number does not fit in Int."));
    }
    throw JsonDecodingError(detail::keyMessage(key, "Expected to decode Int but found another type."));
}
template <class Node>
double asNumber(const Node& v, const char* key) {
    if (!v.is_number()) throw JsonDecodingError(detail::keyMessage(key, "Expected to decode Double but found another type."));
    return json_node::number(v);
}

template <class Node>
std::string string(const Node& o, const char* key) { return asString(required(o, key), key); }
template <class Node>
bool boolean(const Node& o, const char* key) { return asBool(required(o, key), key); }
template <class Node>
std::int64_t integer(const Node& o, const char* key) { return asInt(required(o, key), key); }
template <class Node>
double number(const Node& o, const char* key) { return asNumber(required(o, key), key); }

template <class Node>
std::optional<std::string> optionalString(const Node& o, const char* key) {
    if (auto v = optional(o, key)) return asString(*v, key);
    return std::nullopt;
}
template <class Node>
std::optional<bool> optionalBoolean(const Node& o, const char* key) {
    if (auto v = optional(o, key)) return asBool(*v, key);
    return std::nullopt;
}
template <class Node>
std::optional<std::int64_t> optionalInteger(const Node& o, const char* key) {
    if (auto v = optional(o, key)) return asInt(*v, key);
    return std::nullopt;
}
template <class Node>
std::optional<double> optionalNumber(const Node& o, const char* key) {
    if (auto v = optional(o, key)) return asNumber(*v, key);
    return std::nullopt;
}
} // namespace json_field

// A date in the library index form: seconds since 2001 as a number.
template <class Node>
Date json_read_date(const Node& value) {
    if (!value.is_number()) throw JsonDecodingError("Expected a date number.");
    return Date{json_node::number(value)};
}

} // namespace vestari
