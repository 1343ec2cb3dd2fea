/*
 * Adapts the PC-FX bridge to the runtime's core interface: cores built without a backend share one
 * bridge, and loading passes only the disc's path on.
 */
#include "cores/BeetlePCFXCore.h"

#include "session/NESCoreError.h"

namespace vestari {

BeetlePCFXLibretroCore& BeetlePCFXCore::sharedBackend() {
    static BeetlePCFXLibretroCore* backend = new BeetlePCFXLibretroCore();
    return *backend;
}

BeetlePCFXCore::BeetlePCFXCore(ConsoleKind console) : BeetlePCFXCore(console, sharedBackend()) {}

// The base is built before backend_, so it gets the parameter, not the member.
BeetlePCFXCore::BeetlePCFXCore(ConsoleKind console, BeetlePCFXLibretroCore& backend)
    : RuntimeLibretroCoreAdapter(console, backend, retropad_layouts::beetlePCFX), backend_(backend) {}

void BeetlePCFXCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing PC-FX disc image path.");
    backend_.loadROMAtURL(url);
}

} // namespace vestari
