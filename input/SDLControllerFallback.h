#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/ControllerMappingEngine.h"

struct _SDL_Joystick;

namespace vestari {

// Reads the joysticks SDL has no game-controller mapping for, so a pad is never read twice: mapped pads are
// followed as game controllers. Main thread only; the game-controller bridge owns one.
class SDLControllerFallback {
public:
    using ProfileLookup = std::function<const ControllerMappingProfile*()>;

    SDLControllerFallback() = default;
    ~SDLControllerFallback();
    SDLControllerFallback(const SDLControllerFallback&) = delete;
    SDLControllerFallback& operator=(const SDLControllerFallback&) = delete;

    // Starts SDL on first use and keeps the open list in step with what is attached; true when a joystick is
    // open. rebuilt tells the caller to forget its last published state. A caller that has just taken in SDL's
    // events passes pump false.
    bool ensureControllers(bool* rebuilt = nullptr, bool pump = true);

    // The first joystick with a press mapped through the profile (identity when the lookup has none), else the
    // first joystick; absent when none is open. ensure false reads the list as the caller just ensured it.
    std::optional<std::pair<std::string, ControllerState>> bestInput(const ProfileLookup& profile, bool ensure = true);

    // The first open joystick's name and current snapshot, for the mapping editor.
    std::optional<ControllerMappingLiveInput> firstLiveInput();

    // "SDL [name, name]: Mapped: …" or "… Raw: none".
    std::string debugText(const ControllerState& state) const;

private:
    void closeAll();

    std::vector<std::pair<_SDL_Joystick*, std::string>> joysticks_;
    int joystickCount_ = -1; // of the joysticks without a controller mapping
    int deviceCount_ = -1;   // of all SDL joysticks
    std::uint64_t listedGeneration_ = 0;
};

} // namespace vestari
