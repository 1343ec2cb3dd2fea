/*
 * Runs NES ROMs from memory on a libretro core through LibretroBridge. traits() gathers the fixed
 * option answers, the environment table and the error wording, and both constructors pass it to
 * the bridge before opening the core. loadROMData then wraps the caller's bytes in a request, and
 * the bridge's replaceGame carries out the change of game.
 */
#include "cores/NestopiaLibretroCore.h"

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

// Lets the callback template find this core's traits by type alone, without an object.
struct NestopiaTag {
    static const LibretroBridgeTraits& traits() { return NestopiaLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<NestopiaTag>;

} // namespace

// The full set of option answers, built on the first call and shared by reference after that. The
// entries are fixed, so the answers don't vary between games.
const LibretroOptionTable& NestopiaLibretroCore::options() {
    static const LibretroOptionTable table = {
        {"nestopia_favored_system", "ntsc"},
        {"nestopia_fds_auto_insert", "enabled"},
        {"nestopia_fds_savefile_format", "sav_ups"},
        {"nestopia_blargg_ntsc_filter", "disabled"},
        {"nestopia_palette", "cxa2025as"},
        {"nestopia_overscan_v_top", "0"},
        {"nestopia_overscan_v_bottom", "0"},
        {"nestopia_overscan_h_left", "0"},
        {"nestopia_overscan_h_right", "0"},
        {"nestopia_aspect", "auto"},
        {"nestopia_genie_distortion", "disabled"},
        {"nestopia_show_advanced_av_settings", "disabled"},
        {"nestopia_audio_vol_sq1", "100"},
        {"nestopia_audio_vol_sq2", "100"},
        {"nestopia_audio_vol_tri", "100"},
        {"nestopia_audio_vol_noise", "100"},
        {"nestopia_audio_vol_dpcm", "100"},
        {"nestopia_audio_vol_fds", "100"},
        {"nestopia_audio_vol_mmc5", "100"},
        {"nestopia_audio_vol_vrc6", "100"},
        {"nestopia_audio_vol_vrc7", "100"},
        {"nestopia_audio_vol_n163", "100"},
        {"nestopia_audio_vol_s5b", "100"},
        {"nestopia_audio_type", "mono"},
        {"nestopia_select_adapter", "auto"},
        {"nestopia_button_shift", "disabled"},
        {"nestopia_arkanoid_device", "mouse"},
        {"nestopia_arkanoid_paddle_range", "combined"},
        {"nestopia_zapper_device", "lightgun"},
        {"nestopia_show_crosshair", "disabled"},
        {"nestopia_turbo_pulse", "2"},
        {"nestopia_nospritelimit", "disabled"},
        {"nestopia_overclock", "1x"},
        {"nestopia_ram_power_state", "0x00"},
    };
    return table;
}

// Also registered as variableValue in traits(), so direct callers and the bridge draw on the same
// table.
const char* NestopiaLibretroCore::DefaultOptionValue(const char* key) { return libretro_option_value(options(), key); }

const LibretroBridgeTraits& NestopiaLibretroCore::traits() {
    // Static, as the traits object below holds its address for the rest of the process.
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, LibretroEnvironmentAnswer::pixelFormatXRGB8888},
            {RETRO_ENVIRONMENT_GET_VARIABLE, LibretroEnvironmentAnswer::variable},
            {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, LibretroEnvironmentAnswer::coreOptionsVersion},
            {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, LibretroEnvironmentAnswer::messageInterfaceVersion},
        },
        &libretro_bundled_environment(), true};
    // An unavailable runtime and a refused ROM share the code kLibretroErrorLoadFailed, so callers
    // can tell them apart only by the text. Not being loaded and a failed restore have codes of
    // their own.
    static const LibretroBridgeTraits t{
        .libraryName = "nestopia",
        .errorDomain = "Vestari.NestopiaCore",
        .environment = &environment,
        .variableValue = &DefaultOptionValue,
        .displayName = "Nestopia",
        .folderRoot = LibretroFolderRoot::userDataVestari,
        .supportFolder = "",
        .entryTable = LibretroEntryTable::memoryOptional,
        .keepsCoreMapped = true,
        .startWidth = 256,
        .startHeight = 240,
        .startSampleRate = 48000.0,
        .startPixelFormat = 1,
        .hasPixelFormatField = false,
        .unavailableCode = kLibretroErrorLoadFailed,
        .unavailableText = "Nestopia runtime is unavailable: ",
        .unavailableDetail = LibretroUnavailableDetail::keptReason,
        .refusedCode = kLibretroErrorLoadFailed,
        .refusedText = "Nestopia failed to load this NES ROM.",
        .notLoadedCode = kLibretroErrorNotLoaded,
        .notLoadedText = "No Nestopia ROM is loaded.",
        .restoreFailedCode = kLibretroErrorRestoreFailed,
        .restoreFailedText = "Nestopia failed to restore this save state.",
    };
    return t;
}

// Gives no path: the library is found by name, whereas the other constructor opens exactly the
// file it is given.
NestopiaLibretroCore::NestopiaLibretroCore()
    : LibretroBridge(traits(), Callbacks::binding()) {
    openNamedRuntime();
}

NestopiaLibretroCore::NestopiaLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

NestopiaLibretroCore::~NestopiaLibretroCore() = default;

// Empty data is refused before replaceGame is called, so a game already running is not disturbed
// by it.
void NestopiaLibretroCore::loadROMData(const Bytes& data) {
    if (data.empty()) throw error(kLibretroErrorMissingInput, "Empty NES ROM data.");
    GameRequest request;
    // A constant name for the in-memory image. The ROM's contents come from data, and this method
    // opens no file.
    request.path = "Vestari.nes";
    // Stores a pointer to the caller's bytes rather than a copy; they must stay alive and
    // unchanged until replaceGame returns.
    request.data = &data;
    // Nestopia reads no pad until the port's device is chosen again after a load.
    request.deviceAfterLoad = 1;
    // Passes the refusal text from traits(), so the wording is kept in one place.
    replaceGame(request, traits().refusedText);
}

} // namespace vestari
