/*
 * Holds the built-in keyboard layouts and picks the one a platform uses by default. Each layout is
 * a function-local static, built on first use and handed out by const reference, so callers share
 * one object and must copy it to change it. The lists build on one another: model3() copies the
 * bindings of operatorArcade(), which appends those of standard(), so an edit to the standard list
 * reaches all three, while mahjong() stands alone.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "input/KeyboardBinding.h"
#include "library/model/ConsoleKind.h"
#include "library/model/InputProfileKind.h"

namespace vestari {

// One keyboard-to-pad layout. Several keys may press one button; a button is pressed while any of its keys is
// held, so the order of the list carries no priority. Kept header-only: the session applies the layouts
// without linking the input library.
struct InputProfile {
    InputProfileKind kind = InputProfileKind::standard;
    std::string name;
    std::vector<KeyboardBinding> bindings;

    // The bindings are compared in list order, so two layouts with the same pairs in a different
    // order are unequal although they act alike.
    bool operator==(const InputProfile&) const = default;

    static const InputProfile& standard() {
        using K = KeyboardKey;
        using B = ControllerButton;
        static const InputProfile profile{InputProfileKind::standard, "Standard",
                                          {{K::arrowUp, B::up},
                                           {K::arrowDown, B::down},
                                           {K::arrowLeft, B::left},
                                           {K::arrowRight, B::right},
                                           {K::returnKey, B::start},
                                           {K::space, B::select},
                                           {K::keyA, B::a},
                                           {K::keyS, B::b},
                                           {K::keyD, B::x},
                                           {K::keyF, B::y},
                                           {K::keyQ, B::l},
                                           {K::keyW, B::r}}};
        return profile;
    }

    // The four operator keys (coin, start, service-like L and R), then the standard list.
    static const InputProfile& operatorArcade() {
        // The lambda joins the two lists before the object becomes const; it runs once, when the
        // static is initialised.
        static const InputProfile profile = [] {
            using K = KeyboardKey;
            using B = ControllerButton;
            InputProfile p{InputProfileKind::operatorArcade, "Arcade Operator",
                           {{K::digit5, B::select}, {K::digit1, B::start}, {K::digit9, B::l}, {K::digit0, B::r}}};
            const auto& base = standard().bindings;
            // The standard keys keep working beside the digits: 4 + 12 = 16 bindings, with Start
            // on both 1 and Return and Select on both 5 and Space.
            p.bindings.insert(p.bindings.end(), base.begin(), base.end());
            return p;
        }();
        return profile;
    }

    static const InputProfile& model3() {
        static const InputProfile profile{InputProfileKind::model3, "Model 3", operatorArcade().bindings};
        return profile;
    }

    static const InputProfile& mahjong() {
        using K = KeyboardKey;
        using B = ControllerButton;
        // The digits take ten buttons, including Up and Down, so the up and down arrow keys are
        // not bound here. Digit 5 is L, where the operator list makes it Select.
        static const InputProfile profile{InputProfileKind::mahjong, "Mahjong Numeric",
                                          {{K::digit1, B::a},
                                           {K::digit2, B::b},
                                           {K::digit3, B::x},
                                           {K::digit4, B::y},
                                           {K::digit5, B::l},
                                           {K::digit6, B::r},
                                           {K::digit7, B::select},
                                           {K::digit8, B::start},
                                           {K::digit9, B::up},
                                           {K::digit0, B::down},
                                           {K::arrowLeft, B::left},
                                           {K::arrowRight, B::right}}};
        return profile;
    }

    // The mahjong layout wins over every platform; otherwise the platform alone decides.
    static const InputProfile& defaultProfile(ConsoleKind console, std::optional<InputProfileKind> inputProfile) {
        // An empty optional compares unequal to mahjong, so no separate check is needed. Other
        // requested kinds have no effect: model3 asked for on naomi still gives operatorArcade().
        if (inputProfile == InputProfileKind::mahjong) return mahjong();
        switch (console) {
        case ConsoleKind::naomi:
        case ConsoleKind::naomi2:
        case ConsoleKind::cps:
        case ConsoleKind::neoGeo:
        case ConsoleKind::mame:
        case ConsoleKind::model2: return operatorArcade();
        case ConsoleKind::model3: return model3();
        default: return standard();
        }
    }
};

} // namespace vestari
