/*
 * Translates key events into emulated keys and reports the set of held ones through a callback. An
 * event enters at handleMonitoredEvent(), which must answer at once whether it is swallowed, and
 * so leaves the real work to a main-loop task. There handle() updates pressedKeys_ and
 * keysByScanCode_ together, and report() passes the set on. Deferred work looks up the callbacks
 * when it runs, not when it was queued.
 */
#include "input/KeyboardInputBridge.h"

namespace vestari {

std::optional<KeyboardKey> keyboard_key_for(const KeyEvent& event) {
    using K = KeyboardKey;
    switch (event.code) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter: return K::returnKey;
    case KeyCode::tab: return K::tab;
    case KeyCode::space: return K::space;
    case KeyCode::deleteBackward: return K::backspace;
    case KeyCode::escape: return K::escape;
    case KeyCode::shiftLeft:
    case KeyCode::shiftRight: return K::shift;
    case KeyCode::controlLeft:
    case KeyCode::controlRight: return K::control;
    case KeyCode::optionLeft:
    case KeyCode::optionRight: return K::option;
    case KeyCode::f1: return K::f1;
    case KeyCode::f2: return K::f2;
    case KeyCode::f3: return K::f3;
    case KeyCode::f4: return K::f4;
    case KeyCode::f5: return K::f5;
    case KeyCode::f6: return K::f6;
    case KeyCode::f7: return K::f7;
    case KeyCode::f8: return K::f8;
    case KeyCode::f9: return K::f9;
    case KeyCode::f10: return K::f10;
    case KeyCode::f11: return K::f11;
    case KeyCode::f12: return K::f12;
    case KeyCode::arrowLeft: return K::arrowLeft;
    case KeyCode::arrowRight: return K::arrowRight;
    case KeyCode::arrowDown: return K::arrowDown;
    case KeyCode::arrowUp: return K::arrowUp;
    // The brackets and M have no case above and are judged by their characters, which is how M
    // still becomes a key.
    default: break;
    }
    // One byte exactly: empty text and characters encoded in several bytes give no key.
    if (event.characters.size() != 1) return std::nullopt;
    char c = event.characters[0];
    // Folding the case lets one range test serve both; the raw value then takes the capital again,
    // so 'q' and 'Q' both look up "keyQ", while '7' looks up "digit7".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= '0' && c <= '9') return keyboard_key::fromRawValue(std::string("digit") + c);
    if (c >= 'a' && c <= 'z') {
        return keyboard_key::fromRawValue(std::string("key") + static_cast<char>(c - 'a' + 'A'));
    }
    return std::nullopt;
}

KeyboardInputBridge::KeyboardInputBridge(MainLoop& loop, KeyEventMonitorHost& host)
    : loop_(loop), host_(host), alive_(std::make_shared<int>(0)) {}

// Unlike stop(), this does not call onInputChanged_. Dropping alive_ expires the weak pointers in
// the monitor's handlers and in queued tasks, which then leave the bridge alone.
KeyboardInputBridge::~KeyboardInputBridge() {
    if (monitor_) host_.removeMonitor(*monitor_);
    monitor_.reset();
    alive_.reset();
}

void KeyboardInputBridge::start(InputChanged onInputChanged, std::function<void()> onEscape,
                                   std::function<bool()> shouldForwardEscapeToGame,
                                   std::function<void()> onMouseCaptureToggle, std::function<void()> onPreviousDisk,
                                   std::function<void()> onNextDisk, std::function<bool()> handlesEscape) {
    // Must come before the assignments: stop() sends the empty set to the previous receiver and
    // then clears the callback members.
    stop();
    onInputChanged_ = std::move(onInputChanged);
    onEscape_ = std::move(onEscape);
    shouldForwardEscapeToGame_ = std::move(shouldForwardEscapeToGame);
    onMouseCaptureToggle_ = std::move(onMouseCaptureToggle);
    onPreviousDisk_ = std::move(onPreviousDisk);
    onNextDisk_ = std::move(onNextDisk);
    handlesEscape_ = std::move(handlesEscape);
    std::weak_ptr<int> alive = alive_;
    monitor_ = host_.addLocalMonitor(
        [this, alive](const KeyEvent& event) {
            // A bridge that is gone passes everything on.
            if (alive.expired()) return false;
            return handleMonitoredEvent(event);
        },
        [this, alive] {
            if (!alive.expired()) releaseAllKeys();
        });
}

void KeyboardInputBridge::stop() {
    if (monitor_) host_.removeMonitor(*monitor_);
    monitor_.reset();
    pressedKeys_.clear();
    keysByScanCode_.clear();
    escapeDownPassedOn_ = false;
    // Called directly instead of through defer(), because the callback is dropped on the next
    // line; it runs even if no key was held.
    if (onInputChanged_) onInputChanged_(pressedKeys_);
    // The modal query is not among the members cleared here, so it stays in force across a
    // restart.
    onInputChanged_ = nullptr;
    onEscape_ = nullptr;
    shouldForwardEscapeToGame_ = nullptr;
    onMouseCaptureToggle_ = nullptr;
    onPreviousDisk_ = nullptr;
    onNextDisk_ = nullptr;
    handlesEscape_ = nullptr;
}

// A posted task can outlive the bridge, so it checks the weak pointer before touching it. It holds
// no shared pointer, which would keep the token alive and defeat the check.
void KeyboardInputBridge::defer(std::function<void(KeyboardInputBridge&)> work) {
    std::weak_ptr<int> alive = alive_;
    loop_.post([this, alive, work = std::move(work)] {
        if (!alive.expired()) work(*this);
    });
}

// The order of the checks sets the priorities. A modal dialog comes before everything; the
// shortcuts come before ordinary keys, so the key-down that triggers one is not also held as a
// game key. Escape is settled last: the game may claim it, then the application, and otherwise it
// goes to onEscape_.
bool KeyboardInputBridge::handleMonitoredEvent(const KeyEvent& event) {
    if (isModalActive_ && isModalActive_()) {
        // Typing into a dialog must not press game keys; keys held when it opened are let go.
        releaseAllKeys();
        escapeDownPassedOn_ = false;
        return false;
    }
    if (event.type == KeyEventType::modifierChange) return false;
    const bool isDown = event.type == KeyEventType::keyDown;
    const bool commandShift = event.modifiers.command && event.modifiers.shift;
    // Auto-repeat is left out so that holding the shortcut changes the disk once.
    if (isDown && !event.isRepeat && commandShift &&
        (event.code == KeyCode::bracketLeft || event.code == KeyCode::bracketRight)) {
        const bool previous = event.code == KeyCode::bracketLeft;
        defer([previous](KeyboardInputBridge& bridge) {
            auto& callback = previous ? bridge.onPreviousDisk_ : bridge.onNextDisk_;
            if (callback) callback();
        });
        return true;
    }
    if (isDown && !event.isRepeat && commandShift && event.code == KeyCode::keyM) {
        defer([](KeyboardInputBridge& bridge) {
            if (bridge.onMouseCaptureToggle_) bridge.onMouseCaptureToggle_();
        });
        return true;
    }
    if (event.code != KeyCode::escape) {
        defer([event](KeyboardInputBridge& bridge) { bridge.handle(event); });
        // False although the game uses the key: ordinary keys are only observed, and the
        // application receives them too.
        return false;
    }
    if (shouldForwardEscapeToGame_ && shouldForwardEscapeToGame_()) {
        defer([event](KeyboardInputBridge& bridge) { bridge.handle(event); });
        return true;
    }
    if (isDown) {
        // Without a handlesEscape_ callback the key-down goes on to onEscape_.
        if (handlesEscape_ && !handlesEscape_()) {
            escapeDownPassedOn_ = true;
            return false;
        }
        escapeDownPassedOn_ = false;
        defer([](KeyboardInputBridge& bridge) {
            if (bridge.onEscape_) bridge.onEscape_();
        });
        return true;
    }
    // The key-up goes where its key-down went.
    if (escapeDownPassedOn_) {
        escapeDownPassedOn_ = false;
        return false;
    }
    return true;
}

void KeyboardInputBridge::handle(const KeyEvent& event) {
    if (event.isRepeat) return;
    if (event.type == KeyEventType::keyDown) {
        auto key = keyboardKey(event);
        if (!key) return;
        // A scan code of 0 means none was given, so such a key is not remembered and its key-up
        // has to be matched by code or characters.
        if (event.scanCode != 0) keysByScanCode_[event.scanCode] = *key;
        pressedKeys_.insert(*key);
    } else if (event.type == KeyEventType::keyUp) {
        std::optional<KeyboardKey> key;
        if (event.scanCode != 0) {
            if (auto found = keysByScanCode_.find(event.scanCode); found != keysByScanCode_.end()) {
                key = found->second;
                // Erased before the search below, which would otherwise find this key's own entry
                // and take it as still held.
                keysByScanCode_.erase(found);
            }
        }
        if (!key) key = keyboardKey(event);
        if (!key) return;
        // Both Shift keys are one emulated key: it stays while the other is held.
        bool stillHeld = false;
        // With left Shift at scan code 50 and right Shift at 62, releasing 50 leaves the entry for
        // 62, so shift stays in the set until 62 is released too.
        for (const auto& [scan, held] : keysByScanCode_) stillHeld = stillHeld || held == *key;
        if (!stillHeld) pressedKeys_.erase(*key);
    } else {
        return;
    }
    report();
}

void KeyboardInputBridge::releaseAllKeys() {
    // Deferred so that it runs after key-downs already queued; clearing at once would let those
    // put their keys back.
    defer([](KeyboardInputBridge& bridge) {
        const bool held = !bridge.pressedKeys_.empty();
        bridge.pressedKeys_.clear();
        bridge.keysByScanCode_.clear();
        // handleMonitoredEvent() asks for a release at each event during a modal dialog; this test
        // keeps the repeats from reporting an empty set again.
        if (held) bridge.report();
    });
}

void KeyboardInputBridge::report() {
    if (onInputChanged_) onInputChanged_(pressedKeys_);
}

} // namespace vestari
