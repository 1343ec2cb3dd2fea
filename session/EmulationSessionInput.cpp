// Input merging: controllers, touch, keyboards, mouse and the CPS button presets, merged for the core.
#include "session/EmulationSessionParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "library/model/ArcadeSystemKind.h"
#include "library/model/RecordSupport.h"
#include "platform/Environment.h"
#include "input/InputProfile.h"
#include "platform/Error.h"
#include "session/EmulatorAudioOutput.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PerformanceLog.h"

namespace vestari {

using namespace std::chrono_literals;
using emulation_session::starts_with;

// Input

void EmulationSession::resetVirtualComputerInputState() {
    // The on-screen pad and the mahjong panel belong to the game they were pressed for.
    touchControllerState_ = ControllerState{};
    // The pressed set is the union that applyKeyboardKeys() builds from the other two, so it is
    // emptied with them; otherwise it would list keys nobody holds until the next key event.
    hardwareKeyboardKeys_.clear();
    virtualKeyboardKeys_.clear();
    pressedKeyboardKeys_.clear();
    keyboardControllerState_ = ControllerState{};
    virtualMouseLeftPressed_ = false;
    virtualMouseRightPressed_ = false;
    // externalControllerState_ is not cleared above, so a button still held on a physical
    // controller survives the reset and is all that this publish can carry.
    publishMergedControllerState();
}

// A request to capture counts as "off" unless a PC-98 game is selected. Leaving capture sends the
// core one event without motion and with both buttons up, so a click in progress does not stay
// held in the game.
void EmulationSession::setPC98MouseCapture(bool on) {
    const bool value = on && selectedROM_->has_value() && (*selectedROM_)->console == ConsoleKind::pc98;
    if (value == *isPC98MouseCaptured_) return;
    isPC98MouseCaptured_.set(value);
    if (!value && core_) core_->setMouseInput(0, 0, false, false);
}

// The preset must be stored first, because releaseHiddenArcadeTouchButtons() reads it to learn
// which buttons are still shown. The last call then reaches the core even when no button had to be
// released.
void EmulationSession::setCPSButtonPreset(CPSButtonPreset preset) {
    cpsButtonPreset_.set(preset);
    releaseHiddenArcadeTouchButtons();
    applyCPSButtonPreset();
}

// Lets go of touch buttons that the current layout no longer shows, since the player has nothing
// left on screen to lift a finger from. If only A and B are visible while R is held by touch, R is
// cleared here and A and B stay as they are.
void EmulationSession::releaseHiddenArcadeTouchButtons() {
    static const std::vector<ControllerButton> initialD{ControllerButton::a, ControllerButton::b, ControllerButton::x,
                                                        ControllerButton::y};
    // Initial D uses its own fixed set in place of the preset's, so L and R are the buttons that
    // get released there.
    const auto& shown = isInitialDCabinet() ? initialD : cps_button_preset::visibleActionButtons(*cpsButtonPreset_);
    bool released = false;
    for (ControllerButton button : {ControllerButton::a, ControllerButton::b, ControllerButton::x, ControllerButton::y,
                                    ControllerButton::l, ControllerButton::r}) {
        if (std::find(shown.begin(), shown.end(), button) != shown.end()) continue;
        if (!touchControllerState_.isPressed(button)) continue;
        touchControllerState_.set(button, false);
        released = true;
    }
    // The controller and keyboard states stay: a physical button is still held.
    if (released) publishMergedControllerState();
}

// Sends the last merged state again under the new preset, so buttons already held take effect
// without a new press. The stored state is the unrouted one, which is why it passes through
// routedControllerState() here and is not routed twice.
void EmulationSession::applyCPSButtonPreset() {
    if (!core_) return;
    core_->setCPSButtonPreset(*cpsButtonPreset_);
    core_->setControllerState(routedControllerState(latestControllerStateForCore_), 0);
}

// A NAOMI 2 game without a routed short name counts as an ordinary one, and the match is by prefix
// so that it covers the variants of a set name.
bool EmulationSession::isInitialDCabinet() const {
    if (!selectedROM_->has_value() || (*selectedROM_)->console != ConsoleKind::naomi2) return false;
    auto name = (*selectedROM_)->routedNaomiShortName();
    return name && (starts_with(*name, "initd") || starts_with(*name, "inidv3c"));
}

// Applied only at the handover to the core. controllerState_ and latestControllerStateForCore_
// keep the buttons as they were pressed.
ControllerState EmulationSession::routedControllerState(const ControllerState& state) const {
    return isInitialDCabinet() ? state.routedForInitialD() : state;
}


namespace {

// Decides whether the views need a new state, so analogue values are left out on purpose. The
// mahjong mask is an optional, and an empty one differs from a mask of 0; code that fills it has
// to use empty for "no tile held".
bool same_digital_controls(const ControllerState& a, const ControllerState& b) {
    for (ControllerButton button : controller_button::allCases()) {
        if (a.isPressed(button) != b.isPressed(button)) return false;
    }
    return a.mameService == b.mameService && a.mameTest == b.mameTest && a.mameMahjongMask == b.mameMahjongMask;
}

// The digit row gives the first ten tiles, with 0 standing after 9 as the tenth, and A, S, D, F
// continue with the last four. Keys outside the table yield nullopt, which applyKeyboardKeys()
// skips.
std::optional<MAMEMahjongButton> mahjong_key(KeyboardKey key) {
    using K = KeyboardKey;
    using M = MAMEMahjongButton;
    switch (key) {
    case K::digit1: return M::tileA;
    case K::digit2: return M::tileB;
    case K::digit3: return M::tileC;
    case K::digit4: return M::tileD;
    case K::digit5: return M::tileE;
    case K::digit6: return M::tileF;
    case K::digit7: return M::tileG;
    case K::digit8: return M::tileH;
    case K::digit9: return M::tileI;
    case K::digit0: return M::tileJ;
    case K::keyA: return M::tileK;
    case K::keyS: return M::tileL;
    case K::keyD: return M::tileM;
    case K::keyF: return M::tileN;
    case K::keyP: return M::pon;
    case K::keyC: return M::chi;
    case K::keyG: return M::kan;
    case K::keyH: return M::ron;
    case K::keyL: return M::reach;
    default: return std::nullopt;
    }
}

} // namespace

// The callbacks capture this beside a weak reference to alive_ and must test that reference before
// touching a member, because the monitor can call them later than this method returns.
void EmulationSession::startExternalControllerMonitoring() {
    std::weak_ptr<int> alive = alive_;
    externalControllers_->start(
        [this, alive](const ControllerState& state) {
            if (alive.expired()) return;
            // Repeated reports of an unchanged state end here and cost neither a merge nor a call
            // into the core.
            if (state == externalControllerState_) return;
            externalControllerState_ = state;
            publishMergedControllerState();
        },
        [this, alive](const ExternalControllerStatus& status) {
            if (alive.expired()) return;
            setExternalControllerStatus(status);
        },
        [this, alive](const std::string& text) {
            if (alive.expired()) return;
            if (text != *externalControllerDebug_) externalControllerDebug_.set(text);
        });
}

// A disconnect wipes the controller's share of the input and merges again. If the pad goes away
// with A held, A is released unless touch or the keyboard holds it too.
void EmulationSession::setExternalControllerStatus(const ExternalControllerStatus& status) {
    if (status == *externalControllerStatus_) return;
    externalControllerStatus_.set(status);
    // A controller that went away can leave no button held.
    if (!status.isConnected) {
        externalControllerState_ = ControllerState{};
        publishMergedControllerState();
    }
}

// Each source keeps its own state and the merge is rebuilt from all three on every change.
// Releasing a button in one source therefore cannot drop it while another still holds it, which a
// single shared state could not tell apart.
void EmulationSession::publishMergedControllerState() {
    ControllerState merged = touchControllerState_;
    merged.mergePressedButtons(externalControllerState_);
    merged.mergePressedButtons(keyboardControllerState_);
    // Kept before routing, so that applyCPSButtonPreset() can send it again later without waiting
    // for new input.
    latestControllerStateForCore_ = merged;
    // Stick and trigger motion reaches the core without waking the views.
    if (!same_digital_controls(merged, *controllerState_)) controllerState_.set(merged);
    // The core receives every merge, including those the comparison above kept from the views.
    if (core_) {
        core_->setCPSButtonPreset(*cpsButtonPreset_);
        core_->setControllerState(routedControllerState(merged), 0);
    }
}

void EmulationSession::setTouchButton(ControllerButton button, bool isPressed) {
    touchControllerState_.set(button, isPressed);
    // Only a press changes the label; after the release it goes on naming the last button touched.
    if (isPressed) lastTouchInputLabel_.set(touchLabel(button));
    publishMergedControllerState();
}

// Keeps one bit per held tile in the touch state. With tiles of bits 1 and 4 held the mask is 5;
// releasing the first leaves 4, and releasing the second leaves 0, which is stored as no mask.
void EmulationSession::set(MAMEMahjongButton button, bool isPressed) {
    const std::uint32_t bit = mame_mahjong_button::mask(button);
    std::uint32_t mask = touchControllerState_.mameMahjongMask.value_or(0);
    if (isPressed) {
        mask |= bit;
        lastTouchInputLabel_.set(std::string(mame_mahjong_button::label(button)));
    } else {
        mask &= ~bit;
    }
    // An empty optional, not 0, marks "nothing held", so the state compares equal to one in which
    // no tile was ever pressed.
    touchControllerState_.mameMahjongMask = mask == 0 ? std::nullopt : std::optional<std::uint32_t>(mask);
    publishMergedControllerState();
}

// On-screen keys live in their own set. A second press of the same key adds nothing, one release
// ends it, and a key also held on the hardware keyboard stays pressed.
void EmulationSession::setVirtualKeyboardKey(KeyboardKey key, bool isPressed) {
    if (isPressed) {
        virtualKeyboardKeys_.insert(key);
        lastTouchInputLabel_.set(virtualKeyboardLabel(key));
    } else {
        virtualKeyboardKeys_.erase(key);
    }
    applyKeyboardKeys();
}

// Replaces the whole set, so the caller has to pass every key that is down now; a key left out
// counts as released.
void EmulationSession::setHardwareKeyboardKeys(std::set<KeyboardKey> keys) {
    hardwareKeyboardKeys_ = std::move(keys);
    applyKeyboardKeys();
}

// Feeds the keys to the core in two forms: the raw set goes directly, and the controller buttons
// derived from it go through the merge. The derived state starts empty on each call, so released
// keys need no handling of their own.
void EmulationSession::applyKeyboardKeys() {
    pressedKeyboardKeys_ = hardwareKeyboardKeys_;
    pressedKeyboardKeys_.insert(virtualKeyboardKeys_.begin(), virtualKeyboardKeys_.end());
    if (core_) core_->setPressedKeyboardKeys(pressedKeyboardKeys_);

    const auto held = [this](KeyboardKey key) { return pressedKeyboardKeys_.count(key) != 0; };
    ControllerState state;
    if (selectedROM_->has_value()) {
        const ROMItem& item = **selectedROM_;
        // Mahjong games bypass the input profile, because letters and digits stand for tiles and
        // calls there. Holding 1 and P sets the bits of tile A and pon together, while Enter and
        // Backspace or Space act as start and select.
        if (item.usesMAMEMahjongControls()) {
            state.start = held(KeyboardKey::returnKey);
            state.select = held(KeyboardKey::backspace) || held(KeyboardKey::space);
            std::uint32_t mask = 0;
            for (KeyboardKey key : pressedKeyboardKeys_) {
                if (auto tile = mahjong_key(key)) mask |= mame_mahjong_button::mask(*tile);
            }
            if (mask != 0) state.mameMahjongMask = mask;
        } else {
            for (const auto& binding : InputProfile::defaultProfile(item.console, item.inputProfile).bindings) {
                // Buttons are only ever switched on in this loop. Writing false for a key that is
                // up would undo a button that another key bound to it had just pressed.
                if (held(binding.key)) state.set(binding.button, true);
            }
            if (item.console == ConsoleKind::model2) {
                state.mameService = held(KeyboardKey::f1);
                state.mameTest = held(KeyboardKey::f2);
            }
        }
    }
    keyboardControllerState_ = state;
    publishMergedControllerState();
}

bool EmulationSession::usesVirtualComputerInput() const {
    if (!selectedROM_->has_value()) return false;
    const ConsoleKind console = (*selectedROM_)->console;
    return console == ConsoleKind::pc98 || console == ConsoleKind::dos;
}

// Motion carries the current button flags along, so a drag keeps its button down.
void EmulationSession::moveVirtualMouse(std::int64_t deltaX, std::int64_t deltaY) {
    if (!usesVirtualComputerInput() || !core_) return;
    core_->setMouseInput(deltaX, deltaY, virtualMouseLeftPressed_, virtualMouseRightPressed_);
    lastTouchInputLabel_.set(std::string("Mouse"));
}

// A click is sent as an event without motion that names both buttons; pressing right while left is
// held reports the two as down. The flag is stored after the guard, so a click made without a core
// is not remembered.
void EmulationSession::setVirtualMouseButton(bool isLeft, bool isPressed) {
    if (!usesVirtualComputerInput() || !core_) return;
    (isLeft ? virtualMouseLeftPressed_ : virtualMouseRightPressed_) = isPressed;
    core_->setMouseInput(0, 0, virtualMouseLeftPressed_, virtualMouseRightPressed_);
    if (isPressed) lastTouchInputLabel_.set(std::string(isLeft ? "Left Click" : "Right Click"));
}

// Scales a point from view size to frame size. In a view 800 wide over a frame 400 wide, x = 600
// becomes 300, x = 800 becomes 400 and is clamped to 399, and a negative x becomes 0.
void EmulationSession::setTouchLocation(double x, double y, double width, double height, bool isPressed) {
    if (!selectedROM_->has_value() || (*selectedROM_)->console != ConsoleKind::threeDS || !core_) return;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(width > 0) || !(height > 0)) return;
    const EmulatorFrame frame = videoOutput_.frame();
    const double fx = x / width * frame.width();
    const double fy = y / height * frame.height();
    // A point that is no number says nothing about where the player touched.
    if (!std::isfinite(fx) || !std::isfinite(fy)) return;
    const auto clampTo = [](double value, int size) {
        // The inner max keeps the upper bound at 0 for an empty frame; std::clamp needs a lower
        // bound that does not exceed the upper one. Clamping before the cast keeps the conversion
        // to an integer in range.
        const double top = std::max(0, size - 1);
        return static_cast<std::int64_t>(std::clamp(std::trunc(value), 0.0, top));
    };
    core_->setTouchState(clampTo(fx, frame.width()), clampTo(fy, frame.height()), isPressed);
}

// Game-specific names are tried before those of the console. Initial D runs on NAOMI 2, so in the
// reverse order it would get the preset's labels instead of its pedals and gears.
std::string EmulationSession::touchLabel(ControllerButton button) const {
    using B = ControllerButton;
    const std::string plain(controller_button::label(button));
    if (!selectedROM_->has_value()) return plain;
    const ROMItem& item = **selectedROM_;
    if (isInitialDCabinet()) {
        switch (button) {
        case B::down: return "View";
        case B::left:
        case B::right: return "Steering";
        case B::a: return "Accelerator";
        case B::b: return "Brake";
        case B::x: return "Gear Up";
        case B::y: return "Gear Down";
        case B::start: return "Start";
        case B::select: return "Coin";
        default: return plain;
        }
    }
    if (item.usesTekkenControls()) {
        switch (button) {
        case B::a: return "Right Kick";
        case B::b: return "Left Kick";
        case B::x: return "Right Punch";
        case B::y: return "Left Punch";
        case B::l: return item.usesTekkenTagControls() ? "Tag" : "L";
        case B::start: return "Start";
        case B::select: return "Coin";
        default: return plain;
        }
    }
    switch (item.console) {
    case ConsoleKind::model3:
        switch (button) {
        case B::a: return "Punch";
        case B::b: return "Kick";
        case B::x: return "Guard";
        case B::y: return "Escape";
        case B::l: return "Service";
        case B::r: return "Test";
        case B::start: return "Start";
        case B::select: return "Coin";
        default: return plain;
        }
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    // These consoles share the preset's names, so the label of one button can change with
    // setCPSButtonPreset().
    case ConsoleKind::model2: return cps_button_preset::displayLabel(*cpsButtonPreset_, button);
    default: return plain;
    }
}

std::string EmulationSession::virtualKeyboardLabel(KeyboardKey key) {
    switch (key) {
    case KeyboardKey::arrowUp: return "Up";
    case KeyboardKey::arrowDown: return "Down";
    case KeyboardKey::arrowLeft: return "Left";
    case KeyboardKey::arrowRight: return "Right";
    case KeyboardKey::returnKey: return "Enter";
    case KeyboardKey::backspace: return "Backspace";
    case KeyboardKey::space: return "Space";
    case KeyboardKey::escape: return "Esc";
    case KeyboardKey::tab: return "Tab";
    default: {
        std::string text(keyboard_key::rawValue(key));
        // Raises only ASCII letters and ignores the locale, so "q" becomes "Q" and digits stay as
        // they are.
        for (auto& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    }
    }
}

} // namespace vestari
