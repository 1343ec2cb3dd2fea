#include "input/ControllerMappingEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vestari {

namespace {

using P = ControllerPhysicalButton;
using A = ControllerPhysicalAxis;

constexpr float stickThreshold = 0.35f;
constexpr float pressThreshold = 0.5f;
constexpr float activeAxisThreshold = 0.1f;

float sanitised(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

template <typename Key>
std::map<Key, float> sanitisedMap(std::map<Key, float> values) {
    for (auto& [key, v] : values) v = sanitised(v);
    return values;
}

float mappedAxis(const std::array<float, controller_physical_axis::caseCount>& axes, const ControllerAxisMapping& mapping) {
    const float v = axes[static_cast<std::size_t>(mapping.source)];
    if (!(std::fabs(v) > mapping.deadZone)) return 0.0f;
    float magnitude = (std::fabs(v) - mapping.deadZone) / (1.0f - mapping.deadZone);
    float result = std::copysign(magnitude, v);
    if (mapping.inverted) result = -result;
    result *= mapping.sensitivity;
    // A stored dead zone or sensitivity that is not finite must not hand a core NaN.
    if (!std::isfinite(result)) return 0.0f;
    return std::clamp(result, -1.0f, 1.0f);
}

} // namespace

ControllerPhysicalInputSnapshot::ControllerPhysicalInputSnapshot(std::map<ControllerPhysicalButton, float> buttons,
                                                                 std::map<ControllerPhysicalAxis, float> axes)
    : buttons_(sanitisedMap(std::move(buttons))), axes_(sanitisedMap(std::move(axes))) {}

float ControllerPhysicalInputSnapshot::axis(ControllerPhysicalAxis a) const {
    auto it = axes_.find(a);
    return it == axes_.end() ? 0.0f : it->second;
}

float ControllerPhysicalInputSnapshot::value(ControllerPhysicalButton button) const {
    switch (button) {
    case P::leftStickUp: return axis(A::leftY) > stickThreshold ? 1.0f : 0.0f;
    case P::leftStickDown: return axis(A::leftY) < -stickThreshold ? 1.0f : 0.0f;
    case P::leftStickLeft: return axis(A::leftX) < -stickThreshold ? 1.0f : 0.0f;
    case P::leftStickRight: return axis(A::leftX) > stickThreshold ? 1.0f : 0.0f;
    default: {
        auto it = buttons_.find(button);
        return it == buttons_.end() ? 0.0f : it->second;
    }
    }
}

std::set<ControllerPhysicalButton> ControllerPhysicalInputSnapshot::pressedButtons() const {
    std::set<ControllerPhysicalButton> out;
    for (auto b : controller_physical_button::allCases()) {
        const float v = value(b);
        if (controller_physical_button::isStickDirection(b) ? v > 0.0f : v > pressThreshold) out.insert(b);
    }
    return out;
}

bool ControllerPhysicalInputSnapshot::hasActiveInput() const {
    if (!pressedButtons().empty()) return true;
    return std::any_of(axes_.begin(), axes_.end(), [](const auto& e) { return std::fabs(e.second) > activeAxisThreshold; });
}

ControllerState ControllerMappingEngine::controllerState(const ControllerPhysicalInputSnapshot& snapshot,
                                                         const ControllerMappingProfile& given) {
    std::optional<ControllerMappingProfile> fallback;
    if (given.version != 1) fallback = ControllerMappingProfile::identity();
    const ControllerMappingProfile& profile = fallback ? *fallback : given;

    // One pass over each map up front: the poll runs 120 times a second.
    std::array<float, controller_physical_button::caseCount> values{};
    for (const auto& [button, v] : snapshot.buttons()) values[static_cast<std::size_t>(button)] = v;
    std::array<float, controller_physical_axis::caseCount> axes{};
    for (const auto& [axis, v] : snapshot.axes()) axes[static_cast<std::size_t>(axis)] = v;
    const float leftX = axes[static_cast<std::size_t>(A::leftX)];
    const float leftY = axes[static_cast<std::size_t>(A::leftY)];
    values[static_cast<std::size_t>(P::leftStickUp)] = leftY > stickThreshold ? 1.0f : 0.0f;
    values[static_cast<std::size_t>(P::leftStickDown)] = leftY < -stickThreshold ? 1.0f : 0.0f;
    values[static_cast<std::size_t>(P::leftStickLeft)] = leftX < -stickThreshold ? 1.0f : 0.0f;
    values[static_cast<std::size_t>(P::leftStickRight)] = leftX > stickThreshold ? 1.0f : 0.0f;
    std::array<ControllerAxisMapping, controller_physical_axis::caseCount> mappings;
    for (auto axis : controller_physical_axis::allCases())
        mappings[static_cast<std::size_t>(axis)] = ControllerAxisMapping{axis, false, 0.0f, 1.0f};
    for (const auto& [axis, m] : profile.axes) mappings[static_cast<std::size_t>(axis)] = m;
    std::array<const std::vector<ControllerPhysicalButton>*, controller_logical_button::caseCount> lists{};
    for (const auto& [logical, list] : profile.buttonBindings) lists[static_cast<std::size_t>(logical)] = &list;

    auto pressed = [&](ControllerLogicalButton logical) {
        auto* list = lists[static_cast<std::size_t>(logical)];
        if (!list) return false;
        for (P b : *list)
            if (values[static_cast<std::size_t>(b)] > pressThreshold) return true;
        return false;
    };
    auto analog = [&](ControllerLogicalButton logical) {
        float best = 0.0f;
        if (auto* list = lists[static_cast<std::size_t>(logical)])
            for (P b : *list) best = std::max(best, values[static_cast<std::size_t>(b)]);
        return best; // negatives never beat the starting 0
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
    s.l = shoulderL || left > pressThreshold;
    s.r = shoulderR || right > pressThreshold;
    return s;
}

void ControllerMappingDraft::assignExclusive(ControllerPhysicalButton physical, ControllerLogicalButton logical) {
    for (auto& [other, list] : profile.buttonBindings) {
        if (other == logical) continue;
        list.erase(std::remove(list.begin(), list.end(), physical), list.end());
    }
    profile.buttonBindings[logical] = {physical};
}

std::optional<ControllerButtonReassignment> ControllerButtonCaptureGate::update(
    const std::set<ControllerPhysicalButton>& pressed) {
    if (!selectedLogicalButton) {
        previousPressedButtons = pressed;
        return std::nullopt;
    }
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
    auto first = *std::min_element(fresh.begin(), fresh.end(), [](P x, P y) {
        return controller_physical_button::rawValue(x) < controller_physical_button::rawValue(y);
    });
    ControllerButtonReassignment out{*selectedLogicalButton, first};
    selectedLogicalButton.reset();
    isWaitingForRelease = false;
    return out;
}

} // namespace vestari
