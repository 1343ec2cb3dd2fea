/*
 * Checks keyboard profiles as plain data: which profile a console and an optional layout lead to,
 * how the profiles' binding lists relate, and which raw strings and JSON objects decode to keys
 * and bindings.
 */
#include <gtest/gtest.h>

#include "input/InputProfile.h"
#include "input/KeyboardBinding.h"

using namespace vestari;

TEST(InputProfileTest, platformAndLayoutChooseTheProfile) {
    struct Case {
        ConsoleKind console;
        std::optional<InputProfileKind> layout;
        const char* name;
    };
    // A mahjong layout wins on both consoles tried. Otherwise the console decides: naomi2 and
    // model2 get the operator profile whatever the layout says, while nes and virtualBoy stay
    // Standard even when an operator or Model 3 layout is asked for.
    const Case cases[] = {
        {ConsoleKind::mame, InputProfileKind::mahjong, "Mahjong Numeric"},
        {ConsoleKind::nes, InputProfileKind::mahjong, "Mahjong Numeric"},
        {ConsoleKind::mame, InputProfileKind::arcade, "Arcade Operator"},
        {ConsoleKind::naomi2, std::nullopt, "Arcade Operator"},
        {ConsoleKind::model2, InputProfileKind::standard, "Arcade Operator"},
        {ConsoleKind::nes, InputProfileKind::operatorArcade, "Standard"},
        {ConsoleKind::model3, std::nullopt, "Model 3"},
        {ConsoleKind::threeDS, std::nullopt, "Standard"},
        {ConsoleKind::virtualBoy, InputProfileKind::model3, "Standard"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputProfile::defaultProfile(c.console, c.layout).name, c.name)
            << console_kind::rawValue(c.console);
    }
}

TEST(InputProfileTest, operatorLayoutsAddFourKeysBeforeTheStandardOnes) {
    const auto& standard = InputProfile::standard().bindings;
    const auto& op = InputProfile::operatorArcade().bindings;
    ASSERT_EQ(standard.size(), 12u);
    // 16 is the four extra keys plus the twelve standard ones. The sizes are asserted first
    // because std::equal below reads twelve elements from op.begin() + 4 without a bound of its
    // own.
    ASSERT_EQ(op.size(), 16u);
    EXPECT_EQ(op[0], (KeyboardBinding{KeyboardKey::digit5, ControllerButton::select}));
    EXPECT_EQ(op[3], (KeyboardBinding{KeyboardKey::digit0, ControllerButton::r}));
    EXPECT_TRUE(std::equal(standard.begin(), standard.end(), op.begin() + 4));
    // Model 3 shares its bindings with the operator profile and differs in kind.
    EXPECT_EQ(InputProfile::model3().bindings, op);
    EXPECT_EQ(InputProfile::model3().kind, InputProfileKind::model3);
    EXPECT_EQ(InputProfile::mahjong().bindings.size(), 12u);
    EXPECT_EQ(InputProfile::mahjong().bindings[8], (KeyboardBinding{KeyboardKey::digit9, ControllerButton::up}));
}

TEST(InputProfileTest, keysAndBindingsDecodeOnlyTheirRawValues) {
    EXPECT_EQ(keyboard_key::fromRawValue("f11"), KeyboardKey::f11);
    EXPECT_EQ(keyboard_key::fromRawValue("keyA"), KeyboardKey::keyA);
    // Raw values are case-sensitive: "keyA" decodes and "KeyA" does not.
    EXPECT_FALSE(keyboard_key::fromRawValue("KeyA").has_value());
    EXPECT_FALSE(keyboard_key::fromRawValue("return").has_value());

    KeyboardBinding binding = json_parse(R"({"key":"keyQ","button":"l"})").get<KeyboardBinding>();
    EXPECT_EQ(binding, (KeyboardBinding{KeyboardKey::keyQ, ControllerButton::l}));
    EXPECT_EQ(Json(binding), json_parse(R"({"button":"l","key":"keyQ"})"));
    // Wrong case, a missing field and a number in place of a string all end in the same exception
    // type, so callers have one error to handle.
    for (const char* bad : {R"({"key":"keyq","button":"l"})", R"({"key":"keyQ"})", R"({"button":"l"})",
                            R"({"key":"keyQ","button":"L"})", R"({"key":7,"button":"l"})"}) {
        EXPECT_THROW(json_parse(bad).get<KeyboardBinding>(), JsonDecodingError) << bad;
    }
}
