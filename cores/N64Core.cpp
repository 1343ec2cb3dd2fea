/*
 * Adapts the console-neutral core interface to the Nintendo 64 bridge: a load passes on the ROM's
 * path, and a controller snapshot becomes a button word and four stick axes. Instances made
 * without a backend share one bridge, so a game loaded through one replaces the game of another.
 */
#include "cores/N64Core.h"

#include <algorithm>
#include <cmath>

#include "session/NESCoreError.h"

namespace vestari {

Mupen64PlusNextLibretroCore& N64Core::sharedBackend() {
    // Held by pointer and not deleted, so no destructor runs during process exit.
    static Mupen64PlusNextLibretroCore* backend = new Mupen64PlusNextLibretroCore();
    return *backend;
}

N64Core::N64Core(ConsoleKind console) : N64Core(console, sharedBackend()) {}

N64Core::N64Core(ConsoleKind console, Mupen64PlusNextLibretroCore& backend)
    : RuntimeLibretroCoreAdapter(console, backend, retropad_layouts::n64), backend_(backend) {}

// The bytes go unused because the bridge reads the file again from its path.
void N64Core::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing Nintendo 64 ROM path.");
    backend_.loadROMAtURL(url);
}

namespace {

// The range is symmetric, -32767 to 32767, so setControllerState can negate an axis without
// overflow. 0.5 gives 16383.
std::int16_t scaled(float value) {
    return static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f); // truncates toward zero
}

// A NaN fails the comparison and so counts as an absent stick.
bool is_live(std::optional<float> value) { return value && std::fabs(*value) > 0.01f; }

} // namespace

std::int16_t N64Core::analogValue(std::optional<float> value, bool negative, bool positive) {
    if (is_live(value)) return scaled(*value);
    if (negative == positive) return 0;
    return negative ? -32767 : 32767;
}

// With no stick and only up held, leftY is 32767, the core gets -32767, and the d-pad bits are
// withheld.
void N64Core::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player != 0) return;
    const std::int16_t leftX = analogValue(state.leftStickX, state.left, state.right);
    const std::int16_t leftY = analogValue(state.leftStickY, state.down, state.up);
    const std::int16_t rightX = is_live(state.rightStickX) ? scaled(*state.rightStickX) : 0;
    const std::int16_t rightY = analogValue(state.rightStickY, state.x, state.y);
    std::uint16_t word = layout_.buttonBits(state);
    // A d-pad that already moves the stick must not press the d-pad buttons too.
    if (leftX == 0 && leftY == 0) word |= RetroPadLayout::dpadBits(state);
    // The core's Y axes grow downward, the snapshot's upward.
    backend_.setInputMask(word, leftX, static_cast<std::int16_t>(-leftY), rightX, static_cast<std::int16_t>(-rightY));
}

} // namespace vestari
