/*
 * Pins the text forms of dates, UUIDs and JSON, and how strictly each is read back. Dates and
 * UUIDs report bad text as an empty result, while the JSON readers throw JsonDecodingError.
 */
#include <gtest/gtest.h>

#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/UUID.h"

using namespace vestari;

TEST(DateTest, IsoTextRoundTripsAndDropsFraction) {
    EXPECT_EQ(Date{86400.0}.iso8601(), "2001-01-02T00:00:00Z");
    EXPECT_EQ(Date{0.75}.iso8601(), "2001-01-01T00:00:00Z");
    // The fraction is dropped downwards, not towards zero: half a second before the reference date
    // belongs to 23:59:59 of the day before.
    EXPECT_EQ(Date{-0.5}.iso8601(), "2000-12-31T23:59:59Z");
    auto parsed = Date::fromISO8601("2001-01-02T00:00:00Z");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->secondsSinceReferenceDate, 86400.0);
    // Two hours ahead of UTC, 02:00:00.5 is 00:00:00.5 UTC, hence 86400 + 0.5. Parsing keeps the
    // fraction that writing drops.
    auto offset = Date::fromISO8601("2001-01-02T02:00:00.5+02:00");
    ASSERT_TRUE(offset);
    EXPECT_DOUBLE_EQ(offset->secondsSinceReferenceDate, 86400.5);
    for (const char* bad : {"", "2001-01-02", "2001-13-02T00:00:00Z", "2001-01-02T00:00:00", "2001-01-02T00:00:00Zx"})
        EXPECT_FALSE(Date::fromISO8601(bad)) << bad;
}

TEST(UUIDTest, ParsesAnyCaseWritesUpperCase) {
    auto u = UUID::parse("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->text(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(UUID::parse(u->text()), u);
    EXPECT_FALSE(UUID::parse("0a1b2c3d4e5f6789abcdef0123456789"));
    EXPECT_FALSE(UUID::parse("0a1b2c3d-4e5f-6789-abcd-ef012345678g"));
    auto r1 = UUID::random(), r2 = UUID::random();
    EXPECT_NE(r1, r2);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1 characters before it), which
    // holds the UUID version.
    EXPECT_EQ(r1.text()[14], '4');
}

TEST(JsonTest, WriterSortsKeysAndIndents) {
    Json j = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "x"}}}};
    EXPECT_EQ(json_write(j), "{\n  \"alpha\": {\n    \"a\": \"x\",\n    \"b\": true\n  },\n  \"zeta\": 1\n}");
}

TEST(JsonTest, StrictFieldReaders) {
    Json j = json_parse(R"({"s":"x","n":null,"i":3,"f":2.5,"b":true})");
    EXPECT_EQ(json_field::string(j, "s"), "x");
    EXPECT_EQ(json_field::integer(j, "i"), 3);
    // Null and missing are the same to the optional reader, and both are errors to the required
    // one below.
    EXPECT_FALSE(json_field::optionalString(j, "n"));
    EXPECT_FALSE(json_field::optionalString(j, "missing"));
    EXPECT_THROW(json_field::string(j, "n"), JsonDecodingError);
    EXPECT_THROW(json_field::string(j, "missing"), JsonDecodingError);
    EXPECT_THROW(json_field::integer(j, "f"), JsonDecodingError);
    EXPECT_THROW(json_field::boolean(j, "s"), JsonDecodingError);
    EXPECT_THROW(json_parse("{broken"), JsonDecodingError);
}

TEST(JsonTest, IntegerReaderRefusesOutOfRange) {
    // The first value is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one. The
    // last is 2^63 - 1, the largest accepted; read through a double it would round up to 2^63, so
    // it must stay an integer throughout.
    Json j = json_parse(R"({"big":18446744073709551615,"huge":1e30,"whole":3.0,"max":9223372036854775807})");
    EXPECT_THROW(json_field::integer(j, "big"), JsonDecodingError);
    EXPECT_THROW(json_field::integer(j, "huge"), JsonDecodingError);
    EXPECT_EQ(json_field::integer(j, "whole"), 3);
    EXPECT_EQ(json_field::integer(j, "max"), 9223372036854775807LL);
}
