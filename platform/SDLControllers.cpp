/*
 * Runs SDL's controller input for the whole process and turns pad state into plain readings.
 * ensureStarted() has to succeed before events are pumped or devices read. Each pump passes button
 * and axis events to the listeners, notes device changes in a counter and then empties the
 * controller part of the queue. The state is shared without a lock, so calls must not overlap
 * between threads.
 */
#include "platform/SDLControllers.h"

#include <SDL.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/Log.h"

namespace vestari::sdl_controllers {

namespace {
bool started = false;
bool reportedFailure = false;
int nextListenerToken = 1;
std::uint64_t generation = 0;
// A function-local static is built on first use, so listeners can be added even while other files'
// globals are still being initialised.
std::vector<std::pair<int, ControllerEventListener>>& listeners() {
    static std::vector<std::pair<int, ControllerEventListener>> list;
    return list;
}
} // namespace

bool ensureStarted() {
    if (started) return true;
    // The hints are set before SDL_InitSubSystem because the joystick drivers consult them while
    // starting.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_SWITCH", "1");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_MFI", "0");
    // SDL's events part would take SIGINT and SIGTERM for an SDL_QUIT event nobody reads: the process could no
    // longer be asked to stop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        if (!reportedFailure) {
            reportedFailure = true;
            log_line("Halcyra", "GameControllerBridge", std::string("SDL controllers could not start: ") + SDL_GetError());
        }
        return false;
    }
    SDL_JoystickEventState(SDL_ENABLE);
    SDL_GameControllerEventState(SDL_ENABLE);
    started = true;
    return true;
}

void pumpEvents() {
    SDL_PumpEvents();
    SDL_GameControllerUpdate();
    SDL_Event events[32];
    int n;
    // Takes events in batches: 40 waiting events come as 32, then 8, and the next call returns 0
    // and ends the loop.
    while ((n = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP)) > 0) {
        for (int i = 0; i < n; ++i) {
            // Axis and button events use different members of the event union, so the type decides
            // where the instance id is read.
            const int id = events[i].type == SDL_CONTROLLERAXISMOTION ? events[i].caxis.which : events[i].cbutton.which;
            // A copy: a listener may remove itself.
            const auto current = listeners();
            for (const auto& [token, listener] : current) listener(id);
        }
    }
    // Peeking leaves the events queued, so this must precede the flush below. The counter rises by
    // at most one per pump: two pads attached between pumps add 1, so compare it for change, not
    // as a number of devices.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED) > 0 ||
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED) > 0)
        ++generation;
    // Nothing else reads SDL's controller events; drop them so the queue never fills.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
}

std::uint64_t deviceGeneration() { return generation; }

int addControllerEventListener(ControllerEventListener listener) {
    const int token = nextListenerToken++;
    listeners().emplace_back(token, std::move(listener));
    return token;
}

void removeControllerEventListener(int token) {
    auto& list = listeners();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == token; }), list.end());
}

// The loop index is used directly as SDL's button or axis number, so the array order is SDL's enum
// order.
SDLPadReading read(SDL_GameController* controller) {
    SDLPadReading r;
    for (int n = 0; n < SDLPadReading::buttonCount; ++n)
        r.buttons[n] = SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(n)) != 0;
    for (int n = 0; n < SDLPadReading::axisCount; ++n)
        r.axes[n] = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(n));
    return r;
}

SDLPadReading read(SDL_Joystick* joystick) {
    SDLPadReading r;
    const int buttons = SDL_JoystickNumButtons(joystick);
    const int axes = SDL_JoystickNumAxes(joystick);
    // Both limits matter: extra buttons on a large joystick would overrun the array, and entries
    // past a small one's count keep their initial value.
    for (int n = 0; n < SDLPadReading::buttonCount && n < buttons; ++n) r.buttons[n] = SDL_JoystickGetButton(joystick, n) != 0;
    for (int n = 0; n < SDLPadReading::axisCount && n < axes; ++n) r.axes[n] = SDL_JoystickGetAxis(joystick, n);
    return r;
}

// The two divisors make both ends exact: -32768 gives -1 and 32767 gives 1. A single divisor would
// miss or overshoot one end.
float axisValue(std::int16_t raw) { return raw < 0 ? raw / 32768.0f : raw / 32767.0f; }

float triggerValue(std::int16_t raw) { return raw < 0 ? 0.0f : raw / 32767.0f; }

} // namespace vestari::sdl_controllers
