#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "input/KeyEvent.h"
#include "library/model/KeyboardKey.h"
#include "platform/MainLoop.h"

namespace vestari {

// Where the bridge watches key events: an application-wide monitor of key-down and key-up events. The Qt
// layer implements it with an event filter on the application; tests call the handler themselves.
class KeyEventMonitorHost {
public:
    // Returns true to swallow the event, false to pass it on to the application.
    using Handler = std::function<bool(const KeyEvent&)>;
    virtual ~KeyEventMonitorHost() = default;
    // onFocusLost: the application stopped receiving key events (another application became active), so
    // key-ups may never arrive. Returns the monitor's token, none when it cannot install one.
    virtual std::optional<std::uint64_t> addLocalMonitor(Handler handler, std::function<void()> onFocusLost) = 0;
    virtual void removeMonitor(std::uint64_t token) = 0;
};

// Turns the computer's keyboard into input for the running game: keeps the set of held keys and reports it
// after each key event it handles, and recognises Escape and the shortcuts Command-Shift-M (mouse capture),
// Command-Shift-[ and Command-Shift-] (previous and next disk). Main thread only: the handler runs there, and
// every change and callback is deferred to a task of the main loop, one per event, in event order.
//
// A key is remembered by its scan code when it goes down and released by the same scan code, so a key-up
// whose characters changed (Shift pressed meanwhile, another layout) still releases it; losing focus
// releases every key.
class KeyboardInputBridge {
public:
    using InputChanged = std::function<void(const std::set<KeyboardKey>&)>;

    KeyboardInputBridge(MainLoop& loop, KeyEventMonitorHost& host);
    ~KeyboardInputBridge();
    KeyboardInputBridge(const KeyboardInputBridge&) = delete;
    KeyboardInputBridge& operator=(const KeyboardInputBridge&) = delete;

    // Restarts cleanly (stop() first), stores the callbacks and installs the monitor. handlesEscape, when
    // given, is asked at every Escape key-down that is not the game's: false passes Escape on to the
    // application instead of calling onEscape, so its own Escape actions keep working.
    void start(InputChanged onInputChanged, std::function<void()> onEscape,
               std::function<bool()> shouldForwardEscapeToGame, std::function<void()> onMouseCaptureToggle,
               std::function<void()> onPreviousDisk, std::function<void()> onNextDisk,
               std::function<bool()> handlesEscape = {});
    // Removes the monitor, releases all keys (reporting the empty set once) and drops the callbacks.
    void stop();

    static std::optional<KeyboardKey> keyboardKey(const KeyEvent& event) { return keyboard_key_for(event); }

    const std::set<KeyboardKey>& pressedKeys() const { return pressedKeys_; }
    bool isStarted() const { return monitor_.has_value(); }

    // The monitor's handler; true swallows the event.
    bool handleMonitoredEvent(const KeyEvent& event);
    // Releases every held key (deferred like a key event) and reports the empty set when any was held.
    void releaseAllKeys();
    // While the query answers true (a modal dialog has the keyboard), every key event goes on to the
    // application untouched, Escape included, and the game sees no held keys.
    void setModalQuery(std::function<bool()> isModalActive) { isModalActive_ = std::move(isModalActive); }

private:
    void handle(const KeyEvent& event);
    void defer(std::function<void(KeyboardInputBridge&)> work);
    void report();

    MainLoop& loop_;
    KeyEventMonitorHost& host_;
    std::shared_ptr<int> alive_;

    std::optional<std::uint64_t> monitor_;
    std::set<KeyboardKey> pressedKeys_;
    std::map<std::uint32_t, KeyboardKey> keysByScanCode_;
    bool escapeDownPassedOn_ = false;
    InputChanged onInputChanged_;
    std::function<void()> onEscape_;
    std::function<bool()> shouldForwardEscapeToGame_;
    std::function<void()> onMouseCaptureToggle_;
    std::function<void()> onPreviousDisk_;
    std::function<void()> onNextDisk_;
    std::function<bool()> handlesEscape_;
    std::function<bool()> isModalActive_;
};

} // namespace vestari
