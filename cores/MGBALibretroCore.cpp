/*
 * Opens the mGBA library and hands it ROM images through LibretroBridge. The base class gets what
 * is specific to mGBA, from start values to error texts, from the table in traits(), and the
 * callbacks reach the same table through a tag type. Each constructor opens the runtime, by name
 * or by path; loadROMData() then replaces the current game.
 */
#include "cores/MGBALibretroCore.h"

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

// Libretro callbacks are plain C functions without a user pointer, so the template learns its
// traits from this type.
struct MGBATag {
    static const LibretroBridgeTraits& traits() { return MGBALibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<MGBATag>;

} // namespace

const LibretroBridgeTraits& MGBALibretroCore::traits() {
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, LibretroEnvironmentAnswer::pixelFormatTaken},
            {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, LibretroEnvironmentAnswer::coreOptionsVersion},
            {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, LibretroEnvironmentAnswer::messageInterfaceVersion},
            {kLibretroEnvironmentGetTargetSampleRate, LibretroEnvironmentAnswer::targetSampleRate},
        },
        &libretro_bundled_environment(), true};
    // The table keeps a pointer to environment, so both are static and live until exit.
    static const LibretroBridgeTraits t{
        .libraryName = "mgba",
        .errorDomain = "Vestari.MGBACore",
        .environment = &environment,
        .displayName = "mGBA",
        .folderRoot = LibretroFolderRoot::userDataVestari,
        .supportFolder = "mGBA",
        .entryTable = LibretroEntryTable::full19,
        .keepsCoreMapped = true,
        .startWidth = 240,
        .startHeight = 160,
        .startSampleRate = 48000.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .unavailableCode = kLibretroErrorLoadFailed,
        .unavailableText = "mGBA runtime is unavailable: ",
        .unavailableDetail = LibretroUnavailableDetail::keptReason,
        .refusedCode = kLibretroErrorLoadFailed,
        .refusedText = "mGBA failed to load this ROM.",
        .notLoadedCode = kLibretroErrorNotLoaded,
        .notLoadedText = "No mGBA ROM is loaded.",
        .restoreFailedCode = kLibretroErrorRestoreFailed,
        .restoreFailedText = "mGBA failed to restore this save state.",
    };
    return t;
}

MGBALibretroCore::MGBALibretroCore()
    : LibretroBridge(traits(), Callbacks::binding()) {
    openNamedRuntime();
}

MGBALibretroCore::MGBALibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

MGBALibretroCore::~MGBALibretroCore() = default;

void MGBALibretroCore::loadROMData(const Bytes& data) { loadROMData(data, "gba"); }

void MGBALibretroCore::loadROMData(const Bytes& data, const std::string& fileExtension) {
    // Checked before replaceGame(), so empty data throws without touching the current game.
    if (data.empty()) throw error(kLibretroErrorMissingInput, "Empty mGBA ROM data.");
    // "GBC" becomes "gbc", and an empty extension becomes "gba".
    std::string ext = libretro_lowercase(fileExtension);
    if (ext.empty()) ext = "gba";
    GameRequest request;
    request.path = "Vestari." + ext;
    // The request points at the caller's bytes and makes no copy here.
    request.data = &data;
    request.keepFrameRate = false;
    replaceGame(request, traits().refusedText);
}

} // namespace vestari
