#include "cores/Snes9xLibretroCore.h"

#include <string>

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

struct Snes9xTag {
    static const LibretroBridgeTraits& traits() { return Snes9xLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<Snes9xTag>;

LibretroOptionTable make_options() {
    // Keys and values live for the process: numbered keys are kept in static storage.
    static std::vector<std::string> numbered;
    LibretroOptionTable table = {
        {"snes9x_hires_blend", "disabled"},
        {"snes9x_overclock_superfx", "100"},
        {"snes9x_up_down_allowed", "disabled"},
    };
    numbered.reserve(21);
    for (int i = 1; i <= 8; ++i) numbered.push_back("snes9x_sndchan_volume_" + std::to_string(i));
    for (int i = 1; i <= 8; ++i) numbered.push_back("snes9x_sndchan_" + std::to_string(i));
    for (int i = 1; i <= 5; ++i) numbered.push_back("snes9x_layer_" + std::to_string(i));
    for (std::size_t i = 0; i < numbered.size(); ++i) {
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
    static const LibretroBridgeTraits t{
        .coreName = "Snes9x",
        .libraryName = "snes9x",
        .errorDomain = "Vestari.Snes9xCore",
        .supportFolder = "Snes9x",
        .startWidth = 256,
        .startHeight = 224,
        .startSampleRate = 32040.0,
        .startFrameRate = 60.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .needsMemoryEntryPoints = false,
        .options = &options(),
        .coreOptionsVersion = true,
        .messageInterfaceVersion = true,
        .language = true,
        .audioVideoEnable = true,
        .subsystemInfo = true,
        .targetSampleRate = false,
        .supportNoGame = false,
        .audioBufferStatus = false,
        .updateDisplayCallback = false,
        .refusedText = "Snes9x failed to load this SFC/SNES ROM.",
        .notLoadedText = "No Snes9x ROM is loaded.",
        .restoreFailedText = "Snes9x failed to restore this save state.",
    };
    return t;
}

Snes9xLibretroCore::Snes9xLibretroCore()
    : LibretroBridge(traits(), open_linked_libretro_core(traits()), Callbacks::binding()) {}

Snes9xLibretroCore::Snes9xLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), open_linked_libretro_core(traits(), library), Callbacks::binding()) {}

Snes9xLibretroCore::~Snes9xLibretroCore() = default;

Bytes Snes9xLibretroCore::withoutCopierHeader(const Bytes& data) {
    if (data.size() >= 513 && data.size() % 8192 == 512) return Bytes(data.begin() + 512, data.end());
    return data;
}

void Snes9xLibretroCore::loadROMData(const Bytes& data) {
    if (data.empty()) throw error(kLibretroErrorMissingInput, "Empty SFC ROM data.");
    // The header is removed here, so the image the core sees is a whole number of banks and its own
    // header check finds nothing to strip.
    const Bytes image = withoutCopierHeader(data);
    GameRequest request;
    request.path = "Vestari.sfc";
    request.data = &image;
    request.deviceAfterLoad = 1;
    loadGame(request);
}

} // namespace vestari
