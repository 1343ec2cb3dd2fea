#pragma once
#include <array>
#include <cstdint>

#include "library/model/ControllerState.h"

namespace vestari {

// RetroPad bit numbers (the libretro joypad identifiers).
enum RetroPadBit : int {
    kRetroPadB = 0, kRetroPadY = 1, kRetroPadSelect = 2, kRetroPadStart = 3,
    kRetroPadUp = 4, kRetroPadDown = 5, kRetroPadLeft = 6, kRetroPadRight = 7,
    kRetroPadA = 8, kRetroPadX = 9, kRetroPadL = 10, kRetroPadR = 11,
    kRetroPadNone = -1,
};

// Which RetroPad bit each logical face, shoulder and menu button sets in one adapter; the d-pad is
// the same everywhere. Held buttons are ORed, so they never cancel each other.
struct RetroPadLayout {
    int a, b, x, y, l, r, start, select;

    std::uint16_t word(const ControllerState& state) const;
    // The face, shoulder and menu bits only.
    std::uint16_t buttonBits(const ControllerState& state) const;
    static std::uint16_t dpadBits(const ControllerState& state);
};

namespace retropad_layouts {
inline constexpr RetroPadLayout nestopia{kRetroPadA, kRetroPadB, kRetroPadA, kRetroPadB,
                                         kRetroPadNone, kRetroPadNone, kRetroPadStart, kRetroPadSelect};
inline constexpr RetroPadLayout genesisPlusGX{kRetroPadY, kRetroPadB, kRetroPadX, kRetroPadA,
                                              kRetroPadL, kRetroPadR, kRetroPadStart, kRetroPadSelect};
inline constexpr RetroPadLayout mgba{kRetroPadA, kRetroPadB, kRetroPadA, kRetroPadB,
                                     kRetroPadL, kRetroPadR, kRetroPadStart, kRetroPadSelect};
inline constexpr RetroPadLayout snes9x{kRetroPadA, kRetroPadB, kRetroPadX, kRetroPadY,
                                       kRetroPadL, kRetroPadR, kRetroPadStart, kRetroPadSelect};
inline constexpr RetroPadLayout pcsxReARMed = snes9x;
inline constexpr RetroPadLayout beetleSaturn{kRetroPadB, kRetroPadA, kRetroPadY, kRetroPadX,
                                             kRetroPadL, kRetroPadR, kRetroPadStart, kRetroPadNone};
inline constexpr RetroPadLayout beetlePCFX = snes9x;
inline constexpr RetroPadLayout opera3DO{kRetroPadY, kRetroPadB, kRetroPadA, kRetroPadSelect,
                                         kRetroPadL, kRetroPadR, kRetroPadStart, kRetroPadSelect};
inline constexpr RetroPadLayout n64{kRetroPadB, kRetroPadY, kRetroPadNone, kRetroPadNone,
                                    kRetroPadL, kRetroPadR, kRetroPadStart, kRetroPadSelect};
} // namespace retropad_layouts

} // namespace vestari
