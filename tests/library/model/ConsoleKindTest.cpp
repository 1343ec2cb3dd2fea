/*
 * Pins the console table that the rest of the library looks consoles up in, and the text each
 * console takes in JSON. Raw values and JSON identifiers are separate vocabularies: the raw-value
 * lookup returns an empty optional on a miss, while JSON decoding throws.
 */
#include <gtest/gtest.h>

#include "library/model/ConsoleKind.h"

using namespace vestari;

TEST(ConsoleKindTest, TableShape) {
    const auto& all = console_kind::allCases();
    EXPECT_EQ(all.size(), 30u);
    EXPECT_EQ(all.front(), ConsoleKind::nes);
    EXPECT_EQ(all.back(), ConsoleKind::virtualBoy);
    EXPECT_EQ(console_kind::supportedExtensions(ConsoleKind::pc98).size(), 33u);
    EXPECT_EQ(console_kind::displayName(ConsoleKind::cps), "Arcade");
    EXPECT_FALSE(console_kind::isFlycastArcade(ConsoleKind::dreamcast));
    EXPECT_TRUE(console_kind::isFlycastArcade(ConsoleKind::naomi2));
    EXPECT_EQ(console_kind::supportedExtensions(ConsoleKind::naomi), console_kind::supportedExtensions(ConsoleKind::naomi2));
    for (auto k : {ConsoleKind::cps, ConsoleKind::neoGeo, ConsoleKind::mame, ConsoleKind::model2, ConsoleKind::model3})
        EXPECT_EQ(console_kind::supportedExtensions(k), std::set<std::string>{"zip"});
    // Every raw value reads back as its own case.
    for (auto k : all) EXPECT_EQ(console_kind::fromRawValue(console_kind::rawValue(k)), k);
}

TEST(ConsoleKindTest, JsonForms) {
    struct Case { ConsoleKind kind; const char* json; };
    // Two JSON names differ from their case names here: threeDO is "3do" and gameCube is "ngc".
    for (auto c : {Case{ConsoleKind::sega32X, "sega32X"}, Case{ConsoleKind::threeDO, "3do"},
                   Case{ConsoleKind::gameCube, "ngc"}, Case{ConsoleKind::nes, "nes"}}) {
        EXPECT_EQ(Json(c.kind), Json(c.json));
        EXPECT_EQ(Json(c.json).get<ConsoleKind>(), c.kind);
    }
    // "32x" is accepted on input only. Encoding gives "sega32X", which the raw-value lookup in
    // turn rejects.
    EXPECT_EQ(Json("32x").get<ConsoleKind>(), ConsoleKind::sega32X);
    EXPECT_FALSE(console_kind::fromRawValue("sega32X"));
}

TEST(ConsoleKindTest, UnknownIdentifiersFailWithTheirText) {
    // Matching is exact: no case folding, no trimming, and C++ case names do not count.
    for (const char* text : {"NES", "Nes", " nes", "threeDO", "gameCube"}) {
        try {
            (void)Json(text).get<ConsoleKind>();
            // Without this line a missing throw would pass silently.
            ADD_FAILURE() << text;
        } catch (const UnsupportedConsoleIdentifierError& e) {
            EXPECT_EQ(e.description(), std::string("Unsupported console identifier: ") + text);
        }
    }
    EXPECT_THROW((void)Json(3).get<ConsoleKind>(), JsonDecodingError);
}
