#pragma once
#include <string>

namespace vestari {

struct KeyDetails {
    std::string name;
};

struct MouseDetails {
    std::string name;
    bool isAbsolute = false;
};

constexpr int kNumJoyAxes = 8;

struct JoyDetails {
    std::string name;
    int numAxes = 0;
    int numPOVs = 0;
    int numButtons = 0;
    bool hasFFeedback = false;
    bool hasAxis[kNumJoyAxes] = {};
    std::string axisName[kNumJoyAxes];
    bool axisHasFFeedback[kNumJoyAxes] = {};
};

enum class ForceFeedback { Stop, Constant, SelfCenter, Friction, Vibrate };

// The input system the core's input layer asks each frame. The base resolves the mapping
// strings the host binds: alternatives separated by commas, each one of "KEY_<name>",
// "MOUSE_XAXIS", "MOUSE_YAXIS", "MOUSE_<LEFT|MIDDLE|RIGHT>_BUTTON", "JOY[n]_<axis>" (XAXIS,
// YAXIS, ZAXIS, RXAXIS, RYAXIS, RZAXIS), "JOY[n]_<axis>_POS|NEG", "JOY[n]_BUTTON<b>" and
// "JOY[n]_<UP|DOWN|LEFT|RIGHT>" (n and b count from 1; no n means any joystick), or "NONE".
class CInputSystem {
public:
    explicit CInputSystem(const char* systemName) : name(systemName) {}
    virtual ~CInputSystem() = default;

    const std::string name;

    virtual bool InitializeSystem() = 0;
    virtual int GetKeyIndex(const char* keyName) = 0;
    virtual std::string GetKeyName(int keyIndex) = 0;
    virtual bool IsKeyPressed(int keyboard, int keyIndex) const = 0;
    virtual int GetMouseAxisValue(int mouse, int axis) const = 0;
    virtual int GetMouseWheelDir(int mouse) const = 0;
    virtual bool IsMouseButPressed(int mouse, int button) const = 0;
    virtual int GetJoyAxisValue(int joystick, int axis) const = 0;
    virtual bool IsJoyPOVInDir(int joystick, int pov, int direction) const = 0;
    virtual bool IsJoyButPressed(int joystick, int button) const = 0;
    virtual bool ProcessForceFeedbackCmd(int joystick, int axis, ForceFeedback command, float strength) = 0;
    virtual int GetNumKeyboards() = 0;
    virtual int GetNumMice() = 0;
    virtual int GetNumJoysticks() = 0;
    virtual const KeyDetails* GetKeyDetails(int keyboard) = 0;
    virtual const MouseDetails* GetMouseDetails(int mouse) = 0;
    virtual const JoyDetails* GetJoyDetails(int joystick) = 0;
    virtual bool Poll() = 0;
    virtual void GrabMouse() {}
    virtual void UngrabMouse() {}

    // A digital input: any alternative pressed (an axis counts past half way).
    bool IsMappingActive(const std::string& mapping);
    // An analog input: the alternative of largest magnitude (keys and buttons are 0 or 32767).
    int MappingAxisValue(const std::string& mapping);

private:
    int TermValue(const std::string& term, bool digital);
};

// Supermodel's default axis names.
extern const char* const kDefaultAxisNames[kNumJoyAxes];

} // namespace vestari
