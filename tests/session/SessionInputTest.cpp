/*
 * Checks how a session merges input from the on-screen pad, a physical controller and the
 * keyboards, and what of it reaches the running core. A test loads a game with start, feeds one
 * source, then compares two views: the state the session publishes and the calls kept in record.
 * They can differ, since a cabinet layout or a stick motion shows up only on the core's side. The
 * controller and the hardware keyboard hand over complete snapshots, so whatever a new one leaves
 * out counts as released.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "SessionInputFixture.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class SessionInputTest : public SessionInputFixture {};

// A complete snapshot with one button held. The session takes it as the controller's whole state,
// so a second one for another button would let the first go.
ControllerState pressing(ControllerButton button) {
    ControllerState state;
    state.set(button, true);
    return state;
}

} // namespace

// A button is held while at least one source holds it: touch A down, controller A down, touch A up
// leaves A held, and the controller's neutral snapshot ends it.
TEST_F(SessionInputTest, touchControllerAndKeyboardMergeAsAUnionAndTheCoreGetsEveryChange) {
    start(ConsoleKind::nes, "merge.nes");
    session->setTouchButton(ControllerButton::a, true);
    controllers->input(pressing(ControllerButton::a));
    session->setTouchButton(ControllerButton::a, false);
    // The controller still holds A.
    EXPECT_TRUE(session->controllerState()->a);
    EXPECT_TRUE(record->lastState().a);
    ControllerState released;
    controllers->input(released);
    EXPECT_FALSE(session->controllerState()->a);
    EXPECT_FALSE(record->lastState().a);

    // The keyboard joins last: arrow keys of the standard layout press the d-pad.
    session->setHardwareKeyboardKeys({KeyboardKey::arrowLeft, KeyboardKey::keyS});
    EXPECT_TRUE(session->controllerState()->left);
    EXPECT_TRUE(session->controllerState()->b);
    EXPECT_EQ(record->keys.back(), (std::set<KeyboardKey>{KeyboardKey::arrowLeft, KeyboardKey::keyS}));
}

TEST_F(SessionInputTest, stickMotionReachesTheCoreWithoutRepublishing) {
    start(ConsoleKind::nes, "stick.nes");
    int published = 0;
    // connect does not report the current value by itself, so the count starts at 0 and sees only
    // later changes.
    auto connection = session->controllerState().connect([&](const ControllerState&) { ++published; });
    ControllerState stick;
    stick.leftStickX = 0.25f;
    controllers->input(stick);
    stick.leftStickX = 0.75f;
    controllers->input(stick);
    EXPECT_EQ(published, 0);
    ASSERT_TRUE(record->lastState().leftStickX.has_value());
    EXPECT_EQ(*record->lastState().leftStickX, 0.75f);
    // The same snapshot again is ignored altogether.
    const auto calls = record->states.size();
    controllers->input(stick);
    EXPECT_EQ(record->states.size(), calls);
    // The stick still carries 0.75, so x is the only difference from the last snapshot and causes
    // the one notification.
    stick.x = true;
    controllers->input(stick);
    EXPECT_EQ(published, 1);
}

TEST_F(SessionInputTest, initialDCabinetRoutesAndLabelsThePad) {
    start(ConsoleKind::naomi2, "initdv3j.zip", "Initial D Ver.3");
    session->setTouchButton(ControllerButton::x, true);
    EXPECT_EQ(session->lastTouchInputLabel().get(), std::optional<std::string>("Gear Up"));
    // The published state is the pad's; the core gets the cabinet's layout.
    EXPECT_TRUE(session->controllerState()->x);
    EXPECT_TRUE(record->lastState().a);
    EXPECT_FALSE(record->lastState().x);
    // A cabinet does not rename the whole pad: left reads Steering here, while up keeps its plain
    // name.
    EXPECT_EQ(session->touchLabel(ControllerButton::left), "Steering");
    EXPECT_EQ(session->touchLabel(ControllerButton::up), "Up");
}

TEST_F(SessionInputTest, padLabelsFollowTheControlFamily) {
    struct Case {
        ConsoleKind console;
        const char* file;
        CPSButtonPreset preset;
        ControllerButton button;
        const char* label;
    };
    // The NES row runs with fighter6 as well: the preset turns a into 5 for the CPS game, but must
    // leave the NES label at A.
    const Case cases[] = {
        {ConsoleKind::model3, "vf3.zip", CPSButtonPreset::beatEmUp2, ControllerButton::l, "Service"},
        {ConsoleKind::model3, "vf3.zip", CPSButtonPreset::beatEmUp2, ControllerButton::select, "Coin"},
        {ConsoleKind::model3, "vf3.zip", CPSButtonPreset::beatEmUp2, ControllerButton::up, "Up"},
        {ConsoleKind::cps, "ddtod.zip", CPSButtonPreset::fighter6, ControllerButton::a, "5"},
        {ConsoleKind::cps, "ddtod.zip", CPSButtonPreset::fighter6, ControllerButton::start, "Start"},
        {ConsoleKind::nes, "plain.nes", CPSButtonPreset::fighter6, ControllerButton::a, "A"},
    };
    for (const auto& c : cases) {
        start(c.console, c.file);
        // Set after start, because a load can replace the preset with the game's own default and
        // the row would then test the wrong one.
        session->setCPSButtonPreset(c.preset);
        EXPECT_EQ(session->touchLabel(c.button), c.label) << c.file << " " << c.label;
    }
    session->unloadCurrentROM();
    EXPECT_EQ(session->touchLabel(ControllerButton::select), "Select");
}

TEST_F(SessionInputTest, mahjongKeysFromThePanelAndTheKeyboard) {
    ROMItem item = makeItem(ConsoleKind::mame, "mjgame.zip");
    item.inputProfile = InputProfileKind::mahjong;
    start(item);
    session->setHardwareKeyboardKeys({KeyboardKey::digit1, KeyboardKey::keyC, KeyboardKey::returnKey});
    // digit1 and keyC set one bit each and share the mask; return sets no bit and presses start
    // instead.
    const std::uint32_t expected = (1u << 12) | (1u << 29);
    EXPECT_EQ(session->controllerState()->mameMahjongMask, std::optional<std::uint32_t>(expected));
    EXPECT_TRUE(session->controllerState()->start);
    // The pad layout is not applied to a mahjong set: digit1 is a tile, not A.
    EXPECT_FALSE(session->controllerState()->a);
    // An empty set releases what the keyboard held. The mask then becomes absent, not zero, so it
    // is has_value that tells whether a tile is held.
    session->setHardwareKeyboardKeys({});
    EXPECT_FALSE(session->controllerState()->mameMahjongMask.has_value());

    session->set(MAMEMahjongButton::ron, true);
    EXPECT_EQ(session->lastTouchInputLabel().get(), std::optional<std::string>("Ron"));
    EXPECT_EQ(record->lastState().mameMahjongMask, std::optional<std::uint32_t>(1u << 28));
    session->set(MAMEMahjongButton::ron, false);
    EXPECT_FALSE(session->touchControllerState().mameMahjongMask.has_value());
}

// The same two keys are tried under two layouts. On the NES digit1 and f1 touch neither start nor
// service; on Model 2 they are start and the service switch.
TEST_F(SessionInputTest, keyboardLayoutsServiceSwitchesAndOnScreenKeyLabels) {
    ROMItem nes = makeItem(ConsoleKind::nes, "layout.nes");
    nes.inputProfile = InputProfileKind::operatorArcade; // the platform decides: standard
    start(nes);
    session->setHardwareKeyboardKeys({KeyboardKey::digit1, KeyboardKey::f1});
    EXPECT_FALSE(session->controllerState()->start);
    EXPECT_FALSE(session->controllerState()->mameService.has_value());

    start(ConsoleKind::model2, "daytona.zip");
    session->setHardwareKeyboardKeys({KeyboardKey::digit1, KeyboardKey::f1});
    EXPECT_TRUE(session->controllerState()->start); // operator layout
    EXPECT_EQ(session->controllerState()->mameService, std::optional<bool>(true));
    // With the service switch reported, the test switch comes along as an explicit false, whereas
    // the NES above left mameService without a value.
    EXPECT_EQ(session->controllerState()->mameTest, std::optional<bool>(false));

    session->setVirtualKeyboardKey(KeyboardKey::keyA, true);
    EXPECT_EQ(session->lastTouchInputLabel().get(), std::optional<std::string>("KEYA"));
    session->setVirtualKeyboardKey(KeyboardKey::returnKey, true);
    EXPECT_EQ(session->lastTouchInputLabel().get(), std::optional<std::string>("Enter"));
    // Hardware and on-screen keys reach the core together.
    EXPECT_EQ(record->keys.back(), (std::set<KeyboardKey>{KeyboardKey::digit1, KeyboardKey::f1, KeyboardKey::keyA,
                                                         KeyboardKey::returnKey}));
    session->setVirtualKeyboardKey(KeyboardKey::keyA, false);
    EXPECT_EQ(session->virtualKeyboardKeys(), std::set<KeyboardKey>{KeyboardKey::returnKey});
    // Releasing a key leaves the label alone: it names the last press, which was return.
    EXPECT_EQ(session->lastTouchInputLabel().get(), std::optional<std::string>("Enter"));
}

TEST_F(SessionInputTest, aDisconnectedControllerLeavesNoButtonHeld) {
    start(ConsoleKind::nes, "pad.nes");
    session->startExternalControllerMonitoring();
    ExternalControllerStatus connected{true, "Pad", "Extended"};
    controllers->status(connected);
    controllers->input(pressing(ControllerButton::b));
    EXPECT_TRUE(session->controllerState()->b);
    // No input snapshot follows the disconnect, so the status change itself has to clear the
    // controller's part; otherwise b would stay held.
    controllers->status(ExternalControllerStatus{});
    EXPECT_FALSE(session->controllerState()->b);
    EXPECT_FALSE(record->lastState().b);

    int statuses = 0;
    auto connection = session->externalControllerStatus().connect([&](const auto&) { ++statuses; });
    controllers->status(ExternalControllerStatus{}); // equal: nothing
    controllers->status(connected);
    EXPECT_EQ(statuses, 1);
    controllers->debug("Controllers: 1");
    EXPECT_EQ(session->externalControllerDebug().get(), "Controllers: 1");
    // Callbacks outliving the session do nothing.
    session.reset();
    // The source outlives the session here and still calls what it was given, so the callbacks
    // must notice that the session is gone.
    controllers->input(pressing(ControllerButton::a));
    controllers->status(ExternalControllerStatus{});
}

TEST_F(SessionInputTest, touchPointsReachOnlyA3DSCore) {
    // Points are scaled from the view to this picture, 400 by 300 down to 256 by 192. The far
    // corner would land on 256, 192, one past the last pixel, so it is held at 255, 191. The point
    // 100, 150 becomes 64, 96.
    frameSize = {256, 192};
    start(ConsoleKind::threeDS, "game.3ds");
    session->setTouchLocation(400, 300, 400, 300, true);
    ASSERT_EQ(record->touches.size(), 1u);
    EXPECT_EQ(record->touches[0], (TouchCall{255, 191, true}));
    session->setTouchLocation(100, 150, 400, 300, false);
    EXPECT_EQ(record->touches.back(), (TouchCall{64, 96, false}));
    session->setTouchLocation(-50, 10, 400, 300, true); // clamped to the picture
    EXPECT_EQ(record->touches.back(), (TouchCall{0, 6, true}));
    const auto count = record->touches.size();
    // A view without width cannot be scaled from and NaN has no position, so both calls are
    // dropped instead of sending a made-up point.
    session->setTouchLocation(10, 10, 0, 300, true);
    session->setTouchLocation(std::nan(""), 10, 400, 300, true);
    EXPECT_EQ(record->touches.size(), count);

    start(ConsoleKind::nes, "touch.nes");
    session->setTouchLocation(10, 10, 400, 300, true);
    EXPECT_TRUE(record->touches.empty());
}

TEST_F(SessionInputTest, theOnScreenMouseDrivesOnlyComputerGames) {
    start(ConsoleKind::nes, "mouse.nes");
    session->moveVirtualMouse(3, 4);
    session->setVirtualMouseButton(true, true);
    EXPECT_TRUE(record->mouse.empty());
    EXPECT_FALSE(session->lastTouchInputLabel()->has_value());

    start(ConsoleKind::dos, "game.zip");
    // A button change goes out as a mouse call with zero motion, and the later move repeats the
    // button still held, so a call carries motion and buttons together.
    session->setVirtualMouseButton(false, true);
    session->moveVirtualMouse(3, -4);
    ASSERT_EQ(record->mouse.size(), 2u);
    EXPECT_EQ(record->mouse[0], (MouseCall{0, 0, false, true}));
    EXPECT_EQ(record->mouse[1], (MouseCall{3, -4, false, true}));
    EXPECT_EQ(session->lastTouchInputLabel().get(), std::optional<std::string>("Mouse"));
}

// Two sources hold R. The switch to arcade4 drops only the touch part, so the merged state keeps R
// until the controller lets go too. The touched A stays held through the switch.
TEST_F(SessionInputTest, switchingPresetsReleasesTheHiddenPadButtonsOnly) {
    start(ConsoleKind::cps, "ddtod.zip");
    session->setCPSButtonPreset(CPSButtonPreset::fighter6);
    session->setTouchButton(ControllerButton::r, true);
    session->setTouchButton(ControllerButton::a, true);
    controllers->input(pressing(ControllerButton::r)); // a physical R stays held
    int published = 0;
    auto connection = session->controllerState().connect([&](const ControllerState&) { ++published; });
    session->setCPSButtonPreset(CPSButtonPreset::arcade4);
    EXPECT_FALSE(session->touchControllerState().r);
    EXPECT_TRUE(session->touchControllerState().a);
    EXPECT_TRUE(session->controllerState()->r);
    // This release shows that the touch part is really gone: had it only been hidden, R would
    // still be down.
    controllers->input(ControllerState{});
    EXPECT_FALSE(session->controllerState()->r);
    EXPECT_TRUE(session->controllerState()->a);
    EXPECT_GE(published, 1);
    EXPECT_EQ(record->presets.back(), CPSButtonPreset::arcade4);
}

TEST_F(SessionInputTest, presetWithoutACoreOnlyChangesThePublishedValue) {
    makeSession();
    session->setTouchButton(ControllerButton::r, true);
    session->setCPSButtonPreset(CPSButtonPreset::fighter6);
    EXPECT_EQ(session->cpsButtonPreset().get(), CPSButtonPreset::fighter6);
    EXPECT_TRUE(session->touchControllerState().r);
    EXPECT_TRUE(record->states.empty());
}

// A load overrides the preset chosen by hand: capsnk brings arcade4, and an unlisted NAOMI game
// gets beatEmUp2. The CPS game keeps what is set at that moment, which is arcade4 and no longer
// fighter6.
TEST_F(SessionInputTest, loadingPicksTheGamesDefaultPreset) {
    makeSession();
    session->setCPSButtonPreset(CPSButtonPreset::fighter6);
    start(ConsoleKind::naomi, "capsnk.zip");
    EXPECT_EQ(session->cpsButtonPreset().get(), CPSButtonPreset::arcade4);
    start(ConsoleKind::cps, "ddtod.zip"); // no rule: kept
    EXPECT_EQ(session->cpsButtonPreset().get(), CPSButtonPreset::arcade4);
    start(ConsoleKind::naomi, "unlisted.zip");
    EXPECT_EQ(session->cpsButtonPreset().get(), CPSButtonPreset::beatEmUp2);
}

// What the on-screen pad and the mahjong panel hold belongs to the game they were pressed for: the next game
// starts with neutral input, and so does one loaded after an unload.
TEST_F(SessionInputTest, touchedButtonsAndTilesAreReleasedByTheNextLoadAndByAnUnload) {
    ROMItem mahjong = makeItem(ConsoleKind::mame, "mjgame.zip");
    mahjong.inputProfile = InputProfileKind::mahjong;
    // Both rounds run on one session, so the second starts from whatever the first left held.
    for (bool unloadFirst : {false, true}) {
        SCOPED_TRACE(unloadFirst ? "unload, then load" : "load over the running game");
        start(mahjong);
        session->setTouchButton(ControllerButton::a, true);
        // A button and a tile are both held because they clear differently: a is a flag that turns
        // false, the mask has to become absent.
        session->set(MAMEMahjongButton::tileA, true);
        ASSERT_TRUE(session->controllerState()->mameMahjongMask.has_value());
        if (unloadFirst) session->unloadCurrentROM();
        start(ConsoleKind::nes, unloadFirst ? "after-unload.nes" : "next.nes");
        EXPECT_FALSE(session->controllerState()->a);
        EXPECT_FALSE(session->controllerState()->mameMahjongMask.has_value());
        session->setTouchButton(ControllerButton::b, true); // any change sends the whole state
        ASSERT_FALSE(record->states.empty());
        EXPECT_FALSE(record->lastState().a) << "the new game's core never sees the old game's touch";
        EXPECT_FALSE(record->lastState().mameMahjongMask.has_value());
        // Released so that the next round begins with b up.
        session->setTouchButton(ControllerButton::b, false);
    }
}
