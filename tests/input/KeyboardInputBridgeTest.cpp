/*
 * Feeds made-up key events to the keyboard bridge through a fake monitor host and checks three
 * results: whether the event was swallowed, which keys count as held, and which callbacks ran. The
 * bridge registers a handler and a focus-lost callback with the host; the fixture sends an event
 * through them and then runs the loop, so that queued reports arrive before the checks. An
 * unswallowed event goes on to the application, which is why the returned bool matters as much as
 * the held set. The cases cover ordinary keys, shortcuts, the different routes of Escape, focus
 * loss, stopping and modal dialogs.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "input/EscapeChain.h"
#include "input/KeyboardInputBridge.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

using namespace vestari;

namespace {

// Stands in for the window system: it keeps the registered callbacks in a map by token, which also
// lets a test count the monitors installed.
class FakeHost final : public KeyEventMonitorHost {
public:
    std::optional<std::uint64_t> addLocalMonitor(Handler handler, std::function<void()> focusLost) override {
        // Counting up before use makes 1 the first token, and a token is not given out again after
        // removal.
        const std::uint64_t token = ++next;
        handlers[token] = {std::move(handler), std::move(focusLost)};
        return token;
    }
    void removeMonitor(std::uint64_t token) override { handlers.erase(token); }

    // Sends the event through every monitor; true when one swallowed it.
    bool send(const KeyEvent& event) {
        bool swallowed = false;
        // The handler call stands to the left of ||, so each monitor sees the event even after
        // another has swallowed it. A handler must not remove its own monitor during this loop, as
        // that would erase the map entry being visited.
        for (auto& [token, h] : handlers) swallowed = h.first(event) || swallowed;
        return swallowed;
    }
    void loseFocus() {
        for (auto& [token, h] : handlers) h.second();
    }
    std::map<std::uint64_t, std::pair<Handler, std::function<void()>>> handlers;
    std::uint64_t next = 0;
};

// A scan code of 0 stands for an event that carries none; the bridge then has only the characters
// and the code to go by.
KeyEvent key(KeyEventType type, std::string characters, std::uint32_t scan = 0, KeyCode code = KeyCode::other) {
    KeyEvent event;
    event.type = type;
    event.characters = std::move(characters);
    event.scanCode = scan;
    event.code = code;
    return event;
}
KeyEvent down(std::string c, std::uint32_t scan = 0) { return key(KeyEventType::keyDown, std::move(c), scan); }
KeyEvent up(std::string c, std::uint32_t scan = 0) { return key(KeyEventType::keyUp, std::move(c), scan); }
KeyEvent escape(KeyEventType type, bool repeat = false) {
    KeyEvent event = key(type, "\x1b", 9, KeyCode::escape);
    event.isRepeat = repeat;
    return event;
}
// Command and Shift are set here, so a test for a plain key has to clear what it does not want.
// The scan code is the same 34 whichever key is named.
KeyEvent shortcut(KeyCode code, std::string characters, bool repeat = false, bool option = false) {
    KeyEvent event = key(KeyEventType::keyDown, std::move(characters), 34, code);
    event.modifiers.command = true;
    event.modifiers.shift = true;
    event.modifiers.option = option;
    event.isRepeat = repeat;
    return event;
}

class BridgeTest : public ::testing::Test {
protected:
    // Relies on the declaration order below: clock exists before loop, and loop and host before
    // bridge.
    BridgeTest() : loop(clock), bridge(loop, host) {}

    // The callbacks are told apart by position alone: held keys, Escape, forward Escape to the
    // game, mouse, previous disk, next disk, and whether Escape has something to do. The last two
    // arguments of this helper may stay empty.
    void startBridge(std::function<bool()> forward = {}, std::function<bool()> handlesEscape = {}) {
        bridge.start([this](const std::set<KeyboardKey>& keys) { reports.push_back(keys); },
                     [this] { ++escapes; }, std::move(forward), [this] { ++mouseToggles; },
                     [this] { ++previousDisks; }, [this] { ++nextDisks; }, std::move(handlesEscape));
        // Drops whatever start itself reported, so tests count from zero. The integer counters are
        // not reset.
        reports.clear();
    }
    // The result is what the host returned at once; the loop runs afterwards so that queued
    // reports are in place when the test looks.
    bool send(const KeyEvent& event) {
        const bool swallowed = host.send(event);
        loop.runPending();
        return swallowed;
    }

    ManualClock clock;
    ManualMainLoop loop;
    FakeHost host;
    KeyboardInputBridge bridge;
    std::vector<std::set<KeyboardKey>> reports;
    int escapes = 0, mouseToggles = 0, previousDisks = 0, nextDisks = 0;
};

} // namespace

TEST(KeyboardKeyTableTest, codesFirstThenOneDigitOrLetter) {
    struct Case {
        KeyCode code;
        const char* characters;
        std::optional<KeyboardKey> key;
    };
    // The left and right versions of a modifier fold into one key, as do Return and keypad Enter.
    // With KeyCode::other a single letter counts in either case, while "!", two characters or none
    // give no key.
    const Case cases[] = {
        {KeyCode::returnKey, "\r", KeyboardKey::returnKey},   {KeyCode::keypadEnter, "\r", KeyboardKey::returnKey},
        {KeyCode::deleteBackward, "", KeyboardKey::backspace}, {KeyCode::shiftRight, "", KeyboardKey::shift},
        {KeyCode::optionLeft, "", KeyboardKey::option},        {KeyCode::controlRight, "", KeyboardKey::control},
        {KeyCode::f11, "", KeyboardKey::f11},                  {KeyCode::arrowDown, "", KeyboardKey::arrowDown},
        {KeyCode::other, "a", KeyboardKey::keyA},              {KeyCode::other, "A", KeyboardKey::keyA},
        {KeyCode::other, "z", KeyboardKey::keyZ},              {KeyCode::other, "0", KeyboardKey::digit0},
        {KeyCode::other, "7", KeyboardKey::digit7},            {KeyCode::other, "!", std::nullopt},
        {KeyCode::other, "ab", std::nullopt},                  {KeyCode::other, "", std::nullopt},
        {KeyCode::bracketLeft, "[", std::nullopt},             {KeyCode::keyM, "m", KeyboardKey::keyM},
    };
    for (const auto& c : cases) {
        KeyEvent event = key(KeyEventType::keyDown, c.characters, 0, c.code);
        EXPECT_EQ(KeyboardInputBridge::keyboardKey(event), c.key) << c.characters;
    }
}

TEST_F(BridgeTest, heldKeysAreReportedAfterEachEventAndRepeatsChangeNothing) {
    startBridge();
    // False although the key was reported: ordinary keys are watched but not swallowed.
    EXPECT_FALSE(send(down("a", 38)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::set<KeyboardKey>{KeyboardKey::keyA});
    KeyEvent repeat = down("a", 38);
    repeat.isRepeat = true;
    EXPECT_FALSE(send(repeat)); // passed on, not reported
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FALSE(send(up("a", 38)));
    EXPECT_EQ(reports.back(), std::set<KeyboardKey>{});
    // A key-up of a key never seen reports the unchanged set.
    send(up("b", 56));
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports.back().empty());
    // A modifier alone is not watched.
    KeyEvent shift = key(KeyEventType::modifierChange, "", 50, KeyCode::shiftLeft);
    EXPECT_FALSE(send(shift));
    EXPECT_EQ(reports.size(), 3u);
}

// The characters of a key-up cannot be relied on. The "1" pressed with scan code 10 comes up as
// "!", which names no key, so only the 10 leads back to digit1. Going by characters, the "q"
// released as "a" would let go of keyA and leave keyQ held.
TEST_F(BridgeTest, aKeyIsReleasedByItsScanCodeWhenItsCharactersChanged) {
    startBridge();
    send(down("1", 10));
    send(down("a", 38));
    // Shift went down in between: the key-ups carry other characters.
    send(up("!", 10));
    send(up("A", 38));
    EXPECT_TRUE(bridge.pressedKeys().empty());
    // Another layout: the key typed "q" going down and "a" coming up.
    send(down("q", 24));
    send(up("a", 24));
    EXPECT_TRUE(bridge.pressedKeys().empty());
    // Without a scan code the characters decide, as before.
    send(down("d"));
    send(up("d"));
    EXPECT_TRUE(bridge.pressedKeys().empty());
}

TEST_F(BridgeTest, losingFocusReleasesEveryKey) {
    startBridge();
    send(down("a", 38));
    send(down("s", 39));
    // Key-ups that happen while another window has the focus do not arrive here, so the keys have
    // to be let go now or they would stay held.
    host.loseFocus();
    loop.runPending();
    EXPECT_TRUE(bridge.pressedKeys().empty());
    EXPECT_TRUE(reports.back().empty());
    const auto count = reports.size();
    host.loseFocus(); // nothing held: nothing to tell
    loop.runPending();
    EXPECT_EQ(reports.size(), count);
    // The late key-ups change nothing.
    send(up("a", 38));
    EXPECT_TRUE(bridge.pressedKeys().empty());
}

TEST_F(BridgeTest, diskAndMouseShortcutsAreSwallowedOncePerPress) {
    startBridge();
    // Shift turns the characters into "{", so the shortcut has to be recognised by its key code.
    EXPECT_TRUE(send(shortcut(KeyCode::bracketLeft, "{")));
    EXPECT_EQ(previousDisks, 1);
    EXPECT_FALSE(send(shortcut(KeyCode::bracketLeft, "{", true))); // auto-repeat: passed on
    EXPECT_EQ(previousDisks, 1);
    EXPECT_TRUE(send(shortcut(KeyCode::bracketRight, "}", false, true))); // Option too
    EXPECT_EQ(nextDisks, 1);
    EXPECT_TRUE(send(shortcut(KeyCode::keyM, "M")));
    EXPECT_EQ(mouseToggles, 1);
    // Swallowed shortcuts stay out of the held set, so the game does not see an M as well.
    EXPECT_TRUE(bridge.pressedKeys().empty());
    // Without Shift it is an ordinary key.
    KeyEvent plain = shortcut(KeyCode::keyM, "m");
    plain.modifiers.shift = false;
    // Command is still down here; it takes Shift too to make the shortcut, so M is passed on and
    // held like other letters.
    EXPECT_FALSE(send(plain));
    EXPECT_EQ(mouseToggles, 1);
    EXPECT_EQ(bridge.pressedKeys(), std::set<KeyboardKey>{KeyboardKey::keyM});
}

// When the forward callback says yes, Escape is swallowed but treated as a game key, down and up,
// and the Escape callback stays silent.
TEST_F(BridgeTest, escapeForwardedToTheGameEntersTheHeldSet) {
    startBridge([] { return true; });
    EXPECT_TRUE(send(escape(KeyEventType::keyDown)));
    EXPECT_EQ(bridge.pressedKeys(), std::set<KeyboardKey>{KeyboardKey::escape});
    EXPECT_TRUE(send(escape(KeyEventType::keyUp)));
    EXPECT_TRUE(bridge.pressedKeys().empty());
    EXPECT_EQ(escapes, 0);
}

TEST_F(BridgeTest, escapeOtherwiseCallsOnEscapeOnEveryKeyDown) {
    startBridge([] { return false; });
    EXPECT_TRUE(send(escape(KeyEventType::keyDown)));
    EXPECT_TRUE(send(escape(KeyEventType::keyDown, true)));
    EXPECT_TRUE(send(escape(KeyEventType::keyUp)));
    // The first key-down and its repeat each count; the key-up is swallowed without counting.
    EXPECT_EQ(escapes, 2);
    EXPECT_TRUE(reports.empty());
}

TEST_F(BridgeTest, escapeGoesThroughTheChainAndOnToTheApplicationWhenNoStepApplies) {
    bool failureShown = false, fullScreen = false, pureEnjoy = false;
    std::vector<std::string> ran;
    // Each step has a name, a condition and an action. The action clears the flag its own
    // condition reads, so one press does one step and the next press reaches the following one.
    EscapeChain chain;
    chain.append({"dismissFailure", [&] { return failureShown; }, [&] {
                      ran.push_back("dismissFailure");
                      failureShown = false;
                  }});
    chain.append({"leaveFullScreen", [&] { return fullScreen; }, [&] {
                      ran.push_back("leaveFullScreen");
                      fullScreen = false;
                  }});
    chain.append({"leavePureEnjoy", [&] { return pureEnjoy; }, [&] {
                      ran.push_back("leavePureEnjoy");
                      pureEnjoy = false;
                  }});
    // Calls start directly because it needs its own Escape callback. The mouse and disk callbacks
    // are left empty, and reports are not recorded.
    bridge.start([](const auto&) {}, [&] { chain.handle(); }, [] { return false; }, {}, {}, {},
                 [&] { return chain.canHandle(); });

    // Nothing to leave: Escape reaches the application's own handlers, key-up included.
    EXPECT_FALSE(send(escape(KeyEventType::keyDown)));
    EXPECT_FALSE(send(escape(KeyEventType::keyUp)));
    EXPECT_TRUE(ran.empty());

    // Each case on its own, then the order when several apply.
    struct Case {
        bool failure, full, pure;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, false, false, {"dismissFailure"}},
        {false, true, false, {"leaveFullScreen"}},
        {false, false, true, {"leavePureEnjoy"}},
        {true, true, true, {"dismissFailure", "leaveFullScreen", "leavePureEnjoy"}},
    };
    for (const auto& c : cases) {
        failureShown = c.failure;
        fullScreen = c.full;
        pureEnjoy = c.pure;
        ran.clear();
        // With all three flags set, three presses run three steps in the order they were appended.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(send(escape(KeyEventType::keyDown)));
            // After the last step the chain can no longer handle anything, yet this key-up is
            // still swallowed: it goes the same way as its key-down, and the application does not
            // get a lone key-up.
            EXPECT_TRUE(send(escape(KeyEventType::keyUp)));
        }
        EXPECT_EQ(ran, c.expected);
        EXPECT_FALSE(chain.canHandle());
    }
}

TEST_F(BridgeTest, stopReportsTheEmptySetOnceAndDropsTheCallbacks) {
    startBridge();
    send(down("a", 38));
    const auto before = reports.size();
    // The loop is not run here, so the final empty report has to come from within stop itself. The
    // second stop below finds no callback and adds nothing.
    bridge.stop();
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_TRUE(reports.back().empty());
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_TRUE(host.handlers.empty());
    bridge.stop();
    EXPECT_EQ(reports.size(), before + 1);

    // A restart removes the old monitor and installs one new one.
    startBridge();
    startBridge();
    EXPECT_EQ(host.handlers.size(), 1u);
}

// While the query says yes, no event is swallowed, so the dialog gets them all, and none counts
// for the game.
TEST_F(BridgeTest, aModalDialogGetsEveryKeyAndTheGameHoldsNone) {
    bool modal = false;
    // Set before start, and still in force after it.
    bridge.setModalQuery([&] { return modal; });
    // Escape would otherwise go to the game or to the window's own Escape steps.
    startBridge([] { return true; }, [] { return true; });
    send(down("a", 38));
    ASSERT_EQ(bridge.pressedKeys(), std::set<KeyboardKey>{KeyboardKey::keyA});

    // Opening the dialog releases nothing by itself, as the bridge asks only when an event comes.
    // The first case therefore also lets go of the held A.
    modal = true;
    struct Case {
        KeyEvent event;
        const char* what;
    };
    const Case cases[] = {
        {down("1", 10), "a typed digit"},
        {down("q", 24), "a typed letter"},
        {escape(KeyEventType::keyDown), "Escape down"},
        {escape(KeyEventType::keyUp), "Escape up"},
        {shortcut(KeyCode::keyM, "M"), "the mouse shortcut"},
        {shortcut(KeyCode::bracketRight, "}"), "the disk shortcut"},
        {up("a", 38), "the held key's key-up"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(send(c.event)) << c.what;
        EXPECT_TRUE(bridge.pressedKeys().empty()) << c.what;
    }
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(mouseToggles, 0);
    EXPECT_EQ(nextDisks, 0);
    // The held key was let go once; nothing else reached the game.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports.back().empty());

    // With the dialog gone the game has the keyboard again.
    modal = false;
    send(down("s", 39));
    EXPECT_EQ(bridge.pressedKeys(), std::set<KeyboardKey>{KeyboardKey::keyS});
    // Swallowed once more, because the forward callback is consulted again now that no dialog is
    // open.
    EXPECT_TRUE(send(escape(KeyEventType::keyDown)));
}
