/*
 * Checks what the on-screen pad shows and what it sends. The layout tests turn an optional game
 * and a button preset into an OnScreenPadLayout, then compare its rows, labels, marker, hint and
 * shortcuts with fixed expectations or with the preset helpers. The later tests cover the status
 * text, the lighting of keys from a local touch joined with the merged controller state, and the
 * press object that passes changes to a callback. Layouts depend on the file name as well as the
 * console, so the file names below are part of the test data.
 */
#include <gtest/gtest.h>

#include "input/OnScreenPad.h"

using namespace vestari;

namespace {

using B = ControllerButton;
using Row = OnScreenPadLayout::Row;
// An empty cell. Being typed as an optional, it can stand in the same braces as the buttons of a
// Row.
const std::optional<B> none;

// Console and file name are the two inputs that vary: on model3 alone, von2.zip, scud.zip and
// vf3.zip each lead to a different layout.
std::optional<ROMItem> game(ConsoleKind console, std::string file) { return ROMItem::make("Game", console, std::move(file), 1); }

} // namespace

TEST(OnScreenPad, FamilyTable) {
    struct Case {
        const char* name;
        std::optional<ROMItem> item;
        // Empty means the layout must carry no marker at all, which differs from an empty text.
        std::optional<std::string> marker;
        bool picker;
        // Only the presence of a hint is compared here; CabinetHintsAndMahjongPanel looks at the
        // wording.
        bool hint;
        std::vector<Row> rows;
        // a few labels: select, down, a, l
        std::array<const char*, 4> labels;
    };
    // Gaps count in the comparison, since whole rows are compared cell by cell: {x, y} and {x, y,
    // none} are different rows.
    const std::vector<Row> standard = {{none, B::x, none}, {B::y, none, B::a}, {B::l, B::b, B::r}};
    const std::vector<Row> model3 = {{B::x, B::y, none}, {B::a, B::b, none}, {B::l, B::r, none}};
    const std::vector<Row> twoRows = {{B::x, B::y}, {B::a, B::b}};
    const auto preset = CPSButtonPreset::fighter6;
    std::vector<Row> cpsRows;
    // The expected rows and labels come from the preset helpers, so the CPS and Model 2 cases
    // check that the layout agrees with those helpers, not what the helpers themselves return.
    // Each row is copied into a Row to make the types comparable.
    for (const auto& row : cps_button_preset::actionButtonRows(preset)) cpsRows.emplace_back(row.begin(), row.end());
    // These three strings must stay alive as long as the cases, which keep bare c_str() pointers
    // into them.
    const std::string cpsA = cps_button_preset::displayLabel(preset, B::a);
    const std::string cpsL = cps_button_preset::displayLabel(preset, B::l);
    const std::string cpsSelect = cps_button_preset::displayLabel(preset, B::select);
    // Overlapping families show which rule wins. Virtual-On is also a linkable cabinet: it keeps
    // the cabinet hint but takes its own marker, two rows and labels. Scud has the cabinet marker
    // and no picker, while vf3 has the same rows and labels with a picker and no marker.
    const Case cases[] = {
        {"no game", std::nullopt, std::nullopt, false, false, standard, {"Select", "Down", "A", "L"}},
        {"N64", game(ConsoleKind::n64, "mario.z64"), std::nullopt, false, false, standard, {"Select", "Down", "A", "L"}},
        {"Initial D", game(ConsoleKind::naomi2, "initdv3j.zip"), "Initial D", false, false, twoRows,
         {"Coin", "View", "Gas", "L"}},
        {"Virtual-On (cabinet-linkable too)", game(ConsoleKind::model3, "von2.zip"), "Virtual-On Twin-Stick", false, true,
         twoRows, {"Coin", "Down", "L Shot", "Service"}},
        {"cabinet Model 3", game(ConsoleKind::model3, "scud.zip"), "Model 3 Cabinet", false, true, model3,
         {"Coin", "Down", "Punch", "Svc"}},
        {"plain Model 3", game(ConsoleKind::model3, "vf3.zip"), std::nullopt, true, false, model3,
         {"Coin", "Down", "Punch", "Svc"}},
        {"Tekken Tag", game(ConsoleKind::mame, "tektagtac1.zip"), "Tekken 5 Btn", false, false,
         {{B::x, B::y, none}, {B::a, B::b, none}, {B::l, none, none}}, {"Coin", "Down", "RK", "Tag"}},
        {"Tekken", game(ConsoleKind::mame, "tekken3ja.zip"), "Tekken 4 Btn", false, false, twoRows,
         {"Coin", "Down", "RK", "L"}},
        {"mahjong", game(ConsoleKind::mame, "hotgmck.zip"), "Mahjong Keyboard", false, false, standard,
         {"Coin", "Down", "A", "L"}},
        {"CPS", game(ConsoleKind::cps, "sfa3.zip"), std::nullopt, true, false, cpsRows,
         {cpsSelect.c_str(), "Down", cpsA.c_str(), cpsL.c_str()}},
        {"Model 2", game(ConsoleKind::model2, "daytona.zip"), std::nullopt, true, false, cpsRows,
         {cpsSelect.c_str(), "Down", cpsA.c_str(), cpsL.c_str()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = OnScreenPadLayout::make(c.item, preset);
        EXPECT_EQ(layout.marker, c.marker);
        EXPECT_EQ(layout.showsPresetPicker, c.picker);
        EXPECT_EQ(layout.cabinetHint.has_value(), c.hint);
        // The mahjong panel has its own key table, so the rows given for that case are not
        // compared.
        if (!layout.usesMahjongControls) {
            EXPECT_EQ(layout.actionRows, c.rows);
        }
        EXPECT_EQ(layout.label(B::select), c.labels[0]);
        EXPECT_EQ(layout.label(B::down), c.labels[1]);
        EXPECT_EQ(layout.label(B::a), c.labels[2]);
        EXPECT_EQ(layout.label(B::l), c.labels[3]);
        EXPECT_EQ(layout.label(B::start), "Start");
    }
}

// The table above expects a preset picker for this same game, yet its labels must not follow the
// chosen preset. Going through all presets catches one that leaks into x, y or r.
TEST(OnScreenPad, SpecialFamiliesKeepTheirLabelsWhateverThePreset) {
    for (auto preset : cps_button_preset::allCases()) {
        const auto layout = OnScreenPadLayout::make(game(ConsoleKind::model3, "vf3.zip"), preset);
        EXPECT_EQ(layout.label(B::x), "Guard");
        EXPECT_EQ(layout.label(B::y), "Escape");
        EXPECT_EQ(layout.label(B::r), "Test");
    }
}

TEST(OnScreenPad, CabinetHintsAndMahjongPanel) {
    const auto von = OnScreenPadLayout::make(game(ConsoleKind::model3, "von2.zip"), CPSButtonPreset::beatEmUp2);
    EXPECT_EQ(von.cabinetHint, "The selected Virtual-On Twin Stick control mode remains active for this cabinet.");
    const auto daytona = OnScreenPadLayout::make(game(ConsoleKind::model3, "daytona2.zip"), CPSButtonPreset::beatEmUp2);
    ASSERT_TRUE(daytona.cabinetHint.has_value());
    // Looks for a fragment, so the rest of the sentence is free to change. The range is written
    // with an en dash, and a plain hyphen in the hint would not match.
    EXPECT_NE(daytona.cabinetHint->find("gears 1\u20134"), std::string::npos) << *daytona.cabinetHint;

    const auto mahjong = OnScreenPadLayout::make(game(ConsoleKind::mame, "hotgmck.zip"), CPSButtonPreset::beatEmUp2);
    EXPECT_TRUE(mahjong.usesMahjongControls);
    EXPECT_EQ(mahjong.selectShortcut, "Backspace");
    EXPECT_EQ(mahjong.startShortcut, "Enter");
    const auto& rows = OnScreenPadLayout::mahjongRows();
    // Indices count from zero: the third row has tile N in its fourth cell and a gap in its fifth,
    // and the fourth row opens with chi.
    EXPECT_EQ(rows[2][3], MAMEMahjongButton::tileN);
    EXPECT_FALSE(rows[2][4].has_value());
    EXPECT_EQ(rows[3][0], MAMEMahjongButton::chi);
    const auto plain = OnScreenPadLayout::make(std::nullopt, CPSButtonPreset::beatEmUp2);
    EXPECT_FALSE(plain.selectShortcut.has_value());
}

// A touch takes precedence over the controller's name, as the first case shows with both present.
// Without a touch the text joins name and profile, and without a controller it is the profile text
// of a default status, read from that object so the wording is not fixed here.
TEST(OnScreenPad, StatusText) {
    ExternalControllerStatus connected{true, "Pad Pro", "Extended"};
    const ExternalControllerStatus absent;
    struct Case {
        std::optional<std::string> touch;
        ExternalControllerStatus controller;
        std::string text;
        bool green;
    } cases[] = {
        {"A", connected, "Touch: A", true},
        {std::nullopt, connected, "Pad Pro \u00B7 Extended", true},
        {std::nullopt, absent, absent.profile, false},
    };
    for (const auto& c : cases) {
        const auto status = OnScreenPadStatus::make(c.touch, c.controller);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.isGreen, c.green);
    }
}

// The first argument is the local touch. Either it or the merged state is enough to light a key: b
// lights without a touch, a lights only with one.
TEST(OnScreenPad, LightFromTheMergedState) {
    ControllerState merged;
    merged.b = true;
    merged.mameMahjongMask = mame_mahjong_button::mask(MAMEMahjongButton::ron);
    EXPECT_TRUE(pad_button_active(false, merged, B::b));
    EXPECT_FALSE(pad_button_active(false, merged, B::a));
    EXPECT_TRUE(pad_button_active(true, merged, B::a));
    EXPECT_TRUE(mahjong_key_active(false, merged, MAMEMahjongButton::ron));
    EXPECT_FALSE(mahjong_key_active(false, merged, MAMEMahjongButton::tileA));
    // With no mask at all, a key that was lit a moment ago must read as dark.
    merged.mameMahjongMask.reset();
    EXPECT_FALSE(mahjong_key_active(false, merged, MAMEMahjongButton::ron));
}

TEST(OnScreenPad, OnlyChangesReachTheSinkAndAHoldIsReleasedWhenItsButtonGoes) {
    std::vector<bool> calls;
    {
        // The callback writes to calls even from the destructor, so calls is declared outside the
        // block and outlives the press object.
        PadButtonPress press([&](bool pressed) { calls.push_back(pressed); });
        press.setPressed(true);
        press.setPressed(true); // a further drag change
        EXPECT_TRUE(press.isPressed());
    } // destroyed mid-press
    // Two calls to setPressed(true) give one true, and the false comes from destruction. Without
    // that release the button would stay held in the receiver.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));

    calls.clear();
    {
        PadButtonPress press([&](bool pressed) { calls.push_back(pressed); });
        press.setPressed(true);
        press.setPressed(false);
    }
    EXPECT_EQ(calls, (std::vector<bool>{true, false})); // nothing more at destruction
}
