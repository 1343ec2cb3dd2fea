#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Json.h"

namespace vestari {

// Field helpers shared by the two token sinks below: an absent optional writes nothing.
template <class Sink>
class JsonFieldHelpers {
public:
    void optionalString(std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            self().key(name);
            self().string(*value);
        }
    }
    void optionalInteger(std::string_view name, const std::optional<std::int64_t>& value) {
        if (value) {
            self().key(name);
            self().integer(*value);
        }
    }
    void optionalNumber(std::string_view name, const std::optional<double>& value) {
        if (value) {
            self().key(name);
            self().number(*value);
        }
    }

private:
    Sink& self() { return static_cast<Sink&>(*this); }
};

// The program's one JSON writer. It streams tokens straight into text, in either of the two forms
// the program writes: pretty (two-space indentation, "key": value, empty containers as {} and [])
// or compact (no white space at all). Strings are written as UTF-8 with only the characters JSON
// requires escaped; bytes that are not UTF-8 become U+FFFD. Doubles use the shortest text that
// reads back to the same value; non-finite ones are written as null.
//
// Callers emit object keys in increasing byte order, which is the order every document of the
// program has. With key-order checking on (the default in debug builds), a key out of order or
// repeated throws std::logic_error, as does a token that does not fit where it is written.
class JsonWriter : public JsonFieldHelpers<JsonWriter> {
public:
    enum class Style { pretty, compact };

#ifdef NDEBUG
    static constexpr bool checksByDefault = false;
#else
    static constexpr bool checksByDefault = true;
#endif

    explicit JsonWriter(Style style = Style::pretty, bool checkKeyOrder = checksByDefault);

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // Pretty form only: "key" : value, as documents written by the platform's own encoder read.
    void setSpaceBeforeColon(bool on) { spaceBeforeColon_ = on; }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void number(double value);
    void boolean(bool value);
    void null();
    // A byte string as the tree type writes one: {"bytes": [...], "subtype": n|null}.
    void binary(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> subtype);

    // The text so far; a finished document once every container is closed.
    const std::string& text() const { return out_; }
    std::string takeText() { return std::move(out_); }
    Bytes takeBytes() const { return Bytes(out_.begin(), out_.end()); }

    // The JSON form of one string (with its quotes), exactly as the writer puts it out.
    static void appendEscaped(std::string& out, std::string_view value);

private:
    struct Level {
        bool isObject;
        bool empty = true;
        bool keyPending = false;
        std::string lastKey;
    };

    void beforeValue();
    void newlineAndIndent(std::size_t depth);
    void checkKey(Level& level, std::string_view name);

    Style style_;
    bool checks_;
    bool done_ = false;
    bool spaceBeforeColon_ = false;
    std::string out_;
    std::vector<Level> levels_;
};

// The same tokens, building a tree instead of text: lets a record's one writing routine serve both
// the streaming encoders and to_json. Keys may come in any order here; the tree sorts them.
class JsonTreeBuilder : public JsonFieldHelpers<JsonTreeBuilder> {
public:
    explicit JsonTreeBuilder(Json& root) : root_(root) {}

    void beginObject() { stack_.push_back(&place(Json::object())); }
    void endObject() { close(true); }
    void beginArray() { stack_.push_back(&place(Json::array())); }
    void endArray() { close(false); }
    void key(std::string_view name);

    void string(std::string_view value) { place(Json(std::string(value))); }
    void integer(std::int64_t value) { place(Json(value)); }
    void unsignedInteger(std::uint64_t value) { place(Json(value)); }
    void number(double value) { place(Json(value)); }
    void boolean(bool value) { place(Json(value)); }
    void null() { place(Json(nullptr)); }

private:
    Json& place(Json&& value);
    void close(bool object);

    Json& root_;
    std::vector<Json*> stack_;
    std::string pendingKey_;
    bool keyPending_ = false;
    bool rootPlaced_ = false;
};

} // namespace vestari
