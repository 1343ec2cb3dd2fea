/*
 * Declares the emulated keyboard's keys and their conversion to and from names, plus a hash so
 * that keys can index unordered containers.
 */
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace vestari {

// One key of the emulated computer keyboard; raw values are the case names.
enum class KeyboardKey {
    arrowUp, arrowDown, arrowLeft, arrowRight,
    returnKey, backspace, space, escape, tab,
    digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9,
    // The position here is the index into the name table, so a new key needs its name at the same
    // place there.
    keyA, keyB, keyE, keyI, keyJ, keyK, keyM, keyN, keyO, keyR, keyS, keyD, keyF, keyQ, keyT, keyU, keyV,
    keyW, keyX, keyY, keyZ, keyP, keyC, keyG, keyH, keyL,
    shift, control, option,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

namespace keyboard_key {

// Must equal the number of enumerators: a smaller count would cut off the last keys, a larger one
// would produce values without a name.
constexpr std::size_t caseCount = 60;
const std::array<KeyboardKey, caseCount>& allCases();
std::string_view rawValue(KeyboardKey key);
std::optional<KeyboardKey> fromRawValue(std::string_view raw);

} // namespace keyboard_key

} // namespace vestari

template <>
struct std::hash<vestari::KeyboardKey> {
    size_t operator()(vestari::KeyboardKey k) const noexcept { return std::hash<int>()(static_cast<int>(k)); }
};
