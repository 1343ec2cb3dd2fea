// The store's names, the records and the server's texts read white space, marks and case the same way.
#include <gtest/gtest.h>

#include <string>

#include "library/model/RecordSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UnicodeText.h"
#include "server/TextSupport.h"

namespace vestari::testing {
namespace {

TEST(UnicodeAgreement, storeStemsRecordTrimmingAndServerTextsAgree) {
    struct Case {
        const char* name;
        std::string character;
        bool space;        // trimmed from both ends of a record field and a server text
        bool keptInStem;   // a letter or mark of a host stays in the storage stem
        std::string lower; // the whole-text lower-case form
    };
    const Case cases[] = {
        {"NBSP", "\u00A0", true, false, "\u00A0"},
        {"U+2028", "\u2028", true, false, "\u2028"},
        {"U+0301", "\u0301", false, true, "\u0301"},
        {"İ", "\u0130", false, true, "i\u0307"},
    };
    for (const Case& c : cases) {
        const std::string padded = c.character + "Game" + c.character;
        const std::string recordTrim(record_support::trim_whitespace_and_newlines(padded));
        EXPECT_EQ(recordTrim, text::trimmed(padded)) << c.name;
        EXPECT_EQ(recordTrim, c.space ? "Game" : padded) << c.name;

        EXPECT_EQ(text::lowercased(c.character), c.lower) << c.name;
        EXPECT_EQ(unicode::lowercased(c.character), c.lower) << c.name;

        // The host "a<character>b": the stem keeps the lower-cased character when it is a letter or a mark.
        const std::string stem = ROMLibraryStore::bramblecastStorageStem(3, "http://a" + c.character + "b.example");
        EXPECT_EQ(stem, "bramblecast-a" + (c.keptInStem ? text::lowercased(c.character) : std::string("-")) +
                            "b-example-3")
            << c.name;
    }
    // A host of capitals lower-cases as the server client lower-cases it.
    EXPECT_EQ(ROMLibraryStore::bramblecastStorageStem(3, "http://İSTANBUL.example"),
              "bramblecast-" + text::lowercased("İSTANBUL") + "-example-3");
}

TEST(UnicodeAgreement, theSharedPropertiesFollowUnicode) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(unicode::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\u0301', U'\u200B', U'\uFEFF', U'\u180E'})
        EXPECT_FALSE(unicode::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'}) EXPECT_TRUE(unicode::isLineBreak(c));
    for (char32_t c : {U' ', U'\t', U'\u00A0', U'\u1680'}) EXPECT_FALSE(unicode::isLineBreak(c));
    for (char32_t c : {U'\u0301', U'\u0903', U'\u20DD', U'\u3099', U'\U0001D167'}) EXPECT_TRUE(unicode::isCombiningMark(c));
    for (char32_t c : {U'a', U'\u00E9', U'\u0130', U' '}) EXPECT_FALSE(unicode::isCombiningMark(c));
    EXPECT_EQ(unicode::caseFolded("Straße ΣΊΣΥΦΟΣ"), "strasse σίσυφοσ");
    EXPECT_EQ(unicode::uppercased("straße"), "STRASSE");
}

} // namespace
} // namespace vestari::testing
