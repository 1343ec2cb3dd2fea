#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/CabinetNetworkSupport.h"
#include "library/model/ControllerState.h"
#include "library/model/ROMItem.h"

namespace vestari {

// The control family of the selected game decides the on-screen pad's buttons, labels and marker.
enum class OnScreenPadFamily { standard, arcadeButtons, model3, model3Cabinet, virtualOn, initialD, tekken, tekkenTag, mahjong };

// NAOMI, NAOMI 2, CPS, Neo Geo, MAME, Model 2 and Model 3: the platforms that take the arcade button presets.
bool uses_arcade_buttons(ConsoleKind console);
// A Model 3 game routed to one of the Virtual-On sets.
bool uses_virtual_on_controls(const ROMItem& item);
// The picker row of a preset: "2 Btn", "3 Btn", "Soccer 3", "4 Btn", "GGXX 5", "6 Btn".
std::string_view preset_label(CPSButtonPreset preset);
// How the pad drives a Model 3 cabinet's controls, one line (the pad and the link sheet show it).
std::string_view model3_cabinet_control_hint(Model3CabinetControlProfile profile);

// What the pad shows for the selected game and preset. No state of its own.
struct OnScreenPadLayout {
    using Row = std::vector<std::optional<ControllerButton>>; // absent: an empty cell
    static constexpr const char* title = "Controller";
    static constexpr const char* presetPickerTitle = "Buttons";

    OnScreenPadFamily family = OnScreenPadFamily::standard;
    std::optional<std::string> marker; // text marker of the status row
    bool showsPresetPicker = false;    // the "Buttons" picker instead of a text marker
    std::optional<std::string> cabinetHint;
    bool usesMahjongControls = false;
    std::vector<Row> actionRows;
    std::optional<std::string> selectShortcut; // "Backspace" with mahjong controls
    std::optional<std::string> startShortcut;  // "Enter" with mahjong controls
    std::array<std::string, controller_button::caseCount> labels;

    std::string label(ControllerButton button) const { return labels[static_cast<std::size_t>(button)]; }

    static OnScreenPadLayout make(const std::optional<ROMItem>& item, CPSButtonPreset preset);
    // The D-pad's three rows of three places.
    static const std::array<std::array<std::optional<ControllerButton>, 3>, 3>& dPadRows();
    // The mahjong key panel: four rows of five places, the third ending empty.
    static const std::array<std::array<std::optional<MAMEMahjongButton>, 5>, 4>& mahjongRows();
};

// The status row's controller text: the last pad press, else the connected controller, else its profile.
struct OnScreenPadStatus {
    std::string text;
    bool isGreen = false; // else the secondary colour

    static OnScreenPadStatus make(const std::optional<std::string>& lastTouchInputLabel,
                                  const ExternalControllerStatus& controller);
};

// The highlight of a pad button or mahjong key: its own press, or the merged input holding it.
bool pad_button_active(bool isPressed, const ControllerState& merged, ControllerButton button);
bool mahjong_key_active(bool isPressed, const ControllerState& merged, MAMEMahjongButton key);

// One on-screen button's hold. Only a change reaches the sink, and a hold still down when the button goes away
// (hidden, replaced, destroyed, its pointer grab lost) is released, so the next game never sees it held.
class PadButtonPress {
public:
    using Sink = std::function<void(bool isPressed)>;
    explicit PadButtonPress(Sink sink) : sink_(std::move(sink)) {}
    ~PadButtonPress() { release(); }
    PadButtonPress(const PadButtonPress&) = delete;
    PadButtonPress& operator=(const PadButtonPress&) = delete;

    void setPressed(bool pressed);
    void release() { setPressed(false); }
    bool isPressed() const { return isPressed_; }

private:
    Sink sink_;
    bool isPressed_ = false;
};

} // namespace vestari
