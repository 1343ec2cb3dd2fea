
/*
 * Runs a small NES cartridge in a real window, attaches a virtual SDL gamepad and judges each
 * button by its effect on the video output. One settled frame serves as the reference: a press
 * counts as seen when the picture departs from it, and a release when the picture returns to it.
 * The default mapping is tried first, then a per-game profile put in the shared mapping store
 * while the game keeps running.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <SDL.h>

#include <filesystem>

#include "app/WindowTestSupport.h"
#include "input/ControllerMapping.h"
#include "platform/SDLControllers.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

// A pad plugged in while the game runs drives it through the session's controller bridge, mapped through the
// game's profile.
TEST(HalcyraGamepadPlay, aPluggedInPadPlaysTheGameThroughItsProfile) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps)";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    EmulationSession& session = isolated.app.session();
    const ROMItem item = isolated.view->importPlayableROM(rom);
    isolated.view->loadLibraryItem(item, false);
    ASSERT_TRUE(spin_until([&] {
        return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
    })) << session.status()->displayText();
    const Bytes striped = steady_picture(session);

    ASSERT_TRUE(sdl_controllers::ensureStarted()) << SDL_GetError();
    // Six axes, fifteen buttons and no hats: enough for button indices 0 (A) to 14 (d-pad right),
    // so the SDL button constants can serve directly as indices.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    // Axes 4 and 5 are the triggers, whose released position is the minimum; left at 0 they would
    // read as half pulled.
    for (int axis : {4, 5}) SDL_JoystickSetVirtualAxis(pad, axis, -32768);
    EXPECT_TRUE(spin_until([&] { return session.externalControllerStatus()->isConnected; }));
    auto press = [&](SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(pad, button, down ? 1 : 0);
    };
    // Returns at the first differing frame, so only an expected absence of change waits the full
    // time.
    auto changes = [&](int ms) { return spin_until([&] { return session.videoOutput().frame().pixels() != striped; }, ms); };
    auto settles = [&] { return spin_until([&] { return session.videoOutput().frame().pixels() == striped; }); };

    // A is the pad's A, which switches the cartridge's background off.
    press(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(changes(5000));
    press(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(settles());

    // The game's own profile moves logical A to the physical X button.
    auto profile = ControllerMappingProfile::identity();
    profile.buttonBindings[ControllerLogicalButton::a] = {ControllerPhysicalButton::x};
    // Emptied so that physical X drives logical A alone.
    profile.buttonBindings[ControllerLogicalButton::x] = {};
    ControllerMappingStore::shared().document.gameProfiles[item.id.text()] = profile;
    press(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_FALSE(changes(500));
    press(SDL_CONTROLLER_BUTTON_A, false);
    press(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_TRUE(changes(5000));
    press(SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_TRUE(settles());

    // The store is shared by the process, so the entry would otherwise outlast this test.
    ControllerMappingStore::shared().document.gameProfiles.erase(item.id.text());
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
}
