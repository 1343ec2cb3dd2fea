#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestari {

// Element names of a physical input profile. The controllers we synthesise carry them, so the first lookup
// by name finds their elements; profiles of other origins may name theirs differently.
inline constexpr std::string_view GCInputButtonA = "Button A";
inline constexpr std::string_view GCInputButtonB = "Button B";
inline constexpr std::string_view GCInputButtonX = "Button X";
inline constexpr std::string_view GCInputButtonY = "Button Y";
inline constexpr std::string_view GCInputLeftShoulder = "Left Shoulder";
inline constexpr std::string_view GCInputRightShoulder = "Right Shoulder";
inline constexpr std::string_view GCInputLeftTrigger = "Left Trigger";
inline constexpr std::string_view GCInputRightTrigger = "Right Trigger";
inline constexpr std::string_view GCInputLeftThumbstick = "Left Thumbstick";
inline constexpr std::string_view GCInputRightThumbstick = "Right Thumbstick";
inline constexpr std::string_view GCInputLeftThumbstickButton = "Left Thumbstick Button";
inline constexpr std::string_view GCInputRightThumbstickButton = "Right Thumbstick Button";
inline constexpr std::string_view GCInputDirectionPad = "Direction Pad";
inline constexpr std::string_view GCInputButtonMenu = "Button Menu";
inline constexpr std::string_view GCInputButtonOptions = "Button Options";
inline constexpr std::string_view GCInputButtonHome = "Button Home";

// What an element is called: aliases first, then the names it may or may not have.
struct GCElementNames {
    std::vector<std::string> aliases;
    std::optional<std::string> localizedName;
    std::optional<std::string> unmappedLocalizedName;
    std::optional<std::string> sfSymbolsName;
    std::optional<std::string> unmappedSfSymbolsName;
};

struct GCButtonElement {
    GCElementNames names;
    bool isPressed = false;
    float value = 0.0f;
    bool isActive() const { return isPressed || value > 0.1f; }
};

struct GCDirectionPadElement {
    GCElementNames names;
    float x = 0.0f; // right is positive
    float y = 0.0f; // up is positive
};

struct GCAxisElement {
    GCElementNames names;
    float value = 0.0f;
};

// A controller's generic elements by element name, as captured at one moment.
struct GCPhysicalInputProfile {
    std::map<std::string, GCButtonElement, std::less<>> buttons;
    std::map<std::string, GCDirectionPadElement, std::less<>> dpads;
    std::map<std::string, GCAxisElement, std::less<>> axes;
};

// The standard elements of an extended gamepad at one moment.
struct GCExtendedGamepad {
    bool buttonA = false, buttonB = false, buttonX = false, buttonY = false;
    float dpadX = 0.0f, dpadY = 0.0f;
    bool dpadUp = false, dpadDown = false, dpadLeft = false, dpadRight = false;
    bool leftShoulder = false, rightShoulder = false;
    float leftTrigger = 0.0f, rightTrigger = 0.0f;
    std::optional<bool> leftThumbstickButton, rightThumbstickButton; // absent: the pad has none
    bool buttonMenu = false;
    std::optional<bool> buttonOptions, buttonHome;
    float leftThumbstickX = 0.0f, leftThumbstickY = 0.0f, rightThumbstickX = 0.0f, rightThumbstickY = 0.0f;
};

// A direction pad and two buttons, read without a profile.
struct GCMicroGamepad {
    float dpadX = 0.0f, dpadY = 0.0f;
    bool buttonA = false, buttonX = false, buttonMenu = false;
};

// One controller as the game-controller layer sees it.
class GameController {
public:
    virtual ~GameController() = default;
    virtual std::optional<std::string> vendorName() const = 0;
    virtual bool hasExtendedGamepad() const = 0;
    virtual bool hasMicroGamepad() const { return false; }
    // Current values; meaningful only when the controller has that gamepad. Read right after
    // physicalInputProfile(), the extended gamepad gives the same moment's values.
    virtual GCExtendedGamepad extendedGamepad() { return {}; }
    virtual GCMicroGamepad microGamepad() { return {}; }
    // The captured profile, valid until the next call.
    virtual const GCPhysicalInputProfile& physicalInputProfile() = 0;
    // Called on the main thread when one of the controller's values changed; empty clears it.
    virtual void setValueChangedHandler(std::function<void()> handler) { (void)handler; }
};

// The list of attached controllers, in device-index order. Connections and disconnections are posted on
// the notification centre under these names, with the controller's address as the object.
class GameControllerFramework {
public:
    static constexpr std::string_view didConnect = "GCControllerDidConnectNotification";
    static constexpr std::string_view didDisconnect = "GCControllerDidDisconnectNotification";

    virtual ~GameControllerFramework() = default;
    virtual std::vector<std::shared_ptr<GameController>> controllers() = 0;
};

} // namespace vestari
