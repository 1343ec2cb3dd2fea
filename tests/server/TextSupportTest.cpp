#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/TextSupport.h"
#include "server/UnicodeNormalization.h"

using namespace vestari;

TEST(TextSupportTest, DecodesUTF8WithOneReplacementPerBrokenSequence) {
    const std::vector<std::pair<std::string, std::vector<char32_t>>> cases = {
        {"", {}},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
        {"a\x80" "b", {U'a', 0xFFFD, U'b'}},
        {"\xE2\x82" "a", {0xFFFD, U'a'}},                // a sequence cut short is one replacement
        {"\xE2\x82", {0xFFFD}},                          // ... also at the end
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                  // an overlong "/" is no slash
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},      // an encoded surrogate is no scalar
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}}, // beyond U+10FFFF
        {"\xFF", {0xFFFD}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::decodeUTF8(in), out) << in;
}

TEST(TextSupportTest, EncodesOnlyScalarsAsThemselves) {
    EXPECT_EQ(text::encodeUTF8({U'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF}),
              "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    // Surrogates and values past U+10FFFF would make text no UTF-8 reader takes.
    EXPECT_EQ(text::encodeUTF8({0xD800, 0xDFFF, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextSupportTest, CharacterClasses) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {char32_t{U'a'}, char32_t{U'-'}, char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1C}, char32_t{0}})
        EXPECT_FALSE(text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);

    struct Case {
        char32_t c;
        bool letterMarkOrNumber;
    };
    const Case cases[] = {
        {U'a', true}, {U'Z', true}, {U'7', true}, {0xE9, true}, {0x65E5, true}, {0x0301, true}, {0x00B2, true},
        {0x2460, true}, {0xFF10, true}, {0x0740, true}, {0x07EB, true}, // Syriac and NKo marks
        {U'-', false}, {U'.', false}, {U' ', false}, {0x00A9, false}, {0x1F600, false},
        {0x24B6, false}, // a circled letter is a symbol
        {0x1ACF, false}, {0x20F1, false}, // unassigned
    };
    for (const auto& [c, expected] : cases)
        EXPECT_EQ(text::isLetterMarkOrNumber(c), expected) << std::hex << static_cast<unsigned>(c);
}

TEST(TextSupportTest, CaseMappingIsTheFullLocaleIndependentOne) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // text, lower-cased, upper-cased
        {"Mega Drive 2", "mega drive 2", "MEGA DRIVE 2"},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},             // Été
        {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                          // ß upper-cases to SS
        {"\xC4\xB0I", "i\xCC\x87i", "\xC4\xB0I"},                                     // İ is i + dot above, not Turkish
        {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x82", "\xCE\xA3\xCE\x9F\xCE\xA3"}, // final sigma
        {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
         "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},                                      // no case
        {"A\xFF" "b", "a\xEF\xBF\xBD" "b", "A\xEF\xBF\xBD" "B"},                      // broken bytes repaired
    };
    for (const auto& [in, lower, upper] : cases) {
        EXPECT_EQ(text::lowercased(in), lower) << in;
        EXPECT_EQ(text::uppercased(in), upper) << in;
    }
}

TEST(TextSupportTest, TrimsUnicodeWhiteSpaceAndLineBreaks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  nes \n", "nes"},
        {"\xC2\xA0\xE3\x80\x80" "Mega Drive\xE2\x80\xA8\xC2\x85", "Mega Drive"}, // NBSP, ideographic space, LS, NEL
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},                                 // a zero-width space is no white space
        {" \t ", ""},
        {"a b", "a b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::trimmed(in), out) << in;
}

TEST(TextSupportTest, CanonicalCompositionOfScalars) {
    // Decomposed in, composed out, through the scalar form too.
    EXPECT_EQ(text::canonicallyComposed(std::vector<char32_t>{U'e', 0x0301, U'a', 0x030A}),
              (std::vector<char32_t>{0xE9, 0xE5}));
    EXPECT_EQ(text::canonicallyComposed(std::vector<char32_t>{0x1100, 0x1161}), std::vector<char32_t>{0xAC00});
    EXPECT_EQ(text::canonicallyComposed("\xCF\x89\xCC\x94\xCD\x82\xCD\x85"), "\xE1\xBE\xA7"); // ω + ̔ + ͂ + ͅ
}
