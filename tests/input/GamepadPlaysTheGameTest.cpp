/*
 * Plays a small NES cartridge in a full session and judges controller input by its effect on the
 * picture, compared as a hash of the pixels. A virtual SDL pad feeds the controller source, which
 * maps its buttons through the game's profile and hands them to the session. The steps depend on
 * each other: the game must be running and its picture at rest before the pad connects, and the
 * picture must return to rest after each release before the next check means anything.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cores/LibretroCoreFactory.h"
#include "input/VirtualJoystick.h"
#include "platform/Digest.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "session/EmulationSession.h"
#include "session/GameControllerSource.h"
#include "session/SessionLibrary.h"
#include "support/FolderSessionLibrary.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {
// The core is looked up at this fixed path; when it is absent the test fails at its assertion and
// is not skipped.
constexpr const char* nestopia = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
}

// Without a window: the session plays the cc65 cartridge on the real Nestopia core, and a virtual pad reaches
// it through the controller bridge and the game's mapping profile.
TEST(GamepadPlaysTheGameTest, aPadPressChangesThePictureThroughTheGamesProfile) {
    // SDL picks its video and audio drivers when those subsystems start, so both variables have to
    // be set before anything initialises them.
    ScopedEnv video("SDL_VIDEODRIVER", "dummy");
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge " << rom << " was not built";
    ASSERT_TRUE(fs::exists(nestopia)) << "the Nestopia core is missing (tools/install-deps)";
    register_libretro_cores();

    ScopedHome home;
    fs::create_directories(home.path() / "ROMs");
    fs::copy_file(rom, home.path() / "ROMs" / "tone.nes");
    FolderSessionLibrary library(home.path() / "ROMs");
    const ROMItem item = ROMItem::make("Tone", ConsoleKind::nes, "tone.nes", static_cast<std::int64_t>(fs::file_size(rom)));
    library.add(item);

    UserDefaults defaults(home.path() / "defaults.json");
    ControllerMappingStore store(defaults, std::string(ControllerMappingStore::defaultStorageKey));
    ManualClock clock{std::chrono::seconds(1000)};
    ManualMainLoop loop{clock};
    WorkerPool pool{1};
    NotificationCenter center;
    GameControllerEventRouting::resetForTesting();
    SessionServices services;
    // One object serves as both services, so the pad being followed and the mapping applied to it
    // share the same store.
    auto controllers = std::make_shared<GameControllerSource>(loop, center, store);
    services.controllerMapping = controllers;
    services.externalControllers = controllers;
    EmulationSession session(loop, pool, std::move(services));
    session.startExternalControllerMonitoring();
    // Comes after monitoring has started, so the source is already there to hear the notification.
    if (GameControllerEventRouting::markReady()) center.post(GameControllerEventRouting::didBecomeReady);

    // The manual clock follows the steady one, so frames are stepped at their own pace.
    const auto base = std::chrono::steady_clock::now();
    const auto clockBase = clock.now();
    // Returns true as soon as the condition holds and false once the budget of real time is spent;
    // with an empty condition it simply runs for the whole budget.
    auto run = [&](std::chrono::milliseconds budget, const std::function<bool()>& until) {
        const auto limit = std::chrono::steady_clock::now() + budget;
        while (std::chrono::steady_clock::now() < limit) {
            // The manual clock is moved by the difference to real time: with 5 ms passed since
            // base and the clock at 3 ms, it advances 2 ms. When it is already level, only pending
            // tasks run.
            const auto target = clockBase + std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now() - base);
            if (target > clock.now()) loop.advance(target - clock.now());
            else loop.runPending();
            if (until && until()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    auto picture = [&] { return sha1_hex(session.videoOutput().frame().pixels()); };

    session.load(item, library);
    ASSERT_TRUE(run(std::chrono::seconds(20), [&] {
        return session.status()->isRunning() && EmulationSession::isVisibleFrame(session.videoOutput().frame());
    })) << session.status()->displayText();
    // A steady picture first: the cartridge's first frames may still be drawing.
    std::string resting;
    // The captured last and same keep their values from call to call because run keeps calling the
    // same function object. The first look differs from the empty string and sets same to 0; ten
    // repeats in a row then end the wait, and a different picture starts the count again.
    ASSERT_TRUE(run(std::chrono::seconds(10), [&, last = std::string(), same = 0]() mutable {
        const auto now = picture();
        same = now == last ? same + 1 : 0;
        last = now;
        resting = now;
        return same >= 10;
    }));

    VirtualJoystick pad("Play Pad", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    ASSERT_TRUE(run(std::chrono::seconds(5), [&] { return session.externalControllerStatus()->isConnected; }));
    // Both helpers measure against the resting picture, so changes means "left it" and settles
    // means "came back to it".
    auto changes = [&](std::chrono::milliseconds budget) { return run(budget, [&] { return picture() != resting; }); };
    auto settles = [&] { return run(std::chrono::seconds(5), [&] { return picture() == resting; }); };

    // A switches the cartridge's background off.
    pad.press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_TRUE(changes(std::chrono::seconds(5)));
    pad.press(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(settles());

    // The game's profile moves logical A to the physical X button.
    auto profile = ControllerMappingProfile::identity();
    profile.buttonBindings[ControllerLogicalButton::a] = {ControllerPhysicalButton::x};
    // Under the identity profile X would also press logical X. Emptying that binding leaves
    // physical X pressing A alone.
    profile.buttonBindings[ControllerLogicalButton::x] = {};
    // Stored while the game is running and without telling the session; the next press already
    // goes by it.
    store.document.gameProfiles[item.id.text()] = profile;
    pad.press(SDL_CONTROLLER_BUTTON_A);
    // Absence can only be shown by waiting, so this check takes the full 500 ms when it succeeds.
    EXPECT_FALSE(changes(std::chrono::milliseconds(500)));
    pad.press(SDL_CONTROLLER_BUTTON_A, false);
    pad.press(SDL_CONTROLLER_BUTTON_X);
    EXPECT_TRUE(changes(std::chrono::seconds(5)));
    pad.press(SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_TRUE(settles());
    GameControllerEventRouting::resetForTesting();
}
