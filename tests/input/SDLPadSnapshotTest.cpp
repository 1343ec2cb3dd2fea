/*
 * Checks that raw SDL axis and button values turn into the same snapshot values whether the device
 * is read as a mapped controller or as a bare joystick. One table of cases runs against a virtual
 * device of each type. For each case the device is put at rest, one input is set, and the snapshot
 * is read back through the reader that fits the device.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include "input/SDLPadSnapshot.h"
#include "support/TestSupport.h"

using namespace vestari;

namespace {
using P = ControllerPhysicalButton;
using A = ControllerPhysicalAxis;

// A virtual device of SDL's own, attached for one test.
struct VirtualPad {
    int index = -1;
    SDL_Joystick* joystick = nullptr;
    // After construction exactly one of the two pointers is set, and read() and the destructor
    // choose by it.
    SDL_GameController* controller = nullptr;

    explicit VirtualPad(SDL_JoystickType type) {
        if (!sdl_controllers::ensureStarted()) throw std::runtime_error(SDL_GetError());
        // The axis and button counts come from the reader, so every index it reads exists on the
        // device.
        index = SDL_JoystickAttachVirtual(type, SDLPadReading::axisCount, SDLPadReading::buttonCount, 0);
        if (index < 0) throw std::runtime_error(SDL_GetError());
        if (SDL_IsGameController(index)) controller = SDL_GameControllerOpen(index);
        else joystick = SDL_JoystickOpen(index);
        if (!controller && !joystick) throw std::runtime_error(SDL_GetError());
    }
    // The handle is closed before the device is detached.
    ~VirtualPad() {
        if (controller) SDL_GameControllerClose(controller);
        if (joystick) SDL_JoystickClose(joystick);
        SDL_JoystickDetachVirtual(index);
    }
    // A controller's joystick is borrowed from its handle, so closing the controller is enough and
    // the joystick must not be closed as well.
    SDL_Joystick* device() const { return controller ? SDL_GameControllerGetJoystick(controller) : joystick; }
    ControllerPhysicalInputSnapshot read() const {
        // Virtual values only take effect when SDL updates its joysticks, so reading without this
        // step would return the previous case's values.
        sdl_controllers::pumpEvents();
        return physicalInputSnapshot(controller ? sdl_controllers::read(controller) : sdl_controllers::read(joystick));
    }
};
} // namespace

TEST(SDLPadSnapshotTest, valuesConvertTheSameForControllersAndBareJoysticks) {
    vestari::testing::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    struct Case {
        int axis; // -1: none
        std::int16_t value;
        int button; // -1: none
        P physical;
        float buttonValue;
        A readAxis;
        float axisValue;
        bool joystickOnly = false; // SDL's controller mapping never reports a trigger below 0
    };
    // Vertical axes change sign, so -32768 becomes 1.0. The two halves of the range are scaled
    // apart: -16384 / 32768 is exactly -0.5, and 32767 must reach a full 1.0, where division by
    // 32768 would give 0.99997 and fail. Triggers stop at 0, so -100 reads as 0.0. Buttons 4 and 5
    // both arrive as options. Cases without a stick movement expect leftX to stay at 0.
    const Case cases[] = {
        {1, -32768, -1, P::a, 0.0f, A::leftY, 1.0f},
        {1, 32767, -1, P::a, 0.0f, A::leftY, -1.0f},
        {0, -16384, -1, P::a, 0.0f, A::leftX, -0.5f},
        {3, -32768, -1, P::a, 0.0f, A::rightY, 1.0f},
        {4, -100, -1, P::leftTrigger, 0.0f, A::leftX, 0.0f, true},
        {4, -32768, -1, P::leftTrigger, 0.0f, A::leftX, 0.0f},
        {5, 32767, -1, P::rightTrigger, 1.0f, A::leftX, 0.0f},
        {-1, 0, 4, P::options, 1.0f, A::leftX, 0.0f}, // back
        {-1, 0, 5, P::options, 1.0f, A::leftX, 0.0f}, // guide
        {-1, 0, 6, P::menu, 1.0f, A::leftX, 0.0f},
        {-1, 0, 2, P::x, 1.0f, A::leftX, 0.0f},
        {-1, 0, 14, P::dpadRight, 1.0f, A::leftX, 0.0f},
    };
    for (auto type : {SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_JOYSTICK_TYPE_ARCADE_STICK}) {
        VirtualPad pad(type);
        // SDL maps the first type and leaves the second to be read as a bare joystick.
        EXPECT_EQ(pad.controller != nullptr, type == SDL_JOYSTICK_TYPE_GAMECONTROLLER);
        for (const auto& c : cases) {
            if (c.joystickOnly && pad.controller) continue;
            // A mapped controller's triggers rest at the bottom of the joystick range.
            for (int n = 0; n < SDLPadReading::axisCount; ++n)
                SDL_JoystickSetVirtualAxis(pad.device(), n, n >= 4 && pad.controller ? -32768 : 0);
            // The device is shared by all cases of its type, so a button left down would carry
            // over into the next one.
            for (int n = 0; n < SDLPadReading::buttonCount; ++n) SDL_JoystickSetVirtualButton(pad.device(), n, 0);
            // Set after the reset, which would otherwise overwrite it.
            if (c.axis >= 0) SDL_JoystickSetVirtualAxis(pad.device(), c.axis, c.value);
            if (c.button >= 0) SDL_JoystickSetVirtualButton(pad.device(), c.button, 1);
            auto s = pad.read();
            const std::string what = std::to_string(type) + " axis " + std::to_string(c.axis) + " button " +
                                     std::to_string(c.button);
            EXPECT_FLOAT_EQ(s.value(c.physical), c.buttonValue) << what;
            EXPECT_FLOAT_EQ(s.axis(c.readAxis), c.axisValue) << what;
        }
    }
}
