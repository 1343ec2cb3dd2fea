/*
 * Opens the Beetle Saturn core and gates its start on a disc image and a BIOS file. The traits
 * carry the names, messages and option lookup that the base bridge works with, and SaturnTag ties
 * the static libretro callbacks to them. A load goes through the image check, then the BIOS search
 * in the System support folder, and hands the path to replaceGame last. The option table stays
 * constant for the life of the process.
 */
#include "cores/BeetleSaturnLibretroCore.h"

#include <system_error>

namespace vestari {

namespace {

struct SaturnTag {
    static const LibretroBridgeTraits& traits() { return BeetleSaturnLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<SaturnTag>;

const LibretroOptionTable& saturn_options() {
    static const LibretroOptionTable table = {
        {"beetle_saturn_cdimagecache", "disabled"},
        {"beetle_saturn_shared_int", "disabled"},
        {"beetle_saturn_shared_ext", "enabled"},
        {"beetle_saturn_save_method", "libretro"},
        {"beetle_saturn_region", "Auto Detect"},
        {"beetle_saturn_cart", "Auto Detect"},
        {"beetle_saturn_multitap_port1", "disabled"},
        {"beetle_saturn_multitap_port2", "disabled"},
        {"beetle_saturn_opposite_directions", "disabled"},
        {"beetle_saturn_midsync", "enabled"},
        {"beetle_saturn_autortc", "enabled"},
        {"beetle_saturn_autortc_lang", "english"},
        {"beetle_saturn_horizontal_blend", "disabled"},
        {"beetle_saturn_deinterlacer", "weave"},
        {"beetle_saturn_mesh_transparency", "enabled"},
        {"beetle_saturn_analog_stick_deadzone", "15"},
        {"beetle_saturn_trigger_deadzone", "15"},
    };
    return table;
}

} // namespace

const LibretroOptionTable& BeetleSaturnOptionTable() { return saturn_options(); }

const char* BeetleSaturnVariableValue(const char* key) { return libretro_option_value(saturn_options(), key); }

std::filesystem::path BeetleSaturnSupportDirectory(const std::string& name) {
    return LibretroBridge::supportDirectory(BeetleSaturnLibretroCore::traits(), name);
}

const LibretroBridgeTraits& BeetleSaturnLibretroCore::traits() {
    static const LibretroBridgeTraits t{
        .libraryName = "mednafen_saturn",
        .errorDomain = "Vestari.BeetleSaturnCore",
        .environment = &libretro_saturn_family_environment(),
        .variableValue = &BeetleSaturnVariableValue,
        .displayName = "Beetle Saturn",
        .supportFolder = "BeetleSaturn",
        .logPrefix = "BeetleSaturn",
        .unavailableText = "Beetle Saturn runtime is unavailable: ",
        .restoreFailedText = "Beetle Saturn failed to restore this save state.",
    };
    return t;
}

// traits() is static, so it may be called here before the base class exists.
BeetleSaturnLibretroCore::BeetleSaturnLibretroCore()
    : BeetleSaturnLibretroCore(LibretroCoreLibrary::locate(traits().libraryName)) {}

BeetleSaturnLibretroCore::BeetleSaturnLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

void BeetleSaturnLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    // The image is checked before the BIOS, so with both absent the disc error is the one thrown.
    requireImageFile(url, kRuntimeErrorMissingImage, "Missing Saturn disc image file.");
    const auto system = BeetleSaturnSupportDirectory("System");
    bool haveBIOS = false;
    for (const char* name : {"sega_101.bin", "mpr-17933.bin"}) {
        const auto file = runtime_find_file(system, name);
        // The size must match exactly: a sega_101.bin of 524287 bytes is passed over and
        // mpr-17933.bin is still tried. Name and length are compared, not content.
        if (file && runtime_file_size(*file) == kBIOSSize) {
            haveBIOS = true;
            break;
        }
    }
    if (!haveBIOS)
        throw error(kRuntimeErrorMissingFirmware,
                    "Saturn BIOS is missing. Import sega_101.bin or mpr-17933.bin before starting a Saturn game.");
    // Reached only with an image and a BIOS in place, so a failed check throws before replaceGame
    // is called.
    replaceGame(GameRequest(url->string()),
                  "Beetle Saturn failed to load this disc. Check the BIOS and every file referenced by the CUE sheet.");
}

} // namespace vestari
