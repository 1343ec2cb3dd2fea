/*
 * Loads PlayStation discs through the PCSX ReARMed bridge by path: the byte buffer is ignored, and
 * a missing path throws before the bridge is called.
 */
#include "cores/PCSXReARMedCore.h"

#include "session/NESCoreError.h"

namespace vestari {

PCSXReARMedLibretroCore& PCSXReARMedCore::sharedBackend() {
    // Created on the first call and kept for the process, so adapters built without an explicit
    // backend share one bridge.
    static PCSXReARMedLibretroCore* backend = new PCSXReARMedLibretroCore();
    return *backend;
}

PCSXReARMedCore::PCSXReARMedCore(ConsoleKind console) : PCSXReARMedCore(console, sharedBackend()) {}

PCSXReARMedCore::PCSXReARMedCore(ConsoleKind console, PCSXReARMedLibretroCore& backend)
    : LibretroCoreAdapter(console, backend, retropad_layouts::pcsxReARMed), backend_(backend) {}

void PCSXReARMedCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)rom;
    if (!url) throw NESCoreError::unsupportedFormat("Missing PS1 disc image path.");
    backend_.loadROMAtURL(url);
}

} // namespace vestari
