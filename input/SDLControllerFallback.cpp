/*
 * Opens the joysticks that SDL does not treat as game controllers and maps their readings to a
 * ControllerState. ensureControllers keeps the list of open handles current, and the reading
 * methods and debugText work from that list.
 */
#include "input/SDLControllerFallback.h"

#include <SDL.h>

#include "input/GameControllerDiagnostics.h"
#include "input/SDLPadSnapshot.h"
#include "platform/SDLControllers.h"

namespace vestari {

SDLControllerFallback::~SDLControllerFallback() { closeAll(); }

// The list owns its handles, so each is closed before the entries are dropped.
void SDLControllerFallback::closeAll() {
    for (auto& [joystick, name] : joysticks_) SDL_JoystickClose(joystick);
    joysticks_.clear();
}

bool SDLControllerFallback::ensureControllers(bool* rebuilt, bool pump) {
    if (rebuilt) *rebuilt = false;
    if (!sdl_controllers::ensureStarted()) return false;
    if (pump) sdl_controllers::pumpEvents();
    // Only the joysticks read here count: a mapped pad coming or going is the game-controller layer's.
    const int devices = SDL_NumJoysticks();
    bool attached = true;
    for (auto& [joystick, name] : joysticks_) attached = attached && SDL_JoystickGetAttached(joystick);
    const std::uint64_t generation = sdl_controllers::deviceGeneration();
    // The generation is compared as well as the count, because swapping one device for another
    // leaves the count unchanged.
    if (attached && devices == deviceCount_ && generation == listedGeneration_) return !joysticks_.empty();
    deviceCount_ = devices;
    listedGeneration_ = generation;
    int count = 0;
    for (int index = 0; index < devices; ++index) count += SDL_IsGameController(index) ? 0 : 1;
    // A mapped pad joining one open joystick raises devices from 1 to 2, but count stays 1, so the
    // open handles are kept. On the first call joystickCount_ is -1, so the list is built and
    // reported as rebuilt even with no devices.
    if (count == joystickCount_ && attached) return !joysticks_.empty();

    closeAll();
    joystickCount_ = count;
    if (rebuilt) *rebuilt = true;
    for (int index = 0; index < devices; ++index) {
        if (SDL_IsGameController(index)) continue;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick) continue;
        const char* name = SDL_JoystickName(joystick);
        joysticks_.emplace_back(joystick, name && *name ? name : "Gamepad");
    }
    return !joysticks_.empty();
}

std::optional<std::pair<std::string, ControllerState>> SDLControllerFallback::bestInput(const ProfileLookup& lookup, bool ensure) {
    if (ensure ? !ensureControllers() : joysticks_.empty()) return std::nullopt;
    const ControllerMappingProfile* resolved = lookup ? lookup() : nullptr;
    const ControllerMappingProfile& profile = resolved ? *resolved : ControllerMappingEngine::defaultMapping();
    std::optional<std::pair<std::string, ControllerState>> first;
    for (auto& [joystick, name] : joysticks_) {
        auto state = ControllerMappingEngine::controllerState(physicalInputSnapshot(sdl_controllers::read(joystick)), profile);
        // An empty summary means no mapped press, so an idle joystick does not hide an active one
        // after it.
        if (!mappedSummary(state).empty()) return std::pair{name, state};
        if (!first) first = std::pair{name, state};
    }
    return first;
}

std::optional<ControllerMappingLiveInput> SDLControllerFallback::firstLiveInput() {
    if (!ensureControllers()) return std::nullopt;
    // True from ensureControllers means the list is not empty, which front() requires.
    auto& [joystick, name] = joysticks_.front();
    return ControllerMappingLiveInput{name, "SDL/HID", physicalInputSnapshot(sdl_controllers::read(joystick))};
}

std::string SDLControllerFallback::debugText(const ControllerState& state) const {
    std::string names;
    for (const auto& [joystick, name] : joysticks_) names += (names.empty() ? "" : ", ") + name;
    const std::string summary = mappedSummary(state);
    return "SDL [" + names + "]: " + (summary.empty() ? "Raw: none" : "Mapped: " + summary);
}

} // namespace vestari
