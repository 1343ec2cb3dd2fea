#pragma once
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <libretro-common/libretro.h>

#include "cores/LibretroCoreLibrary.h"
#include "cores/LibretroPixelConversion.h"
#include "library/model/EmulatorFrame.h"
#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/FileOperations.h"

namespace vestari {

// Error codes of the bridges whose cores ship with the application.
enum LibretroBridgeErrorCode : int {
    kLibretroErrorMissingInput = 1,
    kLibretroErrorLoadFailed = 2,
    kLibretroErrorNotLoaded = 3,
    kLibretroErrorRestoreFailed = 4,
};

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

// A fixed key -> value option table, searched in order with exact comparison.
using LibretroOptionTable = std::vector<std::pair<const char*, const char*>>;
// Lookup over a table: the first equal key's value, else null.
const char* libretro_option_value(const LibretroOptionTable& table, const char* key);

// One option a core declared: its key, the values this build of the core offers, and its default.
struct LibretroDeclaredOption {
    std::string key;
    std::vector<std::string> values;
    std::string defaultValue; // empty when the core named no values
    bool offers(const char* value) const;
};

// The options one declaration carries, in any of its five forms (SET_VARIABLES, SET_CORE_OPTIONS,
// _INTL, _V2, _V2_INTL); none for any other command or a null declaration. A default that is not one
// of the values gives way to the first value, as the core will fall back on it.
std::optional<std::vector<LibretroDeclaredOption>> libretro_declared_options(unsigned command, const void* data);
// `values` joined by ", ".
std::string libretro_joined_values(const std::vector<std::string>& values);

// What the host does for one environment command.
enum class LibretroEnvironmentAnswer : std::uint8_t {
    accept,                  // true; nothing kept
    writeTrue,               // writes true (GET_CAN_DUPE)
    systemFolder,            // the bridge's system folder
    saveFolder,              // "Saves"
    contentFolder,           // "Content"
    pixelFormatXRGB8888,     // true only for XRGB8888; frames always read as it
    pixelFormatTaken,        // RGB565 and XRGB8888 go to the active bridge's setPixelFormat
    variable,                // GET_VARIABLE from the bridge's option lookup
    noVariableUpdate,        // writes false
    noVariableUpdateAlways,  // writes false, and answers true even without a place to write
    logInterface,            // the bridge's log function
    geometry,                // base size to the active bridge
    language,                // writes English
    coreOptionsVersion,      // writes 2
    messageInterfaceVersion, // writes 1
    audioVideoEnable,        // writes 3 (video and audio)
    targetSampleRate,        // writes 48000
    supportNoGame,           // records the core's flag and answers it
};

struct LibretroEnvironmentEntry {
    unsigned command;
    LibretroEnvironmentAnswer answer;
};

// The commands one bridge answers; every other command answers false.
struct LibretroEnvironmentTable {
    LibretroEnvironmentTable(std::initializer_list<LibretroEnvironmentEntry> entries,
                             const LibretroEnvironmentTable* base = nullptr, bool answersWithoutData = false)
        : entries(entries), base(base), answersWithoutData(answersWithoutData) {}
    std::vector<LibretroEnvironmentEntry> entries;
    const LibretroEnvironmentTable* base; // searched after the entries
    // A null data pointer skips the write and still answers true; otherwise a command that must
    // write refuses it.
    bool answersWithoutData;
    const LibretroEnvironmentEntry* find(unsigned command) const;
};

// Newer than Debian's libretro.h: the audio rate the core is asked to produce.
inline constexpr unsigned kLibretroEnvironmentGetTargetSampleRate = 81 | RETRO_ENVIRONMENT_EXPERIMENTAL;

// Rows shared by the bridges: those of every bundled core, and the Saturn family's (the base of the
// other run-time cores' tables).
const LibretroEnvironmentTable& libretro_bundled_environment();
const LibretroEnvironmentTable& libretro_saturn_family_environment();

// Where a bridge's support folders lie.
enum class LibretroFolderRoot {
    userDataVestari, // <user data folder>/Vestari[/<bridge folder>]/<name>
    storageRoot,     // <store root>/<bridge folder>/<name>: what the store imported is what the core finds
};

// How the unavailable text ends.
enum class LibretroUnavailableDetail {
    keptReason,  // the reason the file failed, kept from its open
    loaderError, // "missing required libretro symbols" once opened, else the loader's last error (read once)
    none,        // the text is whole
};

// Everything one bridge class is, besides its load rules: one constant per class. The defaults are
// those of the run-time loaded cores.
struct LibretroBridgeTraits {
    const char* libraryName; // "<name>" of "<name>_libretro.so"
    const char* errorDomain;
    const LibretroEnvironmentTable* environment;
    const char* (*variableValue)(const char* key) = nullptr; // the option lookup of GET_VARIABLE
    // Keys whose value picks a renderer, RSP or other plugin a build of the core may lack. The core
    // would call into a plugin that is not there, so a load stops when the core does not offer the
    // table's value; for any other key the core's own default stands in.
    std::span<const char* const> pluginOptions = {};
    const char* displayName = ""; // the core as the user knows it ("Mupen64Plus-Next")
    LibretroFolderRoot folderRoot = LibretroFolderRoot::storageRoot;
    const char* supportFolder = ""; // empty puts the folders directly under the root
    const char* systemFolder = "System";
    const char* logPrefix = nullptr; // "[<logPrefix>:<level>] "
    int minimumLogLevel = 0;         // levels below are dropped
    LibretroEntryTable entryTable = LibretroEntryTable::full19;
    // The core file stays mapped for the process; otherwise closing it gives a fresh core next time.
    bool keepsCoreMapped = false;
    std::int64_t startWidth = 320;
    std::int64_t startHeight = 240;
    double startSampleRate = 44100.0;
    double startFrameRate = 60.0;
    int startPixelFormat = kLibretroPixelXRGB8888;
    bool hasPixelFormatField = false; // false: every frame reads as XRGB8888 (or as convertRow says)
    bool unloadBeforeDeinit = true;   // teardown unloads a loaded game first
    int unavailableCode = kRuntimeErrorUnavailable;
    const char* unavailableText = nullptr; // "… runtime is unavailable: " (detail follows) or a whole text
    LibretroUnavailableDetail unavailableDetail = LibretroUnavailableDetail::loaderError;
    int refusedCode = kRuntimeErrorRefused;
    const char* refusedText = nullptr;
    int notLoadedCode = kRuntimeErrorRestoreFailed;
    const char* notLoadedText = nullptr; // null: the restore-failed text
    int restoreFailedCode = kRuntimeErrorRestoreFailed;
    const char* restoreFailedText = nullptr;
};

class LibretroBridge;

// The latest picture as the bridge keeps it: the core's own pixels (xrgb8888 or rgb565, rows bytesPerRow
// apart) when the bridge shows them as they are, else RGBA8 in tight rows (rgba8). Null bytes before the
// first frame.
struct LibretroVideoFrame {
    SharedBytes bytes;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerRow = 0;
    EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8;
    // The row conversion to RGBA8 of a core format; null for rgba8.
    EmulatorFrame::RGBARowConverter convertRow = nullptr;
};

// Process-wide records of one bridge class: folder answers (computed on the core's first request and
// kept, so the pointers handed to the core stay valid), the no-game flag, and the options the open
// core file declared (its defaults are what GET_VARIABLE hands out in place of a value it lacks).
struct LibretroClassState {
    std::mutex mutex;
    std::optional<std::string> systemFolder, saveFolder, contentFolder;
    bool supportsNoGame = false;
    std::vector<LibretroDeclaredOption> declaredOptions;
    std::vector<std::string> reportedOptions; // keys whose missing value was logged once already
    std::string coreFileName;                 // the open core file, as messages name it
};

// The C callbacks of one bridge class, routed to its one active bridge.
struct LibretroCallbackBinding {
    LibretroBridge** activeSlot;
    LibretroClassState* state;
    bool (*environment)(unsigned, void*);
    void (*videoRefresh)(const void*, unsigned, unsigned, std::size_t);
    void (*audioSample)(std::int16_t, std::int16_t);
    std::size_t (*audioSampleBatch)(const std::int16_t*, std::size_t);
    void (*inputPoll)();
    std::int16_t (*inputState)(unsigned, unsigned, unsigned, unsigned);
};

// The one libretro host: the core file with its readiness, frame, audio and input buffers under one
// lock, conversions, environment answers from the bridge's table, the load skeleton, save states,
// battery memory, folders and log. Each bridge class is its traits plus its own load rules.
class LibretroBridge {
public:
    virtual ~LibretroBridge();
    LibretroBridge(const LibretroBridge&) = delete;
    LibretroBridge& operator=(const LibretroBridge&) = delete;

    const LibretroBridgeTraits& traits() const { return traits_; }
    // Every entry point was found and "retro_init" ran.
    bool isAvailable() const { return initialized_; }
    bool isInitialized() const { return initialized_; }
    bool isLoaded() const { return loaded_; }
    const std::filesystem::path& runtimePath() const { return library_.path(); }
    // The file seam the load-time copies go through (firmware, fonts); the real one by default.
    void setFileOperations(FileOperations& files) { files_ = &files; }

    std::int64_t videoWidth() const;
    std::int64_t videoHeight() const;
    double sampleRate() const { return sampleRate_; }
    double frameRate() const { return frameRate_; }

    // Virtual so that a bridge that serialises its core calls can wrap them.
    virtual void reset();
    void setInputMask(std::uint16_t mask);
    std::uint16_t currentInputMask() const;
    void setPixelFormat(int format);
    int pixelFormat() const { return pixelFormat_.load(std::memory_order_relaxed); }
    virtual void runFrame();
    // The latest frame as RGBA8, converted here from the core's format when the bridge kept that.
    Bytes copyFrameRGBA() const;
    SharedBytes sharedFrameRGBA() const;
    // The latest frame as kept, without copying or converting it. A frame handed out never changes: the
    // bridge writes only into a buffer nobody else holds.
    LibretroVideoFrame sharedFrame() const;
    Bytes copyAudioFloatMono() const; // native 32-bit floats
    std::vector<float> copyAudioSamples() const; // the same samples as floats
    // The core's state; empty on any failure.
    virtual Bytes serializeState();
    // Throws DomainError: the traits' not-loaded code with no game; their restore code when the data
    // is empty, larger than the core's state size, or refused.
    virtual void restoreState(const Bytes& data);

    // Called by the C callbacks.
    void receiveGeometry(const retro_game_geometry& geometry);
    void receiveVideoFrame(const void* data, unsigned width, unsigned height, std::size_t pitch);
    void receiveAudioFrames(const std::int16_t* data, std::size_t frames);
    // The input-state answer; by default the RetroPad word on port 0, joypad only.
    virtual std::int16_t inputValue(unsigned port, unsigned device, unsigned index, unsigned id);

    // What GET_VARIABLE answers for `key`: the table's value when the core declared the key and offers
    // that value; the core's default (logged once) when it declared the key without that value; null
    // for a key the table lacks or the core never declared.
    static const char* answerVariable(const LibretroBridgeTraits& traits, LibretroClassState& state, const char* key);
    // The environment answer of one bridge class (exposed for the C callbacks).
    static bool answerEnvironment(const LibretroBridgeTraits& traits, LibretroClassState& state,
                                  LibretroBridge* active, unsigned command, void* data,
                                  retro_log_printf_t logFunction = nullptr);
    // The bridge's support folder `name` under its root, created on every call (errors ignored).
    static std::filesystem::path supportDirectory(const LibretroBridgeTraits& traits, const std::string& name);
    static void writeLog(const LibretroBridgeTraits& traits, retro_log_level level, const char* format, va_list args);
    // The runtime check of a bridge class: throws its unavailable error, naming the folders looked in,
    // when no cores folder has its core file.
    static void requireCoreFile(const LibretroBridgeTraits& traits);

protected:
    LibretroBridge(const LibretroBridgeTraits& traits, LibretroCallbackBinding binding);

    struct GameRequest {
        explicit GameRequest(std::string path = {}, const Bytes* data = nullptr) : path(std::move(path)), data(data) {}
        std::string path;
        const Bytes* data = nullptr;   // null: the core reads the path itself
        std::optional<unsigned> deviceAfterLoad; // port 0 device chosen after a successful load
        bool keepFrameRate = true;
    };

    // Opens the core file (by path, or by name from the search folders), binds the entry points,
    // registers the callbacks and starts the core ("retro_set_controller_port_device" 0/joypad where
    // the table has it). Returns readiness.
    bool openRuntime(const std::filesystem::path& library);
    bool openNamedRuntime();
    // Unloads a loaded game, de-initialises a ready core and closes the file.
    void closeRuntime();
    // "retro_deinit" then "retro_init" again in the open file (the Nintendo 64 game change).
    void restartRuntime();

    DomainError error(int code, std::string message) const;
    DomainError unavailableError() const;
    // Throws the unavailable error when the core can't be used.
    void requireAvailable() const;
    void unloadGame();
    // Under the lock: empties the buffers and zeroes the input; then becomes the active bridge.
    void prepareLoad();
    // Under the lock, during prepareLoad: zero the bridge's own input fields.
    virtual void resetExtraInput() {}
    // Throws the unavailable code when the core declared a plugin option without the table's value:
    // "<core> is unavailable: this build of <file> has no "<value>" for "<key>" (it offers: …)".
    void requirePluginOptionsOffered() const;
    // "retro_load_game" outside the lock, once the plugin options hold; on success takes the size and
    // rates and marks the game loaded.
    bool loadGame(const GameRequest& request);
    // Unloads, prepares and loads: the traits' refused code with `refusedText` when the core says no.
    void replaceGame(const GameRequest& request, const char* refusedText);
    // The checks that open a load from a file: unavailable when the core is not ready, else code
    // `missingCode` with `missingText` when no file name is given or no regular file is there.
    void requireImageFile(const std::optional<std::filesystem::path>& url, int missingCode,
                          const char* missingText) const;
    void makeActive();

    Bytes copySaveRAMData() const;
    void loadSaveRAMData(const Bytes& data);
    const LibretroAPI& api() const { return library_.api(); }
    FileOperations& files() const { return *files_; }
    std::mutex& mutex() const { return mutex_; }
    // One row of the frame as RGBA; by default RGB565 when the pixel format says so, else XRGB8888.
    virtual void convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const;
    // Quarter turns counter-clockwise applied to every stored frame, read under the buffer lock.
    virtual unsigned frameQuarterTurnsLocked() const { return 0; }
    // The libretro format whose frames are kept as the core wrote them (XRGB8888 or RGB565: convertRow's
    // rule), or -1 when every frame goes through convertRow. A bridge whose convertRow differs from the
    // standard conversion of a format answers -1 for it.
    virtual int keptPixelFormat() const;

private:
    void startCore();
    void forgetDeclaredOptions();

    const LibretroBridgeTraits& traits_;
    LibretroCallbackBinding binding_;
    LibretroCoreLibrary library_;
    FileOperations* files_ = &FileOperations::real();

    mutable std::mutex mutex_;
    // The latest frame, and earlier ones kept for reuse. Any may also be held by callers; a buffer is
    // written again only once the bridge holds its one reference. Several spares, as a shown frame stays
    // held (by the video output and the view) for a few steps: with one, nearly every step allocated and
    // zero-filled a new picture.
    std::shared_ptr<Bytes> frameRGBA_; // in frameFormat_, rows frameBytesPerRow_ apart
    EmulatorFramePixelFormat frameFormat_ = EmulatorFramePixelFormat::rgba8;
    std::size_t frameBytesPerRow_ = 0;
    std::int64_t frameWidth_ = 0, frameHeight_ = 0;
    std::array<std::shared_ptr<Bytes>, 3> spareFramesRGBA_;
    void keepSpareFrameLocked(std::shared_ptr<Bytes> frame);
    Bytes rotationScratch_; // the unturned picture of the last turned frame, kept for its capacity
    std::vector<float> audioFloatMono_;
    std::uint16_t inputMask_ = 0;
    std::atomic<int> pixelFormat_;
    std::int64_t videoWidth_;
    std::int64_t videoHeight_;
    double sampleRate_;
    double frameRate_;
    bool initialized_ = false;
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
    static void log(retro_log_level level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        LibretroBridge::writeLog(Tag::traits(), level, format, args);
        va_end(args);
    }
    static bool environment(unsigned command, void* data) {
        return LibretroBridge::answerEnvironment(Tag::traits(), state(), active, command, data, &log);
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
    static LibretroCallbackBinding binding(bool (*env)(unsigned, void*) = &environment) {
        return {&active, &state(), env, &videoRefresh, &audioSample, &audioSampleBatch, &inputPoll, &inputState};
    }
};

// Input-state answer from a 16-bit RetroPad word (port 0, joypad only).
std::int16_t libretro_input_state_answer(std::uint16_t word, unsigned port, unsigned device, unsigned id);

// The regular file `name` inside `folder`, the exact name first, else the one entry whose name matches
// it without regard to ASCII letter case. None when the folder has no such file.
std::optional<std::filesystem::path> runtime_find_file(const std::filesystem::path& folder, const std::string& name);
// Size of a regular file, none when it is missing or unreadable.
std::optional<std::uintmax_t> runtime_file_size(const std::filesystem::path& path);
// A regular file is there (a folder or nothing is not).
bool libretro_is_regular_file(const std::filesystem::path& path);

} // namespace vestari
