/*
 * Checks how raw controller elements become button and direction readings, and how the diagnostic
 * texts describe them. Hand-built profiles first go through the face and direction mappers one
 * element at a time; then a profile and a gamepad are joined into a snapshot and mapped to a
 * logical state. Fake controllers feed the diagnostic texts, and a virtual SDL joystick finally
 * takes the whole route from device to profile to mapped button. Several cases sit exactly on a
 * threshold, because the comparisons are strict.
 */
#include <gtest/gtest.h>

#include "input/FakeGameControllers.h"
#include "input/GameControllerDiagnostics.h"
#include "input/PhysicalInputReading.h"
#include "input/SDLGameControllerFramework.h"
#include "input/VirtualJoystick.h"
#include "platform/MainLoop.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::physical_input;
using vestari::testing::aliases;
using vestari::testing::button;
using P = ControllerPhysicalButton;
using A = ControllerPhysicalAxis;

namespace {

// Fills the localized name alone, so a match can only have come from that field and not from an
// alias.
GCElementNames localized(std::string name) { return GCElementNames{{}, std::move(name), {}, {}, {}}; }

// Writes one letter for each pressed button, in the fixed order a, b, x, y. Comparing the whole
// text also catches a button that is pressed when it should not be; nothing pressed gives an empty
// text.
std::string describe(const PhysicalFaceButtons& f) {
    return std::string(f.a ? "a" : "") + (f.b ? "b" : "") + (f.x ? "x" : "") + (f.y ? "y" : "");
}
// Same idea in the order up, down, left, right, so a lower right corner reads "DR" and not "RD".
std::string describe(const PhysicalDirectionalInput& d) {
    return std::string(d.up ? "U" : "") + (d.down ? "D" : "") + (d.left ? "L" : "") + (d.right ? "R" : "");
}

} // namespace

// Compass words stand for positions on the pad: south is a, east is b, west is x and north is y.
// They serve elements whose key is not one of the known names.
TEST(PhysicalInputReadingTest, faceButtonsAreFoundByElementNameThenByCompassPosition) {
    struct Case {
        const char* what;
        // The key under which the profile stores the element, separate from the names inside the
        // element.
        std::string key;
        GCButtonElement element;
        const char* expected;
    };
    // An element counts as active if its pressed flag is set or its value is above 0.1: 0.3
    // without the flag gives b, exactly 0.1 gives nothing. The compass words are found in aliases,
    // localized names and symbol names, whatever their case, as "WEST.circle" shows.
    const Case cases[] = {
        {"our element name", std::string(GCInputButtonA), button(aliases({"Button A"}), true), "a"},
        {"a bare letter, active by value", "B", button(aliases({}), false, 0.3f), "b"},
        {"a value of exactly 0.1 is not active", "X", button(aliases({}), false, 0.1f), ""},
        {"released", std::string(GCInputButtonY), button(aliases({"Button Y"}), false), ""},
        {"alias with south", "Face 1", button(aliases({"Button South"}), true), "a"},
        {"localized name with east", "Cross", button(localized("East Face"), true), "b"},
        {"unmapped symbol name with west", "Sq",
         button(GCElementNames{{}, {}, {}, {}, std::string("WEST.circle")}, true), "x"},
        {"alias with north", "Top", button(aliases({"North Button"}), true), "y"},
        {"a name that says nothing", "Paddle 1", button(aliases({"Paddle 1"}), true), ""},
    };
    for (const auto& c : cases) {
        // A new profile for each case holds one element, so no other element can supply the
        // answer.
        GCPhysicalInputProfile profile;
        profile.buttons.emplace(c.key, c.element);
        EXPECT_EQ(describe(mapPhysicalFaceButtons(profile)), c.expected) << c.what;
    }
}

TEST(PhysicalInputReadingTest, directionsComeFromPadsNamedButtonsAndTheLeftStickAxes) {
    struct Case {
        const char* what;
        GCPhysicalInputProfile profile;
        const char* expected;
    };
    // The neutral key "Element" leaves the names as the only source of a direction. The pressed
    // flag follows from the value, so 0.0 gives a released button.
    auto buttons = [](GCElementNames names, float value = 1.0f) {
        GCPhysicalInputProfile p;
        p.buttons.emplace("Element", GCButtonElement{std::move(names), value > 0.5f, value});
        return p;
    };
    auto pad = [](std::string name, float x, float y) {
        GCPhysicalInputProfile p;
        p.dpads.emplace(name, GCDirectionPadElement{aliases({name}), x, y});
        return p;
    };
    auto axis = [](std::string name, float value) {
        GCPhysicalInputProfile p;
        p.axes.emplace(name, GCAxisElement{aliases({name}), value});
        return p;
    };
    // Positive y is up and positive x is right, so a pad at (0.5, -0.9) reads "DR". Both 0.35 and
    // -0.35 give nothing on a pad, as the limit itself is not past the limit. Words must match
    // whole, which keeps "Upper Paddle" from reading as up, and a thumbstick's own button is left
    // out although its name contains "Up".
    const Case cases[] = {
        {"d-pad up, with a hyphen", buttons(aliases({"D-pad Up"})), "U"},
        {"thumbstick up is no direction button", buttons(aliases({"Thumbstick Up"})), ""},
        {"exactly left", buttons(localized("Left")), "L"},
        {"hat", buttons(aliases({"Hat Switch Down"})), "D"},
        {"direction", buttons(aliases({"Direction Right"})), "R"},
        {"upper case dpad", buttons(aliases({"DPAD LEFT"})), "L"},
        {"up inside another word", buttons(aliases({"Upper Paddle"})), ""},
        {"released", buttons(aliases({"D-pad Up"}), 0.0f), ""},
        {"any pad counts, whatever its name", pad("Left Thumbstick", 0.0f, 0.6f), "U"},
        {"pad thresholds are strict", pad(std::string(GCInputDirectionPad), -0.35f, 0.35f), ""},
        {"pad corner", pad(std::string(GCInputDirectionPad), 0.5f, -0.9f), "DR"},
        {"left stick Y axis", axis("Left Thumbstick Y Axis", 0.5f), "U"},
        {"left stick X axis, short name", axis("Left Thumbstick X", -0.4f), "L"},
        {"the right stick presses nothing", axis("Right Thumbstick Y Axis", 0.9f), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(mapPhysicalDirectionalInput(c.profile)), c.expected) << c.what;
}

// Either source can press a button in the snapshot. The gamepad's A and its d-pad are left at rest
// here, so those two readings can only come from the profile, while home and the trigger come from
// the gamepad.
TEST(PhysicalInputReadingTest, theSnapshotJoinsTheGamepadWithItsProfile) {
    GCPhysicalInputProfile profile;
    // The standard A reports released; only the profile's element is pressed.
    profile.buttons.emplace(GCInputButtonA, button(aliases({"Button A"}), true));
    profile.buttons.emplace(GCInputLeftThumbstickButton, button(aliases({"Left Thumbstick Button"}), true));
    profile.axes.emplace("Left Thumbstick Y Axis", GCAxisElement{aliases({"Left Thumbstick Y Axis"}), 0.6f});
    GCExtendedGamepad g;
    g.leftThumbstickY = 0.6f;
    g.buttonHome = true;
    g.leftTrigger = 0.7f;
    const auto s = physicalInputSnapshot(profile, g);
    EXPECT_EQ(s.value(P::a), 1.0f);
    EXPECT_EQ(s.value(P::dpadUp), 1.0f); // the stick, through the profile's axis
    EXPECT_FLOAT_EQ(s.axis(A::leftY), 0.6f);
    EXPECT_EQ(s.value(P::leftThumbstickButton), 1.0f); // the gamepad has no stick button of its own
    EXPECT_EQ(s.value(P::rightThumbstickButton), 0.0f);
    EXPECT_EQ(s.value(P::options), 1.0f); // home stands in for options
    EXPECT_FLOAT_EQ(s.value(P::leftTrigger), 0.7f);

    // A profile binding up to the d-pad alone still reacts to the stick.
    auto mapping = ControllerMappingProfile::identity();
    // Replaces the identity binding of up, leaving the other bindings alone. It works because the
    // stick at 0.6 has already become dpadUp in the snapshot, before the bindings are applied.
    mapping.buttonBindings[ControllerLogicalButton::up] = {P::dpadUp};
    const auto state = mapController(profile, g, &mapping);
    EXPECT_TRUE(state.up);
    EXPECT_TRUE(state.a);
    // A null mapping is accepted, and inputs at rest give an empty summary.
    EXPECT_EQ(mappedSummary(mapController(GCPhysicalInputProfile{}, GCExtendedGamepad{}, nullptr)), "");
}

// Directions need more than 0.35 in size: 0.36 and -0.36 give right and down, 0.35 and -0.35 give
// nothing. The first flag is A, the second is shown as X in the text but mapped to B, and the
// third is mapped to Start.
TEST(PhysicalInputReadingTest, microGamepadsMapDirectlyAndDescribeThemselves) {
    struct Case {
        GCMicroGamepad pad;
        const char* summary;
        const char* text;
    };
    const Case cases[] = {
        {{}, "", "Micro: none"},
        {{-0.5f, 0.6f, true, false, false}, "Up+Left+A", "Micro: A+Left+Up"},
        {{0.36f, -0.36f, false, true, true}, "Down+Right+B+Start", "Micro: X+Right+Down"},
        {{0.35f, -0.35f, false, false, false}, "", "Micro: none"},
    };
    for (const auto& c : cases) {
        const auto state = mapMicroGamepad(c.pad);
        EXPECT_EQ(mappedSummary(state), c.summary);
        EXPECT_EQ(debugSummary(c.pad), c.text);
        EXPECT_FALSE(state.leftStickX); // a micro gamepad says nothing of sticks or triggers
        EXPECT_FALSE(state.physicalLeftTriggerPressed);
    }
}

TEST(PhysicalInputReadingTest, diagnosticTextsListEveryActiveElement) {
    using vestari::testing::FakeGameController;
    auto first = std::make_shared<FakeGameController>("Pad One", FakeGameController::Kind::extended);
    first->profile.buttons.emplace(GCInputButtonA, button(aliases({"Button A", "A"}), true)); // label: first in order
    first->profile.buttons.emplace("Trigger", button(aliases({"Z Trigger"}), false, 0.25f));
    // An element without names still has to be listed when active, so a button falls back to
    // "Unknown" and an axis to "Axis".
    first->profile.buttons.emplace("Mystery", button(GCElementNames{}, true));
    // Exactly 0.1 is too little to be listed, as with the pad named "Still" below.
    first->profile.buttons.emplace("Idle", button(aliases({"Idle"}), false, 0.1f));
    first->profile.dpads.emplace(GCInputDirectionPad, GCDirectionPadElement{localized("D-Pad"), 0.5f, 0.0f});
    first->profile.dpads.emplace("Still", GCDirectionPadElement{aliases({"Still"}), 0.1f, -0.1f});
    first->profile.axes.emplace("Dial", GCAxisElement{GCElementNames{}, -0.25f});
    first->gamepad.buttonA = true;
    first->gamepad.dpadX = 0.5f;
    auto second = std::make_shared<FakeGameController>("Odd Thing", FakeGameController::Kind::none);
    auto nameless = std::make_shared<FakeGameController>(std::nullopt, FakeGameController::Kind::extended);

    // Values are printed with two decimals, and the Z Trigger appears at 0.25 although its pressed
    // flag is off. The raw and mapped parts order their names differently: the same A and right
    // read "A+Right" in one and "Right+A" in the other. A controller without a profile keeps its
    // index and name.
    EXPECT_EQ(debugSummary({first, second}),
              "C0 Pad One: Buttons: A=1.00, Unknown=1.00, Z Trigger=0.25 | Dpads: D-Pad=(0.50,0.00) | Axes: Axis=-0.25 | "
              "Extended: A+Right | Mapped: Right+A | C1 Odd Thing: no profile");
    // A missing name becomes "Gamepad", and with nothing active "Raw: none" takes the place of the
    // sections.
    EXPECT_EQ(debugSummary({nameless}), "C0 Gamepad: Raw: none");

    // Standard elements only: the stick and stick buttons are named in their order.
    auto sticks = std::make_shared<FakeGameController>("Sticks", FakeGameController::Kind::extended);
    sticks->gamepad.leftThumbstickX = -0.9f;
    sticks->gamepad.leftThumbstickY = -0.36f;
    sticks->gamepad.rightThumbstickButton = true;
    // No profile axes exist here, so the mapped Down+Left comes from the gamepad's own stick
    // values; -0.36 is just past the limit.
    EXPECT_EQ(debugSummary({sticks}), "C0 Sticks: Extended: LStickLeft+LStickDown+R3 | Mapped: Down+Left+R3");
}

TEST(PhysicalInputReadingTest, anSDLPadsElementsCarryOurNamesSoTheFirstLookupFindsThem) {
    // The dummy driver spares SDL the need for a display. It has to be in place before SDL is
    // started below.
    vestari::testing::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    ManualClock clock;
    // The clock, loop and center are declared before the framework that uses them, so they are
    // destroyed after it.
    ManualMainLoop loop{clock};
    NotificationCenter center;
    SDLGameControllerFramework framework{center, loop};
    vestari::testing::VirtualJoystick pad("Named Pad", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    const auto list = framework.controllers();
    ASSERT_EQ(list.size(), 1u);
    const struct {
        int sdlButton;
        std::string_view element;
        const char* face;
    } cases[] = {{SDL_CONTROLLER_BUTTON_A, GCInputButtonA, "a"},
                 {SDL_CONTROLLER_BUTTON_B, GCInputButtonB, "b"},
                 {SDL_CONTROLLER_BUTTON_X, GCInputButtonX, "x"},
                 {SDL_CONTROLLER_BUTTON_Y, GCInputButtonY, "y"}};
    for (const auto& c : cases) {
        pad.press(c.sdlButton);
        // The returned list is not needed: the call refreshes the controller already held in
        // list[0], whose profile is read next.
        framework.controllers();
        const auto& profile = list[0]->physicalInputProfile();
        const auto it = profile.buttons.find(c.element);
        ASSERT_NE(it, profile.buttons.end()) << c.element;
        EXPECT_TRUE(it->second.isPressed) << c.element;
        EXPECT_EQ(describe(mapPhysicalFaceButtons(profile)), c.face);
        // Without this release the next round would find two faces pressed, "ab" instead of "b".
        pad.press(c.sdlButton, false);
    }
    // SDL counts upward as negative, while the profile counts it as positive, so the sign has to
    // be turned on the way to give "U".
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // fully up
    framework.controllers();
    EXPECT_EQ(describe(mapPhysicalDirectionalInput(list[0]->physicalInputProfile())), "U");
}
