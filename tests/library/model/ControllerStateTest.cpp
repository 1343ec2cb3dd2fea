/*
 * Exercises controller input as one value type: merging two states, rerouting a state for
 * particular games, and storing it as JSON. Much of it turns on the difference between an absent
 * optional and a present zero or false, because absence means that the source said nothing and
 * lets a fallback apply. The last test checks the tables that give buttons their labels, bits,
 * arcade positions and on-screen places.
 */
#include <gtest/gtest.h>

#include <set>

#include "library/model/ControllerState.h"

using namespace vestari;
using B = ControllerButton;

TEST(ControllerStateTest, MergeReplacesAnalogsOrsFlagsAndNeverReleases) {
    ControllerState base;
    base.leftStickX = 0.8f;
    base.rightTriggerValue = 0.4f;
    base.a = true;
    base.mameService = true;
    base.mameMahjongMask = 1u << 12;

    // Merging changes the left-hand state in place, so the test works on a copy and keeps base for
    // comparison.
    auto merged = base;
    merged.mergePressedButtons(ControllerState());
    EXPECT_EQ(merged, base); // the neutral state changes nothing

    ControllerState later;
    // Analog values are optional. An absent one, like rightTriggerValue in later, keeps the old
    // 0.4, while 0.0 counts as a reading and overwrites 0.8.
    later.leftStickX = 0.0f;          // a present zero still replaces
    later.mameService = false;        // OR keeps true
    later.mameTest = false;           // becomes present
    later.physicalLeftShoulderPressed = true;
    later.b = true;                   // a is released here but stays pressed
    later.mameMahjongMask = 1u << 29;
    merged.mergePressedButtons(later);
    EXPECT_EQ(merged.leftStickX, 0.0f);
    EXPECT_EQ(merged.rightTriggerValue, 0.4f);
    EXPECT_EQ(merged.mameService, true);
    EXPECT_EQ(merged.mameTest, false);
    EXPECT_EQ(merged.physicalLeftShoulderPressed, true);
    EXPECT_FALSE(merged.leftStickPressed);
    EXPECT_TRUE(merged.a);
    EXPECT_TRUE(merged.b);
    // Masks combine bit by bit: 0x1000 and 0x20000000 give 0x20001000.
    EXPECT_EQ(merged.mameMahjongMask, (1u << 12) | (1u << 29));

    // One state never receives a mask and the other carries an explicit 0. Both must end up
    // absent, or two states with no key held would compare unequal.
    ControllerState none, zero;
    zero.mameMahjongMask = 0;
    none.mergePressedButtons(ControllerState());
    EXPECT_FALSE(none.mameMahjongMask);
    none.mergePressedButtons(zero);
    EXPECT_FALSE(none.mameMahjongMask); // a zero result is stored as absent

    ControllerState s;
    s.set(B::select, true);
    EXPECT_TRUE(s.select);
    EXPECT_TRUE(s.isPressed(B::select));
    // Releasing through set must leave no trace, so the state equals a freshly made one again.
    s.set(B::select, false);
    EXPECT_EQ(s, ControllerState());
}

TEST(ControllerStateTest, InitialDRoutingAndTwinStickLevers) {
    // With x alone, the press moves to a and x is cleared. Both triggers come out as a present 0.0
    // and the physical flag as a present false, so they are written even when idle.
    ControllerState onlyX;
    onlyX.x = true;
    auto routed = onlyX.routedForInitialD();
    EXPECT_TRUE(routed.a);
    EXPECT_FALSE(routed.x);
    EXPECT_EQ(routed.leftTriggerValue, 0.0f);
    EXPECT_EQ(routed.rightTriggerValue, 0.0f);
    EXPECT_EQ(routed.physicalRightTriggerPressed, false);

    ControllerState pad;
    // Here a is held and x is not, so a false routed.a shows that the old x overwrites a instead
    // of being merged into it. The triggers reach 1.0 although r is up and no analog trigger value
    // was given. Fields outside the routing, such as the d-pad, start, stick and mask, pass
    // through.
    pad.a = pad.b = pad.y = pad.l = pad.up = pad.start = true;
    pad.leftStickY = -0.5f;
    pad.mameMahjongMask = 4096;
    routed = pad.routedForInitialD();
    EXPECT_EQ(routed.rightTriggerValue, 1.0f);
    EXPECT_EQ(routed.leftTriggerValue, 1.0f);
    EXPECT_FALSE(routed.a); // old x
    EXPECT_TRUE(routed.b);  // old y
    EXPECT_FALSE(routed.y);
    EXPECT_FALSE(routed.l);
    EXPECT_TRUE(routed.up && routed.start);
    EXPECT_EQ(routed.leftStickY, -0.5f);
    EXPECT_EQ(routed.mameMahjongMask, 4096u);

    ControllerState edge;
    // Both comparisons are strict: 0.35 on the stick and 0.15 on the trigger still read as
    // released, so only larger values count.
    edge.leftStickY = 0.35f;       // exactly the threshold is not pressed
    edge.leftTriggerValue = 0.15f;
    edge.down = true;
    VirtualOnTwinStickMapping levers(edge);
    EXPECT_FALSE(levers.leftLeverUp);
    EXPECT_FALSE(levers.leftLeverTrigger);
    EXPECT_TRUE(levers.leftLeverDown);
    EXPECT_TRUE(levers.rightLeverDown); // no right stick: the d-pad moves both levers

    ControllerState sticks;
    // Giving the right stick values makes it real, so up moves the left lever alone. In the d-pad
    // case above, neither right axis was set.
    sticks.rightStickX = 0.9f;
    sticks.rightStickY = 0.0f;
    sticks.up = true;
    // 0.2 lies above the 0.15 limit, so the right trigger fires.
    sticks.rightTriggerValue = 0.2f;
    sticks.l = true;
    sticks.physicalLeftShoulderPressed = false; // present: wins over l
    // No physical right shoulder value is set, so the right thumb button falls back to r, while
    // the left one obeys its present false.
    sticks.r = true;
    VirtualOnTwinStickMapping twin(sticks);
    EXPECT_TRUE(twin.leftLeverUp);
    EXPECT_FALSE(twin.rightLeverUp); // the d-pad does not feed a real right stick
    EXPECT_TRUE(twin.rightLeverRight);
    EXPECT_TRUE(twin.rightLeverTrigger);
    EXPECT_FALSE(twin.leftLeverThumbButton);
    EXPECT_TRUE(twin.rightLeverThumbButton);
}

TEST(ControllerStateTest, JsonRequiresEveryButtonAndOmitsAbsentOptionals) {
    ControllerState s;
    s.leftStickX = 0.8f;
    s.rightTriggerValue = 1.0f;
    s.start = true;
    // A present false is still written out, unlike an absent flag.
    s.mameTest = false;
    s.mameMahjongMask = 1u << 30;
    Json j = s;
    // Twelve buttons are written whether pressed or not. The other four keys are the optionals set
    // above: leftStickX, rightTriggerValue, mameTest and mameMahjongMask.
    EXPECT_EQ(j.size(), 12u + 4u);
    EXPECT_FALSE(j.contains("leftStickY"));
    // The nearest float to 0.8 widens to about 0.800000012 as a double, so the writer has to keep
    // the short float form.
    EXPECT_EQ(json_write_compact(j["leftStickX"]), "0.8");
    EXPECT_EQ(j.get<ControllerState>(), s);

    // A button has no fallback on decoding, so a missing key is an error. For an optional, a
    // missing key and an explicit null both read as absent.
    Json missingSelect = j;
    missingSelect.erase("select");
    EXPECT_THROW((void)missingSelect.get<ControllerState>(), JsonDecodingError);
    Json noStick = j;
    noStick.erase("leftStickX");
    EXPECT_FALSE(noStick.get<ControllerState>().leftStickX);
    Json nullStick = j;
    nullStick["leftStickX"] = nullptr;
    EXPECT_FALSE(nullStick.get<ControllerState>().leftStickX);
    // The mask must be an integer that fits 32 unsigned bits. -1 lies below the range, 4294967296
    // is one past its maximum, and "1" is text; none may be wrapped or converted.
    for (Json bad : {Json(-1), Json(4294967296LL), Json("1")}) {
        Json broken = j;
        broken["mameMahjongMask"] = bad;
        EXPECT_THROW((void)broken.get<ControllerState>(), JsonDecodingError) << bad;
    }
    Json wrongType = j;
    // Numbers do not stand in for booleans.
    wrongType["a"] = 1;
    EXPECT_THROW((void)wrongType.get<ControllerState>(), JsonDecodingError);

    EXPECT_EQ(Json(B::select), Json("select"));
    EXPECT_EQ(Json("l").get<ControllerButton>(), B::l);
    EXPECT_THROW((void)Json("L").get<ControllerButton>(), JsonDecodingError);
}

TEST(ControllerStateTest, ButtonTables) {
    std::string labels;
    // Joining the labels checks their order and their text in one comparison.
    for (auto b : controller_button::allCases()) labels += std::string(controller_button::label(b)) + ",";
    EXPECT_EQ(labels, "Up,Down,Left,Right,A,B,X,Y,L,R,Start,Select,");

    // Mahjong keys: labels, shortcuts and bits (bit order is not case order); bits 0-11 and 31 unused.
    std::uint32_t all = 0;
    // The overlap check must come before the OR, since afterwards each mask would collide with
    // itself.
    for (auto k : mame_mahjong_button::allCases()) {
        EXPECT_EQ(all & mame_mahjong_button::mask(k), 0u) << "bit used twice";
        all |= mame_mahjong_button::mask(k);
    }
    EXPECT_EQ(all, 0x7FFFF000u);
    EXPECT_EQ(mame_mahjong_button::maskBit(MAMEMahjongButton::chi), 29);
    EXPECT_EQ(mame_mahjong_button::maskBit(MAMEMahjongButton::kan), 26);
    EXPECT_EQ(mame_mahjong_button::label(MAMEMahjongButton::reach), "Reach");
    EXPECT_EQ(mame_mahjong_button::keyboardShortcut(MAMEMahjongButton::tileJ), "0");
    EXPECT_EQ(mame_mahjong_button::keyboardShortcut(MAMEMahjongButton::ron), "H");
    EXPECT_EQ(mame_mahjong_button::rawValue(MAMEMahjongButton::tileK), "tileK");

    using P = CPSButtonPreset;
    // A button without an arcade position shows its own label, as a does in guiltyGear5. In
    // fighter6 the same button has a position and shows a number instead.
    EXPECT_FALSE(cps_button_preset::arcadeButtonIndex(P::guiltyGear5, B::a));
    EXPECT_EQ(cps_button_preset::displayLabel(P::guiltyGear5, B::a), "A");
    EXPECT_EQ(cps_button_preset::displayLabel(P::fighter6, B::a), "5");
    EXPECT_EQ(cps_button_preset::displayLabel(P::fighter6, B::start), "Start");
    EXPECT_EQ(cps_button_preset::arcadeButtonIndex(P::soccer3, B::b), 3);
    EXPECT_FALSE(cps_button_preset::arcadeButtonIndex(P::arcade4, B::up));
    for (auto preset : cps_button_preset::allCases()) {
        const auto& rows = cps_button_preset::actionButtonRows(preset);
        // Empty places in a row are skipped, so placed holds just the real buttons.
        std::vector<B> placed;
        for (const auto& row : rows)
            for (const auto& place : row)
                if (place) placed.push_back(*place);
        // The third row stays empty in each preset.
        for (const auto& place : rows[2]) EXPECT_FALSE(place);
        // The rows place exactly the visible buttons, and every one of them presses an arcade button.
        auto visible = cps_button_preset::visibleActionButtons(preset);
        // Multisets ignore order but keep duplicates, so a button placed twice fails here where a
        // plain set would hide it.
        EXPECT_EQ(std::multiset<B>(placed.begin(), placed.end()), std::multiset<B>(visible.begin(), visible.end()))
            << cps_button_preset::rawValue(preset);
        for (auto b : visible) EXPECT_TRUE(cps_button_preset::arcadeButtonIndex(preset, b));
    }
    EXPECT_EQ(cps_button_preset::actionButtonRows(P::soccer3)[0][2], B::y);
    // Order does count in this list, unlike in the comparison above.
    EXPECT_EQ(cps_button_preset::visibleActionButtons(P::fighter6),
              (std::vector<B>{B::y, B::x, B::l, B::b, B::a, B::r}));

    EXPECT_EQ(controller_logical_button::editorTitle(ControllerLogicalButton::up), "方向键上");
    EXPECT_EQ(controller_logical_button::rawValue(ControllerLogicalButton::r3), "r3");
    EXPECT_EQ(controller_logical_button::allCases().size(), 16u);

    // The default status already describes the state with no pad attached.
    ExternalControllerStatus none;
    EXPECT_EQ(none, (ExternalControllerStatus{false, "No gamepad", "Touch controls"}));
}
