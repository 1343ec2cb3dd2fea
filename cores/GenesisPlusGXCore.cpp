/*
 * Selects the file extension from the console and hands the ROM bytes with it to the Genesis Plus
 * GX bridge, then drops the resampler's carried sample.
 */
#include "cores/GenesisPlusGXCore.h"

namespace vestari {

GenesisPlusGXLibretroCore& GenesisPlusGXCore::sharedBackend() {
    static GenesisPlusGXLibretroCore* backend = new GenesisPlusGXLibretroCore();
    return *backend;
}

GenesisPlusGXCore::GenesisPlusGXCore(ConsoleKind console) : GenesisPlusGXCore(console, sharedBackend()) {}

GenesisPlusGXCore::GenesisPlusGXCore(ConsoleKind console, GenesisPlusGXLibretroCore& backend)
    : ResamplingLibretroCoreAdapter(console, backend, retropad_layouts::genesisPlusGX,
                                    LinearAudioResampler::CountRounding::nearest),
      backend_(backend) {}

const char* GenesisPlusGXCore::fileExtension(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::masterSystem: return "sms";
    case ConsoleKind::gameGear: return "gg";
    case ConsoleKind::sg1000: return "sg";
    default: return "md";
    }
}

void GenesisPlusGXCore::load(const Bytes& rom, const std::optional<std::filesystem::path>& url) {
    // Without a URL the path is empty and the bridge writes the bytes to a file of its own. The
    // extension comes from the console, not from the URL.
    backend_.loadROMData(rom, url ? url->string() : std::string(), fileExtension(console_));
    clearCarriedSample();
}

} // namespace vestari
