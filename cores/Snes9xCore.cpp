/*
 * Feeds ROM bytes to a Snes9x bridge that, unless the caller passes its own, is one object shared
 * by the whole process.
 */
#include "cores/Snes9xCore.h"

namespace vestari {

Snes9xLibretroCore& Snes9xCore::sharedBackend() {
    // Never deleted, so it survives static destruction; cores built without a backend all drive
    // the same loaded game.
    static Snes9xLibretroCore* backend = new Snes9xLibretroCore();
    return *backend;
}

Snes9xCore::Snes9xCore(ConsoleKind console) : Snes9xCore(console, sharedBackend()) {}

Snes9xCore::Snes9xCore(ConsoleKind console, Snes9xLibretroCore& backend)
    : ResamplingLibretroCoreAdapter(console, backend, retropad_layouts::snes9x,
                                    LinearAudioResampler::CountRounding::truncate),
      backend_(backend) {}

void Snes9xCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)url;
    backend_.loadROMData(rom);
    // Reached only when the load did not throw; a sample carried from the previous game would
    // otherwise leak into the new one's audio.
    clearCarriedSample();
}

} // namespace vestari
