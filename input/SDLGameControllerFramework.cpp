/*
 * Presents SDL's game controllers as GameController objects and posts a notice when one connects
 * or disconnects. Asking for the controllers first refreshes the list, which keeps the objects of
 * pads still attached and opens or drops the others. SDL events reach the framework through a
 * listener and are passed by instance id to the matching controller's handler. The values
 * themselves are read when the profile or gamepad is asked for.
 */
#include "input/SDLGameControllerFramework.h"

#include <SDL.h>

#include <algorithm>
#include <array>

#include "input/SDLPadSnapshot.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/SDLControllers.h"

namespace vestari {

namespace {

// The same text becomes the only alias and the localized name, and the other three names stay
// absent.
GCElementNames named(std::string_view name) { return {{std::string(name)}, std::string(name), {}, {}, {}}; }

// Owns the SDL handle and closes it on destruction. The element pointers refer into this object's
// own profile_, so the profile's entries must stay in place after construction.
class SDLGameController final : public GameController {
public:
    explicit SDLGameController(SDL_GameController* handle) : handle_(handle) {
        const char* name = SDL_GameControllerName(handle);
        if (name && *name) name_ = name;
        // Built once; each reading only updates the values.
        for (std::size_t i = 0; i < buttonNames.size(); ++i)
            buttons_[i] = &profile_.buttons.emplace(std::string(buttonNames[i]), GCButtonElement{named(buttonNames[i])})
                                .first->second;
        dpad_ = &profile_.dpads.emplace(std::string(GCInputDirectionPad), GCDirectionPadElement{named(GCInputDirectionPad)})
                     .first->second;
        for (std::size_t i = 0; i < axisNames.size(); ++i)
            axes_[i] = &profile_.axes.emplace(std::string(axisNames[i]), GCAxisElement{named(axisNames[i])}).first->second;
    }
    ~SDLGameController() override { SDL_GameControllerClose(handle_); }

    std::optional<std::string> vendorName() const override { return name_; }
    bool hasExtendedGamepad() const override { return true; }
    // One SDL reading serves the profile and the gamepad read after it; SDL's events were taken in when the
    // framework listed its controllers.
    GCExtendedGamepad extendedGamepad() override {
        // Reads SDL only if no profile call came just before; otherwise the reading taken there is
        // returned, so both describe the same moment.
        if (!captured_) gamepad_ = vestari::extendedGamepad(sdl_controllers::read(handle_));
        // The stored reading serves one call only, so a second call without a new profile read
        // fetches current values.
        captured_ = false;
        return gamepad_;
    }
    const GCPhysicalInputProfile& physicalInputProfile() override {
        gamepad_ = vestari::extendedGamepad(sdl_controllers::read(handle_));
        captured_ = true;
        const GCExtendedGamepad& g = gamepad_;
        const auto level = [](bool pressed) { return pressed ? 1.0f : 0.0f; };
        // The order must match buttonNames, since the loop below pairs the two by index. The
        // dereferenced fields are optional and must have been filled in by the SDL reading.
        const std::array<float, buttonNames.size()> values{
            level(g.buttonA),      level(g.buttonB),       level(g.buttonX),       level(g.buttonY),
            level(g.leftShoulder), level(g.rightShoulder), g.leftTrigger,          g.rightTrigger,
            level(*g.leftThumbstickButton), level(*g.rightThumbstickButton), level(g.buttonMenu),
            level(*g.buttonOptions), level(*g.buttonHome)};
        for (std::size_t i = 0; i < values.size(); ++i) {
            buttons_[i]->value = values[i];
            // Switches are 0 or 1 and fall clearly on either side. A trigger at 0.4 keeps that
            // value but is not marked as pressed.
            buttons_[i]->isPressed = values[i] > 0.5f;
        }
        dpad_->x = g.dpadX;
        dpad_->y = g.dpadY;
        const std::array<float, axisNames.size()> axes{g.leftThumbstickX, g.leftThumbstickY, g.rightThumbstickX,
                                                       g.rightThumbstickY};
        for (std::size_t i = 0; i < axes.size(); ++i) axes_[i]->value = axes[i];
        return profile_;
    }
    void setValueChangedHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

    bool attached() const { return SDL_GameControllerGetAttached(handle_); }
    void valueChanged() {
        if (handler_) handler_();
    }

private:
    static constexpr std::array<std::string_view, 13> buttonNames{
        GCInputButtonA,       GCInputButtonB,        GCInputButtonX,
        GCInputButtonY,       GCInputLeftShoulder,   GCInputRightShoulder,
        GCInputLeftTrigger,   GCInputRightTrigger,   GCInputLeftThumbstickButton,
        GCInputRightThumbstickButton, GCInputButtonMenu, GCInputButtonOptions,
        GCInputButtonHome};
    // The sticks are axes, not direction pads: only the d-pad and the left stick may press directions.
    static constexpr std::array<std::string_view, 4> axisNames{"Left Thumbstick X Axis", "Left Thumbstick Y Axis",
                                                               "Right Thumbstick X Axis", "Right Thumbstick Y Axis"};

    SDL_GameController* handle_;
    std::optional<std::string> name_;
    GCPhysicalInputProfile profile_;
    // These point at the profile's elements in the order of buttonNames, which spares a lookup by
    // name on each reading.
    std::array<GCButtonElement*, buttonNames.size()> buttons_{};
    GCDirectionPadElement* dpad_ = nullptr;
    std::array<GCAxisElement*, axisNames.size()> axes_{};
    std::function<void()> handler_;
    GCExtendedGamepad gamepad_;
    // True from a profile read until the next gamepad read uses it up.
    bool captured_ = false;
};

} // namespace

SDLGameControllerFramework::SDLGameControllerFramework(NotificationCenter& center, MainLoop& loop)
    : center_(center), loop_(loop) {
    // The listener captures this object, so the destructor has to remove it by its token.
    listenerToken_ = sdl_controllers::addControllerEventListener([this](int id) { valueChanged(id); });
}

SDLGameControllerFramework::~SDLGameControllerFramework() { sdl_controllers::removeControllerEventListener(listenerToken_); }

void SDLGameControllerFramework::valueChanged(int instanceID) {
    // The cast relies on refresh being the only place that fills entries_, always with
    // SDLGameController objects. An id that matches no entry is ignored.
    for (auto& e : entries_)
        if (e.instanceID == instanceID) static_cast<SDLGameController&>(*e.controller).valueChanged();
}

void SDLGameControllerFramework::refresh() {
    if (!sdl_controllers::ensureStarted()) return;
    sdl_controllers::pumpEvents();
    const int count = SDL_NumJoysticks();
    // With no entries this is true, so the device count and generation alone then decide whether
    // to list again.
    const bool attached = std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) {
        return static_cast<SDLGameController&>(*e.controller).attached();
    });
    if (attached && count == listedCount_ && sdl_controllers::deviceGeneration() == listedGeneration_) return;
    listedCount_ = count;
    listedGeneration_ = sdl_controllers::deviceGeneration();
    std::vector<Entry> next;
    std::vector<std::shared_ptr<GameController>> added;
    for (int index = 0; index < count; ++index) {
        if (!SDL_IsGameController(index)) continue;
        // The device index can shift when another device leaves, so controllers are matched by
        // instance id instead.
        const int id = SDL_JoystickGetDeviceInstanceID(index);
        auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.instanceID == id; });
        if (known != entries_.end() && static_cast<SDLGameController&>(*known->controller).attached()) {
            // Reusing the entry keeps the same object, and with it the open handle and the handler
            // set on it.
            next.push_back(*known);
            continue;
        }
        SDL_GameController* handle = SDL_GameControllerOpen(index);
        if (!handle) continue;
        auto controller = std::make_shared<SDLGameController>(handle);
        next.push_back({id, controller});
        added.push_back(controller);
    }
    for (auto& old : entries_) {
        // Compares the objects rather than the ids, so a controller that was reopened under a
        // known id still has its old object reported as disconnected.
        const bool kept = std::any_of(next.begin(), next.end(), [&](const Entry& e) { return e.controller == old.controller; });
        if (kept) continue;
        center_.post(didDisconnect, old.controller.get());
        // The handle closes only after the disconnect has been handled on the main loop.
        loop_.post([keep = old.controller] {});
    }
    entries_ = std::move(next);
    // Connect notices follow the disconnects and go out once entries_ already holds the new
    // controllers.
    for (auto& c : added) center_.post(didConnect, c.get());
}

// Callers share ownership, so a controller they still hold keeps its SDL handle open after it
// leaves the list.
std::vector<std::shared_ptr<GameController>> SDLGameControllerFramework::controllers() {
    refresh();
    std::vector<std::shared_ptr<GameController>> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(e.controller);
    return out;
}

} // namespace vestari
