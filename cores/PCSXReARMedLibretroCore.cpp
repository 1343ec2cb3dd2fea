#include "cores/PCSXReARMedLibretroCore.h"

#include <system_error>

#include "cores/LibretroBridgeSupport.h"

namespace vestari {

namespace {

struct PCSXTag {
    static const LibretroBridgeTraits& traits() { return PCSXReARMedLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<PCSXTag>;

} // namespace

const LibretroOptionTable& PCSXReARMedLibretroCore::variables() {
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

const char* PCSXReARMedLibretroCore::PCSXDefaultVariableValue(const char* key) {
    return libretro_option_value(variables(), key);
}

const LibretroBridgeTraits& PCSXReARMedLibretroCore::traits() {
    static const LibretroBridgeTraits t{
        .coreName = "PCSX ReARMed",
        .libraryName = "pcsx_rearmed",
        .errorDomain = "Vestari.PCSXReARMedCore",
        .supportFolder = "PCSXReARMed",
        .startWidth = 320,
        .startHeight = 240,
        .startSampleRate = 44100.0,
        .startFrameRate = 60.0,
        .startPixelFormat = 2,
        .hasPixelFormatField = true,
        .needsMemoryEntryPoints = true,
        .options = &variables(),
        .coreOptionsVersion = false,
        .messageInterfaceVersion = false,
        .language = false,
        .audioVideoEnable = false,
        .subsystemInfo = false,
        .targetSampleRate = false,
        .supportNoGame = true,
        .audioBufferStatus = true,
        .updateDisplayCallback = true,
        .refusedText = "PCSX ReARMed failed to load this PS1 disc image.",
        .notLoadedText = "No PS1 disc image is loaded.",
        .restoreFailedText = "PCSX ReARMed failed to restore this save state.",
    };
    return t;
}

PCSXReARMedLibretroCore::PCSXReARMedLibretroCore()
    : LibretroBridge(traits(), open_linked_libretro_core(traits()), Callbacks::binding()) {}

PCSXReARMedLibretroCore::PCSXReARMedLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), open_linked_libretro_core(traits(), library), Callbacks::binding()) {}

PCSXReARMedLibretroCore::~PCSXReARMedLibretroCore() = default;

void PCSXReARMedLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    std::error_code ec;
    if (!url || url->empty() || !std::filesystem::exists(*url, ec))
        throw error(kLibretroErrorMissingInput, "Missing PS1 disc image file.");
    GameRequest request;
    request.path = url->string();
    request.data = nullptr;
    request.keepFrameRate = false;
    loadGame(request);
}

} // namespace vestari
