/*
 * Adapts a PC-98 session to the NP2kai bridge, translating keys, pad buttons and sticks into
 * libretro values. A load first passes the path through the hard-disk check, which may return a
 * generated command file to open instead. The DOS launch profile is read at that moment, so it has
 * to be set before the load.
 */
#include "cores/PC98Core.h"

#include <cmath>

#include "cores/RuntimeLibretroCoreAdapter.h"
#include "session/NESCoreError.h"

namespace vestari {

NP2kaiLibretroCore& PC98Core::sharedBackend() {
    static NP2kaiLibretroCore* backend = new NP2kaiLibretroCore();
    return *backend;
}

PC98Core::PC98Core() : PC98Core(sharedBackend()) {}

PC98Core::PC98Core(NP2kaiLibretroCore& backend) : backend_(backend) {}

void PC98Core::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing PC-98 disk image path.");
    backend_.loadROMAtURL(validateBootableHDI(*url, dosLaunchProfile_));
}

// Keys without a fixed code are decoded from their raw names: "digit7" gives 55, the character
// '7'; "keyA" gives 97, lowercase 'a'; "f1" gives 282. Anything else gives 0.
unsigned PC98Core::keyCode(KeyboardKey key) {
    switch (key) {
    case KeyboardKey::arrowUp: return 273;
    case KeyboardKey::arrowDown: return 274;
    case KeyboardKey::arrowRight: return 275;
    case KeyboardKey::arrowLeft: return 276;
    case KeyboardKey::returnKey: return 13;
    case KeyboardKey::backspace: return 8;
    case KeyboardKey::space: return 32;
    case KeyboardKey::escape: return 27;
    case KeyboardKey::tab: return 9;
    case KeyboardKey::shift: return 304;
    case KeyboardKey::control: return 306;
    case KeyboardKey::option: return 308;
    default: break;
    }
    const std::string_view raw = keyboard_key::rawValue(key);
    if (raw.size() == 6 && raw.substr(0, 5) == "digit") return static_cast<unsigned>(raw[5]);
    if (raw.size() == 4 && raw.substr(0, 3) == "key") return static_cast<unsigned>(raw[3] - 'A' + 'a');
    if (raw.size() >= 2 && raw[0] == 'f') return 281 + static_cast<unsigned>(std::stoi(std::string(raw.substr(1))));
    return 0;
}

// Each held button sets its RetroPad bit, so a (bit 0) with start (bit 3) gives 0x0009. Stick
// presses that are absent count as released.
std::uint16_t PC98Core::buttonMask(const ControllerState& s) {
    std::uint16_t m = 0;
    auto set = [&](bool held, int bit) {
        if (held) m |= static_cast<std::uint16_t>(1u << bit);
    };
    set(s.a, 0);
    set(s.x, 1);
    set(s.select, 2);
    set(s.start, 3);
    set(s.up, 4);
    set(s.down, 5);
    set(s.left, 6);
    set(s.right, 7);
    set(s.b, 8);
    set(s.y, 9);
    set(s.l, 10);
    set(s.r, 11);
    set(s.leftStickPressed.value_or(false), 14);
    set(s.rightStickPressed.value_or(false), 15);
    return m;
}

std::int16_t PC98Core::stickValue(std::optional<float> value) {
    // The negated comparison also sends NaN to 0, which the conversion below could not handle.
    if (!value || !(std::fabs(*value) > 0.01f)) return 0;
    if (*value >= 1.0f) return 32767;
    // 0.5 becomes 16383 and anything at or below -1 becomes -32767, so a result can be negated
    // without leaving the 16-bit range.
    return static_cast<std::int16_t>(std::max(*value, -1.0f) * 32767.0f);
}

void PC98Core::setControllerState(const ControllerState& state, std::int64_t player) {
    // Only the first player's pad reaches the bridge; other players are ignored.
    if (player != 0) return;
    // Both Y axes change sign: libretro counts down as positive.
    backend_.setInputMask(buttonMask(state), stickValue(state.leftStickX),
                          static_cast<std::int16_t>(-stickValue(state.leftStickY)), stickValue(state.rightStickX),
                          static_cast<std::int16_t>(-stickValue(state.rightStickY)));
}

void PC98Core::setPressedKeyboardKeys(const std::set<KeyboardKey>& keys) {
    std::set<unsigned> codes;
    for (KeyboardKey key : keys) codes.insert(keyCode(key));
    backend_.setPressedKeyCodes(codes);
}

void PC98Core::selectRemovableMedia(std::int64_t index, RemovableMediaDrive drive) {
    backend_.selectDiskImage(index, removable_media_drive::rawValue(drive));
}

EmulatorFrame PC98Core::stepFrame() { return RuntimeLibretroCoreAdapter::frameFromBridge(backend_); }

Bytes PC98Core::serializeState() {
    Bytes state = backend_.serializeState();
    // An empty state from the bridge is treated as a failure, so callers don't store it as a save.
    if (state.empty()) throw NESCoreError::invalidSaveState();
    return state;
}

} // namespace vestari
