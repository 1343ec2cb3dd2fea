#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "library/model/KeyboardKey.h"

namespace vestari {

// One key event as the window system reports it, reduced to what the keyboard bridge reads. The Qt layer
// fills it from QKeyEvent; tests build it directly.
enum class KeyEventType {
    keyDown,
    keyUp,
    modifierChange, // a modifier key alone (Shift, Control, Option, Command): not watched
};

// The keys the bridge recognises by their identity rather than by their characters.
enum class KeyCode {
    other,
    returnKey,
    keypadEnter,
    tab,
    space,
    deleteBackward,
    escape,
    shiftLeft, shiftRight,
    controlLeft, controlRight,
    optionLeft, optionRight,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    arrowLeft, arrowRight, arrowDown, arrowUp,
    bracketLeft,  // the "[" key, also when Shift turns it into "{"
    bracketRight, // the "]" key
    keyM,
};

struct KeyModifiers {
    bool command = false; // the shortcut modifier: Control on Linux
    bool shift = false;
    bool option = false;  // Alt
    bool control = false; // Meta
    bool operator==(const KeyModifiers&) const = default;
};

struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    KeyCode code = KeyCode::other;
    // The key's position on the keyboard (the X11 key code); 0 when the system gives none.
    std::uint32_t scanCode = 0;
    // What the key types in the active layout, modifiers other than Shift ignored.
    std::string characters;
    KeyModifiers modifiers;
    bool isRepeat = false;
};

// The emulated key of an event: first by its code, then by its characters (one digit or letter, any case).
std::optional<KeyboardKey> keyboard_key_for(const KeyEvent& event);

} // namespace vestari
