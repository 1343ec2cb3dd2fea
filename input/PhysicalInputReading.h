#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "input/ControllerMappingEngine.h"
#include "input/GameControllerFramework.h"

namespace vestari {

struct PhysicalDirectionalInput {
    bool up = false, down = false, left = false, right = false;
    bool operator==(const PhysicalDirectionalInput&) const = default;
};

struct PhysicalFaceButtons {
    bool a = false, b = false, x = false, y = false;
    bool operator==(const PhysicalFaceButtons&) const = default;
};

// Reads a controller from its standard elements and its generic profile together: a control counts as pressed
// when either reports it, so pads whose face buttons or directions reach us only by name still play.
namespace physical_input {

// The element's aliases, then its localized, unmapped localized, symbol and unmapped symbol names, lower-cased.
std::vector<std::string> searchTerms(const GCButtonElement& element);

// An active button named for the direction: "d-pad up" counts for "up", "thumbstick up" does not, a bare
// "left" does.
bool isPressedDirectionalButton(const GCPhysicalInputProfile& profile, std::string_view direction);

// An active button with a search term containing one of the words ("south", …).
bool isPressedPosition(const GCPhysicalInputProfile& profile, std::initializer_list<std::string_view> positions);

PhysicalDirectionalInput mapPhysicalDirectionalInput(const GCPhysicalInputProfile& profile);
PhysicalFaceButtons mapPhysicalFaceButtons(const GCPhysicalInputProfile& profile);

ControllerPhysicalInputSnapshot physicalInputSnapshot(const GCPhysicalInputProfile& profile,
                                                      const GCExtendedGamepad& gamepad);
// The controller's snapshot mapped through the profile; the default mapping when there is none.
ControllerState mapController(const GCPhysicalInputProfile& profile, const GCExtendedGamepad& gamepad,
                              const ControllerMappingProfile* mapping);
ControllerState mapMicroGamepad(const GCMicroGamepad& gamepad);

// "Buttons: … | Dpads: … | Axes: … | Extended: … | Mapped: …", or "Raw: none".
std::string debugSummary(const GCPhysicalInputProfile& profile, const GCExtendedGamepad& gamepad);
// "Micro: A+Left", or "Micro: none".
std::string debugSummary(const GCMicroGamepad& gamepad);
// "C0 name: …" for each controller, joined with " | ".
std::string debugSummary(const std::vector<std::shared_ptr<GameController>>& controllers);

} // namespace physical_input
} // namespace vestari
