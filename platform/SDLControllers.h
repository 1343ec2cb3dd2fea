#pragma once
#include <array>
#include <cstdint>
#include <functional>

struct _SDL_GameController;
struct _SDL_Joystick;

namespace vestari {

// One raw reading of a pad in SDL's game-controller numbering: buttons A, B, X, Y, back, guide, start, left
// stick, right stick, left and right shoulder, d-pad up, down, left, right; axes left X/Y, right X/Y, left and
// right trigger (signed 16-bit, Y growing downward).
struct SDLPadReading {
    static constexpr int buttonCount = 15;
    static constexpr int axisCount = 6;
    std::array<bool, buttonCount> buttons{};
    std::array<std::int16_t, axisCount> axes{};
};

namespace sdl_controllers {

// Starts SDL's joystick, game-controller and event subsystems once for every controller reader. A failed
// start counts as no controller and is tried again at the next call; it is reported once on standard error.
bool ensureStarted();

// Lets SDL take in attach, detach and input events and drains its queue, so readings are current. Each
// game-controller button or axis event is first handed to the listeners, by joystick instance.
void pumpEvents();

// Grows whenever SDL reports a joystick or game controller added, removed or remapped. Listing devices asks
// SDL for mappings, which costs more the longer SDL runs: readers list again only when this or the count moved.
std::uint64_t deviceGeneration();

using ControllerEventListener = std::function<void(int instanceID)>;
int addControllerEventListener(ControllerEventListener listener);
void removeControllerEventListener(int token);

SDLPadReading read(_SDL_GameController* controller);
// A joystick SDL has no controller mapping for, read by its own button and axis numbers; a number the
// joystick lacks reads as released or centred.
SDLPadReading read(_SDL_Joystick* joystick);

// SDL's signed 16-bit axis as -1…1: divided by 32768 when negative, else by 32767.
float axisValue(std::int16_t raw);
// A trigger as 0…1; some drivers rest below zero, which reads 0.
float triggerValue(std::int16_t raw);

} // namespace sdl_controllers
} // namespace vestari
