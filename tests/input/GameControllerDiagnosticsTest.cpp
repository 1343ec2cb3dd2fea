/*
 * Checks two text helpers with tables of cases: the summary of pressed controls, made from
 * physical buttons mapped through the identity profile, and the recognition of Nintendo
 * controllers by name.
 */
#include <gtest/gtest.h>

#include "input/ControllerMappingEngine.h"
#include "input/GameControllerDiagnostics.h"

using namespace vestari;

TEST(GameControllerDiagnosticsTest, summaryListsPressedControlsInOrder) {
    using P = ControllerPhysicalButton;
    struct Case {
        std::map<P, float> buttons;
        const char* summary;
    };
    // One physical button can set several flags: the left trigger at 0.6 lists L and ZL, the left
    // shoulder L and L-Shoulder. At 0.5 a trigger does not count as pressed yet.
    const Case cases[] = {
        {{}, ""},
        {{{P::a, 1}, {P::menu, 1}, {P::leftTrigger, 0.6f}}, "A+L+ZL+Start"},
        {{{P::options, 1}, {P::leftShoulder, 1}, {P::rightThumbstickButton, 1}, {P::dpadUp, 1}}, "Up+L+L-Shoulder+R3+Select"},
        {{{P::rightTrigger, 0.5f}}, ""}, // analog values are not listed
    };
    for (const auto& c : cases) {
        auto state = ControllerMappingEngine::controllerState(ControllerPhysicalInputSnapshot(c.buttons, {}),
                                                              ControllerMappingProfile::identity());
        EXPECT_EQ(mappedSummary(state), c.summary);
    }
    EXPECT_EQ(mappedSummary(ControllerState{}), ""); // absent flags list nothing
}

TEST(GameControllerDiagnosticsTest, nintendoControllersAreKnownByName) {
    for (const char* name : {"PRO CONTROLLER", "Nintendo Switch Pro Controller", "Joy-Con (L)", "switch pad"})
        EXPECT_TRUE(isNintendoController(name)) << name;
    // Letter case does not matter, but the hyphen does: "Joy-Con (L)" matches and "Joy Con" does
    // not. An empty name matches nothing.
    for (const char* name : {"Xbox Wireless Controller", "Gamepad", "Joy Con", ""})
        EXPECT_FALSE(isNintendoController(name)) << name;
}
