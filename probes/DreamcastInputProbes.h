#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/model/ControllerState.h"
#include "platform/Bytes.h"
#include "probes/ProbeEnvironment.h"
#include "probes/ProbeOutcome.h"

namespace vestari {

// The controller hand-offs of the Dreamcast and NAOMI cores checked without Flycast: the Dreamcast mask
// and the JSON sidecar, the NAOMI fighter presets and the Initial D driving routing into the input file.
struct DreamcastInputProbes {
    static ProbeOutcome runHandoffProbe();
    static ProbeOutcome runSidecarProbe(const ProbeEnvironment& env);
    static ProbeOutcome runNaomiFighterProbe();
    static ProbeOutcome runNaomiDrivingProbe();

    // One row of the fighter check: under the preset, the state change must give the mask.
    struct FighterCheck {
        CPSButtonPreset preset;
        std::string label;
        std::uint16_t expectedMask;
        std::function<void(ControllerState&)> configure;
    };
    // The 22 rows, in order, each group's preset set before its first row.
    static std::vector<FighterCheck> fighterChecks();
    // Every mismatch as "<label>=<mask>, expected <mask>", in row order.
    static std::vector<std::string> fighterMismatches(const std::vector<FighterCheck>& checks);

    // The input file's analog block, read without going past the end of the bytes.
    struct SharedAnalog {
        bool magicIsXAMV = false;
        std::int16_t joyX = 0;
        std::uint16_t leftTrigger = 0;
        std::uint16_t rightTrigger = 0;
    };
    static constexpr std::size_t analogBlockEnd = 1592;
    // Fewer than analogBlockEnd bytes throw an Error that says so.
    static SharedAnalog sharedAnalog(const Bytes& file);
};

} // namespace vestari
