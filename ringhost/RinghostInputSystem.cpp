/*
 * Turns SDL keyboards, controllers and joysticks, together with on-screen touch controls, into the
 * key, mouse and joystick queries of CInputSystem. InitializeSystem loads the mappings and opens
 * the devices, HandleEvent records key changes, and Poll refreshes SDL's device state and moves
 * the stick-driven gun pointer. The queries then read that state. Joystick numbers index
 * controllers_, with -1 combining all devices in the axis, POV and button queries. The touch
 * controls stand in as a single joystick only while controllers_ is empty.
 */
#include "ringhost/RinghostInputSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ringhost/LinkLog.h"

namespace vestari {

namespace {

constexpr const char* kDefaultMappingPath = "Config/gamecontrollerdb.txt";
constexpr double kStickDeadZone = 0.18;

// Guards each index into keys_. Scancode 0 is SDL's unknown key and is refused.
bool valid_scancode(int scancode) { return scancode >= 1 && scancode <= 511; }

std::string guid_text(int deviceIndex) {
    char text[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(deviceIndex), text, sizeof text);
    return text;
}

// Leaves hasAxis to the caller, because which axes exist depends on the device.
JoyDetails named_details(const char* name, int axes, int hats, int buttons) {
    JoyDetails details;
    details.name = std::string(name).substr(0, 255);
    details.numAxes = axes;
    details.numPOVs = hats;
    details.numButtons = buttons;
    for (int i = 0; i < kNumJoyAxes; ++i) {
        details.axisName[i] = kDefaultAxisNames[i];
    }
    return details;
}

// The position is the axis number callers use: 0 and 1 are the left stick, 3 and 4 the right
// stick, 2 and 5 the triggers. StickAim and GetJoyAxisValue rely on this order.
const SDL_GameControllerAxis kControllerAxes[6] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,  SDL_CONTROLLER_AXIS_TRIGGERLEFT,
    SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};

// The position is the button number callers use, so reordering would change existing bindings. The
// length must match the 17 in RefreshControllers and DeviceButton.
const SDL_GameControllerButton kControllerButtons[17] = {
    SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,           SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,        SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,  SDL_CONTROLLER_BUTTON_PADDLE1,    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_GUIDE,       SDL_CONTROLLER_BUTTON_PADDLE3,    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_MISC1,       SDL_CONTROLLER_BUTTON_TOUCHPAD};

// Directions 0 to 3 mean up, down, left and right here and in kHatBits; the two tables must keep
// the same order.
const SDL_GameControllerButton kDpad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                           SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
const Uint8 kHatBits[4] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT};

// SDL axes reach -32768, which divided by 32767 falls just below -1, hence the clamp.
double unit(int value) { return std::clamp(double(value) / 32767.0, -1.0, 1.0); }

} // namespace

// An empty ticks function falls back to SDL_GetTicks; passing one lets the caller control the time
// StickAim sees.
RinghostInputSystem::RinghostInputSystem(std::function<Uint32()> ticks)
    : CInputSystem("android-sdl"), ticks_(ticks ? std::move(ticks) : std::function<Uint32()>(SDL_GetTicks)) {
    virtualDetails_ = named_details("Touch Controls", 6, 0, 0);
    virtualDetails_.hasAxis[0] = true;
    mouseDetails_.name = "Touchscreen";
    mouseDetails_.isAbsolute = true;
}

RinghostInputSystem::~RinghostInputSystem() { CloseControllers(); }

bool RinghostInputSystem::InitializeSystem() {
    std::memset(keys_, 0, sizeof keys_);
    mouseX_ = mouseY_ = 0;
    virtualX_ = virtualY_ = 0;
    // Mappings must be in place before RefreshControllers, because SDL_IsGameController answers
    // from them; a pad whose mapping came later would be opened as a raw joystick.
    if (!mappingsLoaded_) {
        LoadMappings();
    }
    SDL_GameControllerEventState(SDL_ENABLE);
    RefreshControllers();
    return true;
}

void RinghostInputSystem::LoadMappings() {
    const std::string path = mappingPath_.empty() ? kDefaultMappingPath : mappingPath_;
    // Opening the file first keeps a missing one quiet; only a file that opens but fails to load
    // is logged as an error.
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        const int count = SDL_GameControllerAddMappingsFromFile(path.c_str());
        if (count > 0) {
            InfoLog("Loaded %d SDL game controller mappings from %s", count, path.c_str());
        } else if (count < 0) {
            ErrorLog("Failed to load SDL game controller mappings from %s (%s)", path.c_str(), SDL_GetError());
        }
    }
    // Set after a failure too, so the load isn't tried again until ApplyConfig sees a different
    // path.
    mappingsLoaded_ = true;
}

// Loads nothing itself: a changed path only clears the flag, and the next InitializeSystem reads
// the file. An absent key gives an empty path, which LoadMappings replaces with the default.
void RinghostInputSystem::ApplyConfig(const ConfigTree& config) {
    const std::string path = config.has("SDLGameControllerDB") ? config.text("SDLGameControllerDB") : std::string();
    if (path != mappingPath_) {
        mappingPath_ = path;
        mappingsLoaded_ = false;
    }
}

void RinghostInputSystem::CloseControllers() {
    for (auto& device : controllers_) {
        // A state holds either a controller or a raw joystick. Closing the controller also
        // releases the joystick SDL opened beneath it, so that one must not be closed separately.
        if (device.controller != nullptr) {
            SDL_GameControllerClose(device.controller);
        } else if (device.joystick != nullptr) {
            SDL_JoystickClose(device.joystick);
        }
    }
    controllers_.clear();
}

// Rebuilds the whole list, so joystick numbers may change and pointers handed out earlier by
// GetJoyDetails become invalid. Devices that are skipped leave no gap: if SDL device 0 fails to
// open, device 1 becomes joystick 0.
void RinghostInputSystem::RefreshControllers() {
    CloseControllers();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        ControllerState state;
        if (SDL_IsGameController(i)) {
            state.controller = SDL_GameControllerOpen(i);
            if (state.controller == nullptr) {
                const char* name = SDL_GameControllerNameForIndex(i);
                ErrorLog("Failed to open game controller %d: %s (guid=%s) (%s)", i + 1, name ? name : "",
                         guid_text(i).c_str(), SDL_GetError());
                continue;
            }
            SDL_Joystick* joystick = SDL_GameControllerGetJoystick(state.controller);
            if (joystick == nullptr) {
                const char* name = SDL_GameControllerName(state.controller);
                ErrorLog("Failed to get joystick handle for controller %d: %s (%s)", i + 1, name ? name : "",
                         SDL_GetError());
                // This state hasn't reached controllers_, so CloseControllers would never release
                // it.
                SDL_GameControllerClose(state.controller);
                continue;
            }
            const char* name = SDL_GameControllerName(state.controller);
            // The counts describe the fixed layout of the tables above, not the actual pad. All 4
            // POVs read the same D-pad, as DevicePOV ignores the POV number for controllers.
            state.details = named_details(name ? name : "GameController", 6, 4, 17);
            for (int a = 0; a < 6; ++a) {
                state.details.hasAxis[a] = true;
            }
            state.isGameController = true;
            state.instanceId = SDL_JoystickInstanceID(joystick);
            controllers_.push_back(std::move(state));
            continue;
        }
        const char* indexName = SDL_JoystickNameForIndex(i);
        InfoLog("Unmapped joystick %d: %s (guid=%s). Using raw joystick mapping; add a mapping to %s for "
                "standardized layout.",
                i + 1, indexName ? indexName : "", guid_text(i).c_str(), kDefaultMappingPath);
        state.joystick = SDL_JoystickOpen(i);
        if (state.joystick == nullptr) {
            ErrorLog("Failed to open joystick %d: %s (guid=%s) (%s)", i + 1, indexName ? indexName : "",
                     guid_text(i).c_str(), SDL_GetError());
            continue;
        }
        const int axes = SDL_JoystickNumAxes(state.joystick);
        const int buttons = SDL_JoystickNumButtons(state.joystick);
        const int hats = SDL_JoystickNumHats(state.joystick);
        const char* name = SDL_JoystickName(state.joystick);
        // A device with axes alone is dropped, so it can't take a joystick number or keep the
        // touch controls from being used. One button or one hat is enough to stay.
        if (buttons <= 0 && hats <= 0) {
            InfoLog("Ignoring joystick %d: %s (guid=%s) (axes=%d, buttons=%d, hats=%d).", i + 1, name ? name : "",
                    guid_text(i).c_str(), axes, buttons, hats);
            SDL_JoystickClose(state.joystick);
            continue;
        }
        state.details = named_details(name ? name : "Joystick", axes, hats, buttons);
        for (int a = 0; a < kNumJoyAxes; ++a) {
            // With 4 reported axes, entries 0 to 3 become true and the rest false.
            state.details.hasAxis[a] = a < axes;
        }
        state.instanceId = SDL_JoystickInstanceID(state.joystick);
        controllers_.push_back(std::move(state));
    }
}

// The seven special names are matched exactly, then SDL's own name table is asked. Null, empty and
// unknown names all give 0.
int RinghostInputSystem::ScancodeFromSupermodelKeyName(const char* name) {
    if (name == nullptr || *name == '\0') {
        return 0;
    }
    static const struct {
        const char* name;
        SDL_Scancode code;
    } special[] = {{"UP", SDL_SCANCODE_UP},         {"DOWN", SDL_SCANCODE_DOWN},     {"LEFT", SDL_SCANCODE_LEFT},
                   {"RIGHT", SDL_SCANCODE_RIGHT},   {"RETURN", SDL_SCANCODE_RETURN}, {"ESCAPE", SDL_SCANCODE_ESCAPE},
                   {"SPACE", SDL_SCANCODE_SPACE}};
    for (const auto& key : special) {
        if (std::strcmp(name, key.name) == 0) {
            return key.code;
        }
    }
    return SDL_GetScancodeFromName(name);
}

int RinghostInputSystem::GetKeyIndex(const char* keyName) {
    const int code = ScancodeFromSupermodelKeyName(keyName);
    // Callers get -1 for an unknown key, where SDL uses 0.
    return code == 0 ? -1 : code;
}

std::string RinghostInputSystem::GetKeyName(int keyIndex) {
    return valid_scancode(keyIndex) ? SDL_GetScancodeName(SDL_Scancode(keyIndex)) : std::string();
}

// The keyboard number is ignored; all keyboards share one table.
bool RinghostInputSystem::IsKeyPressed(int, int keyIndex) const {
    return valid_scancode(keyIndex) && keys_[keyIndex] != 0;
}

void RinghostInputSystem::SetKey(int scancode, bool down) {
    if (valid_scancode(scancode)) {
        keys_[scancode] = down ? 1 : 0;
    }
}

void RinghostInputSystem::HandleEvent(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        // Read as a plain int: a stray value need not be one of the enum's.
        int scancode = 0;
        // Keeps the copy below from reading past the enum or leaving part of the int unset. SetKey
        // then drops values outside 1 to 511.
        static_assert(sizeof scancode == sizeof event.key.keysym.scancode);
        std::memcpy(&scancode, &event.key.keysym.scancode, sizeof scancode);
        SetKey(scancode, event.type == SDL_KEYDOWN);
    }
}

int RinghostInputSystem::GetMouseAxisValue(int mouse, int axis) const {
    if (!gunTouch_ || (mouse != 0 && mouse != -1)) {
        return 0;
    }
    // While the virtual gun is on without stick aim, the pointer reads as the display centre. With
    // displayX_ 100 and a width of 800, axis 0 gives 500.
    if (virtualGun_ && !stickAim_ && (axis == 0 || axis == 1)) {
        return axis == 0 ? displayX_ + DisplayWidth() / 2 : displayY_ + DisplayHeight() / 2;
    }
    return axis == 0 ? mouseX_ : axis == 1 ? mouseY_ : 0;
}

int RinghostInputSystem::GetMouseWheelDir(int) const { return 0; }
bool RinghostInputSystem::IsMouseButPressed(int, int) const { return false; }

// Axis numbers outside the device's range read as 0, so a binding made for a larger device is
// harmless on a smaller one.
int RinghostInputSystem::DeviceAxis(const ControllerState& device, int axis) const {
    if (device.isGameController) {
        return axis >= 0 && axis < 6 ? SDL_GameControllerGetAxis(device.controller, kControllerAxes[axis]) : 0;
    }
    return axis >= 0 && axis < device.details.numAxes ? SDL_JoystickGetAxis(device.joystick, axis) : 0;
}

bool RinghostInputSystem::DevicePOV(const ControllerState& device, int pov, int direction) const {
    if (direction < 0 || direction > 3) {
        return false;
    }
    if (device.isGameController) {
        return SDL_GameControllerGetButton(device.controller, kDpad[direction]) != 0;
    }
    // Hat values are bit masks, so a diagonal reports both of its directions as pressed.
    return pov >= 0 && pov < device.details.numPOVs && (SDL_JoystickGetHat(device.joystick, pov) & kHatBits[direction]);
}

bool RinghostInputSystem::DeviceButton(const ControllerState& device, int button) const {
    if (device.isGameController) {
        return button >= 0 && button < 17 && SDL_GameControllerGetButton(device.controller, kControllerButtons[button]);
    }
    return button >= 0 && button < device.details.numButtons && SDL_JoystickGetButton(device.joystick, button);
}

// Compares magnitudes but keeps the sign: -20000 and 15000 give -20000. On a tie the earlier
// device wins, and with no devices the result is 0.
int RinghostInputSystem::LargestAxis(int axis) const {
    int best = 0;
    for (const auto& device : controllers_) {
        const int value = DeviceAxis(device, axis);
        if (std::abs(value) > std::abs(best)) {
            best = value;
        }
    }
    return best;
}

int RinghostInputSystem::GetJoyAxisValue(int joystick, int axis) const {
    // Must come before the device reads, or one stick movement would move the pointer and the
    // game's analog axes together. Axes 2 and 5, the triggers, still get through.
    if (stickAim_ && !controllers_.empty() && (virtualStick_ || virtualGun_) &&
        (axis == 0 || axis == 1 || axis == 3 || axis == 4)) {
        return 0; // the sticks aim the gun
    }
    // The joystick number isn't checked for touch controls. Axis 0 serves all of them, while axis
    // 1 stays 0 when only the wheel is on.
    if (controllers_.empty()) {
        if (!AnyVirtual()) {
            return 0;
        }
        if (axis == 0) {
            return virtualX_;
        }
        return axis == 1 && (virtualGun_ || virtualStick_) ? virtualY_ : 0;
    }
    if (joystick == -1) {
        return LargestAxis(axis);
    }
    return joystick >= 0 && std::size_t(joystick) < controllers_.size() ? DeviceAxis(controllers_[joystick], axis) : 0;
}

bool RinghostInputSystem::IsJoyPOVInDir(int joystick, int pov, int direction) const {
    if (joystick == -1) {
        // With no devices open this is false; the touch controls have no POV.
        return std::any_of(controllers_.begin(), controllers_.end(),
                           [&](const ControllerState& d) { return DevicePOV(d, pov, direction); });
    }
    return joystick >= 0 && std::size_t(joystick) < controllers_.size() &&
           DevicePOV(controllers_[joystick], pov, direction);
}

bool RinghostInputSystem::IsJoyButPressed(int joystick, int button) const {
    if (joystick == -1) {
        return std::any_of(controllers_.begin(), controllers_.end(),
                           [&](const ControllerState& d) { return DeviceButton(d, button); });
    }
    return joystick >= 0 && std::size_t(joystick) < controllers_.size() && DeviceButton(controllers_[joystick], button);
}

bool RinghostInputSystem::ProcessForceFeedbackCmd(int, int, ForceFeedback, float) { return false; }

// Real devices replace the touch joystick in the count and are not added to it.
int RinghostInputSystem::GetNumJoysticks() {
    if (!controllers_.empty()) {
        return int(controllers_.size());
    }
    return AnyVirtual() ? 1 : 0;
}

const MouseDetails* RinghostInputSystem::GetMouseDetails(int mouse) {
    return gunTouch_ && (mouse == 0 || mouse == -1) ? &mouseDetails_ : nullptr;
}

// Here -1 is accepted only for the touch joystick; with real devices open it gives null. A
// returned device pointer lasts until the list is next rebuilt.
const JoyDetails* RinghostInputSystem::GetJoyDetails(int joystick) {
    if (controllers_.empty()) {
        return AnyVirtual() && (joystick == 0 || joystick == -1) ? &virtualDetails_ : nullptr;
    }
    return joystick >= 0 && std::size_t(joystick) < controllers_.size() ? &controllers_[joystick].details : nullptr;
}

bool RinghostInputSystem::Poll() {
    SDL_GameControllerUpdate();
    SDL_JoystickUpdate();
    // Runs after both updates so that the aim uses this poll's stick positions.
    StickAim(ticks_());
    return true;
}

void RinghostInputSystem::StickAim(Uint32 now) {
    const bool hadTick = haveAimTick_;
    const Uint32 previous = lastAimTick_;
    // The time is stored even when no aiming follows, so a controller that appears later doesn't
    // start with a long step.
    lastAimTick_ = now;
    haveAimTick_ = true;
    if (!stickAim_ || controllers_.empty() || !hadTick) {
        return;
    }
    // The unsigned difference read as signed survives counter wrap: from 0xFFFFFFF0 to 0x10 is 32
    // ms. A clock that went back gives a negative step and no movement, and a long pause counts as
    // at most 50 ms.
    const double dt = std::min(double(Sint32(now - previous)) / 1000.0, 0.05);
    if (dt <= 0) {
        return;
    }
    double x = unit(LargestAxis(3));
    double y = unit(LargestAxis(4));
    // The right stick has priority; the left one aims only while the right rests inside the dead
    // zone.
    if (std::hypot(x, y) < kStickDeadZone) {
        x = unit(LargestAxis(0));
        y = unit(LargestAxis(1));
        if (std::hypot(x, y) < kStickDeadZone) {
            return;
        }
    }
    const double length = std::hypot(x, y);
    // Speed rises from 0 at the dead zone's edge. With x 0.59, y 0 and a larger display side of
    // 1000, strength is 0.41 / 0.82 = 0.5 and speed 1600, so a 16 ms step moves 12.8, rounded to
    // 13 pixels.
    const double strength = std::clamp((length - kStickDeadZone) / (1.0 - kStickDeadZone), 0.0, 1.0);
    const double speed = 1.6 * std::max(DisplayWidth(), DisplayHeight());
    mouseX_ += int(std::lround(dt * (x / length) * strength * speed));
    mouseY_ += int(std::lround(dt * (y / length) * strength * speed));
    // Keeps the pointer on the display's last pixel at most. DisplayWidth() and DisplayHeight()
    // must be at least 1, since std::clamp needs its low bound not above its high one.
    mouseX_ = std::clamp(mouseX_, displayX_, displayX_ + DisplayWidth() - 1);
    mouseY_ = std::clamp(mouseY_, displayY_, displayY_ + DisplayHeight() - 1);
}

void RinghostInputSystem::SetGunTouchEnabled(bool enabled) {
    // Acts on a change only, so repeating the same setting doesn't throw away the pointer
    // position.
    if (enabled != gunTouch_) {
        gunTouch_ = enabled;
        mouseX_ = mouseY_ = 0;
    }
}

void RinghostInputSystem::SetGunStickAimEnabled(bool enabled) {
    if (enabled != stickAim_) {
        stickAim_ = enabled;
        // Makes the next StickAim call only record the time, so the pointer starts from the centre
        // without a jump.
        haveAimTick_ = false;
        if (enabled) {
            CenterMouse();
        }
    }
}

void RinghostInputSystem::CenterMouse() {
    if (displayW_ <= 0 || displayH_ <= 0) {
        mouseX_ = 248;
        mouseY_ = 192;
        return;
    }
    mouseX_ = displayX_ + displayW_ / 2;
    mouseY_ = displayY_ + displayH_ / 2;
}

// Doesn't move the pointer; the next StickAim step that gets past the dead zone brings it inside
// the new bounds.
void RinghostInputSystem::SetDisplayGeometry(int x, int y, int width, int height) {
    displayX_ = x;
    displayY_ = y;
    displayW_ = width;
    displayH_ = height;
}

// Must run after each change of the three flags. It edits virtualDetails_ in place, so a pointer
// from GetJoyDetails shows the new name and axes.
void RinghostInputSystem::RefreshVirtualDetails() {
    const int on = int(virtualWheel_) + int(virtualGun_) + int(virtualStick_);
    virtualDetails_.name = on > 1          ? "Touch Controls"
                           : virtualWheel_ ? "Touch Wheel"
                           : virtualGun_   ? "Touch Gun"
                           : virtualStick_ ? "Touch Stick"
                                           : "Touch Controls";
    virtualDetails_.hasAxis[1] = virtualGun_ || virtualStick_;
}

void RinghostInputSystem::SetVirtualWheelEnabled(bool enabled) {
    if (enabled != virtualWheel_) {
        virtualWheel_ = enabled;
        // Clears the shared touch position, so a deflection left by one control isn't read as
        // input from another. The two setters below do the same.
        virtualX_ = virtualY_ = 0;
        RefreshVirtualDetails();
    }
}

void RinghostInputSystem::SetVirtualAnalogGunEnabled(bool enabled) {
    if (enabled != virtualGun_) {
        virtualGun_ = enabled;
        virtualX_ = virtualY_ = 0;
        RefreshVirtualDetails();
    }
}

void RinghostInputSystem::SetVirtualAnalogJoystickEnabled(bool enabled) {
    if (enabled != virtualStick_) {
        virtualStick_ = enabled;
        virtualX_ = virtualY_ = 0;
        RefreshVirtualDetails();
    }
}

void RinghostInputSystem::SetVirtualShifterMode(bool hPattern, bool upDown) {
    shifterHPattern_ = hPattern;
    shifterUpDown_ = upDown;
}

// Both turn false as soon as a real device is open, matching GetJoyAxisValue, which then ignores
// the touch position.
bool RinghostInputSystem::UseVirtualWheel() const { return virtualWheel_ && controllers_.empty(); }
bool RinghostInputSystem::UseVirtualJoystick() const { return controllers_.empty() && AnyVirtual(); }

} // namespace vestari
