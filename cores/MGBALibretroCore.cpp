#include "cores/MGBALibretroCore.h"

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

struct MGBATag {
    static const LibretroBridgeTraits& traits() { return MGBALibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<MGBATag>;

} // namespace

const LibretroBridgeTraits& MGBALibretroCore::traits() {
    static const LibretroBridgeTraits t{
        .coreName = "mGBA",
        .libraryName = "mgba",
        .errorDomain = "Vestari.MGBACore",
        .supportFolder = "mGBA",
        .startWidth = 240,
        .startHeight = 160,
        .startSampleRate = 48000.0,
        .startFrameRate = 60.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .needsMemoryEntryPoints = true,
        .options = nullptr,
        .coreOptionsVersion = true,
        .messageInterfaceVersion = true,
        .language = false,
        .audioVideoEnable = false,
        .subsystemInfo = false,
        .targetSampleRate = true,
        .supportNoGame = false,
        .audioBufferStatus = false,
        .updateDisplayCallback = false,
        .refusedText = "mGBA failed to load this ROM.",
        .notLoadedText = "No mGBA ROM is loaded.",
        .restoreFailedText = "mGBA failed to restore this save state.",
    };
    return t;
}

MGBALibretroCore::MGBALibretroCore()
    : LibretroBridge(traits(), open_linked_libretro_core(traits()), Callbacks::binding()) {}

MGBALibretroCore::MGBALibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), open_linked_libretro_core(traits(), library), Callbacks::binding()) {}

MGBALibretroCore::~MGBALibretroCore() = default;

void MGBALibretroCore::loadROMData(const Bytes& data) { loadROMData(data, "gba"); }

void MGBALibretroCore::loadROMData(const Bytes& data, const std::string& fileExtension) {
    if (data.empty()) throw error(kLibretroErrorMissingInput, "Empty mGBA ROM data.");
    std::string ext = libretro_lowercase(fileExtension);
    if (ext.empty()) ext = "gba";
    GameRequest request;
    request.path = "Vestari." + ext;
    request.data = &data;
    request.keepFrameRate = false;
    loadGame(request);
}

} // namespace vestari
