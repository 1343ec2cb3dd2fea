/*
 * Turns the held buttons of a controller into one 16-bit RetroPad word: the d-pad bits are fixed,
 * the others come from the layout's bit numbers.
 */
#include "cores/RetroPadLayout.h"

namespace vestari {

namespace {

// A number of -1 (kRetroPadNone) gives 0 and is never shifted by. Start held with number 3 gives
// 1u << 3 = 8.
inline std::uint16_t bit(bool held, int number) {
    return held && number >= 0 ? static_cast<std::uint16_t>(1u << number) : std::uint16_t(0);
}

} // namespace

std::uint16_t RetroPadLayout::dpadBits(const ControllerState& s) {
    return static_cast<std::uint16_t>(bit(s.up, kRetroPadUp) | bit(s.down, kRetroPadDown) |
                                      bit(s.left, kRetroPadLeft) | bit(s.right, kRetroPadRight));
}

std::uint16_t RetroPadLayout::buttonBits(const ControllerState& s) const {
    return static_cast<std::uint16_t>(bit(s.a, a) | bit(s.b, b) | bit(s.x, x) | bit(s.y, y) | bit(s.l, l) |
                                      bit(s.r, r) | bit(s.start, start) | bit(s.select, select));
}

std::uint16_t RetroPadLayout::word(const ControllerState& s) const {
    return static_cast<std::uint16_t>(dpadBits(s) | buttonBits(s));
}

} // namespace vestari
