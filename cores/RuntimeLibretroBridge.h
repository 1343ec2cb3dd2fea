#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cores/LibretroBridge.h"
#include "cores/RuntimeCoreLibrary.h"
#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"

#include <libretro-common/libretro.h>

namespace vestari {

// Error codes of the bridges whose cores are loaded at run time.
enum RuntimeBridgeErrorCode : int {
    kRuntimeErrorUnavailable = 1,
    kRuntimeErrorMissingImage = 2,
    kRuntimeErrorMissingFirmware = 3, // Nintendo 64: unsupported byte order
    kRuntimeErrorRefused = 4,
    kRuntimeErrorRestoreFailed = 5,
    kRuntimeErrorPrepareFailed = 6,   // PC-FX BIOS; PC-98 disk control unavailable
    kRuntimeErrorDiskRejected = 7,
    kRuntimeErrorPathTooLong = 8,
    kRuntimeErrorInvalidFont = 9,
};

// Which column of the environment table a bridge answers from.
enum class RuntimeEnvironmentColumn { saturnFamily, nintendo64, pc98 };

// The defaults are what most of the bridges use; each bridge names the fields it sets otherwise.
struct RuntimeBridgeTraits {
    const char* libraryName;  // "<name>_libretro.so"
    const char* supportFolder;
    const char* errorDomain;
    const char* logPrefix;    // "[<logPrefix>:<level>] "
    const char* unavailableText; // "… runtime is unavailable: " (detail follows) or a whole text
    bool unavailableHasDetail = true;
    const char* restoreFailedText;
    const char* systemFolder = "System"; // the folder the core is given as its system folder
    RuntimeEnvironmentColumn column = RuntimeEnvironmentColumn::saturnFamily;
    RuntimeCoreLibrary::EntryTable entryTable = RuntimeCoreLibrary::EntryTable::full19;
    std::int64_t startWidth = 320;
    std::int64_t startHeight = 240;
    double startSampleRate = 44100.0;
    double startFrameRate = 60.0;
    int minimumLogLevel = 0;        // levels below are dropped
    bool unloadBeforeDeinit = true; // teardown unloads a loaded game first
    const char* (*variableValue)(const char* key); // the bridge's option table
};

class RuntimeLibretroBridge;

// The C callbacks of one bridge class, routed to its one active bridge.
struct RuntimeCallbackBinding {
    RuntimeLibretroBridge** activeSlot;
    bool (*environment)(unsigned, void*);
    void (*videoRefresh)(const void*, unsigned, unsigned, std::size_t);
    void (*audioSample)(std::int16_t, std::int16_t);
    std::size_t (*audioSampleBatch)(const std::int16_t*, std::size_t);
    void (*inputPoll)();
    std::int16_t (*inputState)(unsigned, unsigned, unsigned, unsigned);
};

// Folder answers of one bridge class: computed on the core's first request and kept for the
// process, so the pointers handed to the core stay valid.
struct RuntimeFolderCache {
    std::mutex mutex;
    std::optional<std::string> system, saves, content;
};

// What the bridges over run-time loaded cores share: the opened core file with its readiness,
// frame, audio and input buffers under one mutex, the load skeleton, save states and battery
// memory, folders and environment answers, the log function. Each bridge adds its load rules.
class RuntimeLibretroBridge {
public:
    virtual ~RuntimeLibretroBridge();
    RuntimeLibretroBridge(const RuntimeLibretroBridge&) = delete;
    RuntimeLibretroBridge& operator=(const RuntimeLibretroBridge&) = delete;

    const RuntimeBridgeTraits& traits() const { return traits_; }
    // Every entry point was found and "retro_init" ran.
    bool isInitialized() const { return initialized_; }
    bool isLoaded() const { return loaded_; }
    const std::filesystem::path& runtimePath() const { return library_.path(); }
    // The file seam the load-time copies go through (firmware, fonts); the real one by default.
    void setFileOperations(FileOperations& files) { files_ = &files; }

    std::int64_t videoWidth() const;
    std::int64_t videoHeight() const;
    double sampleRate() const { return sampleRate_; }
    double frameRate() const { return frameRate_; }

    void reset();
    void setInputMask(std::uint16_t mask);
    std::uint16_t currentInputMask() const;
    void runFrame();
    Bytes copyFrameRGBA() const;
    Bytes copyAudioFloatMono() const; // native 32-bit floats
    Bytes serializeState();           // empty on any failure
    // Throws code 5 when no game is loaded, the data is empty or the core refuses it.
    void restoreState(const Bytes& data);

    // Called by the C callbacks.
    void receiveGeometry(const retro_game_geometry& geometry);
    void receiveVideoFrame(const void* data, unsigned width, unsigned height, std::size_t pitch);
    void receiveAudioFrames(const std::int16_t* data, std::size_t frames);
    // The input-state answer; by default the RetroPad word on port 0, joypad only.
    virtual std::int16_t inputValue(unsigned port, unsigned device, unsigned index, unsigned id);

    // <storage root>/<support folder>/<name>, created on every call (errors ignored).
    static std::filesystem::path supportDirectory(const RuntimeBridgeTraits& traits, const std::string& name);
    static bool answerEnvironment(const RuntimeBridgeTraits& traits, RuntimeFolderCache& folders,
                                  RuntimeLibretroBridge* active, unsigned command, void* data,
                                  retro_log_printf_t logFunction);
    static void writeLog(const RuntimeBridgeTraits& traits, retro_log_level level, const char* format, va_list args);

protected:
    RuntimeLibretroBridge(const RuntimeBridgeTraits& traits, RuntimeCallbackBinding binding);

    // Opens the core file, binds the entry points, registers the callbacks and starts the core
    // ("retro_set_controller_port_device" 0/joypad for the full table). Returns readiness.
    bool openRuntime(const std::filesystem::path& library);
    // Unloads a loaded game, de-initialises a ready core and closes the file.
    void closeRuntime();
    // "retro_deinit" then "retro_init" again in the open file (the Nintendo 64 game change).
    void restartRuntime();

    DomainError error(int code, std::string message) const;
    // Code 1: the missing symbols, else the loader's last error (read once).
    DomainError unavailableError() const;
    void unloadGame();
    // Under the mutex: empties the buffers and zeroes the input; then becomes the active bridge.
    void prepareLoad();
    // Under the mutex, during prepareLoad: zero the bridge's own input fields.
    virtual void resetExtraInput() {}
    // "retro_load_game" outside the lock; on success takes the size and rates and marks the game loaded.
    bool loadGame(const std::string& path, const Bytes* data);
    // The checks that open a load from a file: code 1 when the core is not ready, else code 2 with
    // `missingText` when no file name is given or nothing is there.
    void requireImageFile(const std::optional<std::filesystem::path>& url, const char* missingText) const;
    // Replaces the loaded game with the one in `url` (by path): code 4 with `refusedText` when the core refuses it.
    void loadImageFile(const std::filesystem::path& url, const char* refusedText);
    void makeActive();

    Bytes copySaveRAMData() const;
    void loadSaveRAMData(const Bytes& data);
    const LibretroAPI& api() const { return library_.api(); }
    FileOperations& files() const { return *files_; }
    std::mutex& mutex() const { return mutex_; }
    // RGB565 reading of the PC-98 bridge differs; the others read XRGB8888 only.
    virtual void convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const;

private:
    const RuntimeBridgeTraits& traits_;
    RuntimeCallbackBinding binding_;
    RuntimeCoreLibrary library_;
    FileOperations* files_ = &FileOperations::real();

    mutable std::mutex mutex_;
    Bytes frameRGBA_;
    std::vector<float> audioFloatMono_;
    std::uint16_t inputMask_ = 0;
    std::int64_t videoWidth_;
    std::int64_t videoHeight_;
    double sampleRate_;
    double frameRate_;
    bool initialized_ = false;
    bool loaded_ = false;
};

// The C callback set of one bridge class. Tag supplies `static const RuntimeBridgeTraits& traits()`.
template <class Tag>
struct RuntimeCallbacks {
    static inline RuntimeLibretroBridge* active = nullptr;

    static RuntimeFolderCache& folders() {
        static RuntimeFolderCache cache;
        return cache;
    }
    static void log(retro_log_level level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        RuntimeLibretroBridge::writeLog(Tag::traits(), level, format, args);
        va_end(args);
    }
    static bool environment(unsigned command, void* data) {
        return RuntimeLibretroBridge::answerEnvironment(Tag::traits(), folders(), active, command, data, &log);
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
    static std::int16_t inputState(unsigned port, unsigned device, unsigned index, unsigned id) {
        return active ? active->inputValue(port, device, index, id) : 0;
    }
    static RuntimeCallbackBinding binding(bool (*env)(unsigned, void*) = &environment) {
        return {&active, env, &videoRefresh, &audioSample, &audioSampleBatch, &inputPoll, &inputState};
    }
};

// `name` inside `folder`, the exact name first, else the one entry whose name matches it without
// regard to ASCII letter case. None when the folder has no such file.
std::optional<std::filesystem::path> runtime_find_file(const std::filesystem::path& folder, const std::string& name);
// Size of a regular file, none when it is missing or unreadable.
std::optional<std::uintmax_t> runtime_file_size(const std::filesystem::path& path);

} // namespace vestari
