/*
 * Builds a JsonDocument, a flat table of nodes in text order, and reads values back out of it.
 * parse tries simdjson first and copies its tape into the table; text that path does not take goes
 * through json_parse, and the resulting tree is imported into the same layout. In both cases a key
 * node is followed directly by its value, a container's end is the index past its last descendant,
 * and an object's members form one run sorted by key. JsonValue's lookups depend on that layout.
 * Strings live either in the simdjson parser, which the document then keeps, or in the document's
 * own arena.
 */
#include "platform/JsonReader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace vestari {
namespace {

struct Refused {}; // the fast reader does not take this text; json_parse has the last word

} // namespace

// Looks for "-0" as a whole number, that is, followed by a separator or the end: "[-0]" matches,
// "-0.5" does not. It ignores context, so a string holding "-0 " or the exponent in "1e-0,"
// matches too; that merely sends the text down the slower path. The tree keeps "-0" as a signed
// integer, a distinction the tape's integers lose.
bool json_may_hold_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        if (at + 2 == text.size()) return true;
        switch (text[at + 2]) {
        case ',': case ']': case '}': case ' ': case '\t': case '\n': case '\r': return true;
        default: break;
        }
    }
    return false;
}

// Copies simdjson's tape (its flat form of the document, in text order) into our table, without
// recursion: nesting is as deep as the text allows.
class JsonTapeReader {
public:
    JsonTapeReader(JsonDocument& doc, const simdjson::dom::document& parsed) : doc_(doc), parsed_(parsed) {}

    void run();

private:
    using Node = JsonDocument::Node;
    using Kind = JsonValue::Kind;

    // A container whose closing bracket has not been met yet. It holds the node's index because
    // push may move the node table.
    struct Open {
        std::uint32_t node;
        std::uint32_t firstPending; // object: where its keys start in pendingKeys_
        std::uint32_t count;        // array: elements so far
        bool object;
        bool wantKey;
    };

    [[noreturn]] static void refuse() { throw Refused{}; }

    std::uint32_t push(Kind kind) {
        // Leaves room for index + 1, which also has to fit 32 bits as the node's end.
        if (doc_.nodes_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) refuse();
        auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
        Node& node = doc_.nodes_.emplace_back();
        node.setKind(kind);
        // Final for a scalar; a container gets its real end when it closes.
        node.end = index + 1;
        return index;
    }
    std::string_view keyOf(std::uint32_t nodeIndex) const {
        const Node& n = doc_.nodes_[nodeIndex];
        return {n.chars, n.length};
    }
    std::uint32_t pushString(std::uint64_t offset) {
        // In the string buffer: a 32-bit little-endian length, then the unescaped bytes.
        const auto* at = parsed_.string_buf.get() + offset;
        std::uint32_t length;
        std::memcpy(&length, at, sizeof length);
        if (length > JsonDocument::maxLength) refuse();
        const std::uint32_t index = push(Kind::string);
        // The characters stay in the parser's buffer, so the node is valid while that parser is
        // alive and not reused.
        doc_.nodes_[index].chars = reinterpret_cast<const char*>(at + sizeof length);
        doc_.nodes_[index].length = length;
        return index;
    }
    // Runs after each complete value, a closed container included, since that is a value of its
    // parent. In an object the next string is then a key again; in an array it is one more
    // element.
    void finishedValue() {
        if (stack_.empty()) return;
        Open& top = stack_.back();
        if (top.object) top.wantKey = true;
        else if (++top.count > JsonDocument::maxLength) refuse();
    }
    void closeObject(const Open& open);

    JsonDocument& doc_;
    const simdjson::dom::document& parsed_;
    std::vector<Open> stack_;
    std::vector<JsonDocument::Member> pendingKeys_;
};

// pendingKeys_ works as a stack: an inner object removes its keys before the outer one closes, so
// the outer keys end up side by side. For {"a":{"b":1},"c":2} the inner object moves b to
// members_[0], and the outer one then moves a and c to members_[1] and [2].
void JsonTapeReader::closeObject(const Open& open) {
    const std::uint32_t count = static_cast<std::uint32_t>(pendingKeys_.size()) - open.firstPending;
    if (count > JsonDocument::maxLength) refuse();
    auto& members = doc_.members_;
    const auto offset = static_cast<std::uint32_t>(members.size());
    members.insert(members.end(), pendingKeys_.begin() + open.firstPending, pendingKeys_.end());
    pendingKeys_.resize(open.firstPending);
    // Lookups search by key: keep the run sorted; keys written in order (the common case) cost one pass.
    bool sorted = true;
    // Equal neighbours count as unsorted too. The stable sort then keeps repeated keys in text
    // order, so the last one written stays last, where find meets it first.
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

// Walks the tape word by word: the high byte is the type, the low 56 bits a payload. For "[1]" the
// words are root, '[', 'l', the value 1, ']' and root, so last is 6; the result is an array node
// with length 1 and end 2, then the integer node.
void JsonTapeReader::run() {
    const std::uint64_t* tape = parsed_.tape.get();
    constexpr std::uint64_t payloadMask = (std::uint64_t{1} << 56) - 1;
    // The document lies between two root words; the first one's payload is the index past the second.
    const std::uint64_t last = tape[0] & payloadMask;
    // Each node uses at least one tape word, so this is enough for the whole document.
    doc_.nodes_.reserve(last);
    for (std::uint64_t i = 1; i < last; ++i) {
        const std::uint64_t word = tape[i];
        const char type = static_cast<char>(word >> 56);
        if (type == 'r') break;
        // Keys and string values have the same type on the tape; wantKey tells them apart. A key
        // gets a node like any string, and its value's node comes next.
        if (!stack_.empty() && stack_.back().wantKey && type == '"') {
            const std::uint32_t key = pushString(word & payloadMask);
            pendingKeys_.push_back({key, JsonDocument::keyHash(keyOf(key))});
            stack_.back().wantKey = false;
            continue;
        }
        switch (type) {
        case '{':
            // A container is not a finished value yet, so this skips finishedValue; the closing
            // bracket gets there.
            stack_.push_back(Open{push(Kind::object), static_cast<std::uint32_t>(pendingKeys_.size()), 0, true, true});
            continue;
        case '[': stack_.push_back(Open{push(Kind::array), 0, 0, false, false}); continue;
        case '}': {
            // Copied before the pop, which would leave a reference dangling.
            const Open open = stack_.back();
            stack_.pop_back();
            closeObject(open);
            break;
        }
        case ']': {
            Node& node = doc_.nodes_[stack_.back().node];
            node.length = stack_.back().count;
            node.end = static_cast<std::uint32_t>(doc_.nodes_.size());
            stack_.pop_back();
            break;
        }
        case '"': pushString(word & payloadMask); break;
        case 'l': {
            // Whole numbers that fit 64 bits are integers, unsigned unless negative, as the tree reads them.
            std::int64_t value;
            // A number takes two words, and ++i steps onto the second so that the loop does not
            // read the value as a type.
            std::memcpy(&value, &tape[++i], sizeof value);
            const std::uint32_t index = push(value < 0 ? Kind::negativeInteger : Kind::unsignedInteger);
            doc_.nodes_[index].integer = value;
            break;
        }
        case 'u': doc_.nodes_[push(Kind::unsignedInteger)].unsignedInteger = tape[++i]; break;
        case 'd': {
            double value;
            std::memcpy(&value, &tape[++i], sizeof value);
            doc_.nodes_[push(Kind::floating)].floating = value;
            break;
        }
        case 't': doc_.nodes_[push(Kind::boolean)].boolean = true; break;
        case 'f': doc_.nodes_[push(Kind::boolean)].boolean = false; break;
        case 'n': push(Kind::null); break;
        // A word type not handled above gives the text to json_parse instead of guessing at it.
        default: refuse();
        }
        finishedValue();
    }
    // A container still open or an empty table is not a usable document.
    if (!stack_.empty() || doc_.nodes_.empty()) refuse();
}

// Builds the table from a tree, keeping its strings in the document's own storage.
class JsonTreeImporter {
public:
    explicit JsonTreeImporter(JsonDocument& doc) : doc_(doc) {}

    // Appends the value and all below it in the layout the tape reader makes. For {"a":[1,2]} node
    // 0 is the object, 1 the key, 2 the array, 3 and 4 the numbers; object and array both end at
    // 5.
    void add(const Json& value) {
        using Kind = JsonValue::Kind;
        const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
        doc_.nodes_.emplace_back();
        // Looked up anew at each use: the recursive add grows nodes_, which may move it and would
        // invalidate a kept reference.
        auto node = [&]() -> JsonDocument::Node& { return doc_.nodes_[index]; };
        node().end = index + 1;
        switch (value.type()) {
        case Json::value_t::boolean: node().setKind(Kind::boolean); node().boolean = value.get<bool>(); break;
        case Json::value_t::string: node().setKind(Kind::string); setText(index, value.get_ref<const std::string&>()); break;
        case Json::value_t::number_integer:
            // The tree reads "-0" as a signed integer too.
            node().setKind(value.get<std::int64_t>() <= 0 ? Kind::negativeInteger : Kind::unsignedInteger);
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
            // Collected aside because nested objects append their own runs to members_ meanwhile;
            // inserted afterwards, this object's run stays in one piece.
            std::vector<JsonDocument::Member> keys;
            for (const auto& [key, member] : value.items()) {
                const auto keyIndex = static_cast<std::uint32_t>(doc_.nodes_.size());
                keys.push_back({keyIndex, JsonDocument::keyHash(key)});
                doc_.nodes_.emplace_back();
                doc_.nodes_.back().setKind(Kind::string);
                doc_.nodes_.back().end = keyIndex + 1;
                setText(keyIndex, key);
                // Has to follow the key node at once: find takes the node after the key as its
                // value.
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
    // Copies the text into the arena, so the document does not depend on the tree it came from.
    void setText(std::uint32_t index, const std::string& text) {
        checkLength(text.size());
        char* out = doc_.allocate(text.size());
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        doc_.nodes_[index].chars = out;
        doc_.nodes_[index].length = static_cast<std::uint32_t>(text.size());
    }

    JsonDocument& doc_;
};

// Cuts pieces from 64 KiB chunks; a larger request gets a chunk of its own size. A first request
// of 100 bytes leaves 65436, and a following one of 70000 starts a new chunk, giving up that rest.
// Earlier pieces never move, so nodes can point at them. There is no alignment: the space is for
// characters.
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

namespace {

// simdjson's buffers are large and fresh memory costs a page fault per page: a parser whose document
// is gone waits here for the next document (one parser, and only one for texts of moderate size).
class ParserPool {
public:
    // Hands out the waiting parser or a new one, grown to fit the text. The lock covers just the
    // exchange of spare_, so two threads can parse at once, the second with a parser of its own.
    // Null means the buffers could not be allocated, and parse falls back to the tree.
    std::shared_ptr<simdjson::dom::parser> take(std::size_t size) {
        std::unique_ptr<simdjson::dom::parser> parser;
        {
            std::lock_guard lock(mutex_);
            parser = std::move(spare_);
        }
        if (!parser) parser = std::make_unique<simdjson::dom::parser>();
        // Every nesting the text can hold: the tree parser has no depth limit either.
        const std::size_t capacity = std::max<std::size_t>(size, 64), depth = size / 2 + 2;
        // Grows both limits to at least their present values, so a reused parser does not lose
        // room it already had.
        if ((parser->capacity() < capacity || parser->max_depth() < depth) &&
            parser->allocate(std::max(capacity, parser->capacity()), std::max(depth, parser->max_depth())) !=
                simdjson::SUCCESS)
            return nullptr;
        // The deleter runs when the last document holding the parser lets go. It returns the
        // parser to the pool in place of any spare already there, or frees it when its capacity is
        // over 16 MiB.
        return std::shared_ptr<simdjson::dom::parser>(parser.release(), [this](simdjson::dom::parser* done) {
            std::unique_ptr<simdjson::dom::parser> owned(done);
            if (owned->capacity() > kKeptCapacity) return;
            std::lock_guard lock(mutex_);
            spare_ = std::move(owned);
        });
    }

private:
    static constexpr std::size_t kKeptCapacity = 16 * 1024 * 1024;
    std::mutex mutex_;
    std::unique_ptr<simdjson::dom::parser> spare_;
};

ParserPool& parserPool() {
    static ParserPool* pool = new ParserPool; // never destroyed: documents may outlive static destruction
    return *pool;
}

} // namespace

JsonDocument JsonDocument::parse(std::string_view text) {
    // The tree parser skips a byte-order mark; simdjson does not.
    std::string_view body = text;
    if (body.size() >= 3 && std::memcmp(body.data(), "\xEF\xBB\xBF", 3) == 0) body.remove_prefix(3);
    // Empty text is no document, and simdjson would copy from a null pointer.
    if (!body.empty() && body.size() < std::numeric_limits<std::uint32_t>::max() && !json_may_hold_negative_zero(body)) {
        if (auto parser = parserPool().take(body.size())) {
            simdjson::dom::element root;
            if (parser->parse(body.data(), body.size()).get(root) == simdjson::SUCCESS) {
                JsonDocument doc;
                try {
                    JsonTapeReader(doc, parser->doc).run();
                    // Moved in after the run has succeeded. The document's strings lie in this
                    // parser; if it went back to the pool here, the next parse would overwrite
                    // them. On a refusal it does go back, and the half-built table is dropped.
                    doc.parsed_ = std::move(parser);
                    return doc;
                } catch (const Refused&) {
                }
            }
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

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. A value that is
// not a number gives 0.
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
        // Repeated keys stand next to each other in the sorted run, so counting the last of each
        // group counts distinct keys: {"a":1,"a":2,"b":3} has three members and size 2.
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
        // Different keys can share a hash, so the text decides. An empty key matches on length
        // alone, without handing memcmp a pointer that may be null.
        if (keyNode.length == key.size() && (key.empty() || std::memcmp(keyNode.chars, key.data(), key.size()) == 0))
            return JsonValue(doc_, run[k].key + 1);
    }
    return std::nullopt;
}

// Rebuilds a tree that owns its data, recursing once per nesting level. Signed and unsigned
// integers keep their kinds.
Json JsonValue::materialize() const {
    const auto& n = doc_->nodes_[index_];
    switch (n.kind()) {
    case Kind::null: return Json(nullptr);
    case Kind::boolean: return Json(n.boolean);
    // Built with its length, so a zero character inside the string does not cut it short.
    case Kind::string: return Json(std::string(n.chars, n.length));
    case Kind::negativeInteger: return Json(n.integer);
    case Kind::unsignedInteger: return Json(n.unsignedInteger);
    case Kind::floating: return Json(n.floating);
    case Kind::array: {
        // Starts as an array so that an empty one stays [] and does not become null; the object
        // case does the same.
        Json out = Json::array();
        for (JsonValue element : *this) out.push_back(element.materialize());
        return out;
    }
    case Kind::object: {
        Json out = Json::object();
        // Assignment by key leaves one member per key in the tree.
        forEachMember([&](std::string_view key, JsonValue value) { out[std::string(key)] = value.materialize(); });
        return out;
    }
    }
    return Json(nullptr);
}

} // namespace vestari
