/*
 * Feeds Saturn discs to the Beetle Saturn bridge by path; the ROM bytes are ignored, and instances
 * built without a bridge argument share one bridge.
 */
#include "cores/BeetleSaturnCore.h"

#include "session/NESCoreError.h"

namespace vestari {

BeetleSaturnLibretroCore& BeetleSaturnCore::sharedBackend() {
    static BeetleSaturnLibretroCore* backend = new BeetleSaturnLibretroCore();
    return *backend;
}

BeetleSaturnCore::BeetleSaturnCore(ConsoleKind console) : BeetleSaturnCore(console, sharedBackend()) {}

BeetleSaturnCore::BeetleSaturnCore(ConsoleKind console, BeetleSaturnLibretroCore& backend)
    : RuntimeLibretroCoreAdapter(console, backend, retropad_layouts::beetleSaturn), backend_(backend) {}

void BeetleSaturnCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing Saturn disc image path.");
    // The bridge itself checks the disc file and the BIOS, and its errors pass through.
    backend_.loadROMAtURL(url);
}

} // namespace vestari
