/*
 * Runs arcade sets in the FBNeo core and turns its load log into a message a player can act on.
 * loadROMAtURL unloads the old set, publishes the new set's folder, collects log lines while the
 * core loads, then lets fbneo_explain_load_log judge them, even when the core accepted the set.
 * The core talks back through FBNeoEnvironmentCallback and FBNeoLogCallback, which find the bridge
 * through Callbacks::active. Loading, running and saving hold runtimeMutex_, while rotation and
 * log lines sit under the buffer lock and the folder under g_content_mutex.
 */
#include "cores/FBNeoLibretroCore.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace vestari {

namespace {

struct FBNeoTag {
    static const LibretroBridgeTraits& traits() { return FBNeoLibretroCore::traits(); }
};
using Callbacks = LibretroCallbacks<FBNeoTag>;

FBNeoLibretroCore* active_bridge() { return static_cast<FBNeoLibretroCore*>(Callbacks::active); }

// The folder of the last set loaded; the core may keep the pointer it was handed until the next load.
std::mutex g_content_mutex;
// Callers hold g_content_mutex. The string is never deleted, so it stays usable during static
// destruction at exit.
std::string& content_directory_slot() {
    static std::string* text = new std::string();
    return *text;
}

void FBNeoLogCallback(retro_log_level level, const char* format, ...) {
    FBNeoLibretroCore* bridge = active_bridge();
    if (!bridge || !format) return;
    // A longer message is cut to 2047 characters and the terminator; vsnprintf does not write past
    // the buffer.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    bridge->receiveLogMessage(buffer, static_cast<int>(level));
}

// Answers the commands that need this class's own state or log function and leaves the rest to the
// shared answer. It can run inside loadGame with runtimeMutex_ held, so taking that lock here
// would deadlock.
bool FBNeoEnvironmentCallback(unsigned command, void* data) {
    FBNeoLibretroCore* bridge = active_bridge();
    switch (command) {
    case RETRO_ENVIRONMENT_SET_ROTATION:
        if (!data || !bridge) return false;
        bridge->setVideoRotation(*static_cast<const unsigned*>(data));
        return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
        if (!data || !bridge) return false;
        const int format = *static_cast<const int*>(data);
        if (format != kLibretroPixel0RGB1555 && format != kLibretroPixelXRGB8888 && format != kLibretroPixelRGB565)
            return false;
        bridge->setPixelFormat(format);
        return true;
    }
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        if (!data) return false;
        static_cast<retro_log_callback*>(data)->log = &FBNeoLogCallback;
        return true;
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY: {
        std::lock_guard<std::mutex> lock(g_content_mutex);
        const std::string& folder = content_directory_slot();
        // A set given as plain game.zip has an empty parent path; the command then fails instead
        // of handing out an empty folder.
        if (!data || folder.empty()) return false;
        *static_cast<const char**>(data) = folder.c_str();
        return true;
    }
    default:
        return LibretroBridge::answerEnvironment(FBNeoLibretroCore::traits(), Callbacks::state(), bridge, command,
                                                 data);
    }
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The rest of the line after `marker`, when the line has it.
std::optional<std::string> after(const std::string& line, const std::string& marker) {
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + marker.size());
}

const std::vector<std::string>& neo_geo_bios_names() {
    static const std::vector<std::string> names = {"000-lo.lo",  "sfix.sfix", "sm1.sm1",     "sp-s.sp1",
                                                   "sp-s2.sp1",  "sp-s3.sp1", "sp-e.sp1",    "asia-s3.rom",
                                                   "vs-bios.rom", "japan-j3.bin"};
    return names;
}

} // namespace

void FBNeoAppendUnique(std::vector<std::string>& list, const std::string& text) {
    // The linear search keeps first-seen order, which decides the names that messages show when
    // they cut a list.
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
    list.push_back(text);
}

std::string FBNeoTrimmedLineValue(const std::string& text) {
    const char* space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // With one leading space, a.zip and a line feed, first is 1 and the last kept position is 5,
    // so 5 characters are copied.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string FBNeoJoinedNames(const std::vector<std::string>& names, std::size_t limit) {
    std::string joined;
    const std::size_t shown = std::min(limit, names.size());
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) joined += ", ";
        joined += names[i];
    }
    // Ten names with limit 8 give eight names and then +2 more.
    if (names.size() > limit) joined += ", +" + std::to_string(names.size() - limit) + " more";
    return joined;
}

// The first pass collects archive names, file names and flags over the whole log; the verdict
// comes after it, so line order does not change which message wins. Missing files outrank the
// flags, since they name something the player can supply. Nothing found gives nullopt, which
// loadROMAtURL takes as no objection.
std::optional<std::string> fbneo_explain_load_log(const std::vector<std::string>& lines,
                                                  const std::filesystem::path& url) {
    if (lines.empty()) return std::nullopt;
    std::vector<std::string> searched, found, required;
    bool notRecognised = false, notWorking = false, biosSet = false, driverFailed = false;
    for (const std::string& line : lines) {
        if (auto rest = after(line, "Searching all possible locations for romset "))
            FBNeoAppendUnique(searched, FBNeoTrimmedLineValue(*rest));
        if (auto rest = after(line, "Romset found at ")) {
            // Reduces a full path to its archive name, /roms/A.zip to a.zip, splitting at either
            // kind of slash. Lower case makes it comparable with the searched names, which are
            // lowered later.
            std::string place = *rest;
            const auto slash = place.find_last_of("/\\");
            if (slash != std::string::npos) place = place.substr(slash + 1);
            FBNeoAppendUnique(found, lowered(FBNeoTrimmedLineValue(place)));
        }
        // Takes the file name between the two markers: "with name x.key and CRC " gives x.key. A
        // line lacking either marker adds nothing.
        if (contains(line, " is required")) {
            const std::string marker = "with name ";
            const auto name = line.find(marker);
            if (name != std::string::npos) {
                const auto start = name + marker.size();
                const auto end = line.find(" and CRC ", start);
                if (end != std::string::npos && end > start) FBNeoAppendUnique(required, line.substr(start, end - start));
            }
        }
        notRecognised = notRecognised || contains(line, "None of those archives was found");
        notWorking = notWorking || contains(line, "This romset is known but marked as not working");
        biosSet = biosSet || contains(line, "Bioses aren't meant to be launched");
        driverFailed = driverFailed || contains(line, "Failed initializing driver");
    }

    // Without a missing file the flags are tried from top to bottom, so an unrecognized name wins
    // over a driver failure logged in the same load.
    if (required.empty()) {
        if (notRecognised)
            return "FBNeo ROM set \"" + url.stem().string() +
                   "\" is not recognized. Arcade sets are matched by zip short name, so rename the zip to the exact "
                   "FBNeo set name or use a matching FBNeo romset.";
        if (notWorking) return "This FBNeo set is known but marked not working. Try a supported parent set or another clone.";
        if (biosSet) return "This zip is a BIOS set, not a launchable arcade game.";
        if (driverFailed) return "FBNeo recognized this set but failed to initialize the driver.";
        return std::nullopt;
    }

    // Looks at the first eight names, the same ones that missing shows, so the .key hint appears
    // only beside a .key file the player can see listed. The min keeps the end iterator inside a
    // shorter list.
    const bool keyNeeded = std::any_of(required.begin(), required.begin() + std::min<std::size_t>(8, required.size()),
                                       [](const std::string& name) { return contains(name, ".key"); });
    const std::string missing = FBNeoJoinedNames(required, 8);
    const auto& bios = neo_geo_bios_names();
    // One Neo Geo BIOS name settles it, even past the eight shown. This comes before the archive
    // test so that the player is told neogeo.zip by name.
    if (std::any_of(required.begin(), required.end(),
                    [&](const std::string& name) { return std::find(bios.begin(), bios.end(), name) != bios.end(); }))
        return "Missing Neo Geo BIOS. Import neogeo.zip, then load this game again. Missing BIOS files: " + missing + ".";

    const std::string zip = lowered(url.filename().string());
    std::vector<std::string> absent;
    // An archive counts as absent when it was searched for, has no found line and is not the
    // loaded zip itself. Loading child.zip with searches for child.zip and parent.zip, neither
    // found, leaves parent.zip.
    for (const std::string& name : searched) {
        const std::string archive = lowered(name);
        if (archive != zip && std::find(found.begin(), found.end(), archive) == found.end())
            FBNeoAppendUnique(absent, archive);
    }
    if (!absent.empty())
        return "This FBNeo set needs additional parent/BIOS archive(s): " + FBNeoJoinedNames(absent, 4) +
               ". Import those zip files, then load this game again. Missing files reported by FBNeo: " + missing + ".";
    std::string text = "Known FBNeo set, but this FBNeo version needs missing files: " + missing + ".";
    if (keyNeeded) text += " CPS2 sets must include the matching .key file inside the zip.";
    return text;
}

const LibretroOptionTable& FBNeoLibretroCore::options() {
    static const LibretroOptionTable table = {
        {"fbneo-allow-depth-32", "enabled"},
        {"fbneo-vertical-mode", "disabled"},
        {"fbneo-force-60hz", "disabled"},
        {"fbneo-resolution", "640x480"},
        {"fbneo-frameskip-type", "disabled"},
        {"fbneo-fixed-frameskip", "0"},
        {"fbneo-frameskip-manual-threshold", "33"},
        {"fbneo-cpu-speed-adjust", "100%"},
        {"fbneo-diagnostic-input", "Hold Start"},
        {"fbneo-hiscores", "enabled"},
        {"fbneo-allow-patched-romsets", "enabled"},
        {"fbneo-samplerate", "48000"},
        {"fbneo-sample-interpolation", "4-point 3rd order"},
        {"fbneo-fm-interpolation", "4-point 3rd order"},
        {"fbneo-lowpass-filter", "disabled"},
        {"fbneo-analog-speed", "100%"},
        {"fbneo-socd", "3"},
        {"fbneo-neogeo-mode", "DIPSWITCH"},
        {"fbneo-memcard-mode", "disabled"},
        {"fbneo-lightgun-crosshair-emulation", "hide with lightgun device"},
    };
    return table;
}

const char* FBNeoLibretroCore::FBNeoCoreOptionValue(const char* key) { return libretro_option_value(options(), key); }

const LibretroBridgeTraits& FBNeoLibretroCore::traits() {
    // Rotation, pixel format, log interface and content directory are not listed, because
    // FBNeoEnvironmentCallback answers them before it falls back to answerEnvironment. Static,
    // since the traits keep its address.
    static const LibretroEnvironmentTable environment{
        {
            {RETRO_ENVIRONMENT_GET_CAN_DUPE, LibretroEnvironmentAnswer::writeTrue},
            {RETRO_ENVIRONMENT_GET_VARIABLE, LibretroEnvironmentAnswer::variable},
            {RETRO_ENVIRONMENT_GET_LANGUAGE, LibretroEnvironmentAnswer::language},
            {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, LibretroEnvironmentAnswer::coreOptionsVersion},
            {RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, LibretroEnvironmentAnswer::messageInterfaceVersion},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK, LibretroEnvironmentAnswer::accept},
        },
        &libretro_bundled_environment(), true};
    static const LibretroBridgeTraits t{
        .libraryName = "fbneo",
        .errorDomain = "Vestari.FBNeoCore",
        .environment = &environment,
        .variableValue = &FBNeoCoreOptionValue,
        .displayName = "FBNeo",
        // Under the store's root, where its Neo Geo BIOS import puts neogeo.zip.
        .folderRoot = LibretroFolderRoot::storageRoot,
        .supportFolder = "FBNeo",
        .entryTable = LibretroEntryTable::memoryOptional,
        .keepsCoreMapped = true,
        .startWidth = 384,
        .startHeight = 224,
        .startSampleRate = 48000.0,
        .startFrameRate = 60.0,
        .startPixelFormat = kLibretroPixelXRGB8888,
        .hasPixelFormatField = true,
        .unavailableCode = kLibretroErrorLoadFailed,
        .unavailableText = "FBNeo runtime is unavailable: ",
        .unavailableDetail = LibretroUnavailableDetail::keptReason,
        .refusedCode = kLibretroErrorLoadFailed,
        .refusedText = "FBNeo ROM set failed to load. Use a matching FBNeo arcade .zip set.",
        .notLoadedCode = kLibretroErrorNotLoaded,
        .notLoadedText = "No FBNeo ROM is loaded.",
        .restoreFailedCode = kLibretroErrorRestoreFailed,
        .restoreFailedText = "FBNeo failed to restore this save state.",
    };
    return t;
}

// The core is opened in the body because the lock is a member of this class and does not exist
// while the base is being constructed.
FBNeoLibretroCore::FBNeoLibretroCore() : LibretroBridge(traits(), Callbacks::binding(&FBNeoEnvironmentCallback)) {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    openNamedRuntime();
}

FBNeoLibretroCore::FBNeoLibretroCore(const std::filesystem::path& library)
    : LibretroBridge(traits(), Callbacks::binding(&FBNeoEnvironmentCallback)) {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    openRuntime(library);
}

// Closes the core here and not in the base destructor, while rotation_, the log list and
// runtimeMutex_ still exist for callbacks that closing may trigger.
FBNeoLibretroCore::~FBNeoLibretroCore() {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    closeRuntime();
}

std::string FBNeoLibretroCore::contentDirectory() {
    std::lock_guard<std::mutex> lock(g_content_mutex);
    return content_directory_slot();
}

void FBNeoLibretroCore::convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const {
    convert_libretro_row(pixelFormat(), source, rgba, width);
}

int FBNeoLibretroCore::keptPixelFormat() const {
    const int format = pixelFormat();
    return format == kLibretroPixelXRGB8888 || format == kLibretroPixelRGB565 ? format : -1;
}

// Takes no lock: the list belongs to the buffer lock, which the caller must hold.
void FBNeoLibretroCore::resetExtraInput() { loadLogMessages_.clear(); }

void FBNeoLibretroCore::setVideoRotation(std::uint32_t rotation) {
    std::lock_guard<std::mutex> lock(mutex());
    rotation_ = rotation % 4;
}

std::int64_t FBNeoLibretroCore::videoRotation() const {
    std::lock_guard<std::mutex> lock(mutex());
    return rotation_;
}

void FBNeoLibretroCore::receiveLogMessage(const char* text, int level) {
    if (!text || level < RETRO_LOG_INFO) return;
    std::lock_guard<std::mutex> lock(mutex());
    // Only a load's lines explain anything; a set that logs every frame would otherwise grow the
    // list for as long as it runs.
    if (collectingLog_) loadLogMessages_.emplace_back(text);
}

std::vector<std::string> FBNeoLibretroCore::loadLogMessages() const {
    std::lock_guard<std::mutex> lock(mutex());
    return loadLogMessages_;
}

// loadLogMessages copies the list under the buffer lock, so the parsing runs without it. Do not
// call this with that lock held: std::mutex does not nest.
std::optional<std::string> FBNeoLibretroCore::fatalLoadErrorMessageForURL(const std::filesystem::path& url) const {
    return fbneo_explain_load_log(loadLogMessages(), url);
}

// The path and the runtime are checked first, so those failures leave the present set alone. From
// unloadGame on the old set is gone, even if the new one is refused.
void FBNeoLibretroCore::loadROMAtURL(const std::optional<std::filesystem::path>& url) {
    if (!url || url->empty()) throw error(kLibretroErrorMissingInput, "Missing FBNeo ROM path.");
    requireAvailable();
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    unloadGame();
    prepareLoad();
    {
        std::lock_guard<std::mutex> lock(mutex());
        // prepareLoad keeps the rotation, so the last set's turn is cleared here; during the load
        // the core may announce a new one. Collecting starts after prepareLoad has emptied the
        // lines of the last load.
        rotation_ = 0;
        collectingLog_ = true;
    }
    {
        // Set before loadGame, because the core can ask for the content directory from inside it.
        // The old set is unloaded by now.
        std::lock_guard<std::mutex> lock(g_content_mutex);
        content_directory_slot() = url->parent_path().string();
    }
    GameRequest request(url->string());
    const bool accepted = loadGame(request);
    {
        std::lock_guard<std::mutex> lock(mutex());
        collectingLog_ = false;
    }
    const std::optional<std::string> message = fatalLoadErrorMessageForURL(*url);
    if (accepted && !message) return;
    // The core may accept a set whose log shows it cannot run.
    if (accepted) unloadGame();
    throw error(kLibretroErrorLoadFailed, message.value_or(traits().refusedText));
}

void FBNeoLibretroCore::unloadROM() {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    unloadGame();
    prepareLoad(); // frame, samples, log lines and input emptied; the rotation stays
}

// This and the wrappers below hold runtimeMutex_ for the whole base call, so a frame cannot
// overlap a load, a state or a save. Code that already holds the lock must call the LibretroBridge
// version, as locking twice would deadlock.
void FBNeoLibretroCore::reset() {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    LibretroBridge::reset();
}

void FBNeoLibretroCore::runFrame() {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    LibretroBridge::runFrame();
}

Bytes FBNeoLibretroCore::serializeState() {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    return LibretroBridge::serializeState();
}

void FBNeoLibretroCore::restoreState(const Bytes& data) {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    LibretroBridge::restoreState(data);
}

Bytes FBNeoLibretroCore::copySaveRAMData() {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    return LibretroBridge::copySaveRAMData();
}

void FBNeoLibretroCore::loadSaveRAMData(const Bytes& data) {
    std::lock_guard<std::mutex> runtime(runtimeMutex_);
    LibretroBridge::loadSaveRAMData(data);
}

} // namespace vestari
