/*
 * Turns one reading of a physical controller into the ControllerState a core receives, and handles
 * the capture and exclusive assignment of bindings. Both snapshot constructors clean the raw
 * values, so the code after them works with finite numbers within -1…1. controllerState packs the
 * pressed buttons into one bit mask and tests it against a mask for each logical button, while
 * sticks go through mappedAxis and triggers keep their analog value. Apart from that path,
 * ControllerButtonCaptureGate compares successive sets of pressed buttons to find a new press, and
 * ControllerMappingDraft binds a button to one logical button alone.
 */
#include "input/ControllerMappingEngine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vestari {

namespace {

using P = ControllerPhysicalButton;
using A = ControllerPhysicalAxis;

constexpr float stickThreshold = 0.35f;
constexpr float pressThreshold = 0.5f;
constexpr float activeAxisThreshold = 0.1f;

// The finite test comes first because std::clamp would hand NaN straight through. Infinity reads 0
// too, not 1.
float sanitised(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

constexpr std::size_t index(ControllerPhysicalButton b) { return static_cast<std::size_t>(b); }
constexpr std::size_t index(ControllerPhysicalAxis a) { return static_cast<std::size_t>(a); }
constexpr std::size_t index(ControllerLogicalButton l) { return static_cast<std::size_t>(l); }

// Bit i set when values[i] > threshold; four values a step where SSE is there.
std::uint32_t maskAbove(const ControllerPhysicalInputSnapshot::ButtonValues& values, float threshold) {
    // The SSE loop loads four floats at a time, so another count would read past the end of the
    // array. Button indexes must also stay below 32, the width of the mask.
    static_assert(controller_physical_button::caseCount % 4 == 0);
    std::uint32_t mask = 0;
#if defined(__SSE2__)
    const __m128 limit = _mm_set1_ps(threshold);
    // Each step yields four bits, lane 0 lowest, shifted to their place: with i = 4, a hit on
    // values[5] gives 0b0010 << 4, which is bit 5.
    for (std::size_t i = 0; i < values.size(); i += 4)
        mask |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&values[i]), limit))) << i;
#else
    for (std::size_t i = 0; i < values.size(); ++i) mask |= (values[i] > threshold ? 1u : 0u) << i;
#endif
    return mask;
}

float mappedAxis(const ControllerPhysicalInputSnapshot::AxisValues& axes, const ControllerAxisMapping& mapping) {
    const float v = axes[index(mapping.source)];
    // Written as a negated comparison so that a NaN dead zone also ends here. A dead zone of 1
    // does too, since |v| is at most 1, and the division by zero below is not reached.
    if (!(std::fabs(v) > mapping.deadZone)) return 0.0f;
    // Rescales what lies beyond the dead zone so that output starts at 0 without a jump and still
    // reaches 1. With a dead zone of 0.2, 0.6 becomes 0.4 / 0.8 = 0.5; a sensitivity of 1.5 then
    // makes it 0.75.
    float magnitude = (std::fabs(v) - mapping.deadZone) / (1.0f - mapping.deadZone);
    float result = std::copysign(magnitude, v);
    if (mapping.inverted) result = -result;
    result *= mapping.sensitivity;
    // A stored dead zone or sensitivity that is not finite must not hand a core NaN.
    if (!std::isfinite(result)) return 0.0f;
    return std::clamp(result, -1.0f, 1.0f);
}

} // namespace

ControllerPhysicalInputSnapshot::ControllerPhysicalInputSnapshot(const std::map<ControllerPhysicalButton, float>& buttons,
                                                                 const std::map<ControllerPhysicalAxis, float>& axes) {
    for (const auto& [button, v] : buttons)
        if (!controller_physical_button::isStickDirection(button)) buttons_[index(button)] = sanitised(v);
    for (const auto& [axis, v] : axes) axes_[index(axis)] = sanitised(v);
}

ControllerPhysicalInputSnapshot::ControllerPhysicalInputSnapshot(const ButtonValues& buttons, const AxisValues& axes) {
    // An entry passed for a stick direction is dropped, so it can neither contradict the axes nor
    // make two otherwise equal snapshots compare unequal.
    for (auto button : controller_physical_button::allCases())
        if (!controller_physical_button::isStickDirection(button)) buttons_[index(button)] = sanitised(buttons[index(button)]);
    for (std::size_t i = 0; i < axes.size(); ++i) axes_[i] = sanitised(axes[i]);
}

float ControllerPhysicalInputSnapshot::axis(ControllerPhysicalAxis a) const { return axes_[index(a)]; }

// Stick directions are worked out from the axes on each call, with positive leftY as up. A
// diagonal such as leftX 0.5, leftY 0.5 presses both right and up; exactly 0.35 presses nothing.
float ControllerPhysicalInputSnapshot::value(ControllerPhysicalButton button) const {
    switch (button) {
    case P::leftStickUp: return axis(A::leftY) > stickThreshold ? 1.0f : 0.0f;
    case P::leftStickDown: return axis(A::leftY) < -stickThreshold ? 1.0f : 0.0f;
    case P::leftStickLeft: return axis(A::leftX) < -stickThreshold ? 1.0f : 0.0f;
    case P::leftStickRight: return axis(A::leftX) > stickThreshold ? 1.0f : 0.0f;
    default: return buttons_[index(button)];
    }
}

std::set<ControllerPhysicalButton> ControllerPhysicalInputSnapshot::pressedButtons() const {
    std::set<ControllerPhysicalButton> out;
    for (auto b : controller_physical_button::allCases()) {
        const float v = value(b);
        // Stick directions arrive already thresholded as 0 or 1. Other controls must pass half
        // way: a trigger at 0.5 is not pressed, one at 0.51 is.
        if (controller_physical_button::isStickDirection(b) ? v > 0.0f : v > pressThreshold) out.insert(b);
    }
    return out;
}

// The axis limit is lower than the one for stick directions, so leftX at 0.2 counts as activity
// though it presses no direction. The right stick, which has no direction buttons here, is noticed
// through this test alone.
bool ControllerPhysicalInputSnapshot::hasActiveInput() const {
    if (!pressedButtons().empty()) return true;
    return std::any_of(axes_.begin(), axes_.end(), [](float v) { return std::fabs(v) > activeAxisThreshold; });
}

const ControllerMappingProfile& ControllerMappingEngine::defaultMapping() {
    static const ControllerMappingProfile profile = ControllerMappingProfile::identity();
    return profile;
}

ControllerState ControllerMappingEngine::controllerState(const ControllerPhysicalInputSnapshot& snapshot,
                                                         const ControllerMappingProfile& given) {
    // A profile of another version is ignored as a whole in favour of the default bindings. Both
    // choices are references to const, so no profile is copied.
    const ControllerMappingProfile& profile = given.version == 1 ? given : defaultMapping();

    // Runs 120 times a second: bit masks and fixed arrays, nothing allocated.
    auto values = snapshot.buttonValues();
    const auto& axes = snapshot.axisValues();
    const float leftX = axes[index(A::leftX)];
    const float leftY = axes[index(A::leftY)];
    // The snapshot's own entries for these four read 0, so they must be filled in before the mask
    // is built. The rule is the same as in value(), and the two have to change together.
    values[index(P::leftStickUp)] = leftY > stickThreshold ? 1.0f : 0.0f;
    values[index(P::leftStickDown)] = leftY < -stickThreshold ? 1.0f : 0.0f;
    values[index(P::leftStickLeft)] = leftX < -stickThreshold ? 1.0f : 0.0f;
    values[index(P::leftStickRight)] = leftX > stickThreshold ? 1.0f : 0.0f;
    const std::uint32_t pressedMask = maskAbove(values, pressThreshold);

    // A logical button the profile does not list keeps an empty mask and so never reads as
    // pressed.
    std::array<std::uint32_t, controller_logical_button::caseCount> bound{};
    for (const auto& [logical, list] : profile.buttonBindings) {
        std::uint32_t mask = 0;
        // Buttons with indexes 3 and 5 give 0b101000; one listed twice sets the same bit again.
        for (P b : list) mask |= 1u << index(b);
        bound[index(logical)] = mask;
    }
    // Identity mappings that stand for any axis the profile leaves out. Their order must follow
    // the axis enum, because the profile's entries are stored by index and read back below as 0 to
    // 3.
    std::array<ControllerAxisMapping, controller_physical_axis::caseCount> mappings{
        ControllerAxisMapping{A::leftX, false, 0.0f, 1.0f}, ControllerAxisMapping{A::leftY, false, 0.0f, 1.0f},
        ControllerAxisMapping{A::rightX, false, 0.0f, 1.0f}, ControllerAxisMapping{A::rightY, false, 0.0f, 1.0f}};
    for (const auto& [axis, m] : profile.axes) mappings[index(axis)] = m;

    auto pressed = [&](ControllerLogicalButton logical) { return (bound[index(logical)] & pressedMask) != 0; };
    // Takes the strongest of the bound controls. mask &= mask - 1 clears the lowest set bit, so
    // 0b101000 visits index 3, then 5; values of 0.2 and 0.7 there give 0.7.
    auto analog = [&](ControllerLogicalButton logical) {
        float best = 0.0f; // negatives never beat it
        for (std::uint32_t mask = bound[index(logical)]; mask; mask &= mask - 1)
            best = std::max(best, values[static_cast<std::size_t>(std::countr_zero(mask))]);
        return best;
    };

    using L = ControllerLogicalButton;
    ControllerState s;
    s.leftStickX = mappedAxis(axes, mappings[0]);
    s.leftStickY = mappedAxis(axes, mappings[1]);
    s.rightStickX = mappedAxis(axes, mappings[2]);
    s.rightStickY = mappedAxis(axes, mappings[3]);
    const float left = analog(L::l2);
    const float right = analog(L::r2);
    s.leftTriggerValue = left;
    s.rightTriggerValue = right;
    s.leftStickPressed = pressed(L::l3);
    s.rightStickPressed = pressed(L::r3);
    const bool shoulderL = pressed(L::l);
    const bool shoulderR = pressed(L::r);
    s.physicalLeftShoulderPressed = shoulderL;
    s.physicalRightShoulderPressed = shoulderR;
    // Tested on the mapped analog value, so any button bound to l2 or r2 can press the trigger.
    s.physicalLeftTriggerPressed = left > pressThreshold;
    s.physicalRightTriggerPressed = right > pressThreshold;
    s.up = pressed(L::up);
    s.down = pressed(L::down);
    s.left = pressed(L::left);
    s.right = pressed(L::right);
    s.a = pressed(L::a);
    s.b = pressed(L::b);
    s.x = pressed(L::x);
    s.y = pressed(L::y);
    s.start = pressed(L::start);
    s.select = pressed(L::select);
    // l and r combine shoulder and trigger: l2 at 0.6 sets s.l even with the shoulder up, while
    // the physical fields above keep the two apart.
    s.l = shoulderL || left > pressThreshold;
    s.r = shoulderR || right > pressThreshold;
    return s;
}

void ControllerMappingDraft::assignExclusive(ControllerPhysicalButton physical, ControllerLogicalButton logical) {
    for (auto& [other, list] : profile.buttonBindings) {
        if (other == logical) continue;
        list.erase(std::remove(list.begin(), list.end(), physical), list.end());
    }
    // Replaces whatever the logical button was bound to before, so a list of several buttons
    // shrinks to this one.
    profile.buttonBindings[logical] = {physical};
}

// Expects successive readings and reports at most one reassignment for each selection. Only a
// button absent from the previous reading counts as a new press.
std::optional<ControllerButtonReassignment> ControllerButtonCaptureGate::update(
    const std::set<ControllerPhysicalButton>& pressed) {
    // Readings are remembered even with nothing selected, so a button already held when the
    // selection is made is not captured.
    if (!selectedLogicalButton) {
        previousPressedButtons = pressed;
        return std::nullopt;
    }
    // Ends only on a reading with nothing pressed; that reading itself captures nothing, and the
    // next press is the first that can.
    if (isWaitingForRelease) {
        if (pressed.empty()) isWaitingForRelease = false;
        previousPressedButtons = pressed;
        return std::nullopt;
    }
    std::vector<ControllerPhysicalButton> fresh;
    for (auto b : pressed)
        if (!previousPressedButtons.count(b)) fresh.push_back(b);
    previousPressedButtons = pressed;
    if (fresh.empty()) return std::nullopt;
    // When several buttons go down within one reading, the lowest raw value wins, so the choice
    // does not depend on the order of the enum.
    auto first = *std::min_element(fresh.begin(), fresh.end(), [](P x, P y) {
        return controller_physical_button::rawValue(x) < controller_physical_button::rawValue(y);
    });
    ControllerButtonReassignment out{*selectedLogicalButton, first};
    // out has already copied the selection, which is cleared here so that the next press is not
    // captured as well.
    selectedLogicalButton.reset();
    isWaitingForRelease = false;
    return out;
}

} // namespace vestari
