#include "platform/JsonReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace vestari {
namespace {

// Bytes a string may hold as they are: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = false;
    table['\\'] = false;
    return table;
}();

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (p[k] < low || p[k] > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p, or -1.
int readHex4(const unsigned char* p, const unsigned char* end) {
    if (end - p < 4) return -1;
    int value = 0;
    for (int k = 0; k < 4; ++k) {
        int digit = hexValue(p[k]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

char* putUTF8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The text's number as the C library reads it in the "C" locale, whatever the program's locale is.
double strtodC(const char* begin, const char* end) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(begin, end);
    return strtod_l(copy.c_str(), nullptr, c);
}

struct Refused {}; // the fast parser does not take this text; json_parse has the last word

} // namespace

class JsonParser {
public:
    JsonParser(JsonDocument& doc, std::string_view text)
        : doc_(doc), p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    void run();

private:
    using Node = JsonDocument::Node;
    using Kind = JsonValue::Kind;

    struct Open {
        std::uint32_t node;
        std::uint32_t firstPending; // object: where its keys start in pendingKeys_
        std::uint32_t count;        // array: elements so far
        bool object;
    };

    [[noreturn]] static void refuse() { throw Refused{}; }

    void skipWhitespace() {
        while (p_ != end_) {
            const unsigned char c = *p_;
            if (c == ' ' && end_ - p_ >= 8) {
                // Indentation comes in runs of spaces: eight at a time.
                std::uint64_t spaces = load8(p_) ^ 0x2020202020202020ull;
                if (spaces == 0) {
                    p_ += 8;
                    continue;
                }
                p_ += static_cast<unsigned>(__builtin_ctzll(spaces)) / 8;
                continue;
            }
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') ++p_;
            else return;
        }
    }
    static std::uint64_t load8(const unsigned char* p) {
        std::uint64_t x;
        std::memcpy(&x, p, sizeof x);
        return x; // little-endian: the first byte is the lowest
    }
    std::uint32_t push(Kind kind) {
        if (doc_.nodes_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) refuse();
        auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
        Node& node = doc_.nodes_.emplace_back();
        node.setKind(kind);
        node.end = index + 1;
        return index;
    }
    std::string_view keyOf(std::uint32_t nodeIndex) const {
        const Node& n = doc_.nodes_[nodeIndex];
        return {n.chars, n.length};
    }

    void literal(const char* word, std::size_t length, Kind kind, bool value) {
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) refuse();
        p_ += length;
        doc_.nodes_[push(kind)].boolean = value;
    }
    std::uint32_t parseString();
    void parseNumber();
    void closeObject(const Open& open);

    JsonDocument& doc_;
    const unsigned char* p_;
    const unsigned char* end_;
    std::vector<Open> stack_;
    std::vector<JsonDocument::Member> pendingKeys_;
};

std::uint32_t JsonParser::parseString() {
    ++p_; // the opening quote
    const unsigned char* start = p_;
    // Eight bytes at a time while none is a quote, a backslash, a control character or non-ASCII.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (end_ - p_ >= 8) {
        const std::uint64_t x = load8(p_);
        const std::uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
        const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                      ((x - ones * 0x20) & ~x) | x;
        if (special & highs) break;
        p_ += 8;
    }
    while (p_ != end_ && kPlainStringByte[*p_]) ++p_;
    bool escaped = false;
    // Past the plain run: validate the rest, finding the closing quote.
    for (;;) {
        if (p_ == end_) refuse();
        const unsigned char c = *p_;
        if (c == '"') break;
        if (kPlainStringByte[c]) {
            ++p_;
        } else if (c == '\\') {
            escaped = true;
            if (end_ - p_ < 2) refuse();
            const unsigned char e = p_[1];
            if (e == 'u') {
                int unit = readHex4(p_ + 2, end_);
                if (unit < 0) refuse();
                p_ += 6;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') refuse();
                    int low = readHex4(p_ + 2, end_);
                    if (low < 0xDC00 || low > 0xDFFF) refuse();
                    p_ += 6;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    refuse();
                }
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p_ += 2;
            } else {
                refuse();
            }
        } else if (c < 0x20) {
            refuse();
        } else {
            std::size_t length = utf8Length(p_, end_);
            if (length == 0) refuse();
            p_ += length;
        }
    }
    const std::size_t raw = static_cast<std::size_t>(p_ - start);
    ++p_; // the closing quote
    if (raw > JsonDocument::maxLength) refuse();
    const std::uint32_t index = push(Kind::string);
    if (!escaped) {
        doc_.nodes_[index].chars = reinterpret_cast<const char*>(start);
        doc_.nodes_[index].length = static_cast<std::uint32_t>(raw);
        return index;
    }
    // Unescaped text is never longer than its escaped form.
    char* out = doc_.allocate(raw);
    char* w = out;
    for (const unsigned char* r = start; r != start + raw;) {
        if (*r != '\\') {
            *w++ = static_cast<char>(*r++);
            continue;
        }
        const unsigned char e = r[1];
        r += 2;
        switch (e) {
        case 'b': *w++ = '\b'; break;
        case 'f': *w++ = '\f'; break;
        case 'n': *w++ = '\n'; break;
        case 'r': *w++ = '\r'; break;
        case 't': *w++ = '\t'; break;
        case 'u': {
            auto cp = static_cast<std::uint32_t>(readHex4(r, end_));
            r += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                auto low = static_cast<std::uint32_t>(readHex4(r + 2, end_));
                r += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            w = putUTF8(w, cp);
            break;
        }
        default: *w++ = static_cast<char>(e); break; // " \ /
        }
    }
    doc_.nodes_[index].chars = out;
    doc_.nodes_[index].length = static_cast<std::uint32_t>(w - out);
    return index;
}

void JsonParser::parseNumber() {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) refuse();
    if (*p_ == '0') {
        ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
        refuse();
    }
    const unsigned char* digitsEnd = p_;
    bool floating = false;
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') refuse();
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        floating = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') refuse();
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        floating = true;
    }
    const auto* first = reinterpret_cast<const char*>(start);
    const auto* last = reinterpret_cast<const char*>(p_);
    if (!floating) {
        // Whole numbers that fit 64 bits are integers (unsigned unless negative); larger ones are read
        // as floating-point, as the tree parser does.
        std::uint64_t magnitude = 0;
        const auto* digits = reinterpret_cast<const char*>(negative ? start + 1 : start);
        auto result = std::from_chars(digits, reinterpret_cast<const char*>(digitsEnd), magnitude);
        if (result.ec == std::errc()) {
            if (!negative) {
                doc_.nodes_[push(Kind::unsignedInteger)].unsignedInteger = magnitude;
                return;
            }
            if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                doc_.nodes_[push(Kind::negativeInteger)].integer =
                    static_cast<std::int64_t>(0 - magnitude); // two's complement; -2^63 included
                return;
            }
        }
    }
    double value = 0;
    auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) value = strtodC(first, last);
    else if (result.ec != std::errc() || result.ptr != last) refuse();
    if (!std::isfinite(value)) refuse(); // the tree parser refuses an overflow too
    doc_.nodes_[push(Kind::floating)].floating = value;
}

void JsonParser::closeObject(const Open& open) {
    const std::uint32_t count = static_cast<std::uint32_t>(pendingKeys_.size()) - open.firstPending;
    if (count > JsonDocument::maxLength) refuse();
    auto& members = doc_.members_;
    const auto offset = static_cast<std::uint32_t>(members.size());
    members.insert(members.end(), pendingKeys_.begin() + open.firstPending, pendingKeys_.end());
    pendingKeys_.resize(open.firstPending);
    // Lookups search by key: keep the run sorted; keys written in order (the common case) cost one pass.
    bool sorted = true;
    for (std::uint32_t k = 1; k < count && sorted; ++k)
        sorted = keyOf(members[offset + k - 1].key) < keyOf(members[offset + k].key);
    if (!sorted)
        std::stable_sort(members.begin() + offset, members.end(),
                         [&](const JsonDocument::Member& a, const JsonDocument::Member& b) {
                             return keyOf(a.key) < keyOf(b.key);
                         });
    Node& node = doc_.nodes_[open.node];
    node.members = offset;
    node.length = count;
    node.end = static_cast<std::uint32_t>(doc_.nodes_.size());
}

void JsonParser::run() {
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    enum class Want { value, key, after } want = Want::value;
    for (;;) {
        if (want == Want::value) {
            skipWhitespace();
            if (p_ == end_) refuse();
            switch (*p_) {
            case '{': {
                ++p_;
                const std::uint32_t index = push(Kind::object);
                skipWhitespace();
                const Open open{index, static_cast<std::uint32_t>(pendingKeys_.size()), 0, true};
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    closeObject(open);
                    want = Want::after;
                } else {
                    stack_.push_back(open);
                    want = Want::key;
                }
                continue;
            }
            case '[': {
                ++p_;
                const std::uint32_t index = push(Kind::array);
                skipWhitespace();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    want = Want::after;
                } else {
                    stack_.push_back(Open{index, 0, 0, false});
                }
                continue;
            }
            case '"': parseString(); break;
            case 't': literal("true", 4, Kind::boolean, true); break;
            case 'f': literal("false", 5, Kind::boolean, false); break;
            case 'n': literal("null", 4, Kind::null, false); break;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) parseNumber();
                else refuse();
            }
            want = Want::after;
        } else if (want == Want::key) {
            if (p_ == end_ || *p_ != '"') refuse();
            const std::uint32_t key = parseString();
            pendingKeys_.push_back({key, JsonDocument::keyHash(keyOf(key))});
            skipWhitespace();
            if (p_ == end_ || *p_ != ':') refuse();
            ++p_;
            want = Want::value;
        } else {
            if (stack_.empty()) {
                skipWhitespace();
                if (p_ != end_) refuse();
                return;
            }
            Open& top = stack_.back();
            if (!top.object && ++top.count > JsonDocument::maxLength) refuse();
            skipWhitespace();
            if (p_ == end_) refuse();
            if (*p_ == ',') {
                ++p_;
                skipWhitespace();
                want = top.object ? Want::key : Want::value;
            } else if (top.object && *p_ == '}') {
                ++p_;
                const Open open = top;
                stack_.pop_back();
                closeObject(open);
                // Stays "after": the object is a finished value of its container.
            } else if (!top.object && *p_ == ']') {
                ++p_;
                JsonDocument::Node& node = doc_.nodes_[top.node];
                node.length = top.count;
                node.end = static_cast<std::uint32_t>(doc_.nodes_.size());
                stack_.pop_back();
            } else {
                refuse();
            }
        }
    }
}

// Builds the table from a tree, keeping its strings in the document's own storage.
class JsonTreeImporter {
public:
    explicit JsonTreeImporter(JsonDocument& doc) : doc_(doc) {}

    void add(const Json& value) {
        using Kind = JsonValue::Kind;
        const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
        doc_.nodes_.emplace_back();
        auto node = [&]() -> JsonDocument::Node& { return doc_.nodes_[index]; };
        node().end = index + 1;
        switch (value.type()) {
        case Json::value_t::boolean: node().setKind(Kind::boolean); node().boolean = value.get<bool>(); break;
        case Json::value_t::string: node().setKind(Kind::string); setText(index, value.get_ref<const std::string&>()); break;
        case Json::value_t::number_integer:
            node().setKind(value.get<std::int64_t>() < 0 ? Kind::negativeInteger : Kind::unsignedInteger);
            node().integer = value.get<std::int64_t>();
            break;
        case Json::value_t::number_unsigned:
            node().setKind(Kind::unsignedInteger);
            node().unsignedInteger = value.get<std::uint64_t>();
            break;
        case Json::value_t::number_float: node().setKind(Kind::floating); node().floating = value.get<double>(); break;
        case Json::value_t::array: {
            node().setKind(Kind::array);
            checkLength(value.size());
            for (const auto& element : value) add(element);
            node().length = static_cast<std::uint32_t>(value.size());
            break;
        }
        case Json::value_t::object: {
            node().setKind(Kind::object);
            checkLength(value.size());
            std::vector<JsonDocument::Member> keys;
            for (const auto& [key, member] : value.items()) {
                const auto keyIndex = static_cast<std::uint32_t>(doc_.nodes_.size());
                keys.push_back({keyIndex, JsonDocument::keyHash(key)});
                doc_.nodes_.emplace_back();
                doc_.nodes_.back().setKind(Kind::string);
                doc_.nodes_.back().end = keyIndex + 1;
                setText(keyIndex, key);
                add(member);
            }
            node().members = static_cast<std::uint32_t>(doc_.members_.size());
            node().length = static_cast<std::uint32_t>(keys.size());
            doc_.members_.insert(doc_.members_.end(), keys.begin(), keys.end()); // the tree's order is sorted
            break;
        }
        default: node().setKind(Kind::null); break; // null, and what is not JSON (binary, discarded)
        }
        node().end = static_cast<std::uint32_t>(doc_.nodes_.size());
    }

private:
    static void checkLength(std::size_t length) {
        if (length > JsonDocument::maxLength)
            throw JsonDecodingError("The data couldn't be read because it is too large to read.");
    }
    void setText(std::uint32_t index, const std::string& text) {
        checkLength(text.size());
        char* out = doc_.allocate(text.size());
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        doc_.nodes_[index].chars = out;
        doc_.nodes_[index].length = static_cast<std::uint32_t>(text.size());
    }

    JsonDocument& doc_;
};

char* JsonDocument::allocate(std::size_t bytes) {
    if (bytes > arenaLeft_) {
        constexpr std::size_t kChunk = 64 * 1024;
        const std::size_t size = std::max(bytes, kChunk);
        arena_.push_back(std::make_unique<char[]>(size));
        arenaNext_ = arena_.back().get();
        arenaLeft_ = size;
    }
    char* out = arenaNext_;
    arenaNext_ += bytes;
    arenaLeft_ -= bytes;
    return out;
}

JsonDocument JsonDocument::parse(std::string_view text) {
    if (text.size() < std::numeric_limits<std::uint32_t>::max()) {
        JsonDocument doc;
        doc.nodes_.reserve(text.size() / 4 + 16); // about the most a pretty-printed document needs
        try {
            JsonParser(doc, text).run();
            return doc;
        } catch (const Refused&) {
        }
    }
    // Refused: json_parse throws its own error; should it read the text after all, its tree counts.
    return fromTree(json_parse(text));
}

JsonDocument JsonDocument::parse(const Bytes& bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

JsonDocument JsonDocument::fromTree(const Json& tree) {
    JsonDocument doc;
    JsonTreeImporter(doc).add(tree);
    return doc;
}

double JsonValue::number() const {
    const auto& n = doc_->nodes_[index_];
    switch (n.kind()) {
    case Kind::unsignedInteger: return static_cast<double>(n.unsignedInteger);
    case Kind::negativeInteger: return static_cast<double>(n.integer);
    case Kind::floating: return n.floating;
    default: return 0;
    }
}

std::size_t JsonValue::size() const {
    const auto& n = doc_->nodes_[index_];
    switch (n.kind()) {
    case Kind::null: return 0;
    case Kind::array: return n.length;
    case Kind::object: {
        std::size_t distinct = 0;
        for (std::uint32_t k = 0; k < n.length; ++k)
            if (k + 1 == n.length || keyAt(n.members + k) != keyAt(n.members + k + 1)) ++distinct;
        return distinct;
    }
    default: return 1;
    }
}

std::optional<JsonValue> JsonValue::find(std::string_view key) const {
    const auto& n = doc_->nodes_[index_];
    if (n.kind() != Kind::object) return std::nullopt;
    // Records are small: a backward scan by hash beats a search by text, and meets the last of a
    // repeated key first.
    const std::uint32_t hash = JsonDocument::keyHash(key);
    const JsonDocument::Member* run = doc_->members_.data() + n.members;
    for (std::uint32_t k = n.length; k-- > 0;) {
        if (run[k].hash != hash) continue;
        const auto& keyNode = doc_->nodes_[run[k].key];
        if (keyNode.length == key.size() && (key.empty() || std::memcmp(keyNode.chars, key.data(), key.size()) == 0))
            return JsonValue(doc_, run[k].key + 1);
    }
    return std::nullopt;
}

Json JsonValue::materialize() const {
    const auto& n = doc_->nodes_[index_];
    switch (n.kind()) {
    case Kind::null: return Json(nullptr);
    case Kind::boolean: return Json(n.boolean);
    case Kind::string: return Json(std::string(n.chars, n.length));
    case Kind::negativeInteger: return Json(n.integer);
    case Kind::unsignedInteger: return Json(n.unsignedInteger);
    case Kind::floating: return Json(n.floating);
    case Kind::array: {
        Json out = Json::array();
        for (JsonValue element : *this) out.push_back(element.materialize());
        return out;
    }
    case Kind::object: {
        Json out = Json::object();
        forEachMember([&](std::string_view key, JsonValue value) { out[std::string(key)] = value.materialize(); });
        return out;
    }
    }
    return Json(nullptr);
}

} // namespace vestari
