/*
 * Opens the Opera core library and loads 3DO discs, choosing a BIOS and a font by file name from
 * the System support folder before the game starts. The two choices live in file-level strings
 * shared by all instances of the bridge. Option lookups read those strings, so a load has to
 * settle them before it hands the disc to the core. The other options come from a fixed table.
 */
#include "cores/Opera3DOLibretroCore.h"

#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/Environment.h"
#include "platform/Log.h"

namespace vestari {

namespace {

// Carries this bridge's traits into the callback template, whose binding the constructor passes to
// the base class.
struct OperaTag {
    static const LibretroBridgeTraits& traits() { return Opera3DOLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<OperaTag>;

// Chosen at each load; answered as "opera_bios" and "opera_font".
std::string gOpera3DOBIOSName;
std::string gOpera3DOFontName;

const LibretroOptionTable& opera_options() {
    static const LibretroOptionTable table = {
        {"opera_cpu_overclock", "1.0x (12.50Mhz)"},
        {"opera_mem_capacity", "21"},
        {"opera_random_seed", "random"},
        {"opera_cd_speed", "2x"},
        {"opera_region", "ntsc"},
        {"opera_vdlp_pixel_format", "XRGB8888"},
        {"opera_vdlp_bypass_clut", "disabled"},
        {"opera_high_resolution", "disabled"},
        {"opera_madam_matrix_engine", "hardware"},
        {"opera_swi_hle", "disabled"},
        {"opera_dsp_threaded", "disabled"},
        {"opera_nvram_storage", "per game"},
        {"opera_nvram_version", "0"},
        {"opera_active_devices", "1"},
        {"opera_hide_lightgun_crosshairs", "disabled"},
        {"opera_kprint", "disabled"},
    };
    return table;
}

// Order is preference: the search takes the first name whose file also has exactly the listed size
// in bytes. A panafz1.bin of 524288 bytes is therefore passed over and the search moves on to
// panafz10.bin.
const std::pair<const char*, std::uintmax_t> kBIOSCandidates[] = {
    {"panafz1.bin", 1048576},          {"panafz10.bin", 1048576},        {"panafz1j.bin", 1048576},
    {"panafz10e-anvil.bin", 1048576},  {"goldstar.bin", 1048576},        {"sanyotry.bin", 1048576},
    {"panafz1j-norsa.bin", 1048576},   {"panafz10-norsa.bin", 1048576},  {"panafz10e-anvil-norsa.bin", 1048576},
    {"3do_arcade_saot.bin", 524288},
};

// Also in order of preference, but here the file's presence is enough; no size is compared.
const char* const kFontCandidates[] = {"panafz1-kanji.bin", "panafz1j-kanji.bin", "panafz10ja-anvil-kanji.bin"};

} // namespace

const LibretroOptionTable& Opera3DOOptionTable() { return opera_options(); }

// The two file names are answered from the latest load and are null while nothing is chosen; other
// keys go to the fixed table. A returned name points into the global string, so it must not be
// kept across another load.
const char* Opera3DOVariableValue(const char* key) {
    if (!key) return nullptr;
    const std::string_view k(key);
    if (k == "opera_bios") return gOpera3DOBIOSName.empty() ? nullptr : gOpera3DOBIOSName.c_str();
    if (k == "opera_font") return gOpera3DOFontName.empty() ? nullptr : gOpera3DOFontName.c_str();
    return libretro_option_value(opera_options(), key);
}

std::filesystem::path Opera3DOSupportDirectory(const std::string& name) {
    return LibretroBridge::supportDirectory(Opera3DOLibretroCore::traits(), name);
}

std::filesystem::path Opera3DOSystemFileURL(const std::string& name) { return Opera3DOSupportDirectory("System") / name; }

const std::string& Opera3DOLibretroCore::chosenBIOSName() { return gOpera3DOBIOSName; }
const std::string& Opera3DOLibretroCore::chosenFontName() { return gOpera3DOFontName; }

const LibretroBridgeTraits& Opera3DOLibretroCore::traits() {
    static const LibretroBridgeTraits t{
        .libraryName = "opera",
        .errorDomain = "Vestari.Opera3DOCore",
        .environment = &libretro_saturn_family_environment(),
        .variableValue = &Opera3DOVariableValue,
        .displayName = "Opera 3DO",
        .supportFolder = "Opera3DO",
        .logPrefix = "Opera3DO",
        .unavailableText = "Opera 3DO runtime is unavailable: ",
        .restoreFailedText = "Opera failed to restore this 3DO save state.",
    };
    return t;
}

std::filesystem::path Opera3DOLibretroCore::runtimeLibraryPath() {
    // An unset, empty or relative value falls through to the search of the cores folders.
    if (auto value = env_value("VESTARI_OPERA_RUNTIME_PATH"); value && !value->empty()) {
        const std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
        // A relative path would depend on the working folder, which nothing else does.
        log_line("cores", "runtime", "VESTARI_OPERA_RUNTIME_PATH is not an absolute path; ignored: " + *value);
    }
    return LibretroCoreLibrary::locate(traits().libraryName);
}

Opera3DOLibretroCore::Opera3DOLibretroCore() : Opera3DOLibretroCore(runtimeLibraryPath()) {}

Opera3DOLibretroCore::Opera3DOLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding()) {
    openRuntime(library);
}

void Opera3DOLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    // Runs first, so a missing image leaves the earlier BIOS and font names as they were, and the
    // later use of url-> can rely on a value.
    requireImageFile(url, kRuntimeErrorMissingImage, "Missing 3DO disc image file.");

    const auto system = Opera3DOSupportDirectory("System");
    // Without this, a name left from an earlier load would pass the emptiness check below even
    // when no BIOS is found now.
    gOpera3DOBIOSName.clear();
    for (const auto& [name, size] : kBIOSCandidates) {
        const auto file = runtime_find_file(system, name);
        if (file && runtime_file_size(*file) == size) {
            gOpera3DOBIOSName = name;
            break;
        }
    }
    if (gOpera3DOBIOSName.empty())
        throw error(kRuntimeErrorMissingFirmware,
                    "Missing 3DO BIOS. In Library, choose Import ROM and select 3do.zip or a recognized Opera BIOS such "
                    "as panafz1.bin. Import it once; Halcyra will reuse it automatically.");
    // The font is optional: if no candidate exists the name stays empty, "opera_font" is answered
    // with null and the load continues.
    gOpera3DOFontName.clear();
    for (const char* name : kFontCandidates) {
        if (runtime_find_file(system, name)) {
            gOpera3DOFontName = name;
            break;
        }
    }

    // Comes last because the core may ask for its options while loading, and both names must be
    // settled by then. The request carries the path rather than the contents.
    replaceGame(GameRequest(url->string()),
                  "Opera failed to load this 3DO disc. Check the imported BIOS and every file referenced by the CUE descriptor.");
}

} // namespace vestari
