/*
 * Works out what an on-screen pad shows for a game and whether a control counts as active.
 * OnScreenPadLayout::make() is the centre: familyOf() sorts the item into a family, and the
 * marker, button rows, labels and shortcuts follow from that family, the console and the chosen
 * preset. The direction-pad and mahjong grids are fixed tables that do not depend on the item. The
 * status, activity and press helpers work apart from the layout.
 */
#include "input/OnScreenPad.h"

#include "library/model/ArcadeRouting.h"
#include "library/model/CabinetNetworkSupport.h"

namespace vestari {

namespace {

using B = ControllerButton;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool usesInitialDControls(const ROMItem& item) {
    if (item.console != ConsoleKind::naomi2) return false;
    const auto routed = item.routedNaomiShortName();
    // The second prefix is needed because "inidv3c" does not begin with "initd". An item without a
    // routed name does not match.
    return routed && (startsWith(*routed, "initd") || startsWith(*routed, "inidv3c"));
}

// Goes by the file name, whereas uses_virtual_on_controls() goes by the routed short name, so one
// item can pass both tests.
bool usesModel3CabinetControls(const ROMItem& item) {
    return item.console == ConsoleKind::model3 &&
           Model3CabinetNetworkSupport::supportedShortNames().count(Model3CabinetNetworkSupport::linkKey(item.fileName)) > 0;
}

// The first match wins, so narrow tests must stay above wide ones: the plain Model 3 test placed
// earlier would take the Virtual-On and cabinet games as well. Tekken Tag is asked before Tekken
// so that an item answering to both gets the extra button.
OnScreenPadFamily familyOf(const std::optional<ROMItem>& item) {
    using F = OnScreenPadFamily;
    if (!item) return F::standard;
    if (item->usesMAMEMahjongControls()) return F::mahjong;
    if (usesInitialDControls(*item)) return F::initialD;
    if (uses_virtual_on_controls(*item)) return F::virtualOn;
    if (usesModel3CabinetControls(*item)) return F::model3Cabinet;
    if (item->usesTekkenTagControls()) return F::tekkenTag;
    if (item->usesTekkenControls()) return F::tekken;
    if (item->console == ConsoleKind::model3) return F::model3;
    if (uses_arcade_buttons(item->console)) return F::arcadeButtons;
    return F::standard;
}

// The returned views point at string literals and so stay valid for the whole run.
std::string_view cabinetHintText(Model3CabinetControlProfile profile) {
    using P = Model3CabinetControlProfile;
    switch (profile) {
    case P::standard: return "Left stick moves; A/B/X/Y provide the game's four action buttons.";
    case P::fourSpeedWithFourViews:
        return "Left stick steers; R2 accelerates and L2 brakes. Y/X/B/A select gears 1\u20134; the right stick selects "
               "the four views.";
    case P::sequentialWithFourViews:
        return "Left stick steers; R2 accelerates and L2 brakes. R1/L1 shift up/down; the right stick selects the four "
               "views.";
    case P::sequentialWithView:
        return "Left stick steers; R2 accelerates and L2 brakes. R1/L1 shift up/down; A changes the view.";
    case P::harley:
        return "Left stick steers; R2 accelerates and L2 uses the front brake. R1/L1 shift, A changes view, B uses the "
               "rear brake, and X changes music.";
    case P::fourSpeedWithViewAndHandbrake:
        return "Left stick steers; R2 accelerates and L2 brakes. Y/X/B/A select gears 1\u20134; R1 changes view and L1 "
               "applies the handbrake.";
    case P::ski: return "Left stick controls the skier. A/B use the poles; X/Y/R1 select the three choices.";
    case P::virtualOn: return "The selected Virtual-On Twin Stick control mode remains active for this cabinet.";
    }
    // Reached only by a value outside the cases. Leaving out a default lets the compiler warn when
    // a new profile has no hint.
    return {};
}

// The special families' labels; an empty text keeps the standard label.
std::string specialLabel(OnScreenPadFamily family, B button) {
    using F = OnScreenPadFamily;
    // Settled before the family is looked at, so Start and Coin read the same in the special
    // families and the switches below need not list them.
    switch (button) {
    case B::start: return "Start";
    case B::select: return "Coin";
    default: break;
    }
    switch (family) {
    case F::initialD:
        switch (button) {
        case B::down: return "View";
        case B::left: return "Wheel L";
        case B::right: return "Wheel R";
        case B::a: return "Gas";
        case B::b: return "Brake";
        case B::x: return "Shift +";
        case B::y: return "Shift -";
        default: return {};
        }
    case F::virtualOn:
        switch (button) {
        case B::a: return "L Shot";
        case B::b: return "R Shot";
        case B::x: return "L Turbo";
        case B::y: return "R Turbo";
        case B::l: return "Service";
        case B::r: return "Test";
        default: return {};
        }
    case F::tekken:
    case F::tekkenTag:
        switch (button) {
        case B::a: return "RK";
        case B::b: return "LK";
        case B::x: return "RP";
        case B::y: return "LP";
        // Only the Tag layout places L in a row; for plain Tekken the empty text leaves its
        // standard label.
        case B::l: return family == F::tekkenTag ? "Tag" : "";
        default: return {};
        }
    // make() calls this for the special families only, so the standard, mahjong and arcade-button
    // families do not end up with these labels.
    default: // Model 3, cabinet-linked or not
        switch (button) {
        case B::a: return "Punch";
        case B::b: return "Kick";
        case B::x: return "Guard";
        case B::y: return "Escape";
        case B::l: return "Svc";
        case B::r: return "Test";
        default: return {};
        }
    }
}

} // namespace

std::string_view model3_cabinet_control_hint(Model3CabinetControlProfile profile) { return cabinetHintText(profile); }

bool uses_arcade_buttons(ConsoleKind console) { return console_kind::isArcadeBoard(console); }

bool uses_virtual_on_controls(const ROMItem& item) {
    if (item.console != ConsoleKind::model3) return false;
    const auto routed = item.routedModel3ShortName();
    // The optional is tested before it is read; an item without a routed name is not counted,
    // whatever its file is called.
    return routed && Model3ArcadeRouting::virtualOnShortNames().count(*routed) > 0;
}

std::string_view preset_label(CPSButtonPreset preset) {
    switch (preset) {
    case CPSButtonPreset::beatEmUp2: return "2 Btn";
    case CPSButtonPreset::arcade3: return "3 Btn";
    case CPSButtonPreset::soccer3: return "Soccer 3";
    case CPSButtonPreset::arcade4: return "4 Btn";
    case CPSButtonPreset::guiltyGear5: return "GGXX 5";
    case CPSButtonPreset::fighter6: return "6 Btn";
    }
    return {};
}

// The family has to be set first, since the later steps switch on it. Without an item the result
// is the standard family, with no preset picker and the labels of controller_button::label().
OnScreenPadLayout OnScreenPadLayout::make(const std::optional<ROMItem>& item, CPSButtonPreset preset) {
    using F = OnScreenPadFamily;
    OnScreenPadLayout layout;
    layout.family = familyOf(item);
    const bool arcade = item && uses_arcade_buttons(item->console);
    switch (layout.family) {
    case F::mahjong: layout.marker = "Mahjong Keyboard"; break;
    case F::initialD: layout.marker = "Initial D"; break;
    case F::virtualOn: layout.marker = "Virtual-On Twin-Stick"; break;
    case F::model3Cabinet: layout.marker = "Model 3 Cabinet"; break;
    case F::tekkenTag: layout.marker = "Tekken 5 Btn"; break;
    case F::tekken: layout.marker = "Tekken 4 Btn"; break;
    // The families left here set no marker; they offer the preset picker when the console is an
    // arcade board.
    default: layout.showsPresetPicker = arcade; break;
    }
    // Asks the predicate again instead of the family: a cabinet game that familyOf() put under
    // virtualOn still gets its hint.
    if (item && usesModel3CabinetControls(*item))
        layout.cabinetHint = std::string(cabinetHintText(Model3CabinetNetworkSupport::controlProfile(item->fileName)));
    layout.usesMahjongControls = layout.family == F::mahjong;
    if (layout.usesMahjongControls) {
        layout.selectShortcut = "Backspace";
        layout.startShortcut = "Enter";
    }

    // Marks a place without a button, so {L, none, none} keeps L in the first of three columns.
    const std::optional<B> none;
    switch (layout.family) {
    case F::virtualOn:
    case F::initialD:
    case F::tekken: layout.actionRows = {{B::x, B::y}, {B::a, B::b}}; break;
    case F::tekkenTag: layout.actionRows = {{B::x, B::y, none}, {B::a, B::b, none}, {B::l, none, none}}; break;
    case F::model3:
    case F::model3Cabinet: layout.actionRows = {{B::x, B::y, none}, {B::a, B::b, none}, {B::l, B::r, none}}; break;
    default:
        // Mahjong is excluded by name because such a game may also run on an arcade board, yet it
        // takes the fixed rows below and not the preset's.
        if (item && uses_arcade_buttons(item->console) && layout.family != F::mahjong) {
            for (const auto& row : cps_button_preset::actionButtonRows(preset)) layout.actionRows.emplace_back(row.begin(), row.end());
        } else {
            // A diamond with X on top, Y left, A right and B at the bottom; L and R fill the
            // corners beside B.
            layout.actionRows = {{none, B::x, none}, {B::y, none, B::a}, {B::l, B::b, B::r}};
        }
        break;
    }

    // Buttons that appear in no row get a label too. The enum value is the index, so a label is
    // found without a search.
    for (B button : controller_button::allCases()) {
        std::string text(controller_button::label(button));
        switch (layout.family) {
        case F::mahjong:
            if (button == B::select) text = "Coin";
            break;
        case F::initialD:
        case F::virtualOn:
        case F::tekken:
        case F::tekkenTag:
        case F::model3:
        case F::model3Cabinet:
            // For Initial D, A becomes "Gas", while L yields an empty text and keeps the standard
            // label.
            if (auto special = specialLabel(layout.family, button); !special.empty()) text = special;
            break;
        // The preset decides the whole text here, so the standard label is replaced even for
        // buttons outside the action rows.
        case F::arcadeButtons: text = cps_button_preset::displayLabel(preset, button); break;
        case F::standard: break;
        }
        layout.labels[static_cast<std::size_t>(button)] = text;
    }
    return layout;
}

const std::array<std::array<std::optional<ControllerButton>, 3>, 3>& OnScreenPadLayout::dPadRows() {
    static const std::array<std::array<std::optional<B>, 3>, 3> rows{{
        {std::nullopt, B::up, std::nullopt},
        {B::left, std::nullopt, B::right},
        {std::nullopt, B::down, std::nullopt},
    }};
    return rows;
}

const std::array<std::array<std::optional<MAMEMahjongButton>, 5>, 4>& OnScreenPadLayout::mahjongRows() {
    using M = MAMEMahjongButton;
    // The fourteen tiles fill the rows as 5 + 5 + 4, which leaves the last place of the third row
    // empty.
    static const std::array<std::array<std::optional<M>, 5>, 4> rows{{
        {M::tileA, M::tileB, M::tileC, M::tileD, M::tileE},
        {M::tileF, M::tileG, M::tileH, M::tileI, M::tileJ},
        {M::tileK, M::tileL, M::tileM, M::tileN, std::nullopt},
        {M::chi, M::pon, M::kan, M::reach, M::ron},
    }};
    return rows;
}

OnScreenPadStatus OnScreenPadStatus::make(const std::optional<std::string>& lastTouchInputLabel,
                                          const ExternalControllerStatus& controller) {
    // A touch label wins even while a controller is connected: "A" gives "Touch: A". The flag is
    // false only when there is neither, and the profile text then stands alone.
    if (lastTouchInputLabel) return {"Touch: " + *lastTouchInputLabel, true};
    if (controller.isConnected) return {controller.name + " \u00B7 " + controller.profile, true};
    return {controller.profile, false};
}

bool pad_button_active(bool isPressed, const ControllerState& merged, ControllerButton button) {
    return isPressed || merged.isPressed(button);
}

bool mahjong_key_active(bool isPressed, const ControllerState& merged, MAMEMahjongButton key) {
    // An absent mask counts as no key held. Otherwise the key's bit decides: a mask of 5 has bit 4
    // set, so 5 & 4 is nonzero and the key is active, while 5 & 2 is 0.
    return isPressed || (merged.mameMahjongMask && (*merged.mameMahjongMask & mame_mahjong_button::mask(key)) != 0);
}

void PadButtonPress::setPressed(bool pressed) {
    // Passes on changes only: true, true, false reaches the sink twice, not three times.
    if (isPressed_ == pressed) return;
    // Stored before the sink runs, so a sink that calls back with the same value stops at the
    // check above.
    isPressed_ = pressed;
    if (sink_) sink_(pressed);
}

} // namespace vestari
