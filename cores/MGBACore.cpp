/*
 * Adapts the mGBA bridge to the emulator core interface, passing ROM bytes on with an extension
 * chosen by console; cores built without a bridge share one.
 */
#include "cores/MGBACore.h"

namespace vestari {

MGBALibretroCore& MGBACore::sharedBackend() {
    static MGBALibretroCore* backend = new MGBALibretroCore();
    return *backend;
}

MGBACore::MGBACore(ConsoleKind console) : MGBACore(console, sharedBackend()) {}

MGBACore::MGBACore(ConsoleKind console, MGBALibretroCore& backend)
    : LibretroCoreAdapter(console, backend, retropad_layouts::mgba), backend_(backend) {}

const char* MGBACore::fileExtension(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::gb: return "gb";
    case ConsoleKind::gbc: return "gbc";
    // Any other console counts as gba, so load() has an extension for every kind.
    default: return "gba";
    }
}

void MGBACore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    (void)url;
    backend_.loadROMData(rom, fileExtension(console_));
}

} // namespace vestari
