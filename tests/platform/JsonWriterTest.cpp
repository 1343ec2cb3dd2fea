/*
 * Compares JSON output byte for byte with the tree library's own serialiser, over random trees,
 * awkward byte sequences and extreme numbers. The generators take the random engine by reference
 * and use fixed seeds, so a failing run can be repeated. The other tests drive JsonWriter token by
 * token, build a tree through the same kind of calls, and check that misplaced tokens and, where
 * asked for, keys out of order are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/Json.h"
#include "platform/JsonWriter.h"

using namespace vestari;

namespace {

// The reference: the tree type's own serialiser, as json_write used to call it.
std::string referencePretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }
// An indent of -1 keeps everything on one line. The replace handler writes U+FFFD for invalid
// UTF-8 where the default would throw, so broken strings have a reference as well.
std::string referenceCompact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Joins up to eleven pieces. About a quarter are single random bytes, which can land beside a
// whole sequence or form a broken one.
std::string randomBytes(std::mt19937_64& rng) {
    // Mostly text, with every kind of trouble mixed in: controls, quotes, backslashes, 0x7F,
    // well-formed multi-byte sequences and broken ones.
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\x7F", "\x01", "\x1F", "\b", "\f", "\n", "\r", "\t",
                                   "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xC2\xA0"};
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
        if (rng() % 4 == 0) s.push_back(static_cast<char>(rng() % 256)); // any byte at all
        else s += pieces[rng() % std::size(pieces)];
    }
    return s;
}

double randomDouble(std::mt19937_64& rng) {
    switch (rng() % 8) {
    case 0: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000);
    case 1: return static_cast<double>(rng() % 1000000) / 1000.0;
    // A whole number below 2^53 scaled by 2^-1100 to 2^999: the low end falls among the subnormals
    // or to zero, and the high end can overflow to infinity.
    case 2: return std::ldexp(static_cast<double>(rng() % (1ull << 53)), static_cast<int>(rng() % 2100) - 1100);
    // Large values in steps of a quarter, all exact in a double.
    case 3: return 700000000.0 + static_cast<double>(rng() % 100000) * 0.25;
    case 4: {
        double d;
        std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        return d; // NaN and infinities included: written as null
    }
    case 5: return -0.0;
    case 6: return 1e15 * static_cast<double>(rng() % 100);
    // Zero to four times the smallest positive double.
    default: return std::numeric_limits<double>::denorm_min() * static_cast<double>(rng() % 5);
    }
}

Json randomTree(std::mt19937_64& rng, int depth) {
    // Below depth 3 only picks 0 to 6 remain, none of them a container. So containers occur at
    // depths 0 to 3 and the recursion stops at depth 4.
    const int pick = static_cast<int>(rng() % (depth > 3 ? 7 : 9));
    switch (pick) {
    case 0: return Json(nullptr);
    case 1: return Json(rng() % 2 == 0);
    case 2: return Json(randomBytes(rng));
    case 3: return Json(static_cast<std::int64_t>(rng()));
    // Half of the 64-bit patterns become negative here, whereas the next case keeps them unsigned.
    case 4: return Json(rng());
    case 5: return Json(randomDouble(rng));
    case 6: return Json(static_cast<std::int64_t>(rng() % 200) - 100);
    case 7: {
        Json a = Json::array();
        for (int n = static_cast<int>(rng() % 4); n > 0; --n) a.push_back(randomTree(rng, depth + 1));
        return a;
    }
    default: {
        Json o = Json::object();
        // Two equal random keys leave one member, and the empty string is a possible key.
        for (int n = static_cast<int>(rng() % 5); n > 0; --n) o[randomBytes(rng)] = randomTree(rng, depth + 1);
        return o;
    }
    }
}

} // namespace

TEST(JsonWriterTest, MatchesTheTreeSerialiserByteForByte) {
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        const Json tree = randomTree(rng, 0);
        ASSERT_EQ(json_write(tree), referencePretty(tree)) << referenceCompact(tree);
        ASSERT_EQ(json_write_compact(tree), referenceCompact(tree));
    }
    // Every single byte and every two-byte combination after a lead byte, in keys and values.
    for (int a = 0; a < 256; ++a) {
        // Bytes from 0x80 up are tried with all 256 followers. Below that a byte stands alone in
        // UTF-8, so 0, 64, 128 and 192 are enough.
        for (int b = 0; b < 256; b += (a >= 0x80 ? 1 : 64)) {
            // Repeating the first byte at the end also tests a sequence cut off by the end of the
            // string. With 0xC3 and 0xA9 the string is a valid é, an x, then a lone 0xC3 that must
            // be replaced.
            std::string s = {static_cast<char>(a), static_cast<char>(b), 'x', static_cast<char>(a)};
            Json tree = {{s, s}};
            ASSERT_EQ(json_write(tree), referencePretty(tree)) << a << " " << b;
        }
    }
    // One binary value carries a subtype and the other is empty without one, as the serialiser
    // writes the two differently.
    const Json binary = {{"b", Json::binary({1, 2, 255}, 7)}, {"c", Json::binary({})}};
    EXPECT_EQ(json_write(binary), referencePretty(binary));
    EXPECT_EQ(json_write_compact(binary), referenceCompact(binary));
    // The list becomes an array. NaN and infinity have no JSON form and come out as null.
    const Json numbers = {1.0, -0.0, 0.1, 1e21, 1e-7, 123456789012345678.0, 5e-324, 1.7976931348623157e308,
                          std::nan(""), -INFINITY, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(json_write(numbers), referencePretty(numbers));
}

TEST(JsonWriterTest, StreamsTheSameDocumentAsTheTree) {
    JsonWriter out;
    out.beginObject();
    out.key("a");
    out.beginArray();
    out.endArray();
    out.key("b");
    out.beginObject();
    out.endObject();
    out.key("c");
    out.beginArray();
    out.integer(-3);
    out.unsignedInteger(18446744073709551615ull);
    out.number(2.5);
    out.boolean(true);
    out.null();
    out.beginObject();
    out.key("x");
    out.string("\"q\"\n");
    out.endObject();
    out.endArray();
    // A missing value leaves out the key as well: the expected text below has no "d".
    out.optionalString("d", std::nullopt);
    out.optionalInteger("e", 4);
    out.endObject();
    // The tree keeps its keys sorted, so the comparison works because the calls above write a to e
    // in that order.
    const Json tree = json_parse(R"({"a":[],"b":{},"c":[-3,18446744073709551615,2.5,true,null,{"x":"\"q\"\n"}],"e":4})");
    EXPECT_EQ(out.text(), referencePretty(tree));

    JsonWriter compact(JsonWriter::Style::compact);
    compact.beginArray();
    compact.string("é");
    compact.number(1);
    compact.endArray();
    // number() keeps a whole value recognisable as floating, hence 1.0, and é goes out as UTF-8
    // rather than as an escape.
    EXPECT_EQ(compact.text(), "[\"é\",1.0]");

    Json built;
    // The builder fills the tree it is given, which is complete once the outer object is closed.
    JsonTreeBuilder builder(built);
    builder.beginObject();
    builder.key("z");
    builder.integer(1);
    builder.key("a"); // the tree sorts; order is free here
    builder.beginArray();
    builder.string("s");
    builder.endArray();
    builder.endObject();
    EXPECT_EQ(built, json_parse(R"({"a":["s"],"z":1})"));
}

TEST(JsonWriterTest, RefusesKeysOutOfOrderAndMisplacedTokens) {
    auto twoKeys = [](const char* first, const char* second) {
        // The second argument turns on the check of key order.
        JsonWriter out(JsonWriter::Style::pretty, true);
        out.beginObject();
        out.key(first);
        out.null();
        out.key(second);
        out.null();
        out.endObject();
        return out.takeText();
    };
    EXPECT_NO_THROW(twoKeys("B", "a")); // byte order: upper case first
    EXPECT_THROW(twoKeys("b", "a"), std::logic_error);
    // Order must be strictly ascending, which catches a repeated key too.
    EXPECT_THROW(twoKeys("a", "a"), std::logic_error);
    EXPECT_NO_THROW(twoKeys("a", "ab"));
    {
        JsonWriter out(JsonWriter::Style::pretty, false); // unchecked: the caller's order stands
        out.beginObject();
        out.key("b");
        out.null();
        out.key("a");
        out.null();
        out.endObject();
        EXPECT_EQ(out.text(), "{\n  \"b\": null,\n  \"a\": null\n}");
    }
    JsonWriter a;
    a.beginObject();
    EXPECT_THROW(a.null(), std::logic_error); // a value without its key
    EXPECT_THROW(a.endArray(), std::logic_error);
    // The refused calls above left the writer as it was: it still accepts a key here.
    a.key("k");
    EXPECT_THROW(a.key("l"), std::logic_error);
    // A key is still waiting for its value, so the object cannot close.
    EXPECT_THROW(a.endObject(), std::logic_error);
    JsonWriter b;
    b.integer(1);
    EXPECT_THROW(b.integer(2), std::logic_error); // one document, one root
    // Outside an object there is no place for a key.
    EXPECT_THROW(b.key("k"), std::logic_error);
}
