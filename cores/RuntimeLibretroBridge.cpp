/*
 * Runs a libretro core that was opened at run time: it sets the callbacks, loads a game, steps
 * frames and copies out picture, sound and saves. The order is openRuntime, loadGame, runFrame,
 * with initialized_ and loaded_ recording how far it got. The binding's slot names the active
 * bridge, and the receive methods store what the core delivers until the copy methods fetch it.
 * mutex_ guards the picture, its size, the sound and the input mask, but not the flags, the rates
 * or the library. Environment questions are answered from the traits and a folder cache.
 */
#include "cores/RuntimeLibretroBridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "cores/LibretroPixelConversion.h"
#include "platform/StoragePaths.h"

namespace vestari {

namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for negative values, which a plain char can
        // hold for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The caller names T explicitly, since data is untyped and the write must have exactly the size
// the libretro command expects.
template <class T>
bool write_answer(void* data, T value) {
    if (!data) return false;
    *static_cast<T*>(data) = value;
    return true;
}

// The folder is worked out once and then kept, because the core receives a bare pointer into this
// string and may hold on to it. Assigning to the slot again could leave that pointer dangling.
const char* cached_folder(const RuntimeBridgeTraits& traits, RuntimeFolderCache& folders,
                          std::optional<std::string>& slot, const char* name) {
    std::lock_guard<std::mutex> lock(folders.mutex);
    if (!slot) slot = RuntimeLibretroBridge::supportDirectory(traits, name).string();
    return slot->c_str();
}

bool answer_folder(const RuntimeBridgeTraits& traits, RuntimeFolderCache& folders, std::optional<std::string>& slot,
                   const char* name, void* data) {
    if (!data) return false;
    *static_cast<const char**>(data) = cached_folder(traits, folders, slot, name);
    return true;
}

} // namespace

// Tries the exact name first, then scans the folder ignoring case, so "BIOS.BIN" is found when
// "bios.bin" is asked for. If several spellings exist, the first one the directory yields wins. A
// folder that is missing or unreadable sets ec, which ends the loop and gives nullopt.
std::optional<std::filesystem::path> runtime_find_file(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    const auto exact = folder / name;
    if (std::filesystem::exists(exact, ec)) return exact;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_ignoring_case(it->path().filename().string(), name)) return it->path();
    }
    return std::nullopt;
}

// An empty file gives 0, while nullopt means there is no regular file or its size could not be
// read.
std::optional<std::uintmax_t> runtime_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Takes over the active slot but opens nothing. Sizes and rates hold the traits' start values
// until a game supplies its own.
RuntimeLibretroBridge::RuntimeLibretroBridge(const RuntimeBridgeTraits& traits, RuntimeCallbackBinding binding)
    : traits_(traits), binding_(binding), videoWidth_(traits.startWidth), videoHeight_(traits.startHeight),
      sampleRate_(traits.startSampleRate), frameRate_(traits.startFrameRate) {
    makeActive();
}

RuntimeLibretroBridge::~RuntimeLibretroBridge() {
    if (library_.isBound()) {
        // The game goes before the core, and both before the library closes and its function table
        // is cleared. Unlike closeRuntime, this path skips unloadGame when the traits say so.
        if (loaded_ && traits_.unloadBeforeDeinit) library_.api().unloadGame();
        if (initialized_) library_.api().deinit();
    }
    initialized_ = loaded_ = false;
    library_.close();
    // Cleared last, so callbacks made during deinit can still find this bridge. The comparison
    // keeps a newer bridge that has taken the slot from being disconnected.
    if (*binding_.activeSlot == this) *binding_.activeSlot = nullptr;
}

void RuntimeLibretroBridge::makeActive() { *binding_.activeSlot = this; }

// Only drops the flags of an earlier run, so a core that is still initialized should go through
// closeRuntime first. A false return leaves the bridge uninitialized.
bool RuntimeLibretroBridge::openRuntime(const std::filesystem::path& library) {
    initialized_ = loaded_ = false;
    if (!library_.open(library, traits_.entryTable)) return false;
    const auto& a = library_.api();
    // libretro wants the environment callback in place before retro_init, as cores may ask for
    // folders and options while they start.
    a.setEnvironment(binding_.environment);
    a.setVideoRefresh(binding_.videoRefresh);
    a.setAudioSample(binding_.audioSample);
    a.setAudioSampleBatch(binding_.audioSampleBatch);
    a.setInputPoll(binding_.inputPoll);
    a.setInputState(binding_.inputState);
    a.init();
    // Skipped for the np2kai16 table, which binds fewer entry points.
    if (traits_.entryTable == RuntimeCoreLibrary::EntryTable::full19) a.setControllerPortDevice(0, RETRO_DEVICE_JOYPAD);
    initialized_ = true;
    return true;
}

void RuntimeLibretroBridge::closeRuntime() {
    if (library_.isBound()) {
        if (loaded_) library_.api().unloadGame();
        if (initialized_) library_.api().deinit();
    }
    initialized_ = loaded_ = false;
    library_.close();
}

// Restarts the core without closing its file, so the callbacks set in openRuntime are not set
// again. Any loaded game is gone afterwards and has to be loaded anew.
void RuntimeLibretroBridge::restartRuntime() {
    if (!initialized_) return;
    const auto& a = library_.api();
    a.deinit();
    initialized_ = loaded_ = false;
    a.init();
    if (traits_.entryTable == RuntimeCoreLibrary::EntryTable::full19) a.setControllerPortDevice(0, RETRO_DEVICE_JOYPAD);
    initialized_ = true;
}

DomainError RuntimeLibretroBridge::error(int code, std::string message) const {
    return DomainError(traits_.errorDomain, code, std::move(message));
}

DomainError RuntimeLibretroBridge::unavailableError() const {
    if (!traits_.unavailableHasDetail) return error(kRuntimeErrorUnavailable, traits_.unavailableText);
    // An open library here means the file was found but lacked symbols. Otherwise the loader's
    // text is taken, which also erases it, so building this error twice gives "unknown loader
    // error" the second time.
    const std::string detail = library_.isOpen() ? "missing required libretro symbols" : take_runtime_loader_error();
    return error(kRuntimeErrorUnavailable, std::string(traits_.unavailableText) + detail);
}

std::int64_t RuntimeLibretroBridge::videoWidth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoWidth_;
}

std::int64_t RuntimeLibretroBridge::videoHeight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoHeight_;
}

void RuntimeLibretroBridge::unloadGame() {
    if (!loaded_) return;
    library_.api().unloadGame();
    loaded_ = false;
}

void RuntimeLibretroBridge::prepareLoad() {
    {
        // Clears the last game's picture, sound and held buttons. resetExtraInput() runs under
        // this lock, so it must not lock mutex_ itself: a std::mutex cannot be taken twice by one
        // thread.
        std::lock_guard<std::mutex> lock(mutex_);
        frameRGBA_.clear();
        audioFloatMono_.clear();
        inputMask_ = 0;
        resetExtraInput();
    }
    // Comes before loadGame because a core may use the environment callback while it loads.
    makeActive();
}

// An unavailable core is reported ahead of a missing file. Only existence is tested, so a folder
// passes too.
void RuntimeLibretroBridge::requireImageFile(const std::optional<std::filesystem::path>& url,
                                             const char* missingText) const {
    if (!isInitialized()) throw unavailableError();
    std::error_code ec;
    if (!url || url->empty() || !std::filesystem::exists(*url, ec)) throw error(kRuntimeErrorMissingImage, missingText);
}

// The old game is unloaded first, so a refused image leaves no game loaded rather than the
// previous one.
void RuntimeLibretroBridge::loadImageFile(const std::filesystem::path& url, const char* refusedText) {
    unloadGame();
    prepareLoad();
    if (!loadGame(url.string(), nullptr)) throw error(kRuntimeErrorRefused, refusedText);
}

bool RuntimeLibretroBridge::loadGame(const std::string& path, const Bytes* data) {
    const auto& a = library_.api();
    retro_game_info info{};
    info.path = path.c_str();
    // With no bytes, or an empty buffer, the core gets a null pointer and size 0 and has to work
    // from the path.
    info.data = data && !data->empty() ? data->data() : nullptr;
    info.size = data ? data->size() : 0;
    info.meta = nullptr;
    if (!a.loadGame(&info)) return false;
    retro_system_av_info av{};
    // libretro defines this answer only after a successful load. Fields that are zero fall back to
    // the traits' start values, so a core reporting 0 fps runs at startFrameRate.
    a.getSystemAVInfo(&av);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        videoWidth_ = av.geometry.base_width ? av.geometry.base_width : traits_.startWidth;
        videoHeight_ = av.geometry.base_height ? av.geometry.base_height : traits_.startHeight;
    }
    sampleRate_ = av.timing.sample_rate > 0 ? av.timing.sample_rate : traits_.startSampleRate;
    frameRate_ = av.timing.fps > 0 ? av.timing.fps : traits_.startFrameRate;
    loaded_ = true;
    return true;
}

void RuntimeLibretroBridge::reset() {
    if (loaded_) library_.api().reset();
}

void RuntimeLibretroBridge::setInputMask(std::uint16_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputMask_ = mask;
}

std::uint16_t RuntimeLibretroBridge::currentInputMask() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputMask_;
}

std::int16_t RuntimeLibretroBridge::inputValue(unsigned port, unsigned device, unsigned index, unsigned id) {
    (void)index;
    return libretro_input_state_answer(currentInputMask(), port, device, id);
}

void RuntimeLibretroBridge::runFrame() {
    if (!loaded_) return;
    {
        // The sound is emptied each time, so copyAudioFloatMono holds one frame's worth. The lock
        // has to end before run(), since the callbacks made inside it lock mutex_ again and would
        // deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        audioFloatMono_.clear();
    }
    library_.api().run();
}

Bytes RuntimeLibretroBridge::copyFrameRGBA() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameRGBA_;
}

Bytes RuntimeLibretroBridge::copyAudioFloatMono() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The size is in bytes: 735 samples become 735 * 4 = 2940. The check below avoids calling
    // memcpy with the null pointer an empty vector may return.
    Bytes out(audioFloatMono_.size() * sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), audioFloatMono_.data(), out.size());
    return out;
}

// A zero width or height keeps the current value.
void RuntimeLibretroBridge::receiveGeometry(const retro_game_geometry& geometry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (geometry.base_width != 0) videoWidth_ = geometry.base_width;
    if (geometry.base_height != 0) videoHeight_ = geometry.base_height;
}

// Expects four bytes per source pixel, in line with the one pixel format that answerEnvironment
// accepts.
void RuntimeLibretroBridge::convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const {
    convert_xrgb8888_row(source, rgba, width);
}

void RuntimeLibretroBridge::receiveVideoFrame(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    // Rows are packed on output but may be padded in the source, where pitch is the distance in
    // bytes. With width 320 and pitch 2048, row 2 is read from byte 4096 and written at 2 * 320 *
    // 4 = 2560. The conversion runs outside the lock, so readers wait only for the final move.
    Bytes buffer(static_cast<std::size_t>(width) * height * 4);
    const auto* base = static_cast<const std::uint8_t*>(data);
    for (unsigned y = 0; y < height; ++y)
        convertRow(base + static_cast<std::size_t>(y) * pitch, buffer.data() + static_cast<std::size_t>(y) * width * 4, width);
    std::lock_guard<std::mutex> lock(mutex_);
    videoWidth_ = width;
    videoHeight_ = height;
    frameRGBA_ = std::move(buffer);
}

void RuntimeLibretroBridge::receiveAudioFrames(const std::int16_t* data, std::size_t frames) {
    std::vector<float> local;
    append_mono_mixdown(data, frames, local);
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends, because a core may deliver the sound of one frame in several batches.
    audioFloatMono_.insert(audioFloatMono_.end(), local.begin(), local.end());
}

// An empty result covers three cases: no game, a core that reports size 0, and a serialize call
// that failed.
Bytes RuntimeLibretroBridge::serializeState() {
    if (!loaded_) return {};
    const auto& a = library_.api();
    const std::size_t size = a.serializeSize();
    if (size == 0) return {};
    Bytes buffer(size, 0);
    if (!a.serialize(buffer.data(), buffer.size())) return {};
    return buffer;
}

// The order of the tests matters: with no game loaded, the core's functions are not called.
// Shorter data is passed on, and the core decides whether to take it.
void RuntimeLibretroBridge::restoreState(const Bytes& data) {
    // State bytes may come from elsewhere (save sync): never hand the core more than its own state size.
    if (!loaded_ || data.empty() || data.size() > library_.api().serializeSize() ||
        !library_.api().unserialize(data.data(), data.size()))
        throw error(kRuntimeErrorRestoreFailed, traits_.restoreFailedText);
}

Bytes RuntimeLibretroBridge::copySaveRAMData() const {
    return loaded_ ? copy_libretro_save_ram(library_.api()) : Bytes{};
}

void RuntimeLibretroBridge::loadSaveRAMData(const Bytes& data) {
    if (loaded_) load_libretro_save_ram(library_.api(), data);
}

std::filesystem::path RuntimeLibretroBridge::supportDirectory(const RuntimeBridgeTraits& traits, const std::string& name) {
    // The store's root, so that what it imported is what the bridge finds.
    std::filesystem::path root = VestariStoragePaths::applicationSupportDirectory();
    // Falls back to the temporary folder when there is no support directory. Errors from creating
    // the folder are ignored, so the returned path may not exist.
    if (root.empty()) root = std::filesystem::temp_directory_path() / "Vestari";
    const auto folder = root / traits.supportFolder / name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Adds no line break, so the core's text has to bring its own. The caller still owns args and must
// call va_end.
void RuntimeLibretroBridge::writeLog(const RuntimeBridgeTraits& traits, retro_log_level level, const char* format,
                                     va_list args) {
    if (!format || static_cast<int>(level) < traits.minimumLogLevel) return;
    std::fprintf(stderr, "[%s:%d] ", traits.logPrefix, static_cast<int>(level));
    std::vfprintf(stderr, format, args);
}

// True tells the core that the command is supported, false that it must do without. The column
// chooses between core families where their answers differ, and active may be null.
bool RuntimeLibretroBridge::answerEnvironment(const RuntimeBridgeTraits& traits, RuntimeFolderCache& folders,
                                              RuntimeLibretroBridge* active, unsigned command, void* data,
                                              retro_log_printf_t logFunction) {
    const auto column = traits.column;
    const bool saturnFamily = column == RuntimeEnvironmentColumn::saturnFamily;
    const bool n64 = column == RuntimeEnvironmentColumn::nintendo64;
    const bool pc98 = column == RuntimeEnvironmentColumn::pc98;
    switch (command) {
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        // Saying yes lets a core send a null picture to repeat the last one; the Saturn family is
        // refused this.
        return !saturnFamily && write_answer<bool>(data, true);
    case RETRO_ENVIRONMENT_SET_MESSAGE:
    case RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL:
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY:
    case RETRO_ENVIRONMENT_SET_MESSAGE_EXT:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL:
        return true;
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE:
        return !pc98; // the PC-98 bridge keeps the interface itself
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        return answer_folder(traits, folders, folders.system, traits.systemFolder, data);
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
        return answer_folder(traits, folders, folders.saves, "Saves", data);
    case RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY:
        return !saturnFamily && answer_folder(traits, folders, folders.content, "Content", data);
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        if (!data) return false;
        // Other formats are refused, because convertRow would misread their pixels.
        return *static_cast<const int*>(data) == kLibretroPixelXRGB8888; // the PC-98 bridge records its own
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        if (!data) return false;
        auto* variable = static_cast<retro_variable*>(data);
        // A null key or an unknown option gives a null value and the answer false, which leaves
        // the core on its own default.
        variable->value = variable->key && traits.variableValue ? traits.variableValue(variable->key) : nullptr;
        return variable->value != nullptr;
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES:
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
    case RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS:
        return pc98;
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        // Reports that no option has changed, so the core has no reason to read them again. A null
        // pointer still counts as supported except for PC-98.
        if (!data) return !pc98;
        *static_cast<bool*>(data) = false;
        return true;
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        if (!data) return false;
        static_cast<retro_log_callback*>(data)->log = logFunction;
        return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
        if (pc98 || !data) return false;
        // Without an active bridge the new size is dropped, yet the command still counts as
        // handled.
        if (active) active->receiveGeometry(*static_cast<const retro_game_geometry*>(data));
        return true;
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
        return write_answer<unsigned>(data, RETRO_LANGUAGE_ENGLISH);
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        // Version 2 invites the core to describe its options through the V2 commands, which are
        // accepted above.
        return write_answer<unsigned>(data, 2);
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE:
    case RETRO_ENVIRONMENT_SET_MINIMUM_AUDIO_LATENCY:
    case RETRO_ENVIRONMENT_GET_INPUT_BITMASKS:
        // A yes to input bitmasks lets a core ask for all buttons in one call; inputValue passes
        // that id on unchanged.
        return !pc98;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK:
        return n64;
    case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE:
        // 3 is bit 0 for video plus bit 1 for audio, so the core produces both.
        return write_answer<int>(data, 3);
    default:
        return false;
    }
}

} // namespace vestari
