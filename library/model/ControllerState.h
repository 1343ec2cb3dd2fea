#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"

namespace vestari {

// The twelve digital pad buttons of a snapshot, in this order.
enum class ControllerButton { up, down, left, right, a, b, x, y, l, r, start, select };

namespace controller_button {
constexpr std::size_t caseCount = 12;
const std::array<ControllerButton, caseCount>& allCases();
std::string_view rawValue(ControllerButton button); // the case name; also its id
std::optional<ControllerButton> fromRawValue(std::string_view raw); // exactly the twelve texts
std::string_view label(ControllerButton button);     // on-screen pad text: "Up" … "Select"
} // namespace controller_button

void to_json(Json& j, const ControllerButton& button);
void from_json(const Json& j, ControllerButton& button);

// One player's input snapshot as a core receives it. An absent optional means the source says nothing about
// that control, which is not the same as released or centred: merging depends on the difference.
struct ControllerState {
    std::optional<float> leftStickX;  // -1 left … 1 right
    std::optional<float> leftStickY;  // -1 down … 1 up
    std::optional<float> rightStickX;
    std::optional<float> rightStickY;
    std::optional<bool> leftStickPressed;
    std::optional<bool> rightStickPressed;
    std::optional<bool> physicalLeftShoulderPressed;
    std::optional<bool> physicalRightShoulderPressed;
    std::optional<bool> physicalLeftTriggerPressed;
    std::optional<bool> physicalRightTriggerPressed;
    std::optional<float> leftTriggerValue;  // 0 … 1
    std::optional<float> rightTriggerValue; // 0 … 1
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool a = false;
    bool b = false;
    bool x = false;
    bool y = false;
    bool l = false;
    bool r = false;
    bool start = false;
    bool select = false;
    std::optional<bool> mameService;
    std::optional<bool> mameTest;
    std::optional<std::uint32_t> mameMahjongMask; // bits of MAMEMahjongButton

    bool isPressed(ControllerButton button) const;
    void set(ControllerButton button, bool isPressed);

    // Folds a later source into this one: its present analog values replace ours, its present flags are ORed
    // in, its pressed buttons are added (a merge never releases), and the mahjong masks are ORed (0 = absent).
    void mergePressedButtons(const ControllerState& other);

    // The Initial D cabinet layout: A drives the right trigger, B the left, X and Y become A and B.
    ControllerState routedForInitialD() const;

    // All 27 fields; floats compared exactly.
    bool operator==(const ControllerState&) const = default;
};

// Keys: the field names; the twelve buttons are required, absent optionals are omitted.
void to_json(Json& j, const ControllerState& state);
void from_json(const Json& j, ControllerState& state);

// The keys of a mahjong control panel, carried as bits of ControllerState::mameMahjongMask.
enum class MAMEMahjongButton {
    tileA, tileB, tileC, tileD, tileE, tileF, tileG, tileH, tileI, tileJ, tileK, tileL, tileM, tileN,
    chi, pon, kan, reach, ron,
};

namespace mame_mahjong_button {
constexpr std::size_t caseCount = 19;
const std::array<MAMEMahjongButton, caseCount>& allCases();
std::string_view rawValue(MAMEMahjongButton button); // the case name; also its id
std::optional<MAMEMahjongButton> fromRawValue(std::string_view raw);
std::string_view label(MAMEMahjongButton button);            // "A" … "N", "Chi", "Pon", "Kan", "Reach", "Ron"
std::string_view keyboardShortcut(MAMEMahjongButton button); // one-character hint
int maskBit(MAMEMahjongButton button);                       // 12 … 30; bits 0-11 and 31 are never used
inline std::uint32_t mask(MAMEMahjongButton button) { return std::uint32_t(1) << maskBit(button); }
} // namespace mame_mahjong_button

// How the pad's face and shoulder buttons stand for an arcade board's numbered action buttons.
enum class CPSButtonPreset { beatEmUp2, arcade3, soccer3, arcade4, guiltyGear5, fighter6 };

using ActionButtonRows = std::array<std::array<std::optional<ControllerButton>, 3>, 3>;

namespace cps_button_preset {
constexpr std::size_t caseCount = 6;
const std::array<CPSButtonPreset, caseCount>& allCases();
std::string_view rawValue(CPSButtonPreset preset); // the case name; also its id
std::optional<CPSButtonPreset> fromRawValue(std::string_view raw);
// The arcade button (1-6) a pad button presses under the preset; none for the rest (d-pad, start, select).
std::optional<int> arcadeButtonIndex(CPSButtonPreset preset, ControllerButton button);
// The action buttons the on-screen pad shows, in display order.
const std::vector<ControllerButton>& visibleActionButtons(CPSButtonPreset preset);
// Three rows of three places (absent = empty place); the third row is always empty.
const ActionButtonRows& actionButtonRows(CPSButtonPreset preset);
// The arcade button number as decimal text, else the button's label.
std::string displayLabel(CPSButtonPreset preset, ControllerButton button);
} // namespace cps_button_preset

void to_json(Json& j, const CPSButtonPreset& preset);
void from_json(const Json& j, CPSButtonPreset& preset);

// A snapshot seen as the two levers of a twin-stick cabinet (read by the Model 3 adapter).
struct VirtualOnTwinStickMapping {
    bool leftLeverUp = false;
    bool leftLeverDown = false;
    bool leftLeverLeft = false;
    bool leftLeverRight = false;
    bool rightLeverUp = false;
    bool rightLeverDown = false;
    bool rightLeverLeft = false;
    bool rightLeverRight = false;
    bool leftLeverTrigger = false;
    bool rightLeverTrigger = false;
    bool leftLeverThumbButton = false;
    bool rightLeverThumbButton = false;

    explicit VirtualOnTwinStickMapping(const ControllerState& state);
    bool operator==(const VirtualOnTwinStickMapping&) const = default;
};

// What the interface shows about the connected game controller.
struct ExternalControllerStatus {
    bool isConnected = false;
    std::string name = "No gamepad";
    std::string profile = "Touch controls"; // e.g. "Extended", "Micro", "SDL/HID" when connected

    bool operator==(const ExternalControllerStatus&) const = default;
};

// The buttons a controller-mapping profile binds to physical controls.
enum class ControllerLogicalButton { a, b, x, y, up, down, left, right, l, r, l2, r2, l3, r3, start, select };

namespace controller_logical_button {
constexpr std::size_t caseCount = 16;
const std::array<ControllerLogicalButton, caseCount>& allCases();
std::string_view rawValue(ControllerLogicalButton button); // the case name
std::optional<ControllerLogicalButton> fromRawValue(std::string_view raw);
std::string_view editorTitle(ControllerLogicalButton button); // "A", "方向键上", "L2", "Start", …
} // namespace controller_logical_button

void to_json(Json& j, const ControllerLogicalButton& button);
void from_json(const Json& j, ControllerLogicalButton& button);

} // namespace vestari
