/*
 * Turns session pad snapshots into RetroPad words for the FBNeo bridge and passes set paths to it.
 * buttonWord merges the fixed d-pad, start and select bits with action buttons chosen by the
 * current preset. Loading and shutting down also clear the resampler's carried sample, so sound
 * left from one set does not run into the next.
 */
#include "cores/FBNeoCore.h"

#include <array>

#include "session/NESCoreError.h"

namespace vestari {

namespace {

// The d-pad, start and select whatever the preset; the action buttons come from the preset.
constexpr RetroPadLayout kFixedButtons{kRetroPadNone, kRetroPadNone, kRetroPadNone, kRetroPadNone,
                                       kRetroPadNone, kRetroPadNone, kRetroPadStart, kRetroPadSelect};
// RetroPad bit of arcade buttons 1 to 6.
constexpr std::array<int, 6> kArcadeButtonBits{kRetroPadB, kRetroPadA, kRetroPadY, kRetroPadX, kRetroPadL, kRetroPadR};

} // namespace

FBNeoLibretroCore& FBNeoCore::sharedBackend() {
    static FBNeoLibretroCore* backend = new FBNeoLibretroCore();
    return *backend;
}

FBNeoCore::FBNeoCore(ConsoleKind console) : FBNeoCore(console, sharedBackend()) {}

FBNeoCore::FBNeoCore(ConsoleKind console, FBNeoLibretroCore& backend)
    : ResamplingLibretroCoreAdapter(console, backend, kFixedButtons, LinearAudioResampler::CountRounding::truncate),
      backend_(backend) {}

void FBNeoCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing FBNeo ROM file path.");
    backend_.loadROMAtURL(url);
    clearCarriedSample();
}

std::uint16_t FBNeoCore::buttonWord(const ControllerState& state, CPSButtonPreset preset) {
    std::uint16_t word = kFixedButtons.word(state);
    using B = ControllerButton;
    for (B button : {B::a, B::b, B::x, B::y, B::l, B::r}) {
        if (!state.isPressed(button)) continue;
        const auto index = cps_button_preset::arcadeButtonIndex(preset, button);
        // Arcade numbers start at 1 and the bit table at 0: index 3 reads entry 2, kRetroPadY. A
        // button the preset leaves unmapped, or one outside 1 to 6, adds no bit.
        if (index && *index >= 1 && *index <= 6) word |= std::uint16_t(1u << kArcadeButtonBits[std::size_t(*index - 1)]);
    }
    return word;
}

void FBNeoCore::setControllerState(const ControllerState& state, std::int64_t player) {
    // Player 0 alone drives the mask; a snapshot of another player must not overwrite it.
    if (player != 0) return;
    backend_.setInputMask(buttonWord(state, buttonPreset_));
}

void FBNeoCore::shutdown() {
    backend_.unloadROM();
    clearCarriedSample();
}

} // namespace vestari
