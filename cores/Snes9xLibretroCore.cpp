/*
 * Describes the Snes9x core to the generic libretro bridge and prepares cartridge images for it.
 * The option table, the environment answers and the traits are function-local statics, built on
 * first use and then kept, because the bridge and the core work with pointers into them. Loading
 * goes one way: reject empty data, strip a copier header, then hand the image to the shared
 * replace-game step.
 */
#include "cores/Snes9xLibretroCore.h"

#include <string>

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

// A tag type of its own gives this bridge a separate instantiation of the callback template, so
// static members of that template are not shared with bridges using other tags.
struct Snes9xTag {
    static const LibretroBridgeTraits& traits() { return Snes9xLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<Snes9xTag>;

// Must run only once per process, which the static in options() ensures: a second run would append
// to `numbered` again and could move the strings that the first table points at.
LibretroOptionTable make_options() {
    // Keys and values live for the process: numbered keys are kept in static storage.
    static std::vector<std::string> numbered;
    LibretroOptionTable table = {
        {"snes9x_hires_blend", "disabled"},
        {"snes9x_overclock_superfx", "100"},
        {"snes9x_up_down_allowed", "disabled"},
    };
    // 8 volumes, 8 channels and 5 layers make 21 keys. The c_str() pointers are taken only after
    // the last push_back, since a vector that grows moves its strings and would leave earlier
    // pointers dangling.
    numbered.reserve(21);
    for (int i = 1; i <= 8; ++i) numbered.push_back("snes9x_sndchan_volume_" + std::to_string(i));
    for (int i = 1; i <= 8; ++i) numbered.push_back("snes9x_sndchan_" + std::to_string(i));
    for (int i = 1; i <= 5; ++i) numbered.push_back("snes9x_layer_" + std::to_string(i));
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        // The first eight entries are the volumes and the other thirteen are switches: index 7 is
        // "snes9x_sndchan_volume_8" with "100", index 8 is "snes9x_sndchan_1" with "enabled".
        table.emplace_back(numbered[i].c_str(), i < 8 ? "100" : "enabled");
    }
    const LibretroOptionTable rest = {
        {"snes9x_gfx_clip", "enabled"},
        {"snes9x_gfx_transp", "enabled"},
        {"snes9x_audio_interpolation", "gaussian"},
        {"snes9x_overclock_cycles", "disabled"},
        {"snes9x_reduce_sprite_flicker", "disabled"},
        {"snes9x_randomize_memory", "disabled"},
        {"snes9x_overscan", "enabled"},
        {"snes9x_aspect", "4:3"},
        {"snes9x_region", "auto"},
        {"snes9x_lightgun_mode", "Lightgun"},
        {"snes9x_superscope_reverse_buttons", "disabled"},
        {"snes9x_superscope_crosshair", "2"},
        {"snes9x_superscope_color", "White"},
        {"snes9x_justifier1_crosshair", "2"},
        {"snes9x_justifier1_color", "Blue"},
        {"snes9x_justifier2_crosshair", "2"},
        {"snes9x_justifier2_color", "Pink"},
        {"snes9x_rifle_crosshair", "2"},
        {"snes9x_rifle_color", "White"},
        {"snes9x_block_invalid_vram_access", "enabled"},
        {"snes9x_echo_buffer_hack", "disabled"},
        {"snes9x_blargg", "disabled"},
        {"snes9x_show_lightgun_settings", "disabled"},
        {"snes9x_show_advanced_av_settings", "disabled"},
    };
    // The finished table holds 3 + 21 + 24 = 48 options, with the numbered ones in the middle.
    table.insert(table.end(), rest.begin(), rest.end());
    return table;
}

} // namespace

const LibretroOptionTable& Snes9xLibretroCore::options() {
    static const LibretroOptionTable table = make_options();
    return table;
}

const char* Snes9xLibretroCore::DefaultSnes9xOptionValue(const char* key) {
    return libretro_option_value(options(), key);
}

const LibretroBridgeTraits& Snes9xLibretroCore::traits() {
    // Static because the traits below store its address, which has to stay valid as long as they
    // do.
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, LibretroEnvironmentAnswer::pixelFormatTaken},
            {RETRO_ENVIRONMENT_GET_VARIABLE, LibretroEnvironmentAnswer::variable},
            {RETRO_ENVIRONMENT_SET_SUBSYSTEM_INFO, LibretroEnvironmentAnswer::accept},
            {RETRO_ENVIRONMENT_GET_LANGUAGE, LibretroEnvironmentAnswer::language},
            {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, LibretroEnvironmentAnswer::coreOptionsVersion},
            {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, LibretroEnvironmentAnswer::messageInterfaceVersion},
            {RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, LibretroEnvironmentAnswer::audioVideoEnable},
        },
        &libretro_bundled_environment(), true};
    // A core that cannot be opened and a ROM that the core refuses share one error code here, so
    // only the message text tells the two apart.
    static const LibretroBridgeTraits t{
        .libraryName = "snes9x",
        .errorDomain = "Vestari.Snes9xCore",
        .environment = &environment,
        .variableValue = &DefaultSnes9xOptionValue,
        .displayName = "Snes9x",
        .folderRoot = LibretroFolderRoot::userDataVestari,
        .supportFolder = "Snes9x",
        .entryTable = LibretroEntryTable::memoryOptional,
        .keepsCoreMapped = true,
        .startWidth = 256,
        .startHeight = 224,
        .startSampleRate = 32040.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .unavailableCode = kLibretroErrorLoadFailed,
        .unavailableText = "Snes9x runtime is unavailable: ",
        .unavailableDetail = LibretroUnavailableDetail::keptReason,
        .refusedCode = kLibretroErrorLoadFailed,
        .refusedText = "Snes9x failed to load this SFC/SNES ROM.",
        .notLoadedCode = kLibretroErrorNotLoaded,
        .notLoadedText = "No Snes9x ROM is loaded.",
        .restoreFailedCode = kLibretroErrorRestoreFailed,
        .restoreFailedText = "Snes9x failed to restore this save state.",
    };
    return t;
}

Snes9xLibretroCore::Snes9xLibretroCore()
    : LibretroBridge(traits(), Callbacks::binding()) {
    openNamedRuntime();
}

Snes9xLibretroCore::Snes9xLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

Snes9xLibretroCore::~Snes9xLibretroCore() = default;

// A file of 524800 bytes is 64 * 8192 + 512, so its first 512 bytes are dropped and 524288 remain.
// A file of exactly 512 bytes also leaves 512 over, but the size test keeps it whole, so non-empty
// input never becomes empty.
Bytes Snes9xLibretroCore::withoutCopierHeader(const Bytes& data) {
    if (data.size() >= 513 && data.size() % 8192 == 512) return Bytes(data.begin() + 512, data.end());
    return data;
}

void Snes9xLibretroCore::loadROMData(const Bytes& data) {
    if (data.empty()) throw error(kLibretroErrorMissingInput, "Empty SFC ROM data.");
    // The header is removed here, so the image the core sees is a whole number of banks and its own
    // header check finds nothing to strip.
    const Bytes image = withoutCopierHeader(data);
    // The request only points at `image`, so that local has to live until replaceGame returns.
    GameRequest request;
    // Nothing is written under this name; the content travels through `data`.
    request.path = "Vestari.sfc";
    request.data = &image;
    request.deviceAfterLoad = 1;
    replaceGame(request, traits().refusedText);
}

} // namespace vestari
