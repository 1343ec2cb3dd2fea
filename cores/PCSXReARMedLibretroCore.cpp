/*
 * Describes one libretro core to the shared bridge mostly as data: a table of option values, a
 * table of environment answers and one traits record that points at both. The constructors hand
 * that record and a callback binding to LibretroBridge and then open the core, either by its name
 * or from a given file. Loading checks the file here and leaves the actual change of game to the
 * bridge's replaceGame. The tables are built on first use and shared by every instance.
 */
#include "cores/PCSXReARMedLibretroCore.h"

#include <system_error>

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

// LibretroCallbacks takes a type, not a value, so this tag is how the callbacks reach the traits.
// A tag of its own also gives this core its own template instance, apart from those of other
// cores.
struct PCSXTag {
    static const LibretroBridgeTraits& traits() { return PCSXReARMedLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<PCSXTag>;

} // namespace

const LibretroOptionTable& PCSXReARMedLibretroCore::variables() {
    // Values are text even where they look like numbers, such as "33" for the frameskip threshold.
    // The table is a function-local static, so the returned reference stays good until exit.
    static const LibretroOptionTable table = {
        {"pcsx_rearmed_region", "auto"},
        {"pcsx_rearmed_bios", "auto"},
        {"pcsx_rearmed_show_bios_bootlogo", "disabled"},
        {"pcsx_rearmed_memcard1", "libretro"},
        {"pcsx_rearmed_memcard2", "shared"},
        {"pcsx_rearmed_frameskip_type", "disabled"},
        {"pcsx_rearmed_frameskip_threshold", "33"},
        {"pcsx_rearmed_frameskip_interval", "3"},
        {"pcsx_rearmed_rgb32_output", "disabled"},
        {"pcsx_rearmed_scale_hires", "disabled"},
        {"pcsx_rearmed_show_overscan", "disabled"},
        {"pcsx_rearmed_spu_reverb", "enabled"},
        {"pcsx_rearmed_spu_interpolation", "simple"},
        {"pcsx_rearmed_nocdaudio", "enabled"},
        {"pcsx_rearmed_noxadecoding", "enabled"},
        {"pcsx_rearmed_fractional_framerate", "auto"},
        {"pcsx_rearmed_psxclock", "auto"},
        {"pcsx_rearmed_drc", "disabled"},
        {"pcsx_rearmed_drc_thread", "disabled"},
    };
    return table;
}

// Its address goes into the traits as variableValue, so it has to stay static and keep this
// signature.
const char* PCSXReARMedLibretroCore::PCSXDefaultVariableValue(const char* key) {
    return libretro_option_value(variables(), key);
}

const LibretroBridgeTraits& PCSXReARMedLibretroCore::traits() {
    // Must be static as well: the traits below keep its address, which would dangle if this were
    // an ordinary local.
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, LibretroEnvironmentAnswer::pixelFormatTaken},
            {RETRO_ENVIRONMENT_GET_VARIABLE, LibretroEnvironmentAnswer::variable},
            {RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, LibretroEnvironmentAnswer::supportNoGame},
            {RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK, LibretroEnvironmentAnswer::accept},
        },
        &libretro_bundled_environment(), true};
    // Designated initializers have to follow the order in which the struct declares its fields, so
    // a new entry goes in at its declared place, not simply at the end.
    static const LibretroBridgeTraits t{
        .libraryName = "pcsx_rearmed",
        .errorDomain = "Vestari.PCSXReARMedCore",
        .environment = &environment,
        .variableValue = &PCSXDefaultVariableValue,
        .displayName = "PCSX ReARMed",
        .folderRoot = LibretroFolderRoot::userDataVestari,
        .supportFolder = "PCSXReARMed",
        .entryTable = LibretroEntryTable::full19,
        .keepsCoreMapped = true,
        .startWidth = 320,
        .startHeight = 240,
        .startSampleRate = 44100.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .unavailableCode = kLibretroErrorLoadFailed,
        .unavailableText = "PCSX ReARMed runtime is unavailable: ",
        .unavailableDetail = LibretroUnavailableDetail::keptReason,
        .refusedCode = kLibretroErrorLoadFailed,
        .refusedText = "PCSX ReARMed failed to load this PS1 disc image.",
        .notLoadedCode = kLibretroErrorNotLoaded,
        .notLoadedText = "No PS1 disc image is loaded.",
        .restoreFailedCode = kLibretroErrorRestoreFailed,
        .restoreFailedText = "PCSX ReARMed failed to restore this save state.",
    };
    return t;
}

PCSXReARMedLibretroCore::PCSXReARMedLibretroCore()
    : LibretroBridge(traits(), Callbacks::binding()) {
    // Opening belongs in the body because the base must already hold the traits and the callback
    // binding.
    openNamedRuntime();
}

PCSXReARMedLibretroCore::PCSXReARMedLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

PCSXReARMedLibretroCore::~PCSXReARMedLibretroCore() = default;

void PCSXReARMedLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    // Checked before replaceGame, so a missing path or a folder throws without touching the game
    // that is already loaded.
    if (!url || !libretro_is_regular_file(*url))
        throw error(kLibretroErrorMissingInput, "Missing PS1 disc image file.");
    GameRequest request;
    request.path = url->string();
    request.data = nullptr;
    request.keepFrameRate = false;
    replaceGame(request, traits().refusedText);
}

} // namespace vestari
