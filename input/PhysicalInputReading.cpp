/*
 * Turns one reading of a controller into a button-and-axis snapshot, a mapped ControllerState and
 * diagnostic text. The direction and face-button readers search the generic profile by element
 * name, physicalInputSnapshot merges what they find with the standard gamepad's own fields, and
 * mapController hands that snapshot to the mapping engine. Micro gamepads have no snapshot and are
 * translated straight into a state. Nothing is kept between calls, so the profile and gamepad
 * passed together should come from the same reading.
 */
#include "input/PhysicalInputReading.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "input/GameControllerDiagnostics.h"

namespace vestari::physical_input {

namespace {

// Compared strictly, so a stick at exactly 0.35 presses nothing while 0.36 does. The d-pad, left
// stick, micro gamepad and summaries share it, so what the summaries call "Left" follows the same
// limit as the input.
constexpr float directionThreshold = 0.35f;
// Lower than directionThreshold so that the summary shows movement too small to press a direction:
// an axis at 0.2 is listed under "Axes" but does not count as left, right, up or down.
constexpr float activeThreshold = 0.1f;

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 names stay intact. The words searched for below are lower case to match.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Two decimals whatever the process locale says.
std::string twoDecimals(float value) {
    // Readings near the -1 to 1 range need only a few characters, such as "-0.35". to_chars writes
    // no terminating zero, so the string's length has to come from result.ptr.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

// Takes the alphabetically first alias, so the same element gets the same label whatever order its
// aliases are stored in. Without aliases the first name present wins, and the fallback is used
// only when there is none.
std::string label(const GCElementNames& names, std::string_view fallback) {
    if (!names.aliases.empty()) return *std::min_element(names.aliases.begin(), names.aliases.end());
    for (const auto* name : {&names.localizedName, &names.unmappedLocalizedName, &names.sfSymbolsName,
                             &names.unmappedSfSymbolsName})
        if (*name) return **name;
    return std::string(fallback);
}

// Sorting keeps the text steady from one reading to the next, independent of the order in which
// the profile lists its elements. The entries are taken by value because they are sorted in place.
std::string joined(std::vector<std::string> entries, std::string_view separator) {
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += separator;
        out += e;
    }
    return out;
}

// "A+B+Left" from labels whose flags are set, in the order given.
std::string activeList(std::initializer_list<std::pair<bool, const char*>> controls) {
    std::string out;
    for (const auto& [on, name] : controls) {
        if (!on) continue;
        if (!out.empty()) out += '+';
        out += name;
    }
    return out;
}

// The order of the names is their priority: the first one present in the profile is returned even
// when it rests at zero, and later names are not tried. The pointer refers into the profile and
// must not outlive it.
const GCAxisElement* firstAxis(const GCPhysicalInputProfile& profile, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (auto it = profile.axes.find(name); it != profile.axes.end()) return &it->second;
    return nullptr;
}

// Unlike firstAxis, an element that is present but idle does not end the search, so an idle
// "Button A" cannot hide an active "A".
bool pressedByName(const GCPhysicalInputProfile& profile, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (auto it = profile.buttons.find(name); it != profile.buttons.end() && it->second.isActive()) return true;
    return false;
}

} // namespace

// Absent names are skipped, and the key under which the profile stores the element is not
// included. An element without aliases or names therefore gives an empty list and can match no
// direction or position.
std::vector<std::string> searchTerms(const GCButtonElement& element) {
    std::vector<std::string> terms;
    for (const auto& alias : element.names.aliases) terms.push_back(lowered(alias));
    for (const auto* name : {&element.names.localizedName, &element.names.unmappedLocalizedName,
                             &element.names.sfSymbolsName, &element.names.unmappedSfSymbolsName})
        if (*name) terms.push_back(lowered(**name));
    return terms;
}

bool isPressedDirectionalButton(const GCPhysicalInputProfile& profile, std::string_view direction) {
    for (const auto& [name, element] : profile.buttons) {
        if (!element.isActive()) continue;
        for (auto term : searchTerms(element)) {
            // Hyphens become spaces in this copy of the term, so one check covers both spellings:
            // "D-Pad Up" arrives as "d-pad up" and is tested as "d pad up".
            std::replace(term.begin(), term.end(), '-', ' ');
            if (!contains(term, direction)) continue;
            // Containing the direction is not enough, since "left shoulder" contains "left". The
            // term must be the bare direction or also carry a word that marks a direction control.
            if (term == direction || contains(term, "dpad") || contains(term, "d pad") || contains(term, "direction") ||
                contains(term, "hat"))
                return true;
        }
    }
    return false;
}

// Plain substring matching with no hyphen handling, so one term holding one of the words is
// enough. Idle buttons are passed over before their terms are built.
bool isPressedPosition(const GCPhysicalInputProfile& profile, std::initializer_list<std::string_view> positions) {
    for (const auto& [name, element] : profile.buttons) {
        if (!element.isActive()) continue;
        for (const auto& term : searchTerms(element))
            for (auto position : positions)
                if (contains(term, position)) return true;
    }
    return false;
}

// Combines direction pads, named buttons and the left stick, where each source can add a direction
// but none can clear one. Opposite directions may both come out true, for example with a pad held
// left while the stick is pushed right.
PhysicalDirectionalInput mapPhysicalDirectionalInput(const GCPhysicalInputProfile& profile) {
    PhysicalDirectionalInput d;
    for (const auto& [name, pad] : profile.dpads) {
        // Each direction pad in the profile counts, whatever its name. Positive y is up and
        // positive x is right, here and for the sticks.
        d.left = d.left || pad.x < -directionThreshold;
        d.right = d.right || pad.x > directionThreshold;
        d.up = d.up || pad.y > directionThreshold;
        d.down = d.down || pad.y < -directionThreshold;
    }
    // The name search walks the terms of the active buttons, so it runs only for directions the
    // pads have not already set.
    if (!d.up) d.up = isPressedDirectionalButton(profile, "up");
    if (!d.down) d.down = isPressedDirectionalButton(profile, "down");
    if (!d.left) d.left = isPressedDirectionalButton(profile, "left");
    if (!d.right) d.right = isPressedDirectionalButton(profile, "right");
    // Only the left stick is looked up, so the right stick cannot press directions through its
    // axes. The profile built by SDLGameController lists this axis as "Left Thumbstick X Axis".
    if (auto* x = firstAxis(profile, {GCInputLeftThumbstick, "Left Thumbstick X Axis", "Left Thumbstick X"})) {
        d.left = d.left || x->value < -directionThreshold;
        d.right = d.right || x->value > directionThreshold;
    }
    if (auto* y = firstAxis(profile, {GCInputLeftThumbstick, "Left Thumbstick Y Axis", "Left Thumbstick Y"})) {
        d.up = d.up || y->value > directionThreshold;
        d.down = d.down || y->value < -directionThreshold;
    }
    return d;
}

PhysicalFaceButtons mapPhysicalFaceButtons(const GCPhysicalInputProfile& profile) {
    auto face = [&](std::string_view element, std::string_view named, std::string_view letter, std::string_view position) {
        // Exact profile keys are tried first; the search for a position word inside the names runs
        // only when none of those keys is active.
        return pressedByName(profile, {element, named, letter}) || isPressedPosition(profile, {position});
    };
    // No vendor swap: a is always the south or A-named button.
    return {face(GCInputButtonA, "Button A", "A", "south"), face(GCInputButtonB, "Button B", "B", "east"),
            face(GCInputButtonX, "Button X", "X", "west"), face(GCInputButtonY, "Button Y", "Y", "north")};
}

ControllerPhysicalInputSnapshot physicalInputSnapshot(const GCPhysicalInputProfile& profile, const GCExtendedGamepad& g) {
    using P = ControllerPhysicalButton;
    using A = ControllerPhysicalAxis;
    // These directions already include the left stick, so pushing it also sets the d-pad buttons
    // below. With the profile's left X axis and the gamepad's field both at -0.5, dpadLeft becomes
    // 1 while the leftX axis still carries -0.5.
    const auto directions = mapPhysicalDirectionalInput(profile);
    const auto face = mapPhysicalFaceButtons(profile);
    // The gamepad's field may be absent, which counts as not pressed. The profile's element of the
    // same control is then asked, and a profile without that element also means not pressed.
    auto stickButton = [&](const std::optional<bool>& standard, std::string_view element) {
        if (standard.value_or(false)) return true;
        auto it = profile.buttons.find(element);
        return it != profile.buttons.end() && it->second.isPressed;
    };
    // Starts all buttons at zero, so one that is not set below reads as released.
    ControllerPhysicalInputSnapshot::ButtonValues b{};
    auto set = [&](P button, float v) { b[static_cast<std::size_t>(button)] = v; };
    // Switches become exactly 0 or 1, while the two triggers skip this helper and keep their
    // analog value.
    auto on = [](bool pressed) { return pressed ? 1.0f : 0.0f; };
    set(P::a, on(face.a || g.buttonA));
    set(P::b, on(face.b || g.buttonB));
    set(P::x, on(face.x || g.buttonX));
    set(P::y, on(face.y || g.buttonY));
    // The pad's own direction flags count too: opposite directions held together cancel in its X and Y.
    set(P::dpadUp, on(g.dpadY > directionThreshold || g.dpadUp || directions.up));
    set(P::dpadDown, on(directions.down || g.dpadDown || g.dpadY < -directionThreshold));
    set(P::dpadLeft, on(directions.left || g.dpadLeft || g.dpadX < -directionThreshold));
    set(P::dpadRight, on(directions.right || g.dpadRight || g.dpadX > directionThreshold));
    set(P::leftShoulder, on(g.leftShoulder));
    set(P::rightShoulder, on(g.rightShoulder));
    set(P::leftTrigger, g.leftTrigger);
    set(P::rightTrigger, g.rightTrigger);
    set(P::leftThumbstickButton, on(stickButton(g.leftThumbstickButton, GCInputLeftThumbstickButton)));
    set(P::rightThumbstickButton, on(stickButton(g.rightThumbstickButton, GCInputRightThumbstickButton)));
    set(P::menu, on(g.buttonMenu));
    set(P::options, on(g.buttonOptions.value_or(false) || g.buttonHome.value_or(false)));
    // Stick values go in unchanged, with no threshold or dead zone applied here.
    ControllerPhysicalInputSnapshot::AxisValues axes{};
    axes[static_cast<std::size_t>(A::leftX)] = g.leftThumbstickX;
    axes[static_cast<std::size_t>(A::leftY)] = g.leftThumbstickY;
    axes[static_cast<std::size_t>(A::rightX)] = g.rightThumbstickX;
    axes[static_cast<std::size_t>(A::rightY)] = g.rightThumbstickY;
    return ControllerPhysicalInputSnapshot(b, axes);
}

ControllerState mapController(const GCPhysicalInputProfile& profile, const GCExtendedGamepad& gamepad,
                              const ControllerMappingProfile* mapping) {
    return ControllerMappingEngine::controllerState(physicalInputSnapshot(profile, gamepad),
                                                    mapping ? *mapping : ControllerMappingEngine::defaultMapping());
}

// Fills only the fields a micro gamepad can drive; the rest of the state keeps its defaults. No
// mapping profile takes part.
ControllerState mapMicroGamepad(const GCMicroGamepad& g) {
    ControllerState s;
    s.up = g.dpadY > directionThreshold;
    s.down = g.dpadY < -directionThreshold;
    s.left = g.dpadX < -directionThreshold;
    s.right = g.dpadX > directionThreshold;
    s.a = g.buttonA;
    // The second action button of this pad is X, and it plays as b.
    s.b = g.buttonX;
    s.start = g.buttonMenu;
    return s;
}

// Each section is added only when it has something to show, so a controller at rest yields no
// parts and the text falls back to "Raw: none".
std::string debugSummary(const GCPhysicalInputProfile& profile, const GCExtendedGamepad& g) {
    std::vector<std::string> parts;
    std::vector<std::string> entries;
    for (const auto& [name, element] : profile.buttons)
        if (element.isActive()) entries.push_back(label(element.names, "Unknown") + "=" + twoDecimals(element.value));
    if (!entries.empty()) parts.push_back("Buttons: " + joined(std::move(entries), ", "));
    // The vector was moved from only if it had entries, so it is cleared before reuse in either
    // case. Otherwise button entries could turn up among the pads.
    entries.clear();
    for (const auto& [name, pad] : profile.dpads)
        if (std::fabs(pad.x) > activeThreshold || std::fabs(pad.y) > activeThreshold)
            entries.push_back(label(pad.names, "DPad") + "=(" + twoDecimals(pad.x) + "," + twoDecimals(pad.y) + ")");
    if (!entries.empty()) parts.push_back("Dpads: " + joined(std::move(entries), ", "));
    entries.clear();
    for (const auto& [name, axis] : profile.axes)
        if (std::fabs(axis.value) > activeThreshold) entries.push_back(label(axis.names, "Axis") + "=" + twoDecimals(axis.value));
    if (!entries.empty()) parts.push_back("Axes: " + joined(std::move(entries), ", "));
    const float t = directionThreshold;
    // Built from the gamepad's standard fields alone. Comparing it with the sections above shows
    // whether a press was reported by the standard fields, by the generic profile or by both.
    const std::string standard = activeList({{g.buttonA, "A"},
                                             {g.buttonB, "B"},
                                             {g.buttonX, "X"},
                                             {g.buttonY, "Y"},
                                             {g.dpadX < -t, "Left"},
                                             {g.dpadX > t, "Right"},
                                             {g.dpadY > t, "Up"},
                                             {g.dpadY < -t, "Down"},
                                             {g.leftThumbstickX < -t, "LStickLeft"},
                                             {g.leftThumbstickX > t, "LStickRight"},
                                             {g.leftThumbstickY > t, "LStickUp"},
                                             {g.leftThumbstickY < -t, "LStickDown"},
                                             {g.leftThumbstickButton.value_or(false), "L3"},
                                             {g.rightThumbstickButton.value_or(false), "R3"}});
    if (!standard.empty()) parts.push_back("Extended: " + standard);
    // No mapping is passed, so this part shows the default mapping's result even when the player
    // uses another profile.
    const std::string mapped = mappedSummary(mapController(profile, g, nullptr));
    if (!mapped.empty()) parts.push_back("Mapped: " + mapped);
    if (parts.empty()) return "Raw: none";
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " | ") + p;
    return out;
}

std::string debugSummary(const GCMicroGamepad& g) {
    const float t = directionThreshold;
    const std::string active = activeList({{g.buttonA, "A"},
                                           {g.buttonX, "X"},
                                           {g.dpadX < -t, "Left"},
                                           {g.dpadX > t, "Right"},
                                           {g.dpadY > t, "Up"},
                                           {g.dpadY < -t, "Down"}});
    return "Micro: " + (active.empty() ? std::string("none") : active);
}

// Each pointer is dereferenced without a test, so the list must hold no null entries. The number
// after "C" is the position in the list, starting at 0.
std::string debugSummary(const std::vector<std::shared_ptr<GameController>>& controllers) {
    std::string out;
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        auto& c = *controllers[i];
        if (i > 0) out += " | ";
        out += "C" + std::to_string(i) + " " + c.vendorName().value_or("Gamepad");
        // The extended profile is asked for first, so a controller offering both kinds is
        // described by its extended one.
        if (c.hasExtendedGamepad()) {
            const auto& profile = c.physicalInputProfile(); // first: the gamepad reads the same moment
            out += ": " + debugSummary(profile, c.extendedGamepad());
        }
        else if (c.hasMicroGamepad()) out += ": " + debugSummary(c.microGamepad());
        else out += ": no profile";
    }
    return out;
}

} // namespace vestari::physical_input
