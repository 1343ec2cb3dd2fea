/*
 * Declares the overrides through which the core asks for key, mouse and joystick state, together
 * with the switches that shape the answers. State comes in through HandleEvent and SetKey for keys
 * and through Poll for the rest, and stays in members that the const getters can read. Separate
 * flags control the virtual wheel, gun and stick, the gun touch mouse and the stick aim, so each
 * can be changed without the others.
 */
#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ringhost/CInputSystem.h"
#include "ringhost/ConfigTree.h"

namespace vestari {

// The core's input system on SDL2: keys from the runtime's events, controllers and joysticks
// by polling, and virtual devices (a joystick at rest, a touch mouse aimed by the sticks)
// when no controller is attached. Nothing here reads SDL's event queue.
class RinghostInputSystem : public CInputSystem {
public:
    struct ControllerState {
        SDL_GameController* controller = nullptr;
        // SDL releases this joystick along with the controller it came from, so it must not be
        // closed a second time.
        SDL_Joystick* joystick = nullptr; // the controller's own when it is one
        // SDL instance ids start at 0, so -1 means no device. Unlike a device index, the id stays
        // with a device while others come and go.
        SDL_JoystickID instanceId = -1;
        JoyDetails details;
        bool isGameController = false;
    };

    // `ticks` stands in for SDL_GetTicks (stick aim measures time with it).
    explicit RinghostInputSystem(std::function<Uint32()> ticks = {});
    ~RinghostInputSystem() override;

    bool InitializeSystem() override;
    int GetKeyIndex(const char* keyName) override;
    std::string GetKeyName(int keyIndex) override;
    bool IsKeyPressed(int keyboard, int keyIndex) const override;
    int GetMouseAxisValue(int mouse, int axis) const override;
    int GetMouseWheelDir(int mouse) const override;
    bool IsMouseButPressed(int mouse, int button) const override;
    int GetJoyAxisValue(int joystick, int axis) const override;
    bool IsJoyPOVInDir(int joystick, int pov, int direction) const override;
    bool IsJoyButPressed(int joystick, int button) const override;
    bool ProcessForceFeedbackCmd(int joystick, int axis, ForceFeedback command, float strength) override;
    int GetNumKeyboards() override { return 1; }
    // The mouse count follows gunTouch_: one mouse while it is set, none otherwise.
    int GetNumMice() override { return gunTouch_ ? 1 : 0; }
    int GetNumJoysticks() override;
    // Null for any index, so a caller has to manage without keyboard details.
    const KeyDetails* GetKeyDetails(int) override { return nullptr; }
    const MouseDetails* GetMouseDetails(int mouse) override;
    const JoyDetails* GetJoyDetails(int joystick) override;
    bool Poll() override;

    void ApplyConfig(const ConfigTree& config);
    void SetGunTouchEnabled(bool enabled);
    void SetGunStickAimEnabled(bool enabled);
    void CenterMouse();
    void SetVirtualWheelEnabled(bool enabled);
    void SetVirtualAnalogGunEnabled(bool enabled);
    void SetVirtualAnalogJoystickEnabled(bool enabled);
    void SetVirtualShifterMode(bool hPattern, bool upDown);
    bool UseVirtualWheel() const;
    bool UseVirtualJoystick() const;
    void HandleEvent(const SDL_Event& event);
    void CloseControllers();
    void SetKey(int scancode, bool down);
    // Where the Model 3 screen lies; a zero size means the 496 x 384 screen itself.
    void SetDisplayGeometry(int x, int y, int width, int height);

    static int ScancodeFromSupermodelKeyName(const char* name);

    int MouseX() const { return mouseX_; }
    int MouseY() const { return mouseY_; }
    // A reference to the live list, not a copy: entries and iterators taken from it do not survive
    // a change to the vector.
    const std::vector<ControllerState>& Controllers() const { return controllers_; }
    bool ShifterHPattern() const { return shifterHPattern_; }
    bool ShifterUpDown() const { return shifterUpDown_; }

private:
    void RefreshControllers();
    void LoadMappings();
    void RefreshVirtualDetails();
    // The shifter flags do not count here: a shifter mode alone makes no virtual device.
    bool AnyVirtual() const { return virtualWheel_ || virtualGun_ || virtualStick_; }
    int DeviceAxis(const ControllerState& device, int axis) const;
    bool DevicePOV(const ControllerState& device, int pov, int direction) const;
    bool DeviceButton(const ControllerState& device, int button) const;
    int LargestAxis(int axis) const;
    void StickAim(Uint32 now);
    // Width and height fall back separately: a stored size of 640 x 0 gives 640 x 384.
    int DisplayWidth() const { return displayW_ > 0 ? displayW_ : 496; }
    int DisplayHeight() const { return displayH_ > 0 ? displayH_ : 384; }

    std::function<Uint32()> ticks_;
    // Room for SDL2's scancodes, 0 to 511; an index has to be checked against that range before
    // use.
    std::uint8_t keys_[512] = {};
    std::vector<ControllerState> controllers_;
    bool virtualWheel_ = false;
    bool virtualGun_ = false;
    bool virtualStick_ = false;
    bool shifterHPattern_ = false;
    bool shifterUpDown_ = false;
    int virtualX_ = 0;
    int virtualY_ = 0;
    JoyDetails virtualDetails_;
    bool gunTouch_ = false;
    MouseDetails mouseDetails_;
    bool stickAim_ = false;
    // Needed beside lastAimTick_ because 0 is also a valid clock reading.
    bool haveAimTick_ = false;
    Uint32 lastAimTick_ = 0;
    int mouseX_ = 0;
    int mouseY_ = 0;
    int displayX_ = 0;
    int displayY_ = 0;
    int displayW_ = 0;
    int displayH_ = 0;
    std::string mappingPath_;
    bool mappingsLoaded_ = false;
};

} // namespace vestari
