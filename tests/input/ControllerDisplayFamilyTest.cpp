/*
 * Pins two lookups with tables: from a controller's reported name to its display family, and from
 * a family and physical button to the label shown. The expected labels are exact strings, symbols
 * and Chinese text included.
 */
#include <gtest/gtest.h>

#include "input/ControllerDisplayFamily.h"

using namespace vestari;

// Matching looks for words anywhere in the name and ignores letter case. A name without a known
// word, or an empty one, gives generic.
TEST(ControllerDisplayFamily, theFirstFamilyWhoseWordsTheNameHoldsInAnyCase) {
    using F = ControllerDisplayFamily;
    struct Case {
        const char* name;
        F family;
    };
    const Case cases[] = {
        {"DualSense Wireless Controller", F::playStation},
        {"SONY DUALSHOCK 4", F::playStation},
        {"PlayStation 3 pad", F::playStation},
        {"Xbox Series X Controller", F::xbox},
        // xbox is tested first, whatever the order in the name.
        {"PLAYSTATION adapter for XBOX", F::xbox},
        {"Nintendo Switch Pro Controller", F::nintendo},
        {"Joy-Con (L)", F::nintendo},
        {"SWITCH wired pad", F::nintendo},
        {"8BitDo SN30", F::generic},
        {"", F::generic},
    };
    for (const auto& c : cases) EXPECT_EQ(controller_display_family::resolve(c.name), c.family) << c.name;
}

TEST(ControllerDisplayFamily, buttonNamesPerFamilyWithGenericNamedLikeXbox) {
    using B = ControllerPhysicalButton;
    using F = ControllerDisplayFamily;
    // There is no generic column because generic is checked against the xbox one.
    struct Case {
        B button;
        const char* xbox;
        const char* playStation;
        const char* nintendo;
    };
    // Buttons go by their place on an Xbox pad, so the Nintendo column swaps the pairs: B::a is
    // labelled "B" and B::x is "Y". The PlayStation escapes are the cross, circle, square and
    // triangle. Directions and stick clicks read the same in the three columns.
    const Case cases[] = {
        {B::a, "A", "\u00D7", "B"},          {B::b, "B", "\u25CB", "A"},
        {B::x, "X", "\u25A1", "Y"},          {B::y, "Y", "\u25B3", "X"},
        {B::leftShoulder, "LB", "L1", "L"},  {B::rightShoulder, "RB", "R1", "R"},
        {B::leftTrigger, "LT", "L2", "ZL"},  {B::rightTrigger, "RT", "R2", "ZR"},
        {B::menu, "Menu", "Options", "+"},   {B::options, "View", "Create", "\u2212"},
        {B::dpadUp, "方向键上", "方向键上", "方向键上"}, {B::leftStickRight, "左摇杆右", "左摇杆右", "左摇杆右"},
        {B::leftThumbstickButton, "L3", "L3", "L3"},
    };
    for (const auto& c : cases) {
        const auto raw = controller_physical_button::rawValue(c.button);
        EXPECT_EQ(controller_display_family::label(F::xbox, c.button), c.xbox) << raw;
        EXPECT_EQ(controller_display_family::label(F::generic, c.button), c.xbox) << raw;
        EXPECT_EQ(controller_display_family::label(F::playStation, c.button), c.playStation) << raw;
        EXPECT_EQ(controller_display_family::label(F::nintendo, c.button), c.nintendo) << raw;
    }
    // The minus sign, not a hyphen.
    EXPECT_NE(controller_display_family::label(F::nintendo, B::options), "-");
    // Every button has a name in every family.
    for (const auto family : {F::xbox, F::playStation, F::nintendo, F::generic})
        for (const auto button : controller_physical_button::allCases())
            EXPECT_FALSE(controller_display_family::label(family, button).empty());
    // An axis title takes no family, so it is the same for all pads.
    EXPECT_EQ(controller_axis_title(ControllerPhysicalAxis::rightY), "右摇杆 Y");
}
