/*
 * Checks that a launch cache identity survives the trip through JSON and that equality and hashing
 * notice each change made to it. resolved() builds an identity with its optional fields filled.
 * One test writes that out and reads it back, the other alters copies of it one field at a time.
 */
#include <gtest/gtest.h>

#include "library/model/BramblecastLaunchCacheIdentity.h"

using namespace vestari;

namespace {

using Identity = BramblecastLaunchCacheIdentity;

Identity resolved() {
    Identity id;
    id.mode = Identity::Mode::resolved;
    id.launchProfileId = "p";
    id.profileRevision = 2;
    id.runtimeId = "libretro";
    id.runtimeVersion = "1.0";
    id.runtimeContentSet = "full";
    id.runtimeCoreId = "nestopia";
    id.runtimeCoreSha256 = std::string(64, 'b');
    id.manifestDigest = std::string(64, 'c');
    return id;
}

} // namespace

TEST(BramblecastLaunchCacheIdentityTest, WritingAndReading) {
    Identity legacy;
    legacy.manifestDigest = std::string(64, 'a');
    // Empty optionals are left out instead of being written as null, and the keys come out in
    // alphabetical order.
    EXPECT_EQ(json_write_compact(Json(legacy)), R"({"manifestDigest":")" + std::string(64, 'a') + R"(","mode":"legacy"})");

    // On reading, an explicit null counts the same as a missing key.
    auto bare = json_parse(R"({"mode":"resolved","manifestDigest":"d","profileRevision":null})").get<Identity>();
    EXPECT_EQ(bare.mode, Identity::Mode::resolved);
    EXPECT_FALSE(bare.profileRevision || bare.launchProfileId || bare.runtimeId || bare.runtimeCoreSha256);

    auto full = resolved();
    Json written = full;
    EXPECT_TRUE(written["profileRevision"].is_number_integer());
    EXPECT_EQ(json_parse(json_write(written)).get<Identity>(), full);

    for (const char* bad : {R"({"mode":"Resolved","manifestDigest":"d"})", R"({"mode":"hybrid","manifestDigest":"d"})",
                            R"({"manifestDigest":"d"})", R"({"mode":"legacy"})", R"({"mode":"legacy","manifestDigest":1})",
                            R"({"mode":"legacy","manifestDigest":"d","runtimeId":2})", R"(["legacy"])"})
        EXPECT_THROW((void)json_parse(bad).get<Identity>(), JsonDecodingError) << bad;
}

TEST(BramblecastLaunchCacheIdentityTest, EveryFieldTakesPartInEquality) {
    const Identity base = resolved();
    std::vector<Identity> variants(10, base);
    variants[0].mode = Identity::Mode::legacy;
    variants[1].launchProfileId = "q";
    variants[2].profileRevision = 0;
    variants[3].profileRevision.reset();
    variants[4].runtimeId.reset();
    variants[5].runtimeVersion = "1.1";
    variants[6].runtimeContentSet.reset();
    variants[7].runtimeCoreId = "fceumm";
    variants[8].runtimeCoreSha256 = std::string(64, 'e');
    variants[9].manifestDigest = std::string(64, 'f');
    std::hash<Identity> hash;
    for (const auto& v : variants) {
        EXPECT_NE(v, base);
        // Unequal values may in principle share a hash, so this check relies on these fixed
        // samples not colliding; a field left out of the hash would fail it.
        EXPECT_NE(hash(v), hash(base));
    }
    EXPECT_EQ(hash(resolved()), hash(base));
    Identity a, b;
    a.manifestDigest = b.manifestDigest = "x";
    // A new identity is legacy, so this is the one difference between a and b.
    b.mode = Identity::Mode::resolved;
    EXPECT_NE(a, b);
}
