#include "input/ControllerMappingEngine.h"

#include <algorithm>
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

float axisValue(const ControllerPhysicalInputSnapshot& snapshot, const ControllerMappingProfile& profile, A axis) {
    auto it = profile.axes.find(axis);
    const ControllerAxisMapping mapping = it != profile.axes.end() ? it->second : ControllerAxisMapping{axis, false, 0, 1};
    const float v = snapshot.axis(mapping.source);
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

    auto bindings = [&](ControllerLogicalButton logical) -> const std::vector<ControllerPhysicalButton>* {
        auto it = profile.buttonBindings.find(logical);
        return it == profile.buttonBindings.end() ? nullptr : &it->second;
    };
    auto pressed = [&](ControllerLogicalButton logical) {
        auto* list = bindings(logical);
        if (!list) return false;
        return std::any_of(list->begin(), list->end(), [&](P b) { return snapshot.value(b) > pressThreshold; });
    };
    auto analog = [&](ControllerLogicalButton logical) {
        float best = 0.0f;
        if (auto* list = bindings(logical))
            for (P b : *list) best = std::max(best, std::max(snapshot.value(b), 0.0f));
        return best;
    };

    using L = ControllerLogicalButton;
    ControllerState s;
    s.leftStickX = axisValue(snapshot, profile, A::leftX);
    s.leftStickY = axisValue(snapshot, profile, A::leftY);
    s.rightStickX = axisValue(snapshot, profile, A::rightX);
    s.rightStickY = axisValue(snapshot, profile, A::rightY);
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
