/*
 * Exercises the controller mapping editor at three depths, each fixture building on the one
 * before. Model tests edit profiles over a store in a temporary folder and compare the working
 * copy, the store's document and what was persisted. Pad tests press SDL virtual joysticks, let
 * the bridge take the input in on a hand-driven loop, and poll the model with the result. View
 * tests open the real sheet and work its widgets, with the bridge still running behind it.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "input/GameControllerBridge.h"
#include "input/GameControllerFramework.h"
#include "input/SDLGameControllerFramework.h"
#include "input/VirtualJoystick.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/mapping-editor/ControllerMappingEditorModel.h"
#include "views/mapping-editor/ControllerMappingEditorView.h"

using namespace vestari;
using namespace std::chrono_literals;
using B = ControllerPhysicalButton;
using L = ControllerLogicalButton;
using Scope = ControllerMappingEditorScope;

namespace {

// Starts from the identity profile and replaces the list of one logical button, so the other
// buttons keep their default bindings.
ControllerMappingProfile profileBinding(L logical, std::vector<B> physical, int version = 1) {
    ControllerMappingProfile p = ControllerMappingProfile::identity();
    p.version = version;
    p.buttonBindings[logical] = std::move(physical);
    return p;
}

// A mapping store over defaults of its own, and what onSaved saw.
struct StoreFixture : ::testing::Test {
    // The order of these members matters: defaults takes its file path from dir, and store is
    // built over defaults. Destruction runs the other way round, so the folder goes last.
    vestari::testing::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ControllerMappingStore store{defaults, "vestari.controllerMappings.v1"};
    // Raised by the onSaved callback, so it tells a written change from one that stayed in the
    // model.
    int saves = 0;
    ROMItem game = ROMItem::make("Wave Rider", ConsoleKind::ps1, "wave.cue", 10);

    // The callback captures the fixture, so a model made here must not outlive the test.
    ControllerMappingEditorModel editor(std::optional<ROMItem> item) {
        return ControllerMappingEditorModel(store, std::move(item), [this] { ++saves; });
    }
    // What a fresh read of the stored defaults holds.
    ControllerMappingDocument stored() {
        // A second store over the same defaults and key sees what was persisted; changes made to
        // store.document alone do not show up here.
        ControllerMappingStore again(defaults, "vestari.controllerMappings.v1");
        return again.document;
    }
};

} // namespace

TEST_F(StoreFixture, mappingEditorOpensAtTheLevelItsItemAllows) {
    const auto global = profileBinding(L::a, {B::y});
    const auto ps1 = profileBinding(L::a, {B::x});
    struct Case {
        const char* what;
        bool withItem;
        std::optional<ControllerMappingProfile> global, platform, own;
        Scope scope;
        std::optional<ControllerMappingProfile> shown; // none: the default profile
    };
    // Three different buttons behind a tell the levels apart: y for the global profile, x for the
    // platform's, b for the game's own.
    const auto own = profileBinding(L::a, {B::b});
    // The shown profile falls back from the game's own to the platform's, then the global one,
    // then the default. The scope does not follow the fallback: a game with just a global profile
    // still opens at the game level. Without an item the stored ps1 profile is passed over.
    const Case cases[] = {
        {"no item, nothing stored", false, std::nullopt, std::nullopt, std::nullopt, Scope::global, std::nullopt},
        {"no item, a global profile", false, global, ps1, std::nullopt, Scope::global, global},
        {"a game with its platform's profile", true, global, ps1, std::nullopt, Scope::game, ps1},
        {"a game with its own", true, global, ps1, own, Scope::game, own},
        {"a game with only a global profile", true, global, std::nullopt, std::nullopt, Scope::game, global},
    };
    for (const auto& c : cases) {
        // The cases share one store, so the document is emptied first. Otherwise the own profile
        // of the fourth case would still be there in the fifth, which expects the global one.
        store.document = {};
        store.document.globalProfile = c.global;
        if (c.platform) store.document.consoleProfiles["ps1"] = *c.platform;
        if (c.own) store.document.gameProfiles[game.id.text()] = *c.own;
        auto model = editor(c.withItem ? std::optional(game) : std::nullopt);
        EXPECT_EQ(model.scope(), c.scope) << c.what;
        EXPECT_EQ(model.selectedConsole(), c.withItem ? ConsoleKind::ps1 : ConsoleKind::nes) << c.what;
        if (c.shown) EXPECT_EQ(model.profile(), *c.shown) << c.what;
        else EXPECT_EQ(model.profile().buttonBindings, ControllerMappingProfile::identity().buttonBindings) << c.what;
    }
}

TEST_F(StoreFixture, mappingEditorAppliesAGamesProfileUnderItsUpperCaseKeyNamedAfterItsTitle) {
    store.document.consoleProfiles["ps1"] = profileBinding(L::start, {B::menu});
    // Noted before the editor opens: the game has no profile of its own, so the platform's is
    // loaded, and its id must travel into the game's entry on saving.
    const UUID loadedID = store.document.consoleProfiles["ps1"].id;
    auto model = editor(game);
    model.saveCurrentProfile();
    EXPECT_EQ(saves, 1);
    const auto document = stored();
    const std::string key = game.id.text();
    ASSERT_EQ(document.gameProfiles.count(key), 1u);
    // Upper-casing changes nothing, which shows that the key holds no lower-case letter.
    EXPECT_EQ(key, QString::fromStdString(key).toUpper().toStdString());
    const auto& saved = document.gameProfiles.at(key);
    // The name is the game's title, not that of the platform profile the bindings came from.
    EXPECT_EQ(saved.name, "Wave Rider");
    EXPECT_EQ(saved.version, 1);
    EXPECT_EQ(saved.id, loadedID);
    EXPECT_EQ(saved.buttonBindings.at(L::start), std::vector<B>{B::menu});
}

TEST_F(StoreFixture, mappingEditorSavesEachLevelUnderItsNameAndVersionOne) {
    // A stored profile of another version is still what the level shows, and saving makes it version 1.
    store.document.globalProfile = profileBinding(L::a, {B::y}, 2);
    auto model = editor(std::nullopt);
    EXPECT_EQ(model.profile().version, 2);
    model.saveCurrentProfile();
    auto document = stored();
    ASSERT_TRUE(document.globalProfile);
    EXPECT_EQ(document.globalProfile->name, "Global");
    EXPECT_EQ(document.globalProfile->version, 1);
    EXPECT_EQ(document.globalProfile->buttonBindings.at(L::a), std::vector<B>{B::y});

    // The level is set before the platform, because choosing a platform loads its profile at the
    // console level only. The edit follows both, as either change would reload and drop it.
    model.setScope(Scope::console);
    model.setSelectedConsole(ConsoleKind::ps1);
    model.clearBinding(L::b);
    model.saveCurrentProfile();
    document = stored();
    ASSERT_EQ(document.consoleProfiles.count("ps1"), 1u);
    EXPECT_EQ(document.consoleProfiles.at("ps1").name, console_kind::displayName(ConsoleKind::ps1));
    EXPECT_EQ(document.consoleProfiles.at("ps1").version, 1);
    // Clearing keeps the button's entry with an empty list; at() would throw if the entry had been
    // removed.
    EXPECT_TRUE(document.consoleProfiles.at("ps1").buttonBindings.at(L::b).empty());
    EXPECT_EQ(saves, 2);
}

TEST_F(StoreFixture, mappingEditorChangingTheLevelOrPlatformReloadsAndDropsEditsAndCapture) {
    const auto global = profileBinding(L::a, {B::y});
    store.document.globalProfile = global;
    store.document.consoleProfiles["snes"] = profileBinding(L::a, {B::x});
    // The game's own platform has a profile of another version: its level still shows it.
    store.document.consoleProfiles["ps1"] = profileBinding(L::a, {B::b}, 3);
    auto model = editor(game);

    // The platform was not chosen yet, so the console level starts at the game's own, ps1.
    model.setScope(Scope::console);
    EXPECT_EQ(model.profile(), store.document.consoleProfiles["ps1"]);
    model.armCapture(L::l);
    model.clearBinding(L::r); // an edit
    model.setSelectedConsole(ConsoleKind::snes);
    // Equality with the whole stored profile shows that the edit is gone: a surviving one would
    // leave r without a button here.
    EXPECT_EQ(model.profile(), store.document.consoleProfiles["snes"]);
    EXPECT_FALSE(model.captureGate().selectedLogicalButton);
    // A platform without a profile shows the global one.
    model.setSelectedConsole(ConsoleKind::gba);
    EXPECT_EQ(model.profile(), global);

    // Back at the game level: no own profile, and the platform's version 3 is passed over for the global.
    model.setScope(Scope::game);
    EXPECT_EQ(model.profile(), global);
    // At another level, choosing a platform loads nothing.
    model.clearBinding(L::x);
    // The editor is at the game level here, so x must still be empty afterwards; a reload would
    // have brought its binding back.
    model.setSelectedConsole(ConsoleKind::snes);
    EXPECT_TRUE(model.profile().buttonBindings.at(L::x).empty());

    // Without a game the game level is the global one.
    auto noGame = editor(std::nullopt);
    // A second model over the same store has its own scope and platform, so the choices made above
    // do not reach it and it starts at nes.
    noGame.setScope(Scope::console);
    EXPECT_EQ(noGame.selectedConsole(), ConsoleKind::nes);
    EXPECT_EQ(noGame.profile(), global);
    noGame.setScope(Scope::game);
    // The request for the game level is turned into the global one rather than refused, so the
    // scope reads back differently from what was set.
    EXPECT_EQ(noGame.scope(), Scope::global);
    EXPECT_EQ(saves, 0);
}

TEST_F(StoreFixture, mappingEditorResetsThisLevelOnlyOnApplyAndEverythingAtOnce) {
    store.document.globalProfile = profileBinding(L::a, {B::y});
    store.document.gameProfiles[game.id.text()] = profileBinding(L::a, {B::b});
    // Editing store.document changes memory alone; without this write, the comparison below would
    // start from an empty stored document.
    store.persist();
    const auto before = stored();

    auto model = editor(game);
    // Puts the defaults into the working copy alone. It would take a saveCurrentProfile to write
    // them, which is why both the stored document and the save count stay as they were.
    model.resetCurrentLevel();
    EXPECT_EQ(model.profile().buttonBindings, ControllerMappingProfile::identity().buttonBindings);
    // Cancelled: nothing written.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(saves, 0);

    // Unlike the reset of one level, this does not wait for a save: it empties the document in
    // memory and the stored one, reports one save, and reloads the shown profile.
    model.resetEverything();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stored(), ControllerMappingDocument{});
    EXPECT_EQ(store.document, ControllerMappingDocument{});
    EXPECT_EQ(model.profile().buttonBindings, ControllerMappingProfile::identity().buttonBindings);
}

TEST_F(StoreFixture, mappingEditorStickSettingsWriteTheWholeEntryClamped) {
    store.document.globalProfile = ControllerMappingProfile::identity();
    // With the entry missing, the setter has to create it. Setting just the dead zone must give a
    // full mapping: the axis as its own source, not inverted, sensitivity 1.
    store.document.globalProfile->axes.erase(ControllerPhysicalAxis::rightY);
    auto model = editor(std::nullopt);
    ASSERT_EQ(model.profile().axes.count(ControllerPhysicalAxis::rightY), 0u);
    model.setAxisDeadZone(ControllerPhysicalAxis::rightY, 0.25f);
    ASSERT_EQ(model.profile().axes.count(ControllerPhysicalAxis::rightY), 1u);
    EXPECT_EQ(model.profile().axes.at(ControllerPhysicalAxis::rightY),
              (ControllerAxisMapping{ControllerPhysicalAxis::rightY, false, 0.25f, 1.0f}));
    struct Case {
        bool deadZone;
        float given, stored;
    };
    // Dead zones are held to 0 to 0.95 and sensitivities to 0.1 to 2: 0.97 becomes 0.95 and 0.05
    // becomes 0.1, while 0.8 and 0.25 lie inside and pass unchanged.
    const Case cases[] = {{true, 0.97f, 0.95f}, {true, -0.2f, 0.0f}, {true, 0.8f, 0.8f},
                          {false, 0.05f, 0.1f}, {false, 2.5f, 2.0f}, {false, 0.25f, 0.25f}};
    for (const auto& c : cases) {
        if (c.deadZone) model.setAxisDeadZone(ControllerPhysicalAxis::leftX, c.given);
        else model.setAxisSensitivity(ControllerPhysicalAxis::leftX, c.given);
        const auto mapping = model.axisMapping(ControllerPhysicalAxis::leftX);
        EXPECT_FLOAT_EQ(c.deadZone ? mapping.deadZone : mapping.sensitivity, c.stored) << c.given;
    }
    // Two setters on one axis add up: the new source must keep the inversion set just before. The
    // entry stays under leftY, the axis being driven, and rightX is a value inside it.
    model.setAxisInverted(ControllerPhysicalAxis::leftY, true);
    model.setAxisSource(ControllerPhysicalAxis::leftY, ControllerPhysicalAxis::rightX);
    EXPECT_EQ(model.axisMapping(ControllerPhysicalAxis::leftY),
              (ControllerAxisMapping{ControllerPhysicalAxis::rightX, true, 0.0f, 1.0f}));
}

namespace {

// The real bridge over SDL's virtual pads, polled by hand on a manual loop.
struct LivePadFixture : StoreFixture {
    // Declared in the order they depend on each other: the loop needs the clock, the framework the
    // center and the loop, and the bridge all of these plus the store from the base, which is
    // built earlier and destroyed later.
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    SDLGameControllerFramework framework{center, loop};
    GameControllerBridge bridge{center, store, loop, framework};

    void SetUp() override {
        // The routing state is static and shared by the tests of one process, so it is reset here
        // and again in TearDown, keeping one test's ready mark out of the next.
        GameControllerEventRouting::resetForTesting();
        bridge.start([](const ControllerState&) {}, [](const ExternalControllerStatus&) {}, [](const std::string&) {});
        // The notification goes out only if markReady returns true. The loop then runs once, so
        // work already queued is done before the test body begins.
        if (GameControllerEventRouting::markReady()) center.post(GameControllerEventRouting::didBecomeReady);
        loop.runPending();
    }
    void TearDown() override { GameControllerEventRouting::resetForTesting(); }
    // Lets the bridge take in the newest pad.
    void settle() { loop.advance(600ms); }
    // SDL picks a virtual pad's mapping by its name: the joystick button or axis behind a controller one.
    static int bound(const vestari::testing::VirtualJoystick& pad, SDL_GameControllerButton button,
                     SDL_GameControllerAxis axis = SDL_CONTROLLER_AXIS_INVALID) {
        SDL_GameController* controller = SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(pad.handle));
        // SDL returns null for a controller nobody has opened. Then it is opened here and closed
        // again below; a handle that was already open belongs to someone else and must stay open.
        const bool opened = !controller;
        if (opened) controller = SDL_GameControllerOpen(pad.index);
        // A valid axis takes precedence and the button is ignored, so a caller asking for an axis
        // passes SDL_CONTROLLER_BUTTON_INVALID.
        const auto bind = axis != SDL_CONTROLLER_AXIS_INVALID ? SDL_GameControllerGetBindForAxis(controller, axis)
                                                              : SDL_GameControllerGetBindForButton(controller, button);
        if (opened) SDL_GameControllerClose(controller);
        // The result is a bare joystick index, without saying whether it counts buttons or axes;
        // the caller has to know which kind it asked for.
        return bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS ? bind.value.axis : bind.value.button;
    }
    static int button(const vestari::testing::VirtualJoystick& pad, SDL_GameControllerButton which) {
        return bound(pad, which);
    }
    // The loop moves on first so that the bridge can take in the pad's new state; polling the
    // model before that would hand it the previous input.
    void poll(ControllerMappingEditorModel& model) {
        loop.advance(20ms);
        model.poll(bridge.currentMappingInput());
    }
};

} // namespace

TEST_F(LivePadFixture, mappingEditorNamesButtonsThePadsWay) {
    using vestari::testing::VirtualJoystick;
    auto model = editor(std::nullopt);
    struct Case {
        const char* name;
        const char* a;
        const char* options;
        const char* shoulderAndTrigger;
    };
    // A name with both "Xbox" and "PlayStation" in it gets the Xbox names, and an unknown pad uses
    // the same labels as an Xbox one.
    const Case cases[] = {
        {"DualSense Wireless Controller", "\u00D7", "Create", "L1 + R2"},
        {"Xbox Series X Controller", "A", "View", "LB + RT"},
        {"Nintendo Switch Pro Controller", "B", "\u2212", "L + ZR"},
        {"Xbox PlayStation Hybrid", "A", "View", "LB + RT"},
        {"Plain Arcade Pad", "A", "View", "LB + RT"},
    };
    for (const auto& c : cases) {
        VirtualJoystick pad(c.name, SDL_JOYSTICK_TYPE_GAMECONTROLLER);
        settle();
        const int leftShoulder = button(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
        const int rightTrigger = bound(pad, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        pad.press(leftShoulder);
        // Full deflection makes the analog trigger count as a pressed button, so the text joins
        // both, as in "L1 + R2".
        pad.axis(rightTrigger, 32767);
        poll(model);
        ASSERT_TRUE(model.controllerLine()) << c.name;
        EXPECT_EQ(*model.controllerLine(), std::string(c.name) + " · GameController");
        EXPECT_EQ(model.pressedButtonsText(), c.shoulderAndTrigger) << c.name;
        EXPECT_EQ(model.bindingLabel(L::a), c.a) << c.name;
        model.clearBinding(L::select);
        store.document = {};
        // This model has seen no earlier pad, so its family comes from a single poll.
        auto fresh = editor(std::nullopt);
        fresh.poll(bridge.currentMappingInput());
        EXPECT_EQ(controller_display_family::label(fresh.controllerFamily(), B::options), c.options) << c.name;
        pad.press(leftShoulder, false);
        // The raw axis rests at its low end, so letting go means -32768; 0 would leave the trigger
        // half pulled.
        pad.axis(rightTrigger, -32768);
        pad.detach();
        // Lets the bridge notice that the pad has gone before the next case attaches another.
        settle();
    }
    // The pad gone: no controller line, and the family seen last still names the buttons.
    poll(model);
    EXPECT_FALSE(model.controllerLine());
    EXPECT_TRUE(model.pressedButtonsText().empty());
    EXPECT_EQ(model.controllerFamily(), ControllerDisplayFamily::generic);
}

TEST_F(LivePadFixture, mappingEditorCapturesTheNextNewlyPressedButtonAlone) {
    vestari::testing::VirtualJoystick pad("DualSense Wireless Controller", SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    settle();
    // Looked up once, since the indices depend on the pad's name and the same pad serves the whole
    // test.
    const int buttonA = button(pad, SDL_CONTROLLER_BUTTON_A), buttonB = button(pad, SDL_CONTROLLER_BUTTON_B),
              buttonX = button(pad, SDL_CONTROLLER_BUTTON_X), buttonY = button(pad, SDL_CONTROLLER_BUTTON_Y);
    auto model = editor(std::nullopt);
    ASSERT_EQ(model.bindingLabel(L::a), "A"); // generic until a pad is seen
    // Armed while a is held: nothing binds until every button is up.
    pad.press(buttonA);
    poll(model);
    model.armCapture(L::start);
    EXPECT_EQ(model.capturePrompt(), "松开全部按键，然后按下要绑定到 Start 的按键");
    poll(model);
    poll(model);
    // Two polls with a still down leave start at its default button, shown under its DualSense
    // name now that a pad has been seen.
    EXPECT_EQ(model.bindingLabel(L::start), "Options");
    pad.press(buttonA, false);
    poll(model);
    EXPECT_EQ(model.capturePrompt(), "按下要绑定到 Start 的按键");
    pad.press(buttonA);
    poll(model);
    // The release and the new press were seen in separate polls, which is what lets a itself be
    // captured although it was held when the capture was armed.
    EXPECT_EQ(model.bindingLabel(L::start), "\u00D7");
    EXPECT_EQ(model.bindingLabel(L::a), "未分配"); // a was a's only button
    EXPECT_FALSE(model.capturePrompt());
    pad.press(buttonA, false);
    poll(model);

    // Two new buttons in one poll: the first by raw value wins (b before x).
    model.armCapture(L::l);
    // This poll sees no button down and so makes the capture ready. Without it, the two presses
    // below would count as held since arming and bind nothing.
    poll(model);
    pad.press(buttonX);
    pad.press(buttonB);
    poll(model);
    EXPECT_EQ(model.bindingLabel(L::l), "\u25CB");
    pad.press(buttonX, false);
    pad.press(buttonB, false);
    poll(model);

    // Clearing another row keeps the capture; clearing its own row ends it without binding.
    model.armCapture(L::r);
    model.clearBinding(L::y);
    EXPECT_EQ(model.bindingLabel(L::y), "未分配");
    EXPECT_EQ(model.captureGate().selectedLogicalButton, L::r);
    model.clearBinding(L::r);
    EXPECT_FALSE(model.captureGate().selectedLogicalButton);
    // With nothing held, this poll would have made a live capture ready, so the press of y that
    // follows would bind if clearing r had not ended it.
    poll(model);
    pad.press(buttonY);
    poll(model);
    EXPECT_EQ(model.bindingLabel(L::r), "未分配");
}

TEST(ControllerMappingEditorView, twoFractionDigitsInTheUsersLocale) {
    vestari::testing::qt_application();
    // A default-constructed QLocale copies the current default, which is process-wide and is put
    // back at the end. The EXPECT in the loop does not leave the test, so a mismatch still reaches
    // that line.
    const QLocale before;
    struct Case {
        QLocale locale;
        float value;
        const char* text;
    };
    const Case cases[] = {{QLocale(QLocale::English), 0.05f, "0.05"},
                          {QLocale(QLocale::English), 1.0f, "1.00"},
                          {QLocale(QLocale::German), 1.0f, "1,00"},
                          {QLocale(QLocale::German), 0.95f, "0,95"}};
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(ControllerMappingEditorView::formatted(c.value).toStdString(), c.text);
    }
    QLocale::setDefault(before);
}

namespace {

// The sheet itself over a parent window, with the real bridge of LivePadFixture.
struct EditorViewFixture : LivePadFixture, vestari::testing::QtFirst {
    void SetUp() override {
        vestari::testing::qt_application();
        // This override replaces the base's SetUp, so the bridge starts only if it is called here
        // by name.
        LivePadFixture::SetUp();
        parent.resize(800, 900);
        parent.show();
    }
    ControllerMappingEditorView* open(std::optional<ROMItem> item) {
        auto* view = new ControllerMappingEditorView(store, &bridge, loop, std::move(item), [this] { ++saves; }, &parent);
        // The sheet deletes itself after closing, so a caller that needs to look at it afterwards
        // holds it in a QPointer. open() shows it without blocking, unlike exec(), and the events
        // are then run to bring it up.
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
        QCoreApplication::processEvents();
        return view;
    }
    // Bases are constructed before members, so QtFirst comes ahead of this widget, which Qt allows
    // only once a QApplication exists.
    QWidget parent;
};

template <class T> T* child(QWidget* view, const char* name) {
    auto* found = view->findChild<T*>(name);
    // Not an ASSERT, because GoogleTest's fatal macros need a function that returns void. The
    // message names the widget that was not found.
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace

TEST_F(EditorViewFixture, mappingEditorHoldsTheBridgeUntilItClosesHoweverItCloses) {
    enum class Close { cancel, escape, windowClose, apply };
    for (const auto how : {Close::cancel, Close::escape, Close::windowClose, Close::apply}) {
        // From the second round on, this also shows that the previous way of closing left the
        // bridge free.
        EXPECT_FALSE(bridge.controllerInputGate().isMappingEditorActive);
        QPointer<ControllerMappingEditorView> view = open(game);
        ASSERT_TRUE(vestari::testing::spin_until([&] { return view->isVisible(); }));
        EXPECT_TRUE(bridge.controllerInputGate().isMappingEditorActive) << int(how);
        switch (how) {
        case Close::cancel: child<QPushButton>(view, "CancelButton")->click(); break;
        case Close::escape: QTest::keyClick(view, Qt::Key_Escape); break;
        case Close::windowClose: view->close(); break;
        case Close::apply: child<QPushButton>(view, "ApplyButton")->click(); break;
        }
        // Checked before the event loop spins: the bridge must be released by the closing itself,
        // not by the later deletion that the next line waits for.
        EXPECT_FALSE(bridge.controllerInputGate().isMappingEditorActive) << int(how);
        EXPECT_TRUE(vestari::testing::spin_until([&] { return view.isNull(); })) << int(how);
    }
    // Only 应用 saved.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stored().gameProfiles.count(game.id.text()), 1u);
}

TEST_F(EditorViewFixture, mappingEditorOffersTheGameLevelOnlyWithAGameAndConfirmsResettingEverything) {
    store.document.globalProfile = profileBinding(L::a, {B::y});
    store.persist();
    auto* withoutGame = open(std::nullopt);
    auto* scope = child<QComboBox>(withoutGame, "ScopePicker");
    ASSERT_EQ(scope->count(), 2);
    EXPECT_EQ(scope->itemText(0), "所有主机");
    EXPECT_EQ(scope->itemText(1), "当前主机");
    EXPECT_EQ(scope->currentText(), "所有主机");
    // The global profile puts y behind a, and with no pad attached the generic label is "Y".
    EXPECT_EQ(child<QPushButton>(withoutGame, "Binding_a")->text(), "Y");
    // isVisibleTo asks whether the picker itself is hidden, apart from its window's state. It is
    // filled with the platforms even while the global level hides it.
    EXPECT_FALSE(child<QComboBox>(withoutGame, "ConsolePicker")->isVisibleTo(withoutGame));
    EXPECT_EQ(child<QComboBox>(withoutGame, "ConsolePicker")->count(), int(console_kind::caseCount));
    withoutGame->reject();

    auto* view = open(game);
    EXPECT_EQ(child<QComboBox>(view, "ScopePicker")->count(), 3);
    EXPECT_EQ(child<QComboBox>(view, "ScopePicker")->currentText(), "当前游戏");
    EXPECT_EQ(child<QLabel>(view, "GameTitleValue")->text(), "Wave Rider");
    // The confirmation's 取消 changes nothing; its 恢复全部默认值 empties the store at once.
    for (const bool confirm : {false, true}) {
        child<QPushButton>(view, "ResetAllButton")->click();
        QMessageBox* box = nullptr;
        // The box appears while events run, so the search is repeated until it is found and
        // visible; the predicate leaves it in box for the checks below.
        ASSERT_TRUE(vestari::testing::spin_until([&] { return (box = view->findChild<QMessageBox*>("ResetAllConfirmation")) && box->isVisible(); }));
        EXPECT_EQ(box->windowTitle(), "恢复所有手柄映射？");
        EXPECT_EQ(box->informativeText(), "这会删除全局、主机和游戏专用映射。");
        for (auto* button : box->buttons())
            if (button->text() == (confirm ? "恢复全部默认值" : "取消")) button->click();
        // Waits until the old box is gone, so that the next round's search cannot find it again.
        vestari::testing::spin_until([&] { return !view->findChild<QMessageBox*>("ResetAllConfirmation"); });
        EXPECT_EQ(saves, confirm ? 1 : 0);
        EXPECT_EQ(stored().globalProfile.has_value(), !confirm);
    }
    EXPECT_TRUE(view->isVisible()); // the sheet stays open
    // The open sheet follows the reset: the same button of the global profile read "Y" before.
    EXPECT_EQ(child<QPushButton>(view, "Binding_a")->text(), "A");
    // The sliders stop at 0.8 and 0.25; the value reads in two decimals.
    auto* deadZone = child<QSlider>(view, "DeadZone_rightY");
    // The slider's range is narrower than the model's own limits, which would let a dead zone
    // reach 0.95 and a sensitivity fall to 0.1.
    deadZone->setValue(deadZone->maximum());
    EXPECT_FLOAT_EQ(view->model().axisMapping(ControllerPhysicalAxis::rightY).deadZone, 0.8f);
    auto* sensitivity = child<QSlider>(view, "Sensitivity_rightY");
    sensitivity->setValue(sensitivity->minimum());
    EXPECT_FLOAT_EQ(view->model().axisMapping(ControllerPhysicalAxis::rightY).sensitivity, 0.25f);
    // The expected text comes from the view's own formatter, so the check holds whichever decimal
    // sign the default locale uses.
    EXPECT_EQ(child<QLabel>(view, "SensitivityValue_leftX")->text(), ControllerMappingEditorView::formatted(1.0f));
    view->reject();
}
