/*
 * Turns a mapping string into a digital yes or no, or an analog value, by asking the derived
 * system's virtual device queries. IsMappingActive and MappingAxisValue split the string at
 * commas, trim each term and pass it to TermValue, which picks the device by prefix. The digital
 * path stops at the first active term, while the analog path looks at every term and keeps the
 * strongest. A term that cannot be parsed counts as 0, so a bad alternative never blocks the
 * others.
 */
#include "ringhost/CInputSystem.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vestari {

// Indexed by axis number. The first six follow the order of axis_number; the two sliders have no
// mapping name there.
const char* const kDefaultAxisNames[kNumJoyAxes] = {"X-Axis", "Y-Axis", "Z-Axis", "RX-Axis",
                                                    "RY-Axis", "RZ-Axis", "Slider 1", "Slider 2"};

namespace {

// Full deflection. Half of it is 16383 in integer division, so a digital axis switches on from
// 16384.
constexpr int kFull = 32767;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The index is the axis number given to GetJoyAxisValue; -1 marks an unknown name.
int axis_number(const std::string& name) {
    static const char* const names[] = {"XAXIS", "YAXIS", "ZAXIS", "RXAXIS", "RYAXIS", "RZAXIS"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i]) {
            return i;
        }
    }
    return -1;
}

// Text of blanks alone becomes empty, which TermValue resolves to 0.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

int CInputSystem::TermValue(const std::string& term, bool digital) {
    if (starts_with(term, "KEY_")) {
        const int key = GetKeyIndex(term.c_str() + 4);
        return key >= 0 && IsKeyPressed(0, key) ? kFull : 0;
    }
    if (starts_with(term, "MOUSE_")) {
        const std::string rest = term.substr(6);
        if (rest == "XAXIS" || rest == "YAXIS") {
            return GetMouseAxisValue(-1, rest == "XAXIS" ? 0 : 1);
        }
        static const char* const buttons[] = {"LEFT_BUTTON", "MIDDLE_BUTTON", "RIGHT_BUTTON"};
        for (int b = 0; b < 3; ++b) {
            if (rest == buttons[b]) {
                return IsMouseButPressed(-1, b) ? kFull : 0;
            }
        }
        return 0;
    }
    if (starts_with(term, "JOY")) {
        std::size_t at = 3;
        int joystick = -1;
        // Without digits the joystick stays -1, meaning any; "JOY2_XAXIS" gives joystick 1.
        if (at < term.size() && std::isdigit(static_cast<unsigned char>(term[at]))) {
            joystick = std::atoi(term.c_str() + at) - 1;
            while (at < term.size() && std::isdigit(static_cast<unsigned char>(term[at]))) {
                ++at;
            }
        }
        if (at >= term.size() || term[at] != '_') {
            return 0;
        }
        const std::string rest = term.substr(at + 1);
        if (starts_with(rest, "BUTTON")) {
            // "BUTTON1" is button 0. Missing digits make atoi return 0, so the button is -1 and is
            // rejected before the query.
            const int button = std::atoi(rest.c_str() + 6) - 1;
            return button >= 0 && IsJoyButPressed(joystick, button) ? kFull : 0;
        }
        static const char* const directions[] = {"UP", "DOWN", "LEFT", "RIGHT"};
        for (int d = 0; d < 4; ++d) {
            if (rest == directions[d]) {
                return IsJoyPOVInDir(joystick, 0, d) ? kFull : 0;
            }
        }
        // "XAXIS_NEG" splits into axis "XAXIS" and half "NEG"; without an underscore the whole
        // rest is the axis name.
        const auto underscore = rest.find('_');
        const int axis = axis_number(rest.substr(0, underscore));
        if (axis < 0) {
            return 0;
        }
        const int value = GetJoyAxisValue(joystick, axis);
        if (underscore == std::string::npos) {
            return digital ? (std::abs(value) > kFull / 2 ? kFull : 0) : value;
        }
        const std::string half = rest.substr(underscore + 1);
        // Each half reads as a positive amount: at -20000, NEG gives 20000 and POS gives 0.
        // Another suffix gives 0.
        const int part = half == "POS" ? std::max(value, 0) : half == "NEG" ? std::max(-value, 0) : 0;
        return digital ? (part > kFull / 2 ? kFull : 0) : part;
    }
    return 0; // "NONE" and what this base does not know
}

bool CInputSystem::IsMappingActive(const std::string& mapping) {
    std::stringstream alternatives(mapping);
    std::string term;
    while (std::getline(alternatives, term, ',')) {
        if (TermValue(trim(term), true) != 0) {
            return true;
        }
    }
    return false;
}

int CInputSystem::MappingAxisValue(const std::string& mapping) {
    std::stringstream alternatives(mapping);
    std::string term;
    int best = 0;
    while (std::getline(alternatives, term, ',')) {
        const int value = TermValue(trim(term), false);
        // The comparison is strict, so on equal magnitudes the earlier alternative wins. The sign
        // is kept.
        if (std::abs(value) > std::abs(best)) {
            best = value;
        }
    }
    return best;
}

} // namespace vestari
