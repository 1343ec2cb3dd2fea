#pragma once
// SDL's virtual joysticks for the controller tests: attached under a name of their own, set through an open
// handle, detached when the test lets go of them.
#include <SDL.h>

#include <stdexcept>

#include "platform/SDLControllers.h"

namespace vestari::testing {

struct VirtualJoystick {
    int index = -1;
    SDL_Joystick* handle = nullptr;
    explicit VirtualJoystick(const char* name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_ARCADE_STICK) {
        if (!sdl_controllers::ensureStarted()) throw std::runtime_error(SDL_GetError());
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.name = name;
        index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) throw std::runtime_error(SDL_GetError());
        handle = SDL_JoystickOpen(index);
        // A mapped pad's triggers rest at the bottom of the joystick range.
        if (type == SDL_JOYSTICK_TYPE_GAMECONTROLLER)
            for (int axis : {4, 5}) SDL_JoystickSetVirtualAxis(handle, axis, -32768);
    }
    ~VirtualJoystick() { detach(); }
    void detach() {
        if (!handle) return;
        // Device indices shift as others leave: find ours by its instance.
        const SDL_JoystickID id = SDL_JoystickInstanceID(handle);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        SDL_JoystickClose(handle);
        handle = nullptr;
    }
    void press(int button, bool down = true) { SDL_JoystickSetVirtualButton(handle, button, down ? 1 : 0); }
    void axis(int n, Sint16 v) { SDL_JoystickSetVirtualAxis(handle, n, v); }
};

} // namespace vestari::testing
