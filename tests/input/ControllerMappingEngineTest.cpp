/*
 * Follows controller input from raw values to the state a core receives: a snapshot holds the
 * buttons and axes, and the engine applies a mapping profile to it. The first tests fix the
 * thresholds, the axis arithmetic and the treatment of non-finite numbers. The last ones cover
 * editing a profile, where a draft moves a physical button to a new logical one and a capture gate
 * decides which press the user meant.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "input/ControllerMapping.h"
#include "input/ControllerMappingEngine.h"

using namespace vestari;

namespace {
using P = ControllerPhysicalButton;
using A = ControllerPhysicalAxis;
using L = ControllerLogicalButton;

// Runs the whole path, snapshot and then engine, with the identity profile unless another is
// given.
ControllerState mapped(std::map<P, float> buttons, std::map<A, float> axes,
                       const ControllerMappingProfile& profile = ControllerMappingProfile::identity()) {
    return ControllerMappingEngine::controllerState(ControllerPhysicalInputSnapshot(buttons, axes), profile);
}

// Replaces the whole left Y entry and leaves the rest of the identity profile as it is.
ControllerMappingProfile withLeftY(ControllerAxisMapping m) {
    auto p = ControllerMappingProfile::identity();
    p.axes[A::leftY] = m;
    return p;
}
} // namespace

// A stick direction needs more than 0.35 and a button more than 0.5; the exact threshold does not
// count. NaN and infinity read as not pressed, while a finite 3.0 does count.
TEST(ControllerMappingEngineTest, thresholdsAreStrict) {
    struct Case {
        std::map<P, float> buttons;
        std::map<A, float> axes;
        P button;
        bool pressed;
    };
    // Positive Y is up and positive X is right.
    const Case cases[] = {
        {{}, {{A::leftY, 0.35f}}, P::leftStickUp, false},
        {{}, {{A::leftY, 0.36f}}, P::leftStickUp, true},
        {{}, {{A::leftY, -0.36f}}, P::leftStickDown, true},
        {{}, {{A::leftX, -0.36f}}, P::leftStickLeft, true},
        {{}, {{A::leftX, 0.36f}}, P::leftStickRight, true},
        {{}, {{A::leftX, 0.36f}}, P::leftStickLeft, false},
        {{{P::a, 0.5f}}, {}, P::a, false},
        {{{P::a, 0.51f}}, {}, P::a, true},
        {{{P::a, NAN}}, {}, P::a, false},
        {{{P::a, INFINITY}}, {}, P::a, false},
        {{{P::a, 3.0f}}, {}, P::a, true},
    };
    for (const auto& c : cases) {
        ControllerPhysicalInputSnapshot s(c.buttons, c.axes);
        EXPECT_EQ(s.pressedButtons().count(c.button) == 1, c.pressed) << controller_physical_button::rawValue(c.button);
    }
    // Finite values above the range are cut to 1, while minus infinity reads as 0.
    EXPECT_EQ(ControllerPhysicalInputSnapshot({{P::b, 3.0f}, {P::x, -INFINITY}}, {}).value(P::b), 1.0f);
    EXPECT_EQ(ControllerPhysicalInputSnapshot({{P::x, -INFINITY}}, {{A::rightX, NAN}}).value(P::x), 0.0f);

    // Activity on an axis goes by magnitude and is strict as well: 0.1 is idle, -0.11 is active.
    EXPECT_FALSE(ControllerPhysicalInputSnapshot({}, {{A::rightX, 0.1f}}).hasActiveInput());
    EXPECT_TRUE(ControllerPhysicalInputSnapshot({}, {{A::rightX, -0.11f}}).hasActiveInput());
    EXPECT_TRUE(ControllerPhysicalInputSnapshot({{P::menu, 1.0f}}, {}).hasActiveInput());
}

TEST(ControllerMappingEngineTest, axesFollowDeadZoneSensitivityAndInversion) {
    struct Case {
        ControllerAxisMapping mapping;
        float v;
        float expected;
    };
    // The travel beyond the dead zone is stretched to the full range, multiplied by the
    // sensitivity and limited to 1, with the sign kept. For -0.6 with dead zone 0.2 that is (0.6 -
    // 0.2) / (1 - 0.2) = 0.5, so -0.5. Sensitivity 3 would give 1.5 and is cut to -1.0, and
    // inversion flips -0.5 to 0.5.
    const Case cases[] = {
        {{A::leftY, false, 0.2f, 1.0f}, -0.6f, -0.5f},
        {{A::leftY, false, 0.2f, 3.0f}, -0.6f, -1.0f},
        {{A::leftY, true, 0.2f, 1.0f}, -0.6f, 0.5f},
        {{A::leftY, false, 0.2f, 1.0f}, 0.2f, 0.0f}, // at the dead zone reads 0
        {{A::leftY, false, 0.0f, 1.0f}, 0.3f, 0.3f},
        // Non-finite stored values never produce NaN.
        {{A::leftY, false, -INFINITY, 1.0f}, 0.5f, 0.0f},
        {{A::leftY, false, NAN, 1.0f}, 0.5f, 0.0f},
        {{A::leftY, false, 0.0f, NAN}, 0.5f, 0.0f},
        {{A::leftY, false, 0.0f, INFINITY}, 0.5f, 0.0f},
    };
    for (const auto& c : cases) {
        auto s = mapped({}, {{A::leftY, c.v}}, withLeftY(c.mapping));
        // Fatal because the value is dereferenced below.
        ASSERT_TRUE(s.leftStickY);
        EXPECT_FALSE(std::isnan(*s.leftStickY));
        EXPECT_NEAR(*s.leftStickY, c.expected, 1e-6) << c.mapping.deadZone << " " << c.mapping.sensitivity;
    }
    // An axis without an entry reads its own physical axis; another source is read when mapped.
    auto p = ControllerMappingProfile::identity();
    // With the entries gone, right Y passes -0.75 through unchanged, so a missing entry also means
    // no dead zone scaling.
    p.axes.clear();
    p.axes[A::rightX] = {A::leftX, false, 0.0f, 1.0f};
    auto s = mapped({}, {{A::leftX, 0.25f}, {A::rightY, -0.75f}}, p);
    EXPECT_EQ(s.rightStickX, 0.25f);
    EXPECT_EQ(s.rightStickY, -0.75f);
}

// Put straight into the scaling, a dead zone of minus infinity would divide infinity by infinity
// and give NaN, so the engine has to catch it.
TEST(ControllerMappingEngineTest, aStoredNonFiniteDeadZoneGivesACentredStick) {
    // 1e39 is past float range: it is stored JSON a core must survive.
    const std::string text =
        "{\"version\":1,\"consoleProfiles\":{},\"gameProfiles\":{},\"globalProfile\":{\"version\":1,"
        "\"id\":\"11111111-2222-3333-4444-555555555555\",\"name\":\"G\",\"buttonBindings\":[],\"axes\":[\"leftX\","
        "{\"source\":\"leftX\",\"inverted\":false,\"deadZone\":-1e39,\"sensitivity\":1}]}}";
    auto document = decodeControllerMappingDocument(bytes_from_string(text));
    auto s = mapped({}, {{A::leftX, 0.8f}}, *document.globalProfile);
    EXPECT_EQ(s.leftStickX, 0.0f);
}

// Triggers give an analog value and a digital press. At 0.5 the right one reports its value but r
// stays false; at 0.6 the left one sets l although the left shoulder is up.
TEST(ControllerMappingEngineTest, defaultProfileMapsTriggersShouldersAndDirections) {
    auto s = mapped({{P::leftTrigger, 0.6f}, {P::rightTrigger, 0.5f}, {P::menu, 1.0f}, {P::options, 1.0f}},
                    {{A::leftX, 0.9f}});
    EXPECT_EQ(s.leftTriggerValue, 0.6f);
    EXPECT_EQ(s.physicalLeftTriggerPressed, true);
    EXPECT_TRUE(s.l);
    EXPECT_EQ(s.physicalLeftShoulderPressed, false);
    EXPECT_EQ(s.rightTriggerValue, 0.5f);
    EXPECT_FALSE(s.r);
    EXPECT_TRUE(s.start);
    EXPECT_TRUE(s.select);
    EXPECT_TRUE(s.right);
    EXPECT_FALSE(s.left);
    EXPECT_FALSE(s.mameService);
    EXPECT_FALSE(s.mameMahjongMask);

    // Analog keeps the largest bound value, negatives counted as 0; stick directions count 1.0.
    auto p = ControllerMappingProfile::identity();
    // Three sources feed one trigger. With left Y at 0.2 the stick is below its threshold, so the
    // values are 0, 0 and 0.3, and 0.3 wins. At 0.4 the direction counts as 1.0 and wins.
    p.buttonBindings[L::l2] = {P::a, P::leftStickUp, P::b};
    auto t = mapped({{P::a, -0.7f}, {P::b, 0.3f}}, {{A::leftY, 0.2f}}, p);
    EXPECT_EQ(t.leftTriggerValue, 0.3f);
    t = mapped({{P::a, -0.7f}, {P::b, 0.3f}}, {{A::leftY, 0.4f}}, p);
    EXPECT_EQ(t.leftTriggerValue, 1.0f);
}

TEST(ControllerMappingEngineTest, aProfileOfAnotherVersionMapsLikeTheDefault) {
    auto p = ControllerMappingProfile::identity();
    // Logical a now needs X, which is not held, and logical b has no binding, so holding A and B
    // presses neither.
    p.buttonBindings[L::a] = {P::x};
    p.buttonBindings.erase(L::b);
    const std::map<P, float> buttons = {{P::a, 1.0f}, {P::b, 1.0f}};
    auto bound = mapped(buttons, {}, p);
    EXPECT_FALSE(bound.a);
    EXPECT_FALSE(bound.b);
    // Another version sets the whole profile aside, custom bindings included, instead of applying
    // the parts that could be read.
    p.version = 2;
    EXPECT_EQ(mapped(buttons, {}, p), mapped(buttons, {}));
    EXPECT_TRUE(mapped(buttons, {}, p).a);
}

TEST(ControllerMappingEngineTest, assignExclusiveMovesAButtonAndKeepsEmptiedEntries) {
    ControllerMappingDraft draft{ControllerMappingProfile::identity()};
    draft.profile.buttonBindings[L::y] = {P::b, P::a, P::x};
    draft.assignExclusive(P::a, L::start);
    // The button is taken out of every list that held it, and the order of the others is kept. The
    // target's list is replaced, so start no longer has its menu binding. An emptied list stays as
    // an entry, which keeps the count at 16.
    EXPECT_EQ(draft.profile.buttonBindings.at(L::a), std::vector<P>{});
    EXPECT_EQ(draft.profile.buttonBindings.at(L::y), (std::vector{P::b, P::x}));
    EXPECT_EQ(draft.profile.buttonBindings.at(L::start), std::vector{P::a});
    EXPECT_EQ(draft.profile.buttonBindings.size(), 16u);
}

TEST(ControllerMappingEngineTest, captureWaitsForReleaseAndPicksByName) {
    // No logical button is selected here, so a press is remembered but gives no result.
    ControllerButtonCaptureGate gate;
    EXPECT_FALSE(gate.update({P::a}));
    EXPECT_EQ(gate.previousPressedButtons, std::set{P::a});

    // The fields are the selected logical button, whether it waits for release, and the buttons
    // held at the last update. Waiting keeps the press that opened the capture from being taken as
    // the answer.
    gate = ControllerButtonCaptureGate{L::start, true, {}};
    EXPECT_FALSE(gate.update({P::a}));        // held while arming: nothing yet
    EXPECT_FALSE(gate.update({P::a}));
    EXPECT_FALSE(gate.update({}));            // released: armed, still nothing
    EXPECT_FALSE(gate.isWaitingForRelease);
    auto got = gate.update({P::x, P::b});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (ControllerButtonReassignment{L::start, P::b}));
    // One capture uses up the selection, so further presses assign nothing until a button is
    // selected again.
    EXPECT_EQ(gate.selectedLogicalButton, std::nullopt);

    // Byte order of names, not declaration order.
    gate = ControllerButtonCaptureGate{L::a, false, {P::a}};
    EXPECT_FALSE(gate.update({P::a}));
    // Only newly pressed buttons compete. P::a would sort first but was already held; of the other
    // three, leftShoulder comes before leftStickDown and leftThumbstickButton.
    got = gate.update({P::a, P::leftThumbstickButton, P::leftStickDown, P::leftShoulder});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->physicalButton, P::leftShoulder);
}
