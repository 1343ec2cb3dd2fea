#include "cores/LibretroBridge.h"

#include <algorithm>
#include <cstring>

#include <libretro-common/libretro.h>

#include "cores/LibretroPixelConversion.h"
#include "platform/StoragePaths.h"

namespace vestari {

namespace {
// Newer than Debian's libretro.h: the audio rate the core is asked to produce.
constexpr unsigned kEnvironmentGetTargetSampleRate = 81 | RETRO_ENVIRONMENT_EXPERIMENTAL;
} // namespace

const char* libretro_option_value(const LibretroOptionTable& table, const char* key) {
    if (!key) return nullptr;
    for (const auto& [k, v] : table) {
        if (std::strcmp(k, key) == 0) return v;
    }
    return nullptr;
}

std::int16_t libretro_input_state_answer(std::uint16_t word, unsigned port, unsigned device, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
    if (id == RETRO_DEVICE_ID_JOYPAD_MASK) return static_cast<std::int16_t>(word);
    if (id < 16) return (word >> id) & 1 ? 1 : 0;
    return 0;
}

LibretroBridge::LibretroBridge(const LibretroBridgeTraits& traits, LibretroCoreLibrary library,
                               LibretroCallbackBinding binding)
    : traits_(traits), library_(std::move(library)), binding_(binding), pixelFormat_(traits.startPixelFormat),
      videoWidth_(traits.startWidth), videoHeight_(traits.startHeight), sampleRate_(traits.startSampleRate),
      frameRate_(traits.startFrameRate) {
    makeActive();
    if (!library_.isReady()) return;
    const auto& a = library_.api();
    a.setEnvironment(binding_.environment);
    a.setVideoRefresh(binding_.videoRefresh);
    a.setAudioSample(binding_.audioSample);
    a.setAudioSampleBatch(binding_.audioSampleBatch);
    a.setInputPoll(binding_.inputPoll);
    a.setInputState(binding_.inputState);
    a.init();
    a.setControllerPortDevice(0, RETRO_DEVICE_JOYPAD);
}

LibretroBridge::~LibretroBridge() {
    if (library_.isReady()) {
        if (loaded_) library_.api().unloadGame();
        library_.api().deinit();
    }
    if (*binding_.activeSlot == this) *binding_.activeSlot = nullptr;
}

void LibretroBridge::makeActive() { *binding_.activeSlot = this; }

DomainError LibretroBridge::error(int code, std::string message) const {
    return DomainError(traits_.errorDomain, code, std::move(message));
}

void LibretroBridge::requireAvailable() const {
    if (library_.isReady()) return;
    throw error(kLibretroErrorLoadFailed,
                std::string(traits_.coreName) + " runtime is unavailable: " + library_.unavailableReason());
}

void LibretroBridge::loadGame(const GameRequest& request) {
    requireAvailable();
    const auto& a = library_.api();
    // The core may call back during unload and load, so neither runs under the buffer lock.
    if (loaded_) {
        a.unloadGame();
        loaded_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frameRGBA_.reset();
        audioFloatMono_.clear();
        inputMask_ = 0;
    }
    makeActive();

    retro_game_info info{};
    info.path = request.path.c_str();
    info.data = request.data ? request.data->data() : nullptr;
    info.size = request.data ? request.data->size() : 0;
    info.meta = nullptr;
    if (!a.loadGame(&info)) throw error(kLibretroErrorLoadFailed, traits_.refusedText);

    if (request.deviceAfterLoad) a.setControllerPortDevice(0, *request.deviceAfterLoad);
    retro_system_av_info av{};
    a.getSystemAVInfo(&av);
    const std::int64_t width = av.geometry.base_width ? av.geometry.base_width : traits_.startWidth;
    const std::int64_t height = av.geometry.base_height ? av.geometry.base_height : traits_.startHeight;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        videoWidth_ = width;
        videoHeight_ = height;
    }
    sampleRate_ = av.timing.sample_rate > 0 ? av.timing.sample_rate : traits_.startSampleRate;
    if (request.keepFrameRate) frameRate_ = av.timing.fps > 0 ? av.timing.fps : traits_.startFrameRate;
    loaded_ = true;
}

void LibretroBridge::reset() {
    if (loaded_) library_.api().reset();
}

void LibretroBridge::setInputMask(std::uint16_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputMask_ = mask;
}

std::uint16_t LibretroBridge::currentInputMask() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputMask_;
}

void LibretroBridge::setPixelFormat(int format) {
    std::lock_guard<std::mutex> lock(mutex_);
    pixelFormat_.store(format, std::memory_order_relaxed);
}

void LibretroBridge::runFrame() {
    if (!loaded_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioFloatMono_.clear();
    }
    library_.api().run();
}

Bytes LibretroBridge::copyFrameRGBA() const {
    SharedBytes frame = sharedFrameRGBA();
    return frame ? *frame : Bytes{};
}

SharedBytes LibretroBridge::sharedFrameRGBA() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameRGBA_;
}

Bytes LibretroBridge::copyAudioFloatMono() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out(audioFloatMono_.size() * sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), audioFloatMono_.data(), out.size());
    return out;
}

std::vector<float> LibretroBridge::copyAudioSamples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioFloatMono_;
}

void LibretroBridge::receiveVideoFrame(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    std::shared_ptr<Bytes> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a buffer no frame, copy or cache still refers to may be written; new references are
        // handed out only under this lock, so one seen alone here stays ours.
        if (spareFrameRGBA_ && spareFrameRGBA_.use_count() == 1 && spareFrameRGBA_->capacity() >= size) {
            buffer = std::move(spareFrameRGBA_);
            // Pairs with the release of the last other holder's reference: its reads come before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
    }
    if (buffer) {
        buffer->resize(size); // within capacity: no allocation, and no fill when the size is unchanged
    } else {
        buffer = std::make_shared<Bytes>(size);
    }
    const auto* base = static_cast<const std::uint8_t*>(data);
    for (unsigned y = 0; y < height; ++y) {
        const int format = traits_.hasPixelFormatField ? pixelFormat_.load(std::memory_order_relaxed)
                                                       : kLibretroPixelXRGB8888;
        // Only RGB565 and XRGB8888 reach the linked bridges; anything else reads as XRGB8888.
        const std::uint8_t* row = base + static_cast<std::size_t>(y) * pitch;
        std::uint8_t* out = buffer->data() + static_cast<std::size_t>(y) * width * 4;
        if (format == kLibretroPixelRGB565) {
            convert_rgb565_row(row, out, width);
        } else {
            convert_xrgb8888_row(row, out, width);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    videoWidth_ = width;
    videoHeight_ = height;
    // The replaced frame stays with whoever holds it and becomes the spare once they let it go.
    spareFrameRGBA_ = std::exchange(frameRGBA_, std::move(buffer));
}

void LibretroBridge::receiveAudioFrames(const std::int16_t* data, std::size_t frames) {
    // Mixed straight into the frame's buffer, whose capacity outlives clear().
    std::lock_guard<std::mutex> lock(mutex_);
    append_mono_mixdown(data, frames, audioFloatMono_);
}

Bytes LibretroBridge::serializeState() {
    if (!loaded_) return {};
    const auto& a = library_.api();
    const std::size_t size = a.serializeSize();
    if (size == 0) return {};
    Bytes buffer(size, 0);
    if (!a.serialize(buffer.data(), buffer.size())) return {};
    return buffer;
}

void LibretroBridge::restoreState(const Bytes& data) {
    if (!loaded_) throw error(kLibretroErrorNotLoaded, traits_.notLoadedText);
    const auto& a = library_.api();
    // State bytes may come from elsewhere (save sync): never hand the core more than its own state size.
    if (data.empty() || data.size() > a.serializeSize()) throw error(kLibretroErrorRestoreFailed, traits_.restoreFailedText);
    if (!a.unserialize(data.data(), data.size())) throw error(kLibretroErrorRestoreFailed, traits_.restoreFailedText);
}

Bytes LibretroBridge::copySaveRAMData() const {
    return loaded_ ? copy_libretro_save_ram(library_.api()) : Bytes{};
}

void LibretroBridge::loadSaveRAMData(const Bytes& data) {
    if (loaded_) load_libretro_save_ram(library_.api(), data);
}

std::filesystem::path LibretroBridge::supportDirectory(const LibretroBridgeTraits& traits, const std::string& name) {
    std::filesystem::path base = VestariStoragePaths::userDataDirectory();
    if (base.empty()) base = std::filesystem::temp_directory_path();
    std::filesystem::path folder = base / "Vestari";
    if (traits.supportFolder && *traits.supportFolder) folder /= traits.supportFolder;
    folder /= name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

namespace {

const char* cached_folder(const LibretroBridgeTraits& traits, LibretroClassState& state,
                          std::optional<std::string>& slot, const char* name) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!slot) slot = LibretroBridge::supportDirectory(traits, name).string();
    return slot->c_str();
}

template <class T>
bool write_answer(void* data, T value) {
    if (data) *static_cast<T*>(data) = value;
    return true;
}

} // namespace

bool LibretroBridge::answerEnvironment(const LibretroBridgeTraits& traits, LibretroClassState& state,
                                       LibretroBridge* active, unsigned command, void* data) {
    switch (command) {
    case RETRO_ENVIRONMENT_SET_MESSAGE:
    case RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL:
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY:
    case RETRO_ENVIRONMENT_SET_MESSAGE_EXT:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL:
    case RETRO_ENVIRONMENT_GET_INPUT_BITMASKS:
        return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY: {
        const char* path = cached_folder(traits, state, state.systemFolder, "System");
        if (data) *static_cast<const char**>(data) = path;
        return true;
    }
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY: {
        const char* path = cached_folder(traits, state, state.saveFolder, "Saves");
        if (data) *static_cast<const char**>(data) = path;
        return true;
    }
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
        if (!data) return false;
        const int format = static_cast<int>(*static_cast<const retro_pixel_format*>(data));
        if (!traits.hasPixelFormatField) return format == kLibretroPixelXRGB8888;
        if (format != kLibretroPixelXRGB8888 && format != kLibretroPixelRGB565) return false;
        if (!active) return false;
        active->setPixelFormat(format);
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        if (!traits.options || !data) return false;
        auto* variable = static_cast<retro_variable*>(data);
        if (!variable->key) {
            variable->value = nullptr;
            return false;
        }
        variable->value = libretro_option_value(*traits.options, variable->key);
        return variable->value != nullptr;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        return write_answer<bool>(data, false);
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        if (!traits.supportNoGame) return false;
        if (data) state.supportsNoGame = *static_cast<const bool*>(data);
        return state.supportsNoGame;
    case RETRO_ENVIRONMENT_SET_SUBSYSTEM_INFO:
        return traits.subsystemInfo;
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
        return traits.language && write_answer<unsigned>(data, RETRO_LANGUAGE_ENGLISH);
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        return traits.coreOptionsVersion && write_answer<unsigned>(data, 2);
    case RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION:
        return traits.messageInterfaceVersion && write_answer<unsigned>(data, 1);
    case RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK:
        return traits.audioBufferStatus;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK:
        return traits.updateDisplayCallback;
    case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE:
        return traits.audioVideoEnable && write_answer<int>(data, 3);
    case kEnvironmentGetTargetSampleRate:
        return traits.targetSampleRate && write_answer<unsigned>(data, 48000);
    default:
        return false;
    }
}

} // namespace vestari
