/*
 * Turns a stream of calls for values, keys and containers into JSON text in out_, or, in the tree
 * builder, into a Json tree. Each value method of the writer first calls beforeValue(), which
 * rejects a misplaced value and writes the comma and line break an array element needs; inside an
 * object key() does that work instead. A stack of levels records what is open, whether it is still
 * empty and whether a key waits for its value. Once the stack is empty again after a value, done_
 * is set and a further value throws. The builder keeps the same discipline with a stack of
 * pointers into the tree.
 */
#include "platform/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vestari {
namespace {

constexpr std::size_t kIndentStep = 2;

// 1: copied as it is; 0: needs a look (escape, control character or start of a multi-byte sequence).
constexpr std::array<bool, 256> kPlain = [] {
    // Bytes from 0x80 up stay false, so appendEscaped() passes them to utf8Sequence(). 0x7F is
    // plain, since JSON requires escapes only below 0x20 and for the quote and backslash.
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = false;
    table['\\'] = false;
    return table;
}();

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629), or, when it is not well formed,
// the negated number of bytes that belong to the broken sequence: a bad lead byte counts itself,
// a bad or missing continuation byte does not (it is read again as the start of what follows).
int utf8Sequence(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    unsigned char low = 0x80, high = 0xBF;
    int length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed ranges apply to the second byte: after E0 and F0 they exclude overlong
        // forms, after ED the surrogates, after F4 anything above U+10FFFF. ED A0 80 thus fails at
        // A0 and gives -1, and the two bytes left fail as lead bytes in turn.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        // Here k counts the bytes accepted so far, lead included. For E2 82 41 the third byte
        // fails at k = 2, so -2 is returned and 41 is read again as "A".
        if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
        const unsigned char c = at(i + static_cast<std::size_t>(k));
        if (c < low || c > high) return -k;
        // Bytes after the second take the full continuation range again.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

void appendControl(std::string& out, unsigned char c) {
    switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char text[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(text, sizeof text);
    }
    }
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion cannot run out of room and its error code needs no check.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

void JsonWriter::appendEscaped(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Plain bytes are gathered into a run and appended in one go; the loop stops only at a
        // byte that needs a decision.
        std::size_t run = i;
        while (run < n && kPlain[static_cast<unsigned char>(s[run])]) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i == n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            out += "\\\"";
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c < 0x20) {
            appendControl(out, c);
            ++i;
        } else {
            const int length = utf8Sequence(s, i);
            if (length > 0) {
                out.append(s.data() + i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
            } else {
                // A broken sequence becomes one U+FFFD, written here as UTF-8. The negated length
                // is at least 1, so the loop moves forward on malformed input too.
                out += "\xEF\xBF\xBD";
                i += static_cast<std::size_t>(-length);
            }
        }
    }
    out.push_back('"');
}

JsonWriter::JsonWriter(Style style, bool checkKeyOrder) : style_(style), checks_(checkKeyOrder) {}

void JsonWriter::newlineAndIndent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * kIndentStep, ' ');
}

// Must run before a value writes anything: it throws with the output still untouched, and it uses
// up the pending key.
void JsonWriter::beforeValue() {
    if (levels_.empty()) {
        if (done_) throw std::logic_error("JsonWriter: a second value after the document's end");
        return;
    }
    Level& top = levels_.back();
    if (top.isObject) {
        if (!top.keyPending) throw std::logic_error("JsonWriter: a value in an object without its key");
        top.keyPending = false;
        return;
    }
    if (!top.empty) out_.push_back(',');
    top.empty = false;
    if (style_ == Style::pretty) newlineAndIndent(levels_.size());
}

void JsonWriter::checkKey(Level& level, std::string_view name) {
    // Names compare byte by byte, so "a10" goes before "a9", and an equal name is refused. The
    // test for an empty level lets the first key be anything, even an empty string.
    if (!level.empty && !(std::string_view(level.lastKey) < name))
        throw std::logic_error("JsonWriter: key \"" + std::string(name) + "\" written after \"" + level.lastKey +
                               "\"; keys go in increasing order, once each");
    level.lastKey.assign(name);
}

void JsonWriter::key(std::string_view name) {
    if (levels_.empty() || !levels_.back().isObject || levels_.back().keyPending)
        throw std::logic_error("JsonWriter: a key outside an object or without a value for the previous one");
    Level& top = levels_.back();
    // The check comes before the comma, so a refused key leaves both the text and the level as
    // they were.
    if (checks_) checkKey(top, name);
    if (!top.empty) out_.push_back(',');
    top.empty = false;
    top.keyPending = true;
    if (style_ == Style::pretty) newlineAndIndent(levels_.size());
    appendEscaped(out_, name);
    if (style_ == Style::pretty) out_ += spaceBeforeColon_ ? " : " : ": ";
    else out_.push_back(':');
}

void JsonWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    levels_.push_back(Level{true, true, false, {}});
}

void JsonWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    levels_.push_back(Level{false, true, false, {}});
}

void JsonWriter::endObject() {
    if (levels_.empty() || !levels_.back().isObject || levels_.back().keyPending)
        throw std::logic_error("JsonWriter: endObject without an open object or with a key left without value");
    // Read before the pop discards the level. An empty container closes on the same line, as {} or
    // [], and after the pop the depth is that of the line that opened it.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty && style_ == Style::pretty) newlineAndIndent(levels_.size());
    out_.push_back('}');
    if (levels_.empty()) done_ = true;
}

void JsonWriter::endArray() {
    if (levels_.empty() || levels_.back().isObject) throw std::logic_error("JsonWriter: endArray without an open array");
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty && style_ == Style::pretty) newlineAndIndent(levels_.size());
    out_.push_back(']');
    if (levels_.empty()) done_ = true;
}

void JsonWriter::string(std::string_view value) {
    beforeValue();
    appendEscaped(out_, value);
    if (levels_.empty()) done_ = true;
}

void JsonWriter::integer(std::int64_t value) {
    beforeValue();
    appendInteger(out_, value);
    if (levels_.empty()) done_ = true;
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    beforeValue();
    appendInteger(out_, value);
    if (levels_.empty()) done_ = true;
}

void JsonWriter::number(double value) {
    beforeValue();
    // JSON has no notation for infinity or NaN, and the conversion below accepts finite values
    // only.
    if (!std::isfinite(value)) {
        out_ += "null";
    } else {
        // The shortest round-trip form in the tree type's own notation ("1.0", "1e+20", "-0.0").
        char buffer[64];
        char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, end);
    }
    if (levels_.empty()) done_ = true;
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    if (levels_.empty()) done_ = true;
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
    if (levels_.empty()) done_ = true;
}

// Writes an object by hand without pushing a level, hence depth + 1 for its members. Bytes 1 and
// 255 without a subtype give {"bytes":[1,255],"subtype":null} in compact style; pretty style still
// keeps the byte list on one line.
void JsonWriter::binary(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> subtype) {
    beforeValue();
    const bool pretty = style_ == Style::pretty;
    const std::size_t depth = levels_.size();
    out_.push_back('{');
    if (pretty) newlineAndIndent(depth + 1);
    out_ += pretty ? "\"bytes\": [" : "\"bytes\":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out_ += pretty ? ", " : ",";
        appendInteger(out_, bytes[i]);
    }
    out_ += "],";
    if (pretty) newlineAndIndent(depth + 1);
    out_ += pretty ? "\"subtype\": " : "\"subtype\":";
    if (subtype) appendInteger(out_, *subtype);
    else out_ += "null";
    if (pretty) newlineAndIndent(depth);
    out_.push_back('}');
    if (levels_.empty()) done_ = true;
}

} // namespace vestari

namespace vestari {

// Only remembers the name; the member is created when place() receives its value. One flag serves
// all depths, because placing a nested container already clears it.
void JsonTreeBuilder::key(std::string_view name) {
    if (stack_.empty() || !stack_.back()->is_object() || keyPending_)
        throw std::logic_error("JsonTreeBuilder: a key outside an object or without a value for the previous one");
    pendingKey_.assign(name);
    keyPending_ = true;
}

// Returns the value where it now lives in the tree. That reference can dangle once its array
// grows, but pointers on the stack hold, as only the innermost container receives values and its
// parents stay put.
Json& JsonTreeBuilder::place(Json&& value) {
    if (stack_.empty()) {
        if (rootPlaced_) throw std::logic_error("JsonTreeBuilder: a second value after the document's end");
        rootPlaced_ = true;
        root_ = std::move(value);
        return root_;
    }
    Json& container = *stack_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return container.back();
    }
    if (!keyPending_) throw std::logic_error("JsonTreeBuilder: a value in an object without its key");
    keyPending_ = false;
    // A repeated key finds its existing member and overwrites it, so the last value counts.
    Json& slot = container[pendingKey_];
    slot = std::move(value);
    return slot;
}

// The flag names the kind being closed, and a mismatch throws. Popping drops only the pointer; the
// container is already in the tree.
void JsonTreeBuilder::close(bool object) {
    if (stack_.empty() || stack_.back()->is_object() != object || keyPending_)
        throw std::logic_error("JsonTreeBuilder: a container closed that is not open");
    stack_.pop_back();
}

} // namespace vestari
