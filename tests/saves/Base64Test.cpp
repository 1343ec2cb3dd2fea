#include <gtest/gtest.h>

#include "platform/Base64.h"

using namespace vestari;

TEST(Base64, RoundTripsEveryRemainderAndAllByteValues) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
        Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        auto text = base64_encode(data);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64_decode_strict(text);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, data);
    }
}

TEST(Base64, MatchesRFC4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes_from_string(plain)), encoded);
        EXPECT_EQ(base64_decode_strict(encoded), bytes_from_string(plain));
    }
}

TEST(Base64, StrictDecoderRefusesAnythingButTheCanonicalForm) {
    const char* refused[] = {
        "Zm9v\nYmFy",   // line break
        "Zm9vYmFy\n",   // trailing line break
        "Zm9v YmFy",    // white space
        "Zg",           // missing padding
        "Zm8",          // missing padding
        "Zg=",          // short padding
        "Zg===",        // too much padding
        "====",         // padding only
        "Zg==Zg==",     // padding in the middle
        "Z===",         // padding too early
        "Zm9v-_8=",     // URL-safe alphabet
        "Zh==",         // unused bits set
        "Zm9=",         // unused bits set
        "Zm9vY*Fy",     // foreign character
    };
    for (const char* text : refused) EXPECT_FALSE(base64_decode_strict(text)) << text;
}
