#include <gtest/gtest.h>

#include <SDL.h>

#include <stdexcept>

#include "input/GameControllerBridge.h"
#include "input/VirtualJoystick.h"
#include "input/GameControllerDiagnostics.h"
#include "input/SDLGameControllerFramework.h"
#include "platform/SDLControllers.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    std::vector<std::string> events;
    void clear() { events.clear(); }
    static std::string describe(const ControllerState& s) {
        if (s == ControllerState{}) return "state neutral";
        const auto summary = mappedSummary(s);
        return "state " + (summary.empty() ? std::string("idle") : summary);
    }
};

struct BridgeFixture {
    vestari::testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ControllerMappingStore store{defaults, "vestari.controllerMappings.v1"};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    SDLGameControllerFramework framework{center, loop};
    GameControllerBridge bridge{center, store, loop, framework};
    Recorder rec;

    BridgeFixture() { MacGameControllerEventRouting::resetForTesting(); }
    void start() {
        bridge.start([this](const ControllerState& s) { rec.events.push_back(Recorder::describe(s)); },
                     [this](const ExternalControllerStatus& s) {
                         rec.events.push_back("status " + s.name + "/" + s.profile);
                     },
                     [this](const std::string& t) { rec.events.push_back("debug " + t); });
    }
    void routingReady() {
        if (MacGameControllerEventRouting::markReady()) center.post(MacGameControllerEventRouting::didBecomeReady);
        loop.runPending();
    }
    std::vector<std::string> take() {
        auto out = rec.events;
        rec.clear();
        return out;
    }
};

bool contains(const std::vector<std::string>& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

} // namespace

TEST(GameControllerBridgeTest, followsTheNewestPadAndPublishesOnlyChanges) {
    BridgeFixture f;
    f.start();
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "status No gamepad/Touch controls",
                                                   "debug Waiting for game controller event routing"}));
    EXPECT_FALSE(f.bridge.pollInterval());

    f.routingReady();
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "debug "}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
    // The first poll compares with nothing published by the comparing paths yet.
    f.loop.advance(500ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "debug Controllers: none"}));
    f.loop.advance(500ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);

    vestari::testing::VirtualJoystick a("Pad A", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    f.loop.advance(500ms);
    auto events = f.take();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(contains(events, "state idle"));
    const std::string nameA = SDL_GameControllerNameForIndex(a.index);
    EXPECT_TRUE(contains(events, "status " + nameA + "/Extended")) << ::testing::PrintToString(events);
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::presentInterval);

    // Still: no publications across many ticks.
    f.loop.advance(100ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));

    vestari::testing::VirtualJoystick b("Pad B", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    f.loop.advance(20ms);
    const std::string nameB = SDL_GameControllerNameForIndex(b.index);
    events = f.take();
    EXPECT_TRUE(contains(events, "status " + nameB + "/Extended")) << ::testing::PrintToString(events);

    // B is followed: its press arrives, A's does not.
    a.press(SDL_CONTROLLER_BUTTON_B);
    f.loop.advance(20ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    a.press(SDL_CONTROLLER_BUTTON_B, false);
    b.press(SDL_CONTROLLER_BUTTON_A);
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "state A")) << ::testing::PrintToString(events);
    b.press(SDL_CONTROLLER_BUTTON_A, false);
    f.loop.advance(20ms);
    f.take();

    // Editor open: neutral and the editor text; presses reach nothing; closing republishes.
    f.bridge.setMappingEditorActive(true);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "debug Controller mapping editor active"}));
    b.press(SDL_CONTROLLER_BUTTON_A);
    f.loop.advance(50ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    auto live = f.bridge.currentMappingInput();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->profile, "GameController");
    EXPECT_TRUE(live->snapshot.pressedButtons().count(ControllerPhysicalButton::a));
    f.bridge.setMappingEditorActive(false);
    events = f.take();
    EXPECT_TRUE(contains(events, "state A")) << ::testing::PrintToString(events);

    // A game profile binding logical A to physical X.
    const std::string game = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    auto profile = ControllerMappingProfile::identity();
    profile.buttonBindings[ControllerLogicalButton::a] = {ControllerPhysicalButton::x};
    f.store.document.gameProfiles[game] = profile;
    f.bridge.setMappingContext(ConsoleKind::nes, game);
    events = f.take();
    EXPECT_TRUE(contains(events, "state idle")) << ::testing::PrintToString(events);
    f.bridge.setMappingContext(ConsoleKind::nes, game);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    b.press(SDL_CONTROLLER_BUTTON_A, false);
    b.press(SDL_CONTROLLER_BUTTON_X);
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "state A+X")) << ::testing::PrintToString(events); // x still presses X too
    b.press(SDL_CONTROLLER_BUTTON_X, false);
    f.loop.advance(20ms);
    f.take();

    // Stick noise: each change is published, the text at most every 0.25 s.
    int debugs = 0, states = 0;
    for (int i = 0; i < 30; ++i) {
        b.axis(SDL_CONTROLLER_AXIS_RIGHTX, static_cast<Sint16>(1000 + i * 10));
        f.loop.advance(GameControllerBridge::presentInterval);
        for (auto& e : f.take()) {
            if (e.rfind("debug", 0) == 0) ++debugs;
            if (e.rfind("state", 0) == 0) ++states;
        }
    }
    EXPECT_EQ(states, 30);
    EXPECT_LE(debugs, 2); // 30/120 s = 0.25 s

    // Disconnecting B goes back to A; a newer C is followed; disconnecting A then changes nothing.
    b.detach();
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "status " + nameA + "/Extended")) << ::testing::PrintToString(events);
    vestari::testing::VirtualJoystick c("Pad C", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    f.loop.advance(20ms);
    EXPECT_TRUE(contains(f.take(), "status Pad C/Extended"));
    a.detach();
    f.loop.advance(20ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    c.detach();
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "status No gamepad/Touch controls")) << ::testing::PrintToString(events);
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
}
