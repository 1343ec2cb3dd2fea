/*
 * Holds JsonDocument to the behaviour of json_parse, the tree parser, which serves as the
 * reference. Accepted texts go through both, and the document is turned into a tree and compared
 * strictly; refused texts must give the same error description from both. Further tests cover
 * lookups and iteration without building a tree, very deep nesting, and documents that are alive
 * at the same time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "platform/JsonReader.h"

using namespace vestari;

namespace {

// Same kinds (unsigned, signed, floating kept apart), same values, same keys.
::testing::AssertionResult sameTree(const Json& a, const Json& b) {
    // The library's own == finds 1 and 1.0 equal, so the types are compared before any value.
    if (a.type() != b.type()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    if (a.is_array()) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto r = sameTree(a[i], b[i]); !r) return r;
        return ::testing::AssertionSuccess();
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
        // The sizes were found equal above, so ib cannot run past its end while ia is still going.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key()) return ::testing::AssertionFailure() << ia.key() << " vs " << ib.key();
            if (auto r = sameTree(*ia, *ib); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.is_number_float()) {
        double x = a.get<double>(), y = b.get<double>();
        // Comparing bits keeps -0.0 apart from 0.0, which == would treat as equal.
        if (std::memcmp(&x, &y, sizeof x) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << x << " vs " << y;
    }
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
}

// Gives the tree parser's message for a refused text, or a marker that cannot be mistaken for one.
// An exception of another type passes through and fails the test.
std::string parseError(std::string_view text) {
    try {
        (void)json_parse(text);
    } catch (const JsonDecodingError& e) {
        return e.description();
    }
    return "(accepted)";
}

std::string fastError(std::string_view text) {
    try {
        (void)JsonDocument::parse(text);
    } catch (const JsonDecodingError& e) {
        return e.description();
    }
    return "(accepted)";
}

} // namespace

TEST(JsonReaderTest, ReadsWhatTheTreeParserReads) {
    // Many of these sit on a boundary. 18446744073709551615 is the largest unsigned 64-bit value,
    // and one more has to become a double; -9223372036854775809 is likewise one below the signed
    // range. 1e-400 is too small for a double yet accepted, whereas 1e400 is among the refused
    // texts further down.
    const char* texts[] = {
        "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616", "9223372036854775807",
        "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890", "1.0", "-0.0", "1e2",
        "1E+2", "1e-2", "2.5e-324", "1e-400", "4.9406564584124654e-324", "1.7976931348623157e308", "0.1",
        "3.141592653589793238462643383279", "true", "false", "null", "\"\"", R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\u0000\u001f\u00e9\u20AC\ud83d\ude00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"",
        "[]", "{}", " \t\r\n[ 1 , 2 ] \n", "\xEF\xBB\xBF{\"a\":1}", R"({"b":1,"a":2,"c":{"z":[{}]}})",
        R"({"a":1,"a":"second"})", R"({"":0,"\u0041":1,"A\u0000":2})", R"([[[[[]]]],[{"x":[null]}]])",
    };
    for (const char* text : texts) {
        const Json expected = json_parse(text);
        const JsonDocument doc = JsonDocument::parse(text);
        EXPECT_TRUE(sameTree(doc.root().materialize(), expected)) << text;
        // Scalars count too: the tree type gives null a size of 0 and any other scalar a size of
        // 1.
        EXPECT_EQ(doc.root().size(), expected.size()) << text;
    }

    // Random documents in both the pretty and the compact form.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        Json tree = Json::object();
        // Zero to five members, with keys of one to three equal letters from a to c. That makes
        // nine possible keys, so a later member may replace an earlier one.
        for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
            std::string key(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
            switch (rng() % 6) {
            case 0: tree[key] = static_cast<std::int64_t>(rng()); break;
            case 1: tree[key] = rng(); break;
            // Sixty-fourths are exact in binary, which gives fractions of both signs from -500 to
            // about 1062.
            case 2: tree[key] = static_cast<double>(rng() % 100000) / 64.0 - 500; break;
            // Bytes stay below 0x80, so the text is valid UTF-8, but control characters, quotes
            // and backslashes occur and need escaping.
            case 3: tree[key] = std::string(rng() % 5, static_cast<char>(rng() % 0x80)); break;
            case 4: tree[key] = Json::array({nullptr, true, Json::object({{"k", 1}})}); break;
            default: tree[key] = Json::object({{key, tree.size()}}); break;
            }
        }
        // The expected value is the text parsed again, not the tree it came from: a non-negative
        // number stored as signed reads back as unsigned, and sameTree() would call that a
        // difference.
        for (const std::string& text : {json_write(tree), json_write_compact(tree)})
            ASSERT_TRUE(sameTree(JsonDocument::parse(text).root().materialize(), json_parse(text))) << text;
    }
}

TEST(JsonReaderTest, LookupsAndIterationFollowTheTree) {
    const std::string text = R"({"b":1,"a":[1,"x",{"q":null}],"b":2,"c":{"z":1,"y":2,"z":3}})";
    const JsonDocument doc = JsonDocument::parse(text);
    const JsonValue root = doc.root();
    ASSERT_TRUE(root.is_object());
    // Four members are written, but the repeated "b" counts once.
    EXPECT_EQ(root.size(), 3u);
    ASSERT_TRUE(root.find("b"));
    EXPECT_EQ(root.find("b")->uint64(), 2u); // the last of a repeated key
    EXPECT_FALSE(root.find("B"));
    EXPECT_FALSE(root.find(""));
    const JsonValue array = *root.find("a");
    EXPECT_EQ(array.size(), 3u);
    std::vector<std::string> kinds;
    for (JsonValue element : array) kinds.push_back(element.is_number_unsigned() ? "u" : element.is_string() ? "s" : "o");
    EXPECT_EQ(kinds, (std::vector<std::string>{"u", "s", "o"}));
    std::vector<std::pair<std::string, std::uint64_t>> members;
    root.find("c")->forEachMember([&](std::string_view key, JsonValue value) { members.emplace_back(key, value.uint64()); });
    // Members come in key order, not text order, and the repeated "z" appears once with its last
    // value, 3.
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::uint64_t>>{{"y", 2}, {"z", 3}}));
    EXPECT_EQ(json_write(root.materialize()), json_write(json_parse(text)));

    // Strings that need unescaping live in the document; plain ones point into the text.
    const JsonDocument escaped = JsonDocument::parse(R"(["a\nb", "\\TOKI", "plain"])");
    std::vector<std::string> texts;
    // Copied into strings of their own, since text() may hand out a view into the document.
    for (JsonValue v : escaped.root()) texts.emplace_back(v.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"a\nb", "\\TOKI", "plain"}));

    // Nesting deeper than any stack could recurse.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // 200000 arrays, each inside the other. Only the type and size of the outermost are asked for,
    // so neither the test nor a comparison has to walk down.
    const JsonDocument deepDoc = JsonDocument::parse(deep);
    EXPECT_TRUE(deepDoc.root().is_array());
    EXPECT_EQ(deepDoc.root().size(), 1u);
}

TEST(JsonReaderTest, RefusesWhatTheTreeParserRefusesWithItsMessage) {
    // These are std::string and not char pointers because one holds a zero byte: its length of 5
    // is given explicitly, as a pointer would end the text there. Others hold overlong or cut-off
    // UTF-8, lone surrogates and numbers beyond a double.
    const std::string texts[] = {
        "", " ", "{", "[", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\":}", "01", "-01", "1.", ".5",
        "-", "+1", "1e", "1e+", "0x10", "NaN", "Infinity", "-Infinity", "tru", "nul", "falsey", "[1] x", "1 2",
        "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", std::string("\"a\0b\"", 5), "\"\x01\"", "\"\t\"",
        "\"\x80\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xF0\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xE3\x81\"", "\"\xFF\"", "\"\\ud800\"", "\"\\udc00\"",
        "\"\\ud800\\u0041\"", "\"\\ud800x\"", "1e400", "-1e400", "[1e309]", "\xEF\xBB", "\xEF\xBB\xBF", "/**/1",
        "// x\n1", "[1]]", "{\"a\":1}}", std::string(1000, '[')};
    for (const auto& text : texts) {
        const std::string expected = parseError(text);
        // Without this, a text that both parsers accept would pass the comparison below with two
        // equal markers.
        EXPECT_NE(expected, "(accepted)") << text;
        EXPECT_EQ(fastError(text), expected) << text;
    }
}

TEST(JsonReaderTest, DocumentsAliveTogetherKeepTheirOwnStrings) {
    // Parsers are reused once their document is gone: never while it lives.
    std::optional<JsonDocument> first = JsonDocument::parse(std::string(R"(["first", {"k": "one"}])"));
    // Made while the first is alive, so it must not share that one's parser. The text is a
    // temporary gone at the end of the statement, so the document has to keep what it reads later.
    const JsonDocument second = JsonDocument::parse(std::string(R"(["second", {"k": "two"}])"));
    EXPECT_EQ(json_write_compact(first->root().materialize()), R"(["first",{"k":"one"}])");
    first.reset();
    // The first document is gone, so its parser may serve again here. Reading the second one
    // afterwards would show the third's strings if the wrong parser had been taken.
    const JsonDocument third = JsonDocument::parse(std::string(R"(["third!", {"k": "333"}])"));
    EXPECT_EQ(json_write_compact(second.root().materialize()), R"(["second",{"k":"two"}])");
    EXPECT_EQ(json_write_compact(third.root().materialize()), R"(["third!",{"k":"333"}])");
}
