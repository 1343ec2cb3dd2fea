/*
 * Holds the fixed tables and conversions behind controller input: names, labels and bits for the
 * button enums, JSON for controller snapshots, and functions that merge a snapshot or remap it for
 * particular games. The tables are indexed by an enum's numeric value, and decoding searches them
 * by name and casts the index back, so a table and its enum must keep the same order. An optional
 * field in a snapshot means "not reported", which the merge, the JSON and the twin-stick mapping
 * treat differently from zero or false.
 */
#include "library/model/ControllerState.h"

#include <charconv>
#include <limits>

namespace vestari {
namespace {

// Casts 0 to N - 1 to the enum, which holds only if its values run from 0 without gaps and N is
// their number. The array is built once, so callers may keep the reference.
template <class Enum, std::size_t N>
const std::array<Enum, N>& casesInOrder() {
    static const std::array<Enum, N> cases = [] {
        std::array<Enum, N> a{};
        for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<Enum>(i);
        return a;
    }();
    return cases;
}

// The position of the name is the enum's value. The comparison is exact, so "Up" does not find
// "up".
template <class Enum, std::size_t N>
std::optional<Enum> findRaw(const std::array<std::string_view, N>& raws, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (raws[i] == raw) return static_cast<Enum>(i);
    return std::nullopt;
}

// Tells two failures apart, a value that is no string and a string that names no case. typeName
// serves the messages alone.
template <class Enum, std::size_t N>
Enum decodeRaw(const Json& j, const std::array<std::string_view, N>& raws, const char* typeName) {
    if (!j.is_string()) throw JsonDecodingError(std::string("Expected to decode ") + typeName + " from a string.");
    const auto& text = j.get_ref<const std::string&>();
    if (auto value = findRaw<Enum>(raws, text)) return *value;
    throw JsonDecodingError(std::string("Cannot initialize ") + typeName + " from invalid String value " + text);
}

// These names are also the JSON keys of the buttons in ControllerState, so changing one makes
// previously written snapshots unreadable under that key.
constexpr std::array<std::string_view, 12> kButtonRaw = {"up", "down", "left", "right", "a", "b",
                                                         "x", "y", "l", "r", "start", "select"};
constexpr std::array<std::string_view, 12> kButtonLabel = {"Up", "Down", "Left", "Right", "A", "B",
                                                           "X", "Y", "L", "R", "Start", "Select"};

// Keeping the four values of a button in one row means they cannot drift apart, as parallel arrays
// could.
struct MahjongRow {
    std::string_view raw, label, shortcut;
    int bit;
};
// Row order is enum order, but the bits do not follow it throughout: tileA to tileN take 12 to 25,
// then kan, reach and ron take 26 to 28, and chi and pon 29 and 30. A bit must therefore be looked
// up, not computed from the index. A shortcut is not the label either: the key "A" belongs to
// tileK.
constexpr std::array<MahjongRow, 19> kMahjong = {{
    {"tileA", "A", "1", 12}, {"tileB", "B", "2", 13}, {"tileC", "C", "3", 14}, {"tileD", "D", "4", 15},
    {"tileE", "E", "5", 16}, {"tileF", "F", "6", 17}, {"tileG", "G", "7", 18}, {"tileH", "H", "8", 19},
    {"tileI", "I", "9", 20}, {"tileJ", "J", "0", 21}, {"tileK", "K", "A", 22}, {"tileL", "L", "S", 23},
    {"tileM", "M", "D", 24}, {"tileN", "N", "F", 25}, {"chi", "Chi", "C", 29}, {"pon", "Pon", "P", 30},
    {"kan", "Kan", "G", 26}, {"reach", "Reach", "L", 27}, {"ron", "Ron", "H", 28},
}};

// The rows of kArcadeIndex and the lists in visibleActionButtons and actionButtonRows follow this
// order, so a new preset needs an entry at the same place in each.
constexpr std::array<std::string_view, 6> kPresetRaw = {"beatEmUp2", "arcade3",     "soccer3",
                                                        "arcade4",   "guiltyGear5", "fighter6"};

using B = ControllerButton;
// Arcade button of a, b, x, y, l, r per preset (0 = none).
constexpr int kArcadeIndex[6][6] = {
    {1, 2, 1, 2, 0, 0}, // beatEmUp2
    {1, 2, 3, 3, 0, 0}, // arcade3
    {1, 3, 0, 2, 0, 0}, // soccer3
    {1, 2, 3, 4, 0, 0}, // arcade4
    {0, 1, 2, 4, 3, 5}, // guiltyGear5
    {5, 4, 2, 1, 3, 6}, // fighter6
};

// The order differs from kButtonRaw: index 4 is "up" here and "a" there. A value of one enum
// cannot be cast to the other; it has to be matched by name.
constexpr std::array<std::string_view, 16> kLogicalRaw = {"a", "b", "x", "y", "up", "down", "left", "right",
                                                          "l", "r", "l2", "r2", "l3", "r3", "start", "select"};
constexpr std::array<std::string_view, 16> kLogicalTitle = {
    "A", "B", "X", "Y", "方向键上", "方向键下", "方向键左", "方向键右",
    "L", "R", "L2", "R2", "L3", "R3", "Start", "Select"};

// Written as the shortest decimal that reads back as the same float ("0.8", not 0.800000011920929).
Json floatJson(float value) {
    // to_chars on a float writes the fewest digits that identify it, and reading them as a double
    // gives the double nearest to that short text. Widening the float directly would carry its
    // rounding error into the JSON.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double shortest = value;
    std::from_chars(buffer, result.ptr, shortest);
    return shortest;
}

std::optional<float> optionalFloat(const Json& j, const char* key) {
    if (auto v = json_field::optionalNumber(j, key)) return static_cast<float>(*v);
    return std::nullopt;
}

} // namespace

// ControllerButton

namespace controller_button {
const std::array<ControllerButton, caseCount>& allCases() { return casesInOrder<ControllerButton, caseCount>(); }
// The value is used as an index without a check, here and in the other lookups of this kind, so it
// must be a declared case.
std::string_view rawValue(ControllerButton b) { return kButtonRaw[static_cast<std::size_t>(b)]; }
std::optional<ControllerButton> fromRawValue(std::string_view raw) { return findRaw<ControllerButton>(kButtonRaw, raw); }
std::string_view label(ControllerButton b) { return kButtonLabel[static_cast<std::size_t>(b)]; }
} // namespace controller_button

void to_json(Json& j, const ControllerButton& b) { j = std::string(controller_button::rawValue(b)); }
void from_json(const Json& j, ControllerButton& b) { b = decodeRaw<ControllerButton>(j, kButtonRaw, "ControllerButton"); }

// ControllerState

bool ControllerState::isPressed(ControllerButton button) const {
    // There is no default label, so a compiler can warn when a new button is not handled. The
    // false at the end answers values outside the enum.
    switch (button) {
    case B::up: return up;
    case B::down: return down;
    case B::left: return left;
    case B::right: return right;
    case B::a: return a;
    case B::b: return b;
    case B::x: return x;
    case B::y: return y;
    case B::l: return l;
    case B::r: return r;
    case B::start: return start;
    case B::select: return select;
    }
    return false;
}

// The counterpart of isPressed; both must map a button to the same member, since merging and JSON
// go through the pair. A value outside the enum changes nothing.
void ControllerState::set(ControllerButton button, bool isPressed) {
    switch (button) {
    case B::up: up = isPressed; break;
    case B::down: down = isPressed; break;
    case B::left: left = isPressed; break;
    case B::right: right = isPressed; break;
    case B::a: a = isPressed; break;
    case B::b: b = isPressed; break;
    case B::x: x = isPressed; break;
    case B::y: y = isPressed; break;
    case B::l: l = isPressed; break;
    case B::r: r = isPressed; break;
    case B::start: start = isPressed; break;
    case B::select: select = isPressed; break;
    }
}

void ControllerState::mergePressedButtons(const ControllerState& other) {
    // A reported value replaces this side's even when it is smaller: 0.7 here and 0.0 there gives
    // 0.0. Only an absent value leaves this side alone.
    auto analog = [](std::optional<float>& mine, const std::optional<float>& theirs) {
        if (theirs) mine = theirs;
    };
    // Flags are combined with "or", so a press on either side survives. Absent on both sides stays
    // absent, while absent here and false there becomes false.
    auto flag = [](std::optional<bool>& mine, const std::optional<bool>& theirs) {
        if (theirs) mine = *theirs || mine.value_or(false);
    };
    analog(leftStickX, other.leftStickX);
    analog(leftStickY, other.leftStickY);
    analog(rightStickX, other.rightStickX);
    analog(rightStickY, other.rightStickY);
    analog(leftTriggerValue, other.leftTriggerValue);
    analog(rightTriggerValue, other.rightTriggerValue);
    flag(leftStickPressed, other.leftStickPressed);
    flag(rightStickPressed, other.rightStickPressed);
    flag(physicalLeftShoulderPressed, other.physicalLeftShoulderPressed);
    flag(physicalRightShoulderPressed, other.physicalRightShoulderPressed);
    flag(physicalLeftTriggerPressed, other.physicalLeftTriggerPressed);
    flag(physicalRightTriggerPressed, other.physicalRightTriggerPressed);
    flag(mameService, other.mameService);
    flag(mameTest, other.mameTest);
    // Presses are added and not taken away: a button held here stays held when the other side
    // reports it released.
    for (auto button : controller_button::allCases())
        if (other.isPressed(button)) set(button, true);
    // The masks are joined bit by bit, so 0x1000 and 0x2000 give 0x3000. A result of 0 is stored
    // as absent, even if one side held an explicit 0.
    const std::uint32_t merged = mameMahjongMask.value_or(0) | other.mameMahjongMask.value_or(0);
    mameMahjongMask = merged == 0 ? std::nullopt : std::optional<std::uint32_t>(merged);
}

// Moves a and b to the right and left trigger, and x and y into the places of a and b. The values
// are read from this object and written to a copy, so clearing x in the copy cannot disturb the a
// just taken from it. Sticks, directions, start and select pass through unchanged.
ControllerState ControllerState::routedForInitialD() const {
    ControllerState out = *this;
    // Set to false and not to absent, so readers that fall back to another button when the flag is
    // missing do not do so here.
    out.physicalLeftShoulderPressed = false;
    out.physicalRightShoulderPressed = false;
    out.physicalLeftTriggerPressed = false;
    out.physicalRightTriggerPressed = false;
    // The analog trigger readings are overwritten, so in the result a trigger is either fully
    // pressed or at rest: with b held the left one is 1, otherwise 0.
    out.leftTriggerValue = b ? 1.0f : 0.0f;
    out.rightTriggerValue = a ? 1.0f : 0.0f;
    out.a = x;
    out.b = y;
    out.x = false;
    out.y = false;
    out.l = false;
    out.r = false;
    return out;
}

void to_json(Json& j, const ControllerState& s) {
    j = Json::object();
    // An absent value writes no key at all, which keeps "not reported" distinct from 0 when the
    // snapshot is read back.
    auto putFloat = [&](const char* key, const std::optional<float>& v) {
        if (v) j[key] = floatJson(*v);
    };
    auto putBool = [&](const char* key, const std::optional<bool>& v) {
        if (v) j[key] = *v;
    };
    putFloat("leftStickX", s.leftStickX);
    putFloat("leftStickY", s.leftStickY);
    putFloat("rightStickX", s.rightStickX);
    putFloat("rightStickY", s.rightStickY);
    putBool("leftStickPressed", s.leftStickPressed);
    putBool("rightStickPressed", s.rightStickPressed);
    putBool("physicalLeftShoulderPressed", s.physicalLeftShoulderPressed);
    putBool("physicalRightShoulderPressed", s.physicalRightShoulderPressed);
    putBool("physicalLeftTriggerPressed", s.physicalLeftTriggerPressed);
    putBool("physicalRightTriggerPressed", s.physicalRightTriggerPressed);
    putFloat("leftTriggerValue", s.leftTriggerValue);
    putFloat("rightTriggerValue", s.rightTriggerValue);
    // The twelve buttons are written pressed or not, because from_json reads them with the plain
    // boolean reader and not the optional one.
    for (auto button : controller_button::allCases())
        j[std::string(controller_button::rawValue(button))] = s.isPressed(button);
    putBool("mameService", s.mameService);
    putBool("mameTest", s.mameTest);
    if (s.mameMahjongMask) j["mameMahjongMask"] = *s.mameMahjongMask;
}

void from_json(const Json& j, ControllerState& s) {
    json_field::requireObject(j, "ControllerState");
    // Fields are collected in a local object and assigned at the end, so an error halfway leaves
    // the caller's state as it was.
    ControllerState out;
    out.leftStickX = optionalFloat(j, "leftStickX");
    out.leftStickY = optionalFloat(j, "leftStickY");
    out.rightStickX = optionalFloat(j, "rightStickX");
    out.rightStickY = optionalFloat(j, "rightStickY");
    out.leftStickPressed = json_field::optionalBoolean(j, "leftStickPressed");
    out.rightStickPressed = json_field::optionalBoolean(j, "rightStickPressed");
    out.physicalLeftShoulderPressed = json_field::optionalBoolean(j, "physicalLeftShoulderPressed");
    out.physicalRightShoulderPressed = json_field::optionalBoolean(j, "physicalRightShoulderPressed");
    out.physicalLeftTriggerPressed = json_field::optionalBoolean(j, "physicalLeftTriggerPressed");
    out.physicalRightTriggerPressed = json_field::optionalBoolean(j, "physicalRightTriggerPressed");
    out.leftTriggerValue = optionalFloat(j, "leftTriggerValue");
    out.rightTriggerValue = optionalFloat(j, "rightTriggerValue");
    for (auto button : controller_button::allCases())
        out.set(button, json_field::boolean(j, std::string(controller_button::rawValue(button)).c_str()));
    out.mameService = json_field::optionalBoolean(j, "mameService");
    out.mameTest = json_field::optionalBoolean(j, "mameTest");
    if (auto mask = json_field::optionalInteger(j, "mameMahjongMask")) {
        // Checked before the cast, which would wrap silently: -1 would become a mask with all 32
        // bits set. 4,294,967,295 is the largest value accepted.
        if (*mask < 0 || *mask > std::numeric_limits<std::uint32_t>::max())
            throw JsonDecodingError("Key 'mameMahjongMask': Number " + std::to_string(*mask) + " does not fit in UInt32.");
        out.mameMahjongMask = static_cast<std::uint32_t>(*mask);
    }
    s = out;
}

// MAMEMahjongButton

namespace mame_mahjong_button {
const std::array<MAMEMahjongButton, caseCount>& allCases() { return casesInOrder<MAMEMahjongButton, caseCount>(); }
std::string_view rawValue(MAMEMahjongButton b) { return kMahjong[static_cast<std::size_t>(b)].raw; }
// Searches the rows directly, as findRaw works on a plain array of names.
std::optional<MAMEMahjongButton> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kMahjong.size(); ++i)
        if (kMahjong[i].raw == raw) return static_cast<MAMEMahjongButton>(i);
    return std::nullopt;
}
std::string_view label(MAMEMahjongButton b) { return kMahjong[static_cast<std::size_t>(b)].label; }
std::string_view keyboardShortcut(MAMEMahjongButton b) { return kMahjong[static_cast<std::size_t>(b)].shortcut; }
// Gives a bit position and not a mask: 12 for tileA corresponds to 1 << 12, or 0x1000.
int maskBit(MAMEMahjongButton b) { return kMahjong[static_cast<std::size_t>(b)].bit; }
} // namespace mame_mahjong_button

// CPSButtonPreset

namespace cps_button_preset {
const std::array<CPSButtonPreset, caseCount>& allCases() { return casesInOrder<CPSButtonPreset, caseCount>(); }
std::string_view rawValue(CPSButtonPreset p) { return kPresetRaw[static_cast<std::size_t>(p)]; }
std::optional<CPSButtonPreset> fromRawValue(std::string_view raw) { return findRaw<CPSButtonPreset>(kPresetRaw, raw); }

// The button picks the column and the preset the row: y in fighter6 is column 3 of {5, 4, 2, 1, 3,
// 6}, so arcade button 1. Directions, start and select have no column and give none.
std::optional<int> arcadeButtonIndex(CPSButtonPreset preset, ControllerButton button) {
    int column;
    switch (button) {
    case B::a: column = 0; break;
    case B::b: column = 1; break;
    case B::x: column = 2; break;
    case B::y: column = 3; break;
    case B::l: column = 4; break;
    case B::r: column = 5; break;
    default: return std::nullopt;
    }
    const int index = kArcadeIndex[static_cast<std::size_t>(preset)][column];
    // The table's 0 becomes "none", as for x in soccer3. Two buttons may share a number: in
    // beatEmUp2 both a and x give 1.
    if (index == 0) return std::nullopt;
    return index;
}

const std::vector<ControllerButton>& visibleActionButtons(CPSButtonPreset preset) {
    // Each arcade button appears once, so doubles such as x and y in beatEmUp2 are left out. Most
    // lists run in order of arcade number, as fighter6 does with y, x, l, b, a, r for 1 to 6;
    // soccer3 instead gives 3, 1, 2. The entries are written by hand and must agree with
    // kArcadeIndex.
    static const std::array<std::vector<ControllerButton>, caseCount> lists = {{
        {B::a, B::b},
        {B::a, B::b, B::x},
        {B::b, B::a, B::y},
        {B::a, B::b, B::x, B::y},
        {B::b, B::x, B::l, B::y, B::r},
        {B::y, B::x, B::l, B::b, B::a, B::r},
    }};
    return lists[static_cast<std::size_t>(preset)];
}

const ActionButtonRows& actionButtonRows(CPSButtonPreset preset) {
    // Marks an empty cell, so that the grids below keep their shape on the page.
    constexpr std::optional<ControllerButton> _ = std::nullopt;
    // Each grid places the same buttons that visibleActionButtons lists, so the two change
    // together. For guiltyGear5 the cells carry the numbers 1 2 3 in the first row and 4, a gap
    // and 5 in the second. The third row is empty in all six presets.
    static const std::array<ActionButtonRows, caseCount> rows = {{
        {{{_, _, _}, {B::a, B::b, _}, {_, _, _}}},
        {{{_, _, _}, {B::a, B::b, B::x}, {_, _, _}}},
        {{{_, _, B::y}, {B::b, B::a, _}, {_, _, _}}},
        {{{B::x, B::y, _}, {B::a, B::b, _}, {_, _, _}}},
        {{{B::b, B::x, B::l}, {B::y, _, B::r}, {_, _, _}}},
        {{{B::y, B::x, B::l}, {B::b, B::a, B::r}, {_, _, _}}},
    }};
    return rows[static_cast<std::size_t>(preset)];
}

// Shows the arcade number where the preset assigns one and the pad's own label elsewhere: in
// soccer3, y reads "2", x reads "X" and start reads "Start".
std::string displayLabel(CPSButtonPreset preset, ControllerButton button) {
    if (auto index = arcadeButtonIndex(preset, button)) return std::to_string(*index);
    return std::string(controller_button::label(button));
}
} // namespace cps_button_preset

void to_json(Json& j, const CPSButtonPreset& p) { j = std::string(cps_button_preset::rawValue(p)); }
void from_json(const Json& j, CPSButtonPreset& p) { p = decodeRaw<CPSButtonPreset>(j, kPresetRaw, "CPSButtonPreset"); }

// VirtualOnTwinStickMapping

VirtualOnTwinStickMapping::VirtualOnTwinStickMapping(const ControllerState& s) {
    // The comparisons are strict, so a stick at exactly 0.35 is still at rest. Each axis is judged
    // alone: x = 0.4 with y = -0.5 pushes the lever right and down together. Positive y is up.
    constexpr float lever = 0.35f;
    constexpr float trigger = 0.15f;
    // A missing left stick reads as centred, which leaves the d-pad to move the left lever.
    const float lx = s.leftStickX.value_or(0), ly = s.leftStickY.value_or(0);
    leftLeverUp = ly > lever || s.up;
    leftLeverDown = ly < -lever || s.down;
    leftLeverLeft = lx < -lever || s.left;
    leftLeverRight = lx > lever || s.right;
    // Both axes must be reported; a state with just one of them is treated as having no right
    // stick.
    if (!s.rightStickX || !s.rightStickY) {
        // A pad without a right stick moves both levers with the d-pad.
        rightLeverUp = s.up;
        rightLeverDown = s.down;
        rightLeverLeft = s.left;
        rightLeverRight = s.right;
    } else {
        // With a right stick present, the d-pad no longer reaches the right lever and moves the
        // left one only.
        rightLeverUp = *s.rightStickY > lever;
        rightLeverDown = *s.rightStickY < -lever;
        rightLeverLeft = *s.rightStickX < -lever;
        rightLeverRight = *s.rightStickX > lever;
    }
    // The analog reading or the button is enough, so pads without analog triggers can fire with a
    // and b.
    leftLeverTrigger = (s.leftTriggerValue && *s.leftTriggerValue > trigger) || s.a;
    rightLeverTrigger = (s.rightTriggerValue && *s.rightTriggerValue > trigger) || s.b;
    // A reported shoulder flag takes precedence over l: with the flag false and l true the thumb
    // button stays up unless x is held. l counts only when the flag is absent. The right side
    // works the same way with y and r.
    leftLeverThumbButton = s.x || s.physicalLeftShoulderPressed.value_or(s.l);
    rightLeverThumbButton = s.y || s.physicalRightShoulderPressed.value_or(s.r);
}

// ControllerLogicalButton

namespace controller_logical_button {
const std::array<ControllerLogicalButton, caseCount>& allCases() {
    return casesInOrder<ControllerLogicalButton, caseCount>();
}
std::string_view rawValue(ControllerLogicalButton b) { return kLogicalRaw[static_cast<std::size_t>(b)]; }
std::optional<ControllerLogicalButton> fromRawValue(std::string_view raw) {
    return findRaw<ControllerLogicalButton>(kLogicalRaw, raw);
}
std::string_view editorTitle(ControllerLogicalButton b) { return kLogicalTitle[static_cast<std::size_t>(b)]; }
} // namespace controller_logical_button

void to_json(Json& j, const ControllerLogicalButton& b) { j = std::string(controller_logical_button::rawValue(b)); }
void from_json(const Json& j, ControllerLogicalButton& b) {
    b = decodeRaw<ControllerLogicalButton>(j, kLogicalRaw, "ControllerLogicalButton");
}

} // namespace vestari
