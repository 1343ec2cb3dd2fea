#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cores/LibretroCoreLibrary.h"
#include "platform/Bytes.h"
#include "platform/Error.h"

namespace vestari {

// Error codes of the linked bridges.
enum LibretroBridgeErrorCode : int {
    kLibretroErrorMissingInput = 1,
    kLibretroErrorLoadFailed = 2,
    kLibretroErrorNotLoaded = 3,
    kLibretroErrorRestoreFailed = 4,
};

// A fixed key -> value option table, searched in order with exact comparison.
using LibretroOptionTable = std::vector<std::pair<const char*, const char*>>;
// Lookup over a table: the first equal key's value, else null.
const char* libretro_option_value(const LibretroOptionTable& table, const char* key);

// What one bridge class answers and reports; one constant per class.
struct LibretroBridgeTraits {
    const char* coreName;      // in the unavailable text
    const char* libraryName;   // "<name>_libretro.so"
    const char* errorDomain;
    const char* supportFolder; // under "Vestari"; empty puts the folders directly there
    std::int64_t startWidth;
    std::int64_t startHeight;
    double startSampleRate;
    double startFrameRate;
    int startPixelFormat;
    bool hasPixelFormatField; // false: only XRGB8888 is accepted and every frame reads as it
    bool needsMemoryEntryPoints;
    const LibretroOptionTable* options; // null: GET_VARIABLE is refused
    bool coreOptionsVersion;      // GET_CORE_OPTIONS_VERSION writes 2
    bool messageInterfaceVersion; // GET_MESSAGE_INTERFACE_VERSION writes 1
    bool language;                // GET_LANGUAGE writes English
    bool audioVideoEnable;        // GET_AUDIO_VIDEO_ENABLE writes 3
    bool subsystemInfo;           // SET_SUBSYSTEM_INFO accepted
    bool targetSampleRate;        // GET_TARGET_SAMPLE_RATE writes 48000
    bool supportNoGame;           // SET_SUPPORT_NO_GAME recorded
    bool audioBufferStatus;       // SET_AUDIO_BUFFER_STATUS_CALLBACK accepted
    bool updateDisplayCallback;   // SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK accepted
    const char* refusedText;      // code 2
    const char* notLoadedText;    // code 3
    const char* restoreFailedText; // code 4
};

class LibretroBridge;

// Process-wide records of one bridge class: its folder caches and the no-game flag.
struct LibretroClassState {
    std::mutex mutex;
    std::optional<std::string> systemFolder;
    std::optional<std::string> saveFolder;
    bool supportsNoGame = false;
};

// The C callbacks of one bridge class, routed to its one active bridge.
struct LibretroCallbackBinding {
    LibretroBridge** activeSlot;
    bool (*environment)(unsigned, void*);
    void (*videoRefresh)(const void*, unsigned, unsigned, std::size_t);
    void (*audioSample)(std::int16_t, std::int16_t);
    std::size_t (*audioSampleBatch)(const std::int16_t*, std::size_t);
    void (*inputPoll)();
    std::int16_t (*inputState)(unsigned, unsigned, unsigned, unsigned);
};

// Shared logic of the linked libretro bridges: buffers under one lock, conversions, environment
// answers, load skeleton, save states and battery memory. Each bridge class adds its loading rules.
class LibretroBridge {
public:
    virtual ~LibretroBridge();
    LibretroBridge(const LibretroBridge&) = delete;
    LibretroBridge& operator=(const LibretroBridge&) = delete;

    const LibretroBridgeTraits& traits() const { return traits_; }
    // The core file opened and every entry point found.
    bool isAvailable() const { return library_.isReady(); }
    bool isLoaded() const { return loaded_; }

    std::int64_t videoWidth() const { return videoWidth_; }
    std::int64_t videoHeight() const { return videoHeight_; }
    double sampleRate() const { return sampleRate_; }

    void reset();
    void setInputMask(std::uint16_t mask);
    std::uint16_t currentInputMask() const;
    void setPixelFormat(int format);
    int pixelFormat() const { return pixelFormat_.load(std::memory_order_relaxed); }
    void runFrame();
    Bytes copyFrameRGBA() const;
    // The same frame without copying its bytes. A frame handed out never changes: the bridge writes
    // only into a buffer nobody else holds.
    SharedBytes sharedFrameRGBA() const;
    Bytes copyAudioFloatMono() const; // native 32-bit floats
    std::vector<float> copyAudioSamples() const; // the same samples as floats
    // The core's state; empty on any failure.
    Bytes serializeState();
    // Throws DomainError: 3 no game, 4 empty, larger than the core's state size, or refused.
    void restoreState(const Bytes& data);

    // Called by the C callbacks.
    void receiveVideoFrame(const void* data, unsigned width, unsigned height, std::size_t pitch);
    void receiveAudioFrames(const std::int16_t* data, std::size_t frames);

    // The environment answer of one bridge class (exposed for the C callbacks).
    static bool answerEnvironment(const LibretroBridgeTraits& traits, LibretroClassState& state,
                                  LibretroBridge* active, unsigned command, void* data);
    // <user data folder>/Vestari[/<bridge folder>]/<name>, created (errors ignored).
    static std::filesystem::path supportDirectory(const LibretroBridgeTraits& traits, const std::string& name);

protected:
    LibretroBridge(const LibretroBridgeTraits& traits, LibretroCoreLibrary library, LibretroCallbackBinding binding);

    struct GameRequest {
        std::string path;
        const Bytes* data = nullptr;   // null: the core reads the path itself
        std::optional<unsigned> deviceAfterLoad; // port 0 device chosen after a successful load
        bool keepFrameRate = true;
    };
    // Unloads (outside the lock), empties the buffers under the lock, becomes active, loads.
    // Throws DomainError code 2 when the core is unavailable or refuses the game.
    void loadGame(const GameRequest& request);
    // Throws the unavailable error when the core can't be used.
    void requireAvailable() const;
    DomainError error(int code, std::string message) const;
    void makeActive();

    Bytes copySaveRAMData() const;
    void loadSaveRAMData(const Bytes& data);
    double frameRate() const { return frameRate_; }
    const LibretroAPI& api() const { return library_.api(); }

private:
    const LibretroBridgeTraits& traits_;
    LibretroCoreLibrary library_;
    LibretroCallbackBinding binding_;

    mutable std::mutex mutex_;
    // The latest frame, and the one before it kept for reuse. Either may also be held by callers;
    // a buffer is written again only once the bridge holds its one reference.
    std::shared_ptr<Bytes> frameRGBA_;
    std::shared_ptr<Bytes> spareFrameRGBA_;
    std::vector<float> audioFloatMono_;
    std::uint16_t inputMask_ = 0;
    std::atomic<int> pixelFormat_;
    std::int64_t videoWidth_;
    std::int64_t videoHeight_;
    double sampleRate_;
    double frameRate_;
    bool loaded_ = false;
};

// RETRO_HW_FRAME_BUFFER_VALID: the core drew into a GPU surface, not into memory.
inline bool is_hardware_frame_marker(const void* data) {
    return data == reinterpret_cast<const void*>(~std::uintptr_t(0));
}

// The C callback set of one bridge class. Tag supplies `static const LibretroBridgeTraits& traits()`.
template <class Tag>
struct LibretroCallbacks {
    static inline LibretroBridge* active = nullptr;

    static LibretroClassState& state() {
        static LibretroClassState instance;
        return instance;
    }
    static bool environment(unsigned command, void* data) {
        return LibretroBridge::answerEnvironment(Tag::traits(), state(), active, command, data);
    }
    static void videoRefresh(const void* data, unsigned width, unsigned height, std::size_t pitch) {
        // A null frame repeats the last one; the hardware-frame marker points at no memory we could read.
        if (data && !is_hardware_frame_marker(data) && width != 0 && height != 0 && active)
            active->receiveVideoFrame(data, width, height, pitch);
    }
    static void audioSample(std::int16_t left, std::int16_t right) {
        const std::int16_t frame[2] = {left, right};
        if (active) active->receiveAudioFrames(frame, 1);
    }
    static std::size_t audioSampleBatch(const std::int16_t* data, std::size_t frames) {
        if (data && frames != 0 && active) active->receiveAudioFrames(data, frames);
        return frames;
    }
    static void inputPoll() {}
    static std::int16_t inputState(unsigned port, unsigned device, unsigned index, unsigned id);
    static LibretroCallbackBinding binding() {
        return {&active, &environment, &videoRefresh, &audioSample, &audioSampleBatch, &inputPoll, &inputState};
    }
};

// Input-state answer from a 16-bit RetroPad word (port 0, joypad only).
std::int16_t libretro_input_state_answer(std::uint16_t word, unsigned port, unsigned device, unsigned id);

template <class Tag>
std::int16_t LibretroCallbacks<Tag>::inputState(unsigned port, unsigned device, unsigned index, unsigned id) {
    (void)index;
    if (port != 0 || device != 1 || !active) return 0;
    return libretro_input_state_answer(active->currentInputMask(), port, device, id);
}

} // namespace vestari
