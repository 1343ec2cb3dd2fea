/*
 * Runs the controller bridge against a hand-moved clock and main loop and compares what it
 * publishes, turned into text, with expected lists. One fixture template serves two frameworks:
 * the SDL one, fed by virtual joysticks, and a fake one whose controllers can have a micro gamepad
 * or none at all. A test starts the bridge, makes event routing ready (before or after the start),
 * changes a pad, then advances the clock or runs the queued tasks and takes the events. Routing
 * readiness is static state shared by the whole process, so the fixture resets it on both sides of
 * each test.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <stdexcept>

#include "input/FakeGameControllers.h"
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

// Puts the state, status and debug callbacks into one list, so a test can also check the order
// between the three kinds.
struct Recorder {
    std::vector<std::string> events;
    void clear() { events.clear(); }
    // A state equal to a default-constructed one reads "neutral"; one that differs but lists no
    // pressed control reads "idle". That tells a pad at rest from no pad, and it is also why stick
    // movement alone shows up below as "state idle".
    static std::string describe(const ControllerState& s) {
        if (s == ControllerState{}) return "state neutral";
        const auto summary = mappedSummary(s);
        return "state " + (summary.empty() ? std::string("idle") : summary);
    }
};

template <typename Framework>
struct BasicBridgeFixture {
    // The members are built in this order and later ones take earlier ones as arguments, so the
    // order must stay: defaults needs dir, store needs defaults, loop needs clock, and bridge
    // needs center, store, loop and framework.
    vestari::testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ControllerMappingStore store{defaults, "vestari.controllerMappings.v1"};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    // A member function is called here before the object is complete. That works because it
    // touches only center and loop, which are declared above. It returns a temporary, so the
    // framework is built in place and need not be copyable or movable.
    Framework framework = makeFramework();
    GameControllerBridge bridge{center, store, loop, framework};
    Recorder rec;

    // A readiness mark left by an earlier test would make the bridge skip its waiting stage, so it
    // is cleared before start and again on the way out.
    BasicBridgeFixture() { GameControllerEventRouting::resetForTesting(); }
    ~BasicBridgeFixture() { GameControllerEventRouting::resetForTesting(); }
    // The two frameworks take different constructor arguments; if constexpr keeps the branch that
    // does not fit from being instantiated.
    Framework makeFramework() {
        if constexpr (std::is_same_v<Framework, SDLGameControllerFramework>) return Framework(center, loop);
        else return Framework(center);
    }
    void start() {
        bridge.start([this](const ControllerState& s) { rec.events.push_back(Recorder::describe(s)); },
                     [this](const ExternalControllerStatus& s) {
                         rec.events.push_back("status " + s.name + "/" + s.profile);
                     },
                     [this](const std::string& t) { rec.events.push_back("debug " + t); });
    }
    // The notification is posted only when markReady returns true. Running the pending tasks
    // afterwards delivers the results without moving the clock, so no timer comes due through this
    // call.
    void routingReady() {
        if (GameControllerEventRouting::markReady()) center.post(GameControllerEventRouting::didBecomeReady);
        loop.runPending();
    }
    // Empties the record as it returns it, so each expectation covers just what was published
    // since the previous take.
    std::vector<std::string> take() {
        auto out = rec.events;
        rec.clear();
        return out;
    }
};

using BridgeFixture = BasicBridgeFixture<SDLGameControllerFramework>;
using FakeBridgeFixture = BasicBridgeFixture<vestari::testing::FakeGameControllerFramework>;

bool contains(const std::vector<std::string>& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

} // namespace

// Whole lists are compared where the exact output matters, silence included; contains is used
// where one event is looked for among others.
TEST(GameControllerBridgeTest, followsTheNewestPadAndPublishesOnlyChanges) {
    BridgeFixture f;
    f.start();
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "status No gamepad/Touch controls",
                                                   "debug Waiting for game controller event routing"}));
    // No interval at all: until routing is ready the bridge does not poll.
    EXPECT_FALSE(f.bridge.pollInterval());

    f.routingReady();
    // Readiness replaces the waiting text with an empty one, which is recorded as "debug " with
    // nothing after it.
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "debug "}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
    // The first poll compares with nothing published by the comparing paths yet.
    f.loop.advance(500ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "debug Controllers: none"}));
    // The second poll finds the same absence as the first, so it publishes nothing.
    f.loop.advance(500ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);

    vestari::testing::VirtualJoystick a("Pad A", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    f.loop.advance(500ms);
    auto events = f.take();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(contains(events, "state idle"));
    // The expected name is asked of SDL rather than taken from the constructor argument, so the
    // check holds for whatever name SDL reports for this pad.
    const std::string nameA = SDL_GameControllerNameForIndex(a.index);
    EXPECT_TRUE(contains(events, "status " + nameA + "/Extended")) << ::testing::PrintToString(events);
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::presentInterval);

    // Still: no publications across many ticks.
    f.loop.advance(100ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));

    vestari::testing::VirtualJoystick b("Pad B", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    // At 120 ticks a second a tick lasts about 8.3 ms, so 20 ms covers at least two and a change
    // made just before is seen within it.
    f.loop.advance(20ms);
    const std::string nameB = SDL_GameControllerNameForIndex(b.index);
    events = f.take();
    EXPECT_TRUE(contains(events, "status " + nameB + "/Extended")) << ::testing::PrintToString(events);

    // B is followed: its press arrives, A's does not.
    a.press(SDL_CONTROLLER_BUTTON_B);
    f.loop.advance(20ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    // A's release and B's press fall between the same two polls; only B's may show.
    a.press(SDL_CONTROLLER_BUTTON_B, false);
    b.press(SDL_CONTROLLER_BUTTON_A);
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "state A")) << ::testing::PrintToString(events);
    b.press(SDL_CONTROLLER_BUTTON_A, false);
    f.loop.advance(20ms);
    // Drops the events of the release so that the next expectation starts empty.
    f.take();

    // Editor open: neutral and the editor text; presses reach nothing; closing republishes.
    f.bridge.setMappingEditorActive(true);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"state neutral", "debug Controller mapping editor active"}));
    b.press(SDL_CONTROLLER_BUTTON_A);
    f.loop.advance(50ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    // The editor still gets live input while publication is off: A is held on the pad and shows in
    // the snapshot, though no state was published for it.
    auto live = f.bridge.currentMappingInput();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->profile, "GameController");
    EXPECT_TRUE(live->snapshot.pressedButtons().count(ControllerPhysicalButton::a));
    f.bridge.setMappingEditorActive(false);
    events = f.take();
    // A has been held all along, so closing the editor publishes it without a new press.
    EXPECT_TRUE(contains(events, "state A")) << ::testing::PrintToString(events);

    // A game profile binding logical A to physical X.
    const std::string game = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    auto profile = ControllerMappingProfile::identity();
    // Only logical A is rebound. Logical X keeps its identity binding to physical X, so one press
    // of X sets both, and physical A no longer sets logical A.
    profile.buttonBindings[ControllerLogicalButton::a] = {ControllerPhysicalButton::x};
    f.store.document.gameProfiles[game] = profile;
    f.bridge.setMappingContext(ConsoleKind::nes, game);
    events = f.take();
    // Physical A is still held from the editor step. Under the new profile that press maps to
    // nothing, so the state goes from A to idle with no change on the pad.
    EXPECT_TRUE(contains(events, "state idle")) << ::testing::PrintToString(events);
    f.bridge.setMappingContext(ConsoleKind::nes, game);
    // Setting the same console and game again is not a change and publishes nothing.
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
        // The axis climbs from 1000 to 1290 in steps of 10, a tiny part of the 32767 range. Each
        // round advances one tick, so 30 differing readings must give 30 states.
        b.axis(SDL_CONTROLLER_AXIS_RIGHTX, static_cast<Sint16>(1000 + i * 10));
        f.loop.advance(GameControllerBridge::presentInterval);
        for (auto& e : f.take()) {
            // rfind with position 0 can match only at the start of the string, which makes it a
            // prefix test.
            if (e.rfind("debug", 0) == 0) ++debugs;
            if (e.rfind("state", 0) == 0) ++states;
        }
    }
    EXPECT_EQ(states, 30);
    // A span of 0.25 s has room for one text at its beginning and one at its end.
    EXPECT_LE(debugs, 2); // 30/120 s = 0.25 s

    // Disconnecting B goes back to A; a newer C is followed; disconnecting A then changes nothing.
    b.detach();
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "status " + nameA + "/Extended")) << ::testing::PrintToString(events);
    vestari::testing::VirtualJoystick c("Pad C", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    f.loop.advance(20ms);
    EXPECT_TRUE(contains(f.take(), "status Pad C/Extended"));
    // A is no longer the followed pad once C has connected, so its removal is silent.
    a.detach();
    f.loop.advance(20ms);
    EXPECT_EQ(f.take(), (std::vector<std::string>{}));
    c.detach();
    f.loop.advance(20ms);
    events = f.take();
    EXPECT_TRUE(contains(events, "status No gamepad/Touch controls")) << ::testing::PrintToString(events);
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
}

namespace {
using Events = std::vector<std::string>;
// Needs a pad that is still attached: SDL device indices can shift when a device goes away, and
// the string cannot be built from the null SDL returns for a bad index.
std::string sdlName(const vestari::testing::VirtualJoystick& pad) { return SDL_GameControllerNameForIndex(pad.index); }
} // namespace

// The whole life of a bridge, publication by publication.
TEST(GameControllerBridgeTest, everyPublicationOfAPlayersSessionInOrder) {
    using vestari::testing::VirtualJoystick;
    BridgeFixture f;
    f.start();
    EXPECT_EQ(f.take(), (Events{"state neutral", "status No gamepad/Touch controls",
                                "debug Waiting for game controller event routing"}));
    EXPECT_FALSE(f.bridge.pollInterval());
    f.routingReady();
    EXPECT_EQ(f.take(), (Events{"state neutral", "debug "}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
    f.loop.advance(500ms);
    EXPECT_EQ(f.take(), (Events{"state neutral", "debug Controllers: none"}));

    // A is seen at the next slow tick: mapped once as the first listed pad, then again as the activated one.
    VirtualJoystick a("Pad A", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    const std::string nameA = sdlName(a);
    f.loop.advance(500ms);
    // The first mapping gives a state and a text before any status. Activation then adds the
    // status and a second state, but no second text.
    EXPECT_EQ(f.take(), (Events{"state idle", "debug C0 " + nameA + ": Raw: none", "status " + nameA + "/Extended",
                                "state idle"}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::presentInterval);

    VirtualJoystick spare("Pad S", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    VirtualJoystick b("Pad B", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    const std::string nameB = sdlName(b);
    f.loop.advance(GameControllerBridge::presentInterval);
    // The spare connects first, then B; the newest is followed.
    const std::string nameS = "Pad S";
    // Both pads arrive within one tick, yet each is followed in turn, so the status changes twice.
    // The text keeps the prefix C0 whichever pad is followed.
    EXPECT_EQ(f.take(), (Events{"status " + nameS + "/Extended", "state idle", "debug C0 " + nameS + ": Raw: none",
                                "status " + nameB + "/Extended", "state idle", "debug C0 " + nameB + ": Raw: none"}));

    spare.detach(); // not the followed pad
    f.loop.advance(GameControllerBridge::presentInterval);
    EXPECT_EQ(f.take(), Events{});

    b.detach();
    f.loop.advance(GameControllerBridge::presentInterval);
    // The pad to fall back to is A: the spare connected later but has gone by now.
    EXPECT_EQ(f.take(), (Events{"status " + nameA + "/Extended", "state idle", "debug C0 " + nameA + ": Raw: none"}));

    f.bridge.setMappingEditorActive(true);
    EXPECT_EQ(f.take(), (Events{"state neutral", "debug Controller mapping editor active"}));
    a.press(SDL_CONTROLLER_BUTTON_A);
    f.loop.advance(GameControllerBridge::presentInterval * 3);
    EXPECT_EQ(f.take(), Events{});
    a.press(SDL_CONTROLLER_BUTTON_A, false);
    f.loop.advance(GameControllerBridge::presentInterval);
    // The press began and ended while the editor was open, so closing it finds the pad at rest and
    // publishes idle, with no trace of A.
    f.bridge.setMappingEditorActive(false);
    EXPECT_EQ(f.take(), (Events{"state idle", "debug C0 " + nameA + ": Raw: none"}));
    // Closing an editor that is already closed does nothing.
    f.bridge.setMappingEditorActive(false);
    EXPECT_EQ(f.take(), Events{});

    // No profile is stored for this game here; the change of context alone republishes the state,
    // without a text.
    f.bridge.setMappingContext(ConsoleKind::nes, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(f.take(), (Events{"state idle"}));
    f.bridge.setMappingContext(ConsoleKind::nes, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(f.take(), Events{});
    // The same game under another console counts as a new context.
    f.bridge.setMappingContext(ConsoleKind::snes, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(f.take(), (Events{"state idle"}));

    // Held still: nothing, tick after tick.
    a.axis(SDL_CONTROLLER_AXIS_RIGHTX, 8000);
    f.loop.advance(GameControllerBridge::presentInterval);
    f.take();
    // 300 ms outlasts the 0.25 s limit on texts, so one that had merely been held back would show
    // up here.
    f.loop.advance(300ms);
    EXPECT_EQ(f.take(), Events{});

    // Noise for one second: a state on each of the 120 ticks, the text at most every 0.25 s. Absolute deadlines
    // keep exactly 120 ticks in the second.
    std::vector<std::pair<int, std::string>> texts;
    int states = 0;
    for (int tick = 0; tick < 120; ++tick) {
        // Runs from 9000 to 9000 + 40 * 119 = 13760, inside the Sint16 range. Its first value
        // differs from the 8000 held before, so tick 0 is already a change.
        a.axis(SDL_CONTROLLER_AXIS_RIGHTX, static_cast<Sint16>(9000 + 40 * tick));
        f.loop.advance(GameControllerBridge::presentInterval);
        for (auto& e : f.take()) {
            if (e == "state idle") ++states;
            else if (e.rfind("debug ", 0) == 0) texts.emplace_back(tick, e);
            else ADD_FAILURE() << e;
        }
    }
    EXPECT_EQ(states, 120);
    // With at least 30 ticks between them, at most four texts fit into ticks 0 to 119, for example
    // at 0, 30, 60 and 90; the upper bound leaves one to spare.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_LE(texts.size(), 5u);
    // 30 ticks at 120 a second are the 0.25 s limit.
    for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_GE(texts[i].first - texts[i - 1].first, 30);
    // As a share of 32767 the axis goes from about 0.27 to 0.42, so the value begins with "0.";
    // the digits after it are left open.
    EXPECT_EQ(texts.front().second.rfind("debug C0 " + nameA + ": Axes: Right Thumbstick X Axis=0.", 0), 0u)
        << texts.front().second;

    a.detach();
    f.loop.advance(GameControllerBridge::presentInterval);
    // Losing the last pad publishes the state first and the status last, while a change from one
    // pad to another starts with the status.
    EXPECT_EQ(f.take(), (Events{"state neutral", "debug Controllers: none", "status No gamepad/Touch controls"}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
    f.loop.advance(GameControllerBridge::absentInterval * 2);
    EXPECT_EQ(f.take(), Events{});
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::absentInterval);
}

namespace {
using vestari::testing::FakeGameController;
// Routing is ready and one fake controller is attached when the bridge starts.
std::shared_ptr<FakeGameController> startWith(FakeBridgeFixture& f, const char* name, FakeGameController::Kind kind) {
    GameControllerEventRouting::markReady();
    auto controller = std::make_shared<FakeGameController>(name, kind);
    f.framework.list.push_back(controller);
    f.start();
    return controller;
}
} // namespace

TEST(GameControllerBridgeTest, aMicroGamepadIsReadWithoutAProfileAndAPadWithNeitherIsLeftAlone) {
    FakeBridgeFixture f;
    auto remote = startWith(f, "Remote", FakeGameController::Kind::micro);
    EXPECT_EQ(f.take(), (Events{"status Remote/Micro", "state neutral", "debug C0 Remote: Micro: none"}));
    EXPECT_EQ(f.bridge.pollInterval(), GameControllerBridge::presentInterval);

    // Even a game profile that moves A elsewhere leaves a micro gamepad as it is.
    const std::string game = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    auto profile = ControllerMappingProfile::identity();
    profile.buttonBindings[ControllerLogicalButton::a] = {ControllerPhysicalButton::x};
    f.store.document.gameProfiles[game] = profile;
    f.bridge.setMappingContext(ConsoleKind::nes, game);
    f.take();
    // The leading -1 reads as Left and the two true flags as A and Start; the text names only A
    // and Left. Through the game's profile A would be lost, since logical A is bound to X there.
    remote->micro = {-1.0f, 0.0f, true, false, true};
    f.loop.advance(GameControllerBridge::presentInterval);
    EXPECT_EQ(f.take(), (Events{"state Left+A+Start", "debug C0 Remote: Micro: A+Left"}));

    // A controller with neither gamepad: followed, but nothing is read or published and the poll stops.
    auto odd = std::make_shared<FakeGameController>("Odd Thing", FakeGameController::Kind::none);
    f.framework.connect(odd);
    f.loop.runPending();
    EXPECT_EQ(f.take(), Events{});
    EXPECT_FALSE(f.bridge.pollInterval());
    EXPECT_FALSE(remote->handler); // the micro gamepad's handler went with it
}

TEST(GameControllerBridgeTest, aBurstOfValueChangesLeavesOnePublicationWaiting) {
    FakeBridgeFixture f;
    auto pad = startWith(f, "Pad", FakeGameController::Kind::extended);
    f.take();
    ASSERT_TRUE(pad->handler);
    // Counted beforehand because other tasks may already be waiting; only the increase matters.
    const auto before = f.loop.pendingCount();
    pad->gamepad.buttonB = true;
    for (int i = 0; i < 5; ++i) pad->changed();
    EXPECT_EQ(f.loop.pendingCount(), before + 1);
    f.loop.runPending(); // no clock movement: the handler's task, not the timer, publishes
    EXPECT_EQ(f.take(), (Events{"state B", "debug C0 Pad: Extended: B | Mapped: B"}));
    pad->gamepad.buttonB = false;
    pad->changed();
    f.loop.runPending();
    // The clock has not moved since the previous text, yet this one comes out at once: the 0.25 s
    // limit does not hold it back.
    EXPECT_EQ(f.take(), (Events{"state idle", "debug C0 Pad: Raw: none"}));

    // Disconnection takes the handler away.
    f.framework.disconnect(pad);
    f.loop.runPending();
    EXPECT_FALSE(pad->handler);
}

TEST(GameControllerBridgeTest, aPadsOwnSDLEventsStandInForValueChangedHandlers) {
    BridgeFixture f;
    GameControllerEventRouting::markReady();
    // The pad is attached before start and routing is already ready, so the bridge follows it from
    // the beginning.
    vestari::testing::VirtualJoystick pad("Pad E", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    f.start();
    f.loop.runPending();
    f.take();
    pad.press(SDL_CONTROLLER_BUTTON_Y);
    // The clock stands still here, so the press cannot arrive through the poll timer; it has to
    // come by way of the listing.
    f.framework.controllers(); // takes in SDL's events, as any listing does
    f.loop.runPending();
    EXPECT_EQ(f.take(), (Events{"state Y", "debug C0 Pad E: Buttons: Button Y=1.00 | Extended: Y | Mapped: Y"}));
}

TEST(GameControllerBridgeTest, anIdlePadBesideAPressingJoystickIsFollowedThroughSDLWhileThePressLasts) {
    BridgeFixture f;
    GameControllerEventRouting::markReady();
    vestari::testing::VirtualJoystick pad("Pad G", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    // Created without the game controller type, so it is reached through the SDL fallback, where
    // its button 0 reads as A.
    vestari::testing::VirtualJoystick stick("Stick H");
    f.start();
    f.loop.runPending();
    EXPECT_TRUE(contains(f.take(), "status Pad G/Extended"));
    stick.press(0);
    f.loop.advance(GameControllerBridge::presentInterval);
    EXPECT_EQ(f.take(), (Events{"status Stick H/SDL/HID", "state A", "debug SDL [Stick H]: Mapped: A"}));
    f.loop.advance(GameControllerBridge::presentInterval * 4);
    // The held press keeps the joystick followed for four more ticks, but nothing changes, so
    // nothing is published.
    EXPECT_EQ(f.take(), Events{});
    stick.press(0, false);
    f.loop.advance(GameControllerBridge::presentInterval);
    // Back to the pad, and the status names it again.
    EXPECT_EQ(f.take(), (Events{"status Pad G/Extended", "state idle", "debug C0 Pad G: Raw: none"}));
    f.loop.advance(GameControllerBridge::presentInterval * 4);
    EXPECT_EQ(f.take(), Events{});
}
