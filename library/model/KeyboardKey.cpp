/*
 * Maps keys to their names and back through one table whose positions are the enum's numeric
 * values. The list of cases is made by casting those same positions, so only the table has to be
 * kept in step with the enum.
 */
#include "library/model/KeyboardKey.h"

namespace vestari::keyboard_key {

namespace {

// Same order as the enum, where the letters are not alphabetical: digit0 is 9, keyA 19, shift 45
// and f12 59. A swapped pair would compile and silently exchange two names.
constexpr std::array<std::string_view, caseCount> rawValues{
    "arrowUp", "arrowDown", "arrowLeft", "arrowRight",
    "returnKey", "backspace", "space", "escape", "tab",
    "digit0", "digit1", "digit2", "digit3", "digit4", "digit5", "digit6", "digit7", "digit8", "digit9",
    "keyA", "keyB", "keyE", "keyI", "keyJ", "keyK", "keyM", "keyN", "keyO", "keyR", "keyS", "keyD", "keyF",
    "keyQ", "keyT", "keyU", "keyV", "keyW", "keyX", "keyY", "keyZ", "keyP", "keyC", "keyG", "keyH", "keyL",
    "shift", "control", "option",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
};

} // namespace

const std::array<KeyboardKey, caseCount>& allCases() {
    static const std::array<KeyboardKey, caseCount> cases = [] {
        std::array<KeyboardKey, caseCount> out{};
        for (std::size_t i = 0; i < caseCount; ++i) out[i] = static_cast<KeyboardKey>(i);
        return out;
    }();
    return cases;
}

std::string_view rawValue(KeyboardKey key) { return rawValues[static_cast<std::size_t>(key)]; }

// Exact, case-sensitive match; "KeyA" or an empty text gives nullopt.
std::optional<KeyboardKey> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i) {
        if (rawValues[i] == raw) return static_cast<KeyboardKey>(i);
    }
    return std::nullopt;
}

} // namespace vestari::keyboard_key
