/*
 * Feeds RinghostInputSystem with made-up SDL key events and SDL virtual joysticks and checks what
 * its queries answer. Key events go straight in through HandleEvent, while values set on a virtual
 * device are read after a Poll. Tests that need devices attach them before InitializeSystem, which
 * is where the system finds them. Time comes from a variable in the fixture that a test moves by
 * hand, so movement that depends on elapsed time is exact. With no device attached, the touch
 * controls stand in as joystick and mouse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "ringhost/RinghostInputSystem.h"
#include "ringhost/RinghostTestSupport.h"

namespace vestari::testing {
namespace {

SDL_Event key_event(int scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // Copying the bytes puts values such as -1 or 100000 into the enum field without a cast, which
    // C++ leaves undefined for numbers outside the enum's range.
    std::memcpy(&event.key.keysym.scancode, &scancode, sizeof scancode); // any int, as the runtime may hand it

    return event;
}

// Owns the SDL subsystems, the virtual devices and the system under test. A test that keeps device
// handles calls release() at its end, while SDL is still running.
class RinghostInputSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override {
        // The order matters: the input system lets go of its controllers, then the devices are
        // detached, and the subsystems quit last.
        input.CloseControllers();
        for (int index : attached) {
            SDL_JoystickDetachVirtual(index);
        }
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    }
    // A virtual device; SDL maps a game-controller type by its axis and button order.
    SDL_Joystick* attach(SDL_JoystickType type, int axes, int buttons, int hats, const char* name) {
        SDL_VirtualJoystickDesc desc{};
        // SDL refuses a description whose version field does not match, so the zeroed struct is
        // not enough.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = Uint16(type);
        desc.naxes = Uint16(axes);
        desc.nbuttons = Uint16(buttons);
        desc.nhats = Uint16(hats);
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // Newest goes to the front, so TearDown detaches the highest index first. SDL renumbers
        // the devices behind a removed one, and going upwards would leave the remaining indices
        // pointing at the wrong device.
        attached.insert(attached.begin(), index);
        SDL_Joystick* handle = SDL_JoystickOpen(index); // to drive it; SDL shares the device
        handles.push_back(handle);
        return handle;
    }
    // Closes the test's own handles; those the input system opened are closed by CloseControllers.
    void release() {
        for (auto* handle : handles) {
            SDL_JoystickClose(handle);
        }
        handles.clear();
    }

    // The clock, in milliseconds, that the lambda below reads afresh at each call. It is declared
    // before the input system so that it already has a value when that is constructed.
    Uint32 now = 1000;
    RinghostInputSystem input{[this] { return now; }};
    std::vector<int> attached;
    std::vector<SDL_Joystick*> handles;
};

TEST_F(RinghostInputSystemTest, KeysOnlyFromOneTo511) {
    ASSERT_TRUE(input.InitializeSystem());
    // 0 is SDL's unknown scancode and 512 is SDL_NUM_SCANCODES, one past the last. Such codes are
    // dropped without a trace, and their name is empty.
    for (int code : {0, 512, -1, 100000}) {
        input.HandleEvent(key_event(code, true));
        EXPECT_FALSE(input.IsKeyPressed(0, code)) << code;
        EXPECT_EQ(input.GetKeyName(code), "") << code;
    }
    // 1 and 511 are the two ends of the accepted range. The release is checked as well, so a key
    // cannot stay stuck.
    for (int code : {1, 34, 511}) {
        input.HandleEvent(key_event(code, true));
        EXPECT_TRUE(input.IsKeyPressed(0, code)) << code;
        input.HandleEvent(key_event(code, false));
        EXPECT_FALSE(input.IsKeyPressed(0, code)) << code;
    }
    EXPECT_EQ(input.GetKeyName(SDL_SCANCODE_A), "A");
}

TEST_F(RinghostInputSystemTest, KeyNamesResolveToScancodes) {
    using Case = std::pair<const char*, int>;
    for (auto [name, code] : {Case{"UP", 82}, {"DOWN", 81}, {"LEFT", 80}, {"RIGHT", 79}, {"RETURN", 40},
                              {"ESCAPE", 41}, {"SPACE", 44}, {"5", SDL_SCANCODE_5}, {"A", SDL_SCANCODE_A},
                              {"", 0}, {"NoSuchKey", 0}}) {
        EXPECT_EQ(RinghostInputSystem::ScancodeFromSupermodelKeyName(name), code) << name;
        // The two lookups report failure differently: the scancode function gives 0 and
        // GetKeyIndex gives -1, for an empty name as well as an unknown one.
        EXPECT_EQ(input.GetKeyIndex(name), code == 0 ? -1 : code) << name;
    }
    EXPECT_EQ(RinghostInputSystem::ScancodeFromSupermodelKeyName(nullptr), 0);
}

TEST_F(RinghostInputSystemTest, MappingStringsReadTheSources) {
    ASSERT_TRUE(input.InitializeSystem());
    EXPECT_FALSE(input.IsMappingActive("KEY_5"));
    input.HandleEvent(key_event(SDL_SCANCODE_5, true));
    EXPECT_TRUE(input.IsMappingActive("KEY_5"));
    // A comma separates alternatives, and one active source is enough: KEY_6 is up, KEY_5 is down.
    EXPECT_TRUE(input.IsMappingActive("KEY_6,KEY_5"));
    EXPECT_FALSE(input.IsMappingActive("NONE"));
    // The touch mouse stands at the screen centre while the analog gun is on.
    input.SetGunTouchEnabled(true);
    input.SetVirtualAnalogGunEnabled(true);
    // The joystick named first does not mask the mouse behind it. 248 and 192 are half of the
    // default 496 by 384 display.
    EXPECT_EQ(input.MappingAxisValue("JOY_XAXIS,MOUSE_XAXIS"), 248);
    EXPECT_EQ(input.MappingAxisValue("MOUSE_YAXIS"), 192);
}

TEST_F(RinghostInputSystemTest, VirtualJoystickStandsInForNoController) {
    ASSERT_TRUE(input.InitializeSystem());
    EXPECT_EQ(input.GetNumJoysticks(), 0);
    EXPECT_EQ(input.GetJoyDetails(0), nullptr);
    EXPECT_EQ(input.GetNumMice(), 0);
    // Until these switches are on there is neither a joystick nor a mouse; afterwards there is
    // exactly one of each.
    input.SetVirtualAnalogGunEnabled(true);
    input.SetGunTouchEnabled(true);
    EXPECT_EQ(input.GetNumJoysticks(), 1);
    EXPECT_TRUE(input.UseVirtualJoystick());
    EXPECT_FALSE(input.UseVirtualWheel());
    // Index -1 asks for any device and finds the same virtual one as index 0. Index 1 does not
    // exist and gives null.
    for (int joystick : {0, -1}) {
        const JoyDetails* details = input.GetJoyDetails(joystick);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->name, "Touch Gun");
        EXPECT_TRUE(details->hasAxis[0]);
        EXPECT_TRUE(details->hasAxis[1]);
        EXPECT_FALSE(details->hasAxis[2]);
    }
    EXPECT_EQ(input.GetJoyDetails(1), nullptr);
    EXPECT_EQ(input.GetNumMice(), 1);
    ASSERT_NE(input.GetMouseDetails(-1), nullptr);
    EXPECT_EQ(input.GetMouseDetails(0)->name, "Touchscreen");
    EXPECT_TRUE(input.GetMouseDetails(0)->isAbsolute);
    EXPECT_EQ(input.GetMouseAxisValue(0, 0), 248);
    EXPECT_EQ(input.GetMouseAxisValue(-1, 1), 192);
    // A mouse index with no device reads 0, not the centre.
    EXPECT_EQ(input.GetMouseAxisValue(1, 0), 0);
    // The centre follows the display's offset as well as its size: 10 + 640 / 2 is 330 and 20 +
    // 480 / 2 is 260.
    input.SetDisplayGeometry(10, 20, 640, 480);
    EXPECT_EQ(input.GetMouseAxisValue(0, 0), 330);
    EXPECT_EQ(input.GetMouseAxisValue(0, 1), 260);
    EXPECT_FALSE(input.IsMouseButPressed(0, 0));

    struct Case {
        bool wheel, gun, stick;
        const char* name;
        bool axisY;
    };
    // A single control lends its own name, and a combination falls back to the general one. The
    // wheel alone has no second axis; adding the gun brings it back. In the last row there is no
    // joystick at all, so its name is not compared, even though gun touch is still on from above.
    for (Case c : {Case{true, false, false, "Touch Wheel", false}, {false, true, false, "Touch Gun", true},
                   {false, false, true, "Touch Stick", true}, {true, true, false, "Touch Controls", true},
                   {false, false, false, "Touch Controls", false}}) {
        input.SetVirtualWheelEnabled(c.wheel);
        input.SetVirtualAnalogGunEnabled(c.gun);
        input.SetVirtualAnalogJoystickEnabled(c.stick);
        if (c.wheel || c.gun || c.stick) {
            ASSERT_NE(input.GetJoyDetails(0), nullptr);
            EXPECT_EQ(input.GetJoyDetails(0)->name, c.name);
            EXPECT_EQ(input.GetJoyDetails(0)->hasAxis[1], c.axisY) << c.name;
        } else {
            EXPECT_EQ(input.GetJoyDetails(0), nullptr);
        }
    }
}

TEST_F(RinghostInputSystemTest, ControllerAndRawJoystickThroughVirtualDevices) {
    // Six axes and fifteen buttons are what SDL's standard controller layout uses, so the pad is
    // opened as a game controller and the flight stick as a raw joystick.
    SDL_Joystick* pad = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0, "Virtual Pad");
    SDL_Joystick* stick = attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 4, 2, 1, "Virtual Stick");
    attach(SDL_JOYSTICK_TYPE_THROTTLE, 2, 0, 0, "Virtual Throttle"); // no buttons, no hats: ignored
    SDLLogCapture log;
    ASSERT_TRUE(input.InitializeSystem());
    ASSERT_EQ(input.Controllers().size(), 2u);
    EXPECT_EQ(input.GetNumJoysticks(), 2);
    const auto& padState = input.Controllers()[0];
    EXPECT_TRUE(padState.isGameController);
    EXPECT_EQ(padState.details.numAxes, 6);
    // The pad was attached with no hats and 15 buttons, yet it reports 4 and 17. These are the
    // input system's own counts for game controllers, whereas the raw stick reports its real 4
    // axes.
    EXPECT_EQ(padState.details.numPOVs, 4);
    EXPECT_EQ(padState.details.numButtons, 17);
    EXPECT_EQ(padState.instanceId, SDL_JoystickInstanceID(pad));
    const auto& stickState = input.Controllers()[1];
    EXPECT_FALSE(stickState.isGameController);
    EXPECT_EQ(stickState.details.name, "Virtual Stick");
    EXPECT_EQ(stickState.details.numAxes, 4);
    EXPECT_TRUE(stickState.details.hasAxis[3]);
    EXPECT_FALSE(stickState.details.hasAxis[4]);
    EXPECT_TRUE(log.contains("Using raw joystick mapping; add a mapping to Config/gamecontrollerdb.txt"));
    // The log counts devices from 1, so the throttle, attached third at index 2, appears as
    // joystick 3.
    EXPECT_TRUE(log.contains("Ignoring joystick 3: Virtual Throttle"));

    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 1000);
    SDL_JoystickSetVirtualAxis(stick, 0, -2000);
    SDL_JoystickSetVirtualAxis(stick, 3, 1000);
    SDL_JoystickSetVirtualButton(stick, 1, 1);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTUP);
    // Values set on a virtual device come through with SDL's next joystick update, so the poll has
    // to stand between setting and checking.
    input.Poll();

    using Axis = std::tuple<int, int, int>; // joystick, axis, value
    // The right stick's horizontal axis is number 3 here, not SDL's 2. Index -1 looks across all
    // devices: the pad's axis 0 rests at 0, so the stick's -2000 is returned. Axes past a device's
    // last, and joystick 2, read 0.
    for (auto [joystick, axis, value] : {Axis{0, 3, 1000}, {1, 0, -2000}, {-1, 0, -2000}, {-1, 3, 1000},
                                         {0, 6, 0}, {1, 5, 0}, {2, 0, 0}}) {
        EXPECT_EQ(input.GetJoyAxisValue(joystick, axis), value) << joystick << "/" << axis;
    }
    using Button = std::tuple<int, int, bool>;
    // Start is button 7 in this numbering, not SDL's 6. With index -1 a button counts as pressed
    // if either device holds it: 7 comes from the pad and 1 from the stick.
    for (auto [joystick, button, pressed] : {Button{0, 7, true}, {0, 0, false}, {0, 17, false}, {1, 1, true},
                                             {1, 2, false}, {-1, 7, true}, {-1, 1, true}, {2, 1, false}}) {
        EXPECT_EQ(input.IsJoyButPressed(joystick, button), pressed) << joystick << "/" << button;
    }
    using Pov = std::tuple<int, int, int, bool>; // joystick, hat, direction, on
    // Direction 2 is left, which the pad's d-pad answers both as hat 3 and, through index -1, as
    // hat 0. The stick's hat points diagonally, so directions 0 and 3 are on together. A hat or
    // joystick that does not exist is off.
    for (auto [joystick, hat, direction, on] : {Pov{0, 3, 2, true}, {0, 0, 3, false}, {1, 0, 0, true},
                                                {1, 0, 3, true}, {1, 0, 1, false}, {1, 1, 0, false},
                                                {-1, 0, 2, true}, {5, 0, 0, false}}) {
        EXPECT_EQ(input.IsJoyPOVInDir(joystick, hat, direction), on) << joystick << "/" << hat << "/" << direction;
    }
    release();
}

TEST_F(RinghostInputSystemTest, StickAimMovesTheTouchMouse) {
    SDL_Joystick* pad = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0, "Virtual Pad");
    ASSERT_TRUE(input.InitializeSystem());
    ASSERT_EQ(input.Controllers().size(), 1u);
    input.SetGunTouchEnabled(true);
    input.SetVirtualAnalogGunEnabled(true);
    input.SetGunStickAimEnabled(true);
    EXPECT_EQ(input.MouseX(), 248);
    input.Poll(); // the first poll only notes the tick

    struct Case {
        int rightX;
        Uint32 elapsed;
        int moved;
    };
    // Full deflection for 50 ms moves 40 pixels. After 500 ms it is still 40 rather than 400, so a
    // long pause between polls cannot throw the aim across the screen. A tenth of full deflection
    // would give 4 pixels but gives 0, which shows the dead zone.
    for (Case c : {Case{32767, 50, 40}, {32767, 500, 40}, {3277, 50, 0}, {-32767, 50, -40}}) {
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, Sint16(c.rightX));
        // Movement is measured from the last position because the cases build on each other; the
        // aim is not recentred between them.
        const int before = input.MouseX();
        now += c.elapsed;
        input.Poll();
        EXPECT_EQ(input.MouseX() - before, c.moved) << c.rightX << " for " << c.elapsed << " ms";
        EXPECT_EQ(input.MouseY(), 192);
    }
    // While the sticks aim, their axes read 0; triggers still read.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // The clock has not moved since the last poll, so this one picks up the trigger without
    // shifting the aim.
    input.Poll();
    // The stick is still held at -32767 from the last case, so the 0 comes from the aiming and not
    // from a stick at rest.
    EXPECT_EQ(input.GetJoyAxisValue(0, 3), 0);
    EXPECT_EQ(input.GetJoyAxisValue(-1, 0), 0);
    EXPECT_EQ(input.GetJoyAxisValue(0, 2), 32767);
    // The moves add up to 248 + 40 + 40 + 0 - 40 = 288, so the position really differs from the
    // centre of 248.
    EXPECT_EQ(input.GetMouseAxisValue(0, 0), input.MouseX()); // aim on: the mouse, not the centre
    release();
}

} // namespace
} // namespace vestari::testing
