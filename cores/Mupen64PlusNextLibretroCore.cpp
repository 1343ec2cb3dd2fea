/*
 * Runs Nintendo 64 games on a libretro core through the shared LibretroBridge. The static tables
 * answer the core's option and environment questions, and traits() joins them into the one
 * description that the constructor and N64Tag use. A load reads the ROM file, checks its first
 * word, restarts the runtime if a game is already in it, and then hands over path and bytes. Pad
 * state is written by setInputMask and read back by the input methods, both under the bridge's
 * mutex.
 */
#include "cores/Mupen64PlusNextLibretroCore.h"

namespace vestari {

namespace {

// Gives this core its own instantiation of the callback template, with a fixed way to reach
// traits() without an object.
struct N64Tag {
    static const LibretroBridgeTraits& traits() { return Mupen64PlusNextLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<N64Tag>;

const LibretroOptionTable& n64_options() {
    // Built once, on the first call, so no other static initializer can find it unconstructed.
    // Lookups and Mupen64PlusNextOptionTable() share this one instance by reference.
    static const LibretroOptionTable table = {
        {"mupen64plus-rdp-plugin", "angrylion"},
        {"mupen64plus-rsp-plugin", "cxd4"},
        {"mupen64plus-cpucore", "cached_interpreter"},
        {"mupen64plus-angrylion-multithread", "all threads"},
        {"mupen64plus-angrylion-sync", "Low"},
        {"mupen64plus-angrylion-vioverlay", "Filtered"},
        {"mupen64plus-angrylion-overscan", "disabled"},
        {"mupen64plus-pak1", "memory"},
        {"mupen64plus-pak2", "none"},
        {"mupen64plus-pak3", "none"},
        {"mupen64plus-pak4", "none"},
        {"mupen64plus-astick-deadzone", "15"},
        {"mupen64plus-astick-sensitivity", "100"},
        {"mupen64plus-alt-map", "False"},
        {"mupen64plus-FrameDuping", "False"},
    };
    return table;
}

// The renderer and the RSP are plugins a build may leave out; the core would call the missing one.
constexpr const char* kPluginOptions[] = {"mupen64plus-rdp-plugin", "mupen64plus-rsp-plugin"};

} // namespace

const LibretroOptionTable& Mupen64PlusNextOptionTable() { return n64_options(); }

// traits() registers this function as variableValue, so it answers from the same table that
// Mupen64PlusNextOptionTable() exposes.
const char* Mupen64PlusNextVariableValue(const char* key) { return libretro_option_value(n64_options(), key); }

std::filesystem::path Mupen64PlusNextSupportDirectory(const std::string& name) {
    return LibretroBridge::supportDirectory(Mupen64PlusNextLibretroCore::traits(), name);
}

const LibretroBridgeTraits& Mupen64PlusNextLibretroCore::traits() {
    // Must be static because the traits object below stores its address and outlives this call.
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_GET_CAN_DUPE, LibretroEnvironmentAnswer::writeTrue},
            {RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, LibretroEnvironmentAnswer::contentFolder},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK, LibretroEnvironmentAnswer::accept},
        },
        &libretro_saturn_family_environment()};
    static const LibretroBridgeTraits t{
        .libraryName = "mupen64plus_next",
        .errorDomain = "Vestari.Mupen64PlusNext",
        .environment = &environment,
        .variableValue = &Mupen64PlusNextVariableValue,
        .pluginOptions = kPluginOptions,
        .displayName = "Mupen64Plus-Next",
        .supportFolder = "Mupen64PlusNext",
        .logPrefix = "Mupen64PlusNext",
        .minimumLogLevel = 2,
        .unloadBeforeDeinit = false,
        .unavailableText = "Mupen64Plus-Next runtime is unavailable in this build.",
        .unavailableDetail = LibretroUnavailableDetail::none,
        .restoreFailedText = "Mupen64Plus-Next failed to restore this save state.",
    };
    return t;
}

// traits() is static, so it can be called here, before the base or any member has been
// constructed.
Mupen64PlusNextLibretroCore::Mupen64PlusNextLibretroCore()
    : Mupen64PlusNextLibretroCore(LibretroCoreLibrary::locate(traits().libraryName)) {}

Mupen64PlusNextLibretroCore::Mupen64PlusNextLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    // The outcome isn't checked here; loadROMAtURL tests isInitialized() before it uses the
    // runtime.
    openRuntime(library);
}

// The three words are the same four bytes 80 37 12 40 in different orders: as they stand, swapped
// within each pair (37 80 40 12), and fully reversed (40 12 37 80). The word is only compared; the
// ROM bytes are not reordered.
bool Mupen64PlusNextLibretroCore::isAcceptedByteOrder(std::uint32_t word) {
    return word == 0x80371240u || word == 0x37804012u || word == 0x40123780u;
}

// The file is read and checked before the runtime is touched, so a missing, short or wrongly
// ordered ROM leaves a running game loaded.
void Mupen64PlusNextLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    if (!isInitialized()) throw unavailableError();
    if (!url || url->empty()) throw error(kRuntimeErrorMissingImage, "Missing or empty Nintendo 64 ROM image.");
    const Bytes rom = files().readFile(*url); // its error passes through unchanged
    // Covers the empty file too; the word below needs four bytes to read.
    if (rom.size() <= 3) throw error(kRuntimeErrorMissingImage, "Missing or empty Nintendo 64 ROM image.");
    // Bytes 37 80 40 12 give 0x37804012. The casts come before the shifts because a byte would
    // otherwise promote to signed int, where 0x80 << 24 doesn't fit.
    const std::uint32_t word = (std::uint32_t(rom[0]) << 24) | (std::uint32_t(rom[1]) << 16) |
                               (std::uint32_t(rom[2]) << 8) | std::uint32_t(rom[3]);
    if (!isAcceptedByteOrder(word))
        throw error(kRuntimeErrorMissingFirmware,
                    "Unsupported Nintendo 64 ROM byte order. Expected .z64, .n64, or .v64 data.");
    if (isLoaded()) restartRuntime();
    prepareLoad();
    // The request points at rom, which stays alive until this function returns.
    if (!loadGame(GameRequest(url->string(), &rom))) {
        // Restarting after a refusal keeps a half-loaded game from lingering in the core when the
        // next load comes.
        restartRuntime();
        throw error(kRuntimeErrorRefused, "Mupen64Plus-Next failed to load this Nintendo 64 ROM image.");
    }
}

// Returns to rest the fields that inputValueForDevice reads. A new input field needs its line
// here, or it would keep its value across a reset.
void Mupen64PlusNextLibretroCore::resetExtraInput() {
    inputMask_ = 0;
    analogX_ = analogY_ = rightAnalogX_ = rightAnalogY_ = 0;
}

void Mupen64PlusNextLibretroCore::setInputMask(std::uint16_t mask, std::int16_t analogX, std::int16_t analogY,
                                               std::int16_t rightAnalogX, std::int16_t rightAnalogY) {
    // One lock covers the five writes, so a poll can't read in the middle of an update. The mutex
    // isn't recursive: the caller must not hold it already.
    std::lock_guard<std::mutex> lock(mutex());
    inputMask_ = mask;
    analogX_ = analogX;
    analogY_ = analogY;
    rightAnalogX_ = rightAnalogX;
    rightAnalogY_ = rightAnalogY;
}

std::int16_t Mupen64PlusNextLibretroCore::inputValueForDevice(unsigned device, unsigned index, unsigned identifier) const {
    std::lock_guard<std::mutex> lock(mutex());
    if (device == RETRO_DEVICE_ANALOG) {
        if (index == RETRO_DEVICE_INDEX_ANALOG_LEFT)
            return identifier == 0 ? analogX_ : identifier == 1 ? analogY_ : 0;
        if (index == RETRO_DEVICE_INDEX_ANALOG_RIGHT)
            return identifier == 0 ? rightAnalogX_ : identifier == 1 ? rightAnalogY_ : 0;
        return 0;
    }
    if (device == RETRO_DEVICE_JOYPAD) return libretro_input_state_answer(inputMask_, 0, device, identifier);
    return 0;
}

// Port 0 is the one connected pad, and other ports read as idle. Direct callers of
// inputValueForDevice bypass this port test.
std::int16_t Mupen64PlusNextLibretroCore::inputValue(unsigned port, unsigned device, unsigned index, unsigned id) {
    return port == 0 ? inputValueForDevice(device, index, id) : 0;
}

} // namespace vestari
