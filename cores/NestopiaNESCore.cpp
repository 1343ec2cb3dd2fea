/*
 * Connects an NES session to the Nestopia bridge: the cartridge is handed over as bytes, and the
 * path argument plays no part in loading.
 */
#include "cores/NestopiaNESCore.h"

namespace vestari {

NestopiaLibretroCore& NestopiaNESCore::sharedBackend() {
    // Held by pointer, so no destructor runs at process exit.
    static NestopiaLibretroCore* backend = new NestopiaLibretroCore();
    return *backend;
}

NestopiaNESCore::NestopiaNESCore(ConsoleKind console) : NestopiaNESCore(console, sharedBackend()) {}

NestopiaNESCore::NestopiaNESCore(ConsoleKind console, NestopiaLibretroCore& backend)
    : LibretroCoreAdapter(console, backend, retropad_layouts::nestopia), backend_(backend) {}

void NestopiaNESCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)url;
    backend_.loadROMData(rom);
}

} // namespace vestari
