/*
 * Prepares a ROM file the Genesis Plus GX core can open and loads it by path and bytes. The
 * shorter loadROMData forms only work out an extension and end in the three-argument one. That one
 * either keeps the caller's file, when its extension already matches, or writes the bytes to a
 * runtime file named with the wanted extension. The extension also picks the pad type, so it must
 * be settled before the request is built.
 */
#include "cores/GenesisPlusGXLibretroCore.h"

#include <system_error>

#include "cores/LibretroBridgeSupport.h"
#include "platform/FileOperations.h"

namespace vestari {

namespace {

struct GenesisPlusGXTag {
    static const LibretroBridgeTraits& traits() { return GenesisPlusGXLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<GenesisPlusGXTag>;

// Extension without the dot.
std::string extension_of(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

// By libretro's subclass formula ((id + 1) << 8) | device, id 1 on the joypad, device 1, gives
// 513.
constexpr unsigned kSixButtonPad = 513; // joypad subclass 1: "MD Joypad 6 Button"

} // namespace

const LibretroBridgeTraits& GenesisPlusGXLibretroCore::traits() {
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, LibretroEnvironmentAnswer::pixelFormatTaken},
            {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, LibretroEnvironmentAnswer::coreOptionsVersion},
            {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, LibretroEnvironmentAnswer::messageInterfaceVersion},
        },
        &libretro_bundled_environment(), true};
    static const LibretroBridgeTraits t{
        .libraryName = "genesis_plus_gx",
        .errorDomain = "Vestari.GenesisPlusGXCore",
        .environment = &environment,
        .displayName = "Genesis Plus GX",
        .folderRoot = LibretroFolderRoot::userDataVestari,
        .supportFolder = "Genesis Plus GX",
        .entryTable = LibretroEntryTable::full19,
        .keepsCoreMapped = true,
        .startWidth = 320,
        .startHeight = 224,
        .startSampleRate = 48000.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .unavailableCode = kLibretroErrorLoadFailed,
        .unavailableText = "Genesis Plus GX runtime is unavailable: ",
        .unavailableDetail = LibretroUnavailableDetail::keptReason,
        .refusedCode = kLibretroErrorLoadFailed,
        .refusedText = "Genesis Plus GX failed to load this ROM.",
        .notLoadedCode = kLibretroErrorNotLoaded,
        .notLoadedText = "No Genesis Plus GX ROM is loaded.",
        .restoreFailedCode = kLibretroErrorRestoreFailed,
        .restoreFailedText = "Genesis Plus GX failed to restore this save state.",
    };
    return t;
}

GenesisPlusGXLibretroCore::GenesisPlusGXLibretroCore()
    : LibretroBridge(traits(), Callbacks::binding()) {
    openNamedRuntime();
}

GenesisPlusGXLibretroCore::GenesisPlusGXLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

GenesisPlusGXLibretroCore::~GenesisPlusGXLibretroCore() = default;

void GenesisPlusGXLibretroCore::loadROMData(const Bytes& data) { loadROMData(data, std::string()); }

void GenesisPlusGXLibretroCore::loadROMData(const Bytes& data, const std::string& filePath) {
    // A path without an extension, such as roms/game, gives an empty one here, which the next
    // overload turns into md.
    loadROMData(data, filePath, filePath.empty() ? std::string("md") : extension_of(filePath));
}

void GenesisPlusGXLibretroCore::loadROMData(const Bytes& data, const std::string& filePath,
                                           const std::string& fileExtension) {
    if (data.empty()) throw error(kLibretroErrorMissingInput, "Empty Genesis Plus GX ROM data.");
    requireAvailable();
    std::string ext = libretro_lowercase(fileExtension);
    if (ext.empty()) ext = "md";

    std::string path;
    std::error_code ec;
    // The file is used in place only if it exists with the wanted extension. For game.bin with md
    // wanted, bin differs from md, so the bytes go to Vestari-GenesisPlusGX.md instead. The
    // error_code overload turns a failed lookup into false rather than an exception.
    if (!filePath.empty() && std::filesystem::is_regular_file(filePath, ec) &&
        libretro_lowercase(extension_of(filePath)) == ext) {
        path = filePath;
        temporaryROMPath_.clear();
    } else {
        // The name is fixed per extension, so a later load of the same kind replaces this file.
        const auto file = supportDirectory(traits(), "Runtime") / ("Vestari-GenesisPlusGX." + ext);
        try {
            FileOperations::real().writeFileAtomically(file, data);
        } catch (const std::exception&) {
            // The core's own load reports an unreadable file.
        }
        path = file.string();
        temporaryROMPath_ = path;
    }
    if (path.empty()) throw error(kLibretroErrorLoadFailed, "Unable to prepare Genesis Plus GX ROM file path.");

    GameRequest request;
    request.path = path;
    // Points at the caller's bytes, which must stay alive until replaceGame returns.
    request.data = &data;
    // Device 1 is the plain joypad; only md content gets the six-button pad.
    request.deviceAfterLoad = ext == "md" ? kSixButtonPad : 1u;
    replaceGame(request, traits().refusedText);
}

} // namespace vestari
