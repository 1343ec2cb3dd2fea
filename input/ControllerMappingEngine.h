#pragma once
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "input/ControllerMapping.h"
#include "library/model/ControllerState.h"

namespace vestari {

// One reading of a physical controller in neutral form. Values are sanitised on construction: not finite
// reads 0, then clamped to -1…1; a control the reading leaves out reads 0. The four left-stick directions are
// never stored; they follow leftX/leftY. Fixed arrays, so a poll allocates nothing.
class ControllerPhysicalInputSnapshot {
public:
    using ButtonValues = std::array<float, controller_physical_button::caseCount>;
    using AxisValues = std::array<float, controller_physical_axis::caseCount>;

    ControllerPhysicalInputSnapshot() = default;
    ControllerPhysicalInputSnapshot(const std::map<ControllerPhysicalButton, float>& buttons,
                                    const std::map<ControllerPhysicalAxis, float>& axes);
    ControllerPhysicalInputSnapshot(const ButtonValues& buttons, const AxisValues& axes);

    // Indexed by the enums' order; the stick-direction entries read 0 here.
    const ButtonValues& buttonValues() const { return buttons_; }
    const AxisValues& axisValues() const { return axes_; }

    float value(ControllerPhysicalButton button) const;
    float axis(ControllerPhysicalAxis axis) const;
    std::set<ControllerPhysicalButton> pressedButtons() const;
    bool hasActiveInput() const;

    bool operator==(const ControllerPhysicalInputSnapshot&) const = default;

private:
    ButtonValues buttons_{};
    AxisValues axes_{};
};

namespace ControllerMappingEngine {
// The default bindings, built once, for mapping only: its id is fixed, unlike identity()'s.
const ControllerMappingProfile& defaultMapping();
ControllerState controllerState(const ControllerPhysicalInputSnapshot& snapshot, const ControllerMappingProfile& profile);
} // namespace ControllerMappingEngine

struct ControllerMappingDraft {
    ControllerMappingProfile profile;

    // Binds physical to logical alone: removed from every other list (emptied entries stay).
    void assignExclusive(ControllerPhysicalButton physical, ControllerLogicalButton logical);
    bool operator==(const ControllerMappingDraft&) const = default;
};

struct ControllerButtonReassignment {
    ControllerLogicalButton logicalButton;
    ControllerPhysicalButton physicalButton;
    bool operator==(const ControllerButtonReassignment&) const = default;
};

struct ControllerButtonCaptureGate {
    std::optional<ControllerLogicalButton> selectedLogicalButton;
    bool isWaitingForRelease = false;
    std::set<ControllerPhysicalButton> previousPressedButtons;

    std::optional<ControllerButtonReassignment> update(const std::set<ControllerPhysicalButton>& pressedButtons);
    bool operator==(const ControllerButtonCaptureGate&) const = default;
};

struct ControllerGameplayInputGate {
    bool isMappingEditorActive = false;
    bool operator==(const ControllerGameplayInputGate&) const = default;
};

struct ControllerMappingLiveInput {
    std::string name;
    std::string profile; // "GameController" or "SDL/HID"
    ControllerPhysicalInputSnapshot snapshot;
    bool operator==(const ControllerMappingLiveInput&) const = default;
};

} // namespace vestari
