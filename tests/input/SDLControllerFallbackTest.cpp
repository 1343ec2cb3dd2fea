/*
 * Checks the fallback that reads joysticks SDL has no game controller mapping for. Virtual devices
 * are plugged in, pressed and removed while one fallback object lives on, and each query must
 * reflect the devices present at that moment. The tests cover which joystick is chosen, how a
 * mapping profile affects that choice, and when the device list is rebuilt.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <stdexcept>

#include "input/SDLControllerFallback.h"
#include "input/VirtualJoystick.h"
#include "platform/SDLControllers.h"

using namespace vestari;

namespace {

using Device = vestari::testing::VirtualJoystick;

// Stands for a game without a mapping profile. The fallback asks through a function, so each call
// can supply a different profile.
const ControllerMappingProfile* noProfile() { return nullptr; }

} // namespace

TEST(SDLControllerFallbackTest, thePressingJoystickIsChosenAndMappedGamepadsAreLeftOut) {
    SDLControllerFallback fallback;
    EXPECT_FALSE(fallback.bestInput(noProfile));
    Device mapped("Mapped Pad", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    mapped.press(0);
    EXPECT_FALSE(fallback.bestInput(noProfile)); // read as a game controller, never here too

    Device first("Stick One");
    Device second("Stick Two");
    auto best = fallback.bestInput(noProfile);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, "Stick One"); // all idle: the first
    EXPECT_FALSE(best->second.a);

    second.press(0);
    best = fallback.bestInput(noProfile);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, "Stick Two");
    EXPECT_TRUE(best->second.a);
    // The list names both open joysticks, while the mapped part describes only the state passed
    // in.
    EXPECT_EQ(fallback.debugText(best->second), "SDL [Stick One, Stick Two]: Mapped: A");
    EXPECT_EQ(fallback.debugText(ControllerState{}), "SDL [Stick One, Stick Two]: Raw: none");

    // The game's profile applies: A bound to physical x only.
    auto profile = ControllerMappingProfile::identity();
    profile.buttonBindings[ControllerLogicalButton::a] = {ControllerPhysicalButton::x};
    // Stick Two is still held, but its button 0 is physical a, which no longer triggers anything.
    // The choice looks at the mapped state, so both sticks count as idle and the first one wins.
    best = fallback.bestInput([&] { return &profile; });
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, "Stick One");
    EXPECT_FALSE(best->second.a);

    // This query takes the first joystick, not the pressed one.
    auto live = fallback.firstLiveInput();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->name, "Stick One");
    EXPECT_EQ(live->profile, "SDL/HID");
}

TEST(SDLControllerFallbackTest, anUnplugAtAnUnchangedCountIsNoticed) {
    SDLControllerFallback fallback;
    Device first("Stick One");
    // Held by pointer so that it can be unplugged in the middle of the test.
    auto second = std::make_unique<Device>("Stick Two");
    bool rebuilt = false;
    EXPECT_TRUE(fallback.ensureControllers(&rebuilt));
    EXPECT_TRUE(rebuilt); // the first call always rebuilds
    EXPECT_TRUE(fallback.ensureControllers(&rebuilt));
    EXPECT_FALSE(rebuilt);

    // One device leaves and another arrives between two calls, so the count is two both times.
    // Comparing counts alone would keep the removed stick and miss the new one.
    second.reset();
    Device third("Stick Three");
    third.press(1);
    EXPECT_TRUE(fallback.ensureControllers(&rebuilt));
    EXPECT_TRUE(rebuilt);
    auto best = fallback.bestInput(noProfile);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, "Stick Three");
    EXPECT_TRUE(best->second.b);
}
