/*
 * Runs a libretro core for the app: it opens the library, hands the core its callbacks, loads a
 * game, steps it and keeps the picture and sound that come back. A load goes through replaceGame,
 * which unloads the old game, clears its buffers and then asks the core to take the new one. What
 * the core declares and asks for passes through answerEnvironment, which looks the command up in a
 * table and uses a shared class state guarded by its own mutex. The bridge's mutex_ guards frame,
 * audio, input and picture size; it is released before calls into the core, because the core calls
 * back from inside them.
 */
#include "cores/LibretroBridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/Log.h"
#include "platform/StoragePaths.h"

namespace vestari {

namespace {

using Answer = LibretroEnvironmentAnswer;

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is defined only for unsigned char values and EOF; a byte of a UTF-8 name may be
        // negative as a plain char, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

// The match is on the text, not the pointer, and is case-sensitive. A null value counts as not
// offered.
bool LibretroDeclaredOption::offers(const char* value) const {
    return value && std::find(values.begin(), values.end(), value) != values.end();
}

std::string libretro_joined_values(const std::vector<std::string>& values) {
    std::string joined;
    for (const auto& value : values) {
        if (!joined.empty()) joined += ", ";
        joined += value;
    }
    return joined;
}

namespace {

// The values end at the first null entry; the upper bound covers an array filled to its last
// place. The fallback is kept only when it is one of the values: with "a" and "b" offered and "c"
// as fallback, the default becomes "a". With no values the default stays empty.
LibretroDeclaredOption declared_option(const char* key, const retro_core_option_value* values, const char* fallback) {
    LibretroDeclaredOption option;
    option.key = key;
    for (std::size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && values[i].value; ++i)
        option.values.emplace_back(values[i].value);
    if (option.offers(fallback)) option.defaultValue = fallback;
    else if (!option.values.empty()) option.defaultValue = option.values.front();
    return option;
}

// "Description; first|second|…": the first value is the default.
LibretroDeclaredOption legacy_option(const char* key, const char* text) {
    LibretroDeclaredOption option;
    option.key = key;
    std::string_view rest = text ? text : "";
    // For "Region; auto|ntsc|pal" this leaves " auto|ntsc|pal"; the space is stripped and the loop
    // yields three values, with "auto" as default. Text without a semicolon gives an option with
    // no values and no default.
    const auto semicolon = rest.find(';');
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty()) {
        const auto bar = rest.find('|');
        const auto value = rest.substr(0, bar);
        // Empty pieces are dropped, so "a||b" offers just "a" and "b".
        if (!value.empty()) option.values.emplace_back(value);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    if (!option.values.empty()) option.defaultValue = option.values.front();
    return option;
}

// A template because the first and second generation of option definitions are different structs
// that share the members read here. The list ends at a null key, and a null list gives no options.
template <class Definition>
std::vector<LibretroDeclaredOption> definitions(const Definition* list) {
    std::vector<LibretroDeclaredOption> options;
    for (const Definition* d = list; d && d->key; ++d) options.push_back(declared_option(d->key, d->values, d->default_value));
    return options;
}

} // namespace

// An empty optional means that nothing was declared, so answerEnvironment keeps the options it
// already has. An empty vector is a declaration and replaces them.
std::optional<std::vector<LibretroDeclaredOption>> libretro_declared_options(unsigned command, const void* data) {
    if (!data) return std::nullopt;
    switch (command) {
    case RETRO_ENVIRONMENT_SET_VARIABLES: {
        std::vector<LibretroDeclaredOption> options;
        for (const auto* v = static_cast<const retro_variable*>(data); v->key; ++v)
            options.push_back(legacy_option(v->key, v->value));
        return options;
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
        return definitions(static_cast<const retro_core_option_definition*>(data));
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL: {
        // The English set is whole; the local one may only relabel.
        const auto* intl = static_cast<const retro_core_options_intl*>(data);
        return definitions(intl->us ? intl->us : intl->local);
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
        const auto* v2 = static_cast<const retro_core_options_v2*>(data);
        return definitions(v2->definitions);
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL: {
        const auto* intl = static_cast<const retro_core_options_v2_intl*>(data);
        const retro_core_options_v2* set = intl->us ? intl->us : intl->local;
        // With neither set present, the null list becomes an empty declaration.
        return definitions(set ? set->definitions : static_cast<const retro_core_option_v2_definition*>(nullptr));
    }
    default: return std::nullopt;
    }
}

// Searches in table order, so the first of two equal keys wins. The pointer returned is the one
// held in the table, and null means the key is not there.
const char* libretro_option_value(const LibretroOptionTable& table, const char* key) {
    if (!key) return nullptr;
    for (const auto& [k, v] : table) {
        if (std::strcmp(k, key) == 0) return v;
    }
    return nullptr;
}

// Button n is bit n of the word: for 0x0009, ids 0 and 3 answer 1 and id 1 answers 0. The mask id
// lies outside 0 to 15, so it is tested before the range check; it returns all 16 bits at once,
// which may read as a negative number while the bits stay the same.
std::int16_t libretro_input_state_answer(std::uint16_t word, unsigned port, unsigned device, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
    if (id == RETRO_DEVICE_ID_JOYPAD_MASK) return static_cast<std::int16_t>(word);
    if (id < 16) return (word >> id) & 1 ? 1 : 0;
    return 0;
}

// The error_code overload makes an unreadable or missing path answer false instead of throwing.
bool libretro_is_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The exact spelling is tried first; the folder scan then finds a file whose name differs only in
// case, which matters on case-sensitive file systems. The path returned carries the spelling on
// disk. If several names match, the first one the directory yields wins, and that order is not
// fixed.
std::optional<std::filesystem::path> runtime_find_file(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    const auto exact = folder / name;
    if (libretro_is_regular_file(exact)) return exact;
    // A folder that cannot be opened sets ec, so the loop body does not run and the result is
    // empty.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_ignoring_case(it->path().filename().string(), name) && libretro_is_regular_file(it->path()))
            return it->path();
    }
    return std::nullopt;
}

// An empty result means no regular file or an unreadable size, which keeps it apart from a file of
// zero bytes.
std::optional<std::uintmax_t> runtime_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Searches this table before its base, so an entry here overrides the base's answer for the same
// command. Within one table the first entry wins.
const LibretroEnvironmentEntry* LibretroEnvironmentTable::find(unsigned command) const {
    for (const auto* table = this; table; table = table->base) {
        for (const auto& entry : table->entries) {
            if (entry.command == command) return &entry;
        }
    }
    return nullptr;
}

// GET_VARIABLE and SET_PIXEL_FORMAT have no entry and there is no base table, so through this
// table both are answered false. Options a core declares are still recorded by answerEnvironment,
// which does that before the lookup.
const LibretroEnvironmentTable& libretro_bundled_environment() {
    static const LibretroEnvironmentTable table{
        {
            {RETRO_ENVIRONMENT_SET_MESSAGE, Answer::accept},
            {RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL, Answer::accept},
            {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, Answer::systemFolder},
            {RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, Answer::accept},
            {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, Answer::noVariableUpdate},
            {RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, Answer::saveFolder},
            {RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, Answer::accept},
            {RETRO_ENVIRONMENT_SET_GEOMETRY, Answer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS, Answer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, Answer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, Answer::accept},
            {RETRO_ENVIRONMENT_SET_MESSAGE_EXT, Answer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, Answer::accept},
            {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, Answer::accept},
            {RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, Answer::accept},
        },
        nullptr, true};
    return table;
}

// Unlike the bundled table, this one answers option values, the log interface and geometry
// changes, and takes XRGB8888 as the one pixel format. The update query always gets an answer,
// even without a data pointer.
const LibretroEnvironmentTable& libretro_saturn_family_environment() {
    static const LibretroEnvironmentTable table{{
        {RETRO_ENVIRONMENT_SET_MESSAGE, Answer::accept},
        {RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL, Answer::accept},
        {RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, Answer::systemFolder},
        {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, Answer::pixelFormatXRGB8888},
        {RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, Answer::accept},
        {RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE, Answer::accept},
        {RETRO_ENVIRONMENT_GET_VARIABLE, Answer::variable},
        {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, Answer::noVariableUpdateAlways},
        {RETRO_ENVIRONMENT_GET_LOG_INTERFACE, Answer::logInterface},
        {RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, Answer::saveFolder},
        {RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, Answer::accept},
        {RETRO_ENVIRONMENT_SET_GEOMETRY, Answer::geometry},
        {RETRO_ENVIRONMENT_GET_LANGUAGE, Answer::language},
        {RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, Answer::coreOptionsVersion},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS, Answer::accept},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, Answer::accept},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, Answer::accept},
        {RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE, Answer::accept},
        {RETRO_ENVIRONMENT_SET_MESSAGE_EXT, Answer::accept},
        {RETRO_ENVIRONMENT_SET_MINIMUM_AUDIO_LATENCY, Answer::accept},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, Answer::accept},
        {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, Answer::accept},
        {RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, Answer::audioVideoEnable},
        {RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, Answer::accept},
    }};
    return table;
}

// Only start values are taken here; no library is opened. They hold until the core reports its own
// size and rates, and they are also the fallback when it reports zero.
LibretroBridge::LibretroBridge(const LibretroBridgeTraits& traits, LibretroCallbackBinding binding)
    : traits_(traits), binding_(binding), pixelFormat_(traits.startPixelFormat), videoWidth_(traits.startWidth),
      videoHeight_(traits.startHeight), sampleRate_(traits.startSampleRate), frameRate_(traits.startFrameRate) {
    makeActive();
}

// The order matters: unload, then deinit, then close, because the entry points are gone once the
// library closes. A loaded game is unloaded here only when the traits ask for it, whereas
// closeRuntime does so for any loaded game. The slot is cleared only if it still names this
// bridge, since a newer bridge may have taken it.
LibretroBridge::~LibretroBridge() {
    if (library_.isBound()) {
        if (loaded_ && traits_.unloadBeforeDeinit) library_.api().unloadGame();
        if (initialized_) library_.api().deinit();
    }
    initialized_ = loaded_ = false;
    library_.close();
    if (*binding_.activeSlot == this) *binding_.activeSlot = nullptr;
}

// The bridge that calls this last owns the slot, so prepareLoad claims it again before each load.
void LibretroBridge::makeActive() { *binding_.activeSlot = this; }

// The callbacks must be in place before init, because a core may declare options and ask for
// folders while it starts. initialized_ is set last, so requireAvailable passes only after the
// core has fully started.
void LibretroBridge::startCore() {
    const auto& a = library_.api();
    a.setEnvironment(binding_.environment);
    a.setVideoRefresh(binding_.videoRefresh);
    a.setAudioSample(binding_.audioSample);
    a.setAudioSampleBatch(binding_.audioSampleBatch);
    a.setInputPoll(binding_.inputPoll);
    a.setInputState(binding_.inputState);
    a.init();
    // This entry point may be absent from a core, so it is tested before the call.
    if (a.setControllerPortDevice) a.setControllerPortDevice(0, RETRO_DEVICE_JOYPAD);
    initialized_ = true;
}

// The flags drop first, so a failed open leaves the bridge unavailable. Old options are forgotten
// before startCore, since clearing them afterwards would lose what the new core has just declared.
bool LibretroBridge::openRuntime(const std::filesystem::path& library) {
    initialized_ = loaded_ = false;
    forgetDeclaredOptions();
    if (!library_.open(library, traits_.entryTable, traits_.keepsCoreMapped)) return false;
    {
        // The file name is stored before the start because answerVariable may need it for a
        // message during init. The lock must end before startCore: the core's environment calls
        // take the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(binding_.state->mutex);
        binding_.state->coreFileName = library_.path().filename().string();
    }
    startCore();
    return true;
}

// Follows the same order as openRuntime, but the library is looked up by the name in the traits;
// the stored file name comes from the path that was found.
bool LibretroBridge::openNamedRuntime() {
    initialized_ = loaded_ = false;
    forgetDeclaredOptions();
    if (!library_.openNamed(traits_.libraryName, traits_.entryTable, traits_.keepsCoreMapped)) return false;
    {
        std::lock_guard<std::mutex> lock(binding_.state->mutex);
        binding_.state->coreFileName = library_.path().filename().string();
    }
    startCore();
    return true;
}

void LibretroBridge::forgetDeclaredOptions() {
    // A newly opened file declares its own options while it starts.
    std::lock_guard<std::mutex> lock(binding_.state->mutex);
    // Clearing the reported keys lets a mismatch be logged again for the newly opened core.
    binding_.state->declaredOptions.clear();
    binding_.state->reportedOptions.clear();
    binding_.state->coreFileName.clear();
}

// Stops a load when the core declares a plugin option but lacks the value the traits want. A key
// with no wanted value, or one the core did not declare, passes. answerVariable is milder in the
// same case: it falls back to the core's default.
void LibretroBridge::requirePluginOptionsOffered() const {
    const LibretroClassState& state = *binding_.state;
    for (const char* key : traits_.pluginOptions) {
        const char* wanted = traits_.variableValue ? traits_.variableValue(key) : nullptr;
        if (!wanted) continue;
        // Held until the message is built, because declared points into the shared list, which a
        // new declaration replaces.
        std::lock_guard<std::mutex> lock(binding_.state->mutex);
        const auto declared = std::find_if(state.declaredOptions.begin(), state.declaredOptions.end(),
                                           [&](const LibretroDeclaredOption& o) { return o.key == key; });
        if (declared == state.declaredOptions.end() || declared->offers(wanted)) continue;
        throw error(traits_.unavailableCode, std::string(traits_.displayName) + " is unavailable: this build of " +
                                                 library_.path().filename().string() + " has no \"" + wanted +
                                                 "\" for \"" + key + "\" (it offers: " +
                                                 libretro_joined_values(declared->values) + ")");
    }
}

// Each core call depends on how far the start got: a game is unloaded only if loaded, and deinit
// follows only a finished init. With the flags cleared, requireAvailable refuses until a runtime
// is opened again.
void LibretroBridge::closeRuntime() {
    if (library_.isBound()) {
        if (loaded_) library_.api().unloadGame();
        if (initialized_) library_.api().deinit();
    }
    initialized_ = loaded_ = false;
    library_.close();
}

// Restarts the core inside the library that is already open, so the callbacks set by startCore and
// the recorded options stay. loaded_ ends up false, so a game has to be loaded again before
// runFrame does anything.
void LibretroBridge::restartRuntime() {
    if (!initialized_) return;
    const auto& a = library_.api();
    a.deinit();
    initialized_ = loaded_ = false;
    a.init();
    if (a.setControllerPortDevice) a.setControllerPortDevice(0, RETRO_DEVICE_JOYPAD);
    initialized_ = true;
}

DomainError LibretroBridge::error(int code, std::string message) const {
    return DomainError(traits_.errorDomain, code, std::move(message));
}

// The detail is appended directly to the fixed text, so that text must already end with whatever
// separator it needs. In the loader case, a library that is open but still unavailable is reported
// as lacking symbols; otherwise the loader's own error is used.
DomainError LibretroBridge::unavailableError() const {
    std::string text = traits_.unavailableText;
    switch (traits_.unavailableDetail) {
    case LibretroUnavailableDetail::keptReason: text += library_.unavailableReason(); break;
    case LibretroUnavailableDetail::loaderError:
        text += library_.isOpen() ? "missing required libretro symbols" : take_runtime_loader_error();
        break;
    case LibretroUnavailableDetail::none: break;
    }
    return error(traits_.unavailableCode, std::move(text));
}

// Needs no bridge, so a missing core can be reported before one is built. It throws the same
// domain and code as unavailableError.
void LibretroBridge::requireCoreFile(const LibretroBridgeTraits& traits) {
    const std::string name = traits.libraryName;
    if (find_libretro_core(name)) return;
    std::string text = traits.unavailableText;
    if (traits.unavailableDetail != LibretroUnavailableDetail::none) text += libretro_core_not_found(name);
    throw DomainError(traits.errorDomain, traits.unavailableCode, std::move(text));
}

void LibretroBridge::requireAvailable() const {
    if (!initialized_) throw unavailableError();
}

std::int64_t LibretroBridge::videoWidth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoWidth_;
}

std::int64_t LibretroBridge::videoHeight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoHeight_;
}

// The flag makes repeated calls harmless: the core sees one unload for each successful load.
void LibretroBridge::unloadGame() {
    if (!loaded_) return;
    library_.api().unloadGame();
    loaded_ = false;
}

// Drops what the last game left, so until the new one draws, sharedFrame returns an empty frame,
// and buttons held before the load are not carried over. Becoming active comes before the load
// because the core may call back during it.
void LibretroBridge::prepareLoad() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frameRGBA_.reset();
        audioFloatMono_.clear();
        inputMask_ = 0;
        // Runs with mutex_ held, so an implementation must not lock it again.
        resetExtraInput();
    }
    makeActive();
}

// Availability is checked first, so a core that did not start is reported as such even when the
// image is missing too.
void LibretroBridge::requireImageFile(const std::optional<std::filesystem::path>& url, int missingCode,
                                      const char* missingText) const {
    requireAvailable();
    if (!url || !libretro_is_regular_file(*url)) throw error(missingCode, missingText);
}

// Returns false when the core refuses the game and throws when a plugin option is not on offer. It
// does not unload a previous game itself; replaceGame does that first.
bool LibretroBridge::loadGame(const GameRequest& request) {
    requirePluginOptionsOffered();
    const auto& a = library_.api();
    retro_game_info info{};
    // info only borrows the path and bytes from the request, which must therefore outlive the load
    // call. Without bytes the core gets a null pointer and size 0, and has to read the path
    // itself.
    info.path = request.path.c_str();
    info.data = request.data && !request.data->empty() ? request.data->data() : nullptr;
    info.size = request.data ? request.data->size() : 0;
    info.meta = nullptr;
    if (!a.loadGame(&info)) return false;

    if (request.deviceAfterLoad) a.setControllerPortDevice(0, *request.deviceAfterLoad);
    // The picture size and timing are asked for only after a successful load, as libretro makes
    // them valid only then.
    retro_system_av_info av{};
    a.getSystemAVInfo(&av);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A zero size or rate from the core falls back to the start value in the traits, so
        // readers do not divide by or allocate from zero on its account.
        videoWidth_ = av.geometry.base_width ? av.geometry.base_width : traits_.startWidth;
        videoHeight_ = av.geometry.base_height ? av.geometry.base_height : traits_.startHeight;
    }
    sampleRate_ = av.timing.sample_rate > 0 ? av.timing.sample_rate : traits_.startSampleRate;
    // Without keepFrameRate the earlier rate stands, whatever the core reports.
    if (request.keepFrameRate) frameRate_ = av.timing.fps > 0 ? av.timing.fps : traits_.startFrameRate;
    loaded_ = true;
    return true;
}

// An unavailable core throws before the running game is touched. A refused game throws after the
// old one was unloaded, so no game is loaded then.
void LibretroBridge::replaceGame(const GameRequest& request, const char* refusedText) {
    requireAvailable();
    // The core may call back during unload and load, so neither runs under the buffer lock.
    unloadGame();
    prepareLoad();
    if (!loadGame(request)) throw error(traits_.refusedCode, refusedText);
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

// Port and device are checked before the mask is read, so queries for other ports do not take the
// lock. The mask is read anew for each query, so a change can show within a running frame.
std::int16_t LibretroBridge::inputValue(unsigned port, unsigned device, unsigned index, unsigned id) {
    (void)index;
    if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
    return libretro_input_state_answer(currentInputMask(), port, device, id);
}

void LibretroBridge::setPixelFormat(int format) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored atomically because convertRow and keptPixelFormat read it without holding mutex_.
    pixelFormat_.store(format, std::memory_order_relaxed);
}

// The audio buffer is emptied before the step, so afterwards it holds the samples of this one
// frame; a caller must copy them before the next step. The lock ends before run because the video
// and audio callbacks take it themselves.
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

// A frame without a row converter is already RGBA and is shared without a copy. Otherwise the
// conversion runs outside the lock; the reference held in frame keeps receiveVideoFrame from
// reusing those bytes meanwhile.
SharedBytes LibretroBridge::sharedFrameRGBA() const {
    const LibretroVideoFrame frame = sharedFrame();
    if (!frame.bytes || !frame.convertRow) return frame.bytes;
    // The result has no row padding: 320 by 224 pixels take 320 * 224 * 4 = 286720 bytes, while
    // the source advances by its own stride.
    auto rgba = std::make_shared<Bytes>(static_cast<std::size_t>(frame.width * frame.height) * 4);
    for (std::int64_t y = 0; y < frame.height; ++y)
        frame.convertRow(frame.bytes->data() + static_cast<std::size_t>(y) * frame.bytesPerRow,
                         rgba->data() + static_cast<std::size_t>(y * frame.width) * 4, static_cast<std::size_t>(frame.width));
    return rgba;
}

// The bytes and their size, stride and format are taken under one lock, so they belong to the same
// picture. The extra reference also marks the buffer as in use for the spare search in
// receiveVideoFrame.
LibretroVideoFrame LibretroBridge::sharedFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    LibretroVideoFrame frame;
    if (!frameRGBA_) return frame;
    frame.bytes = frameRGBA_;
    frame.width = frameWidth_;
    frame.height = frameHeight_;
    frame.bytesPerRow = frameBytesPerRow_;
    frame.format = frameFormat_;
    if (frameFormat_ == EmulatorFramePixelFormat::xrgb8888) frame.convertRow = &convert_xrgb8888_row;
    if (frameFormat_ == EmulatorFramePixelFormat::rgb565) frame.convertRow = &convert_rgb565_row;
    return frame;
}

Bytes LibretroBridge::copyAudioFloatMono() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out(audioFloatMono_.size() * sizeof(float));
    // An empty vector may give a null pointer, which memcpy must not be passed even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), audioFloatMono_.data(), out.size());
    return out;
}

std::vector<float> LibretroBridge::copyAudioSamples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioFloatMono_;
}

// A zero dimension leaves the current one alone. The kept frame has its own width and height, so
// its bytes stay described correctly after a change here.
void LibretroBridge::receiveGeometry(const retro_game_geometry& geometry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (geometry.base_width != 0) videoWidth_ = geometry.base_width;
    if (geometry.base_height != 0) videoHeight_ = geometry.base_height;
}

void LibretroBridge::convertRow(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) const {
    // Only RGB565 and XRGB8888 are taken; anything else reads as XRGB8888.
    if (traits_.hasPixelFormatField && pixelFormat_.load(std::memory_order_relaxed) == kLibretroPixelRGB565) {
        convert_rgb565_row(source, rgba, width);
    } else {
        convert_xrgb8888_row(source, rgba, width);
    }
}

// receiveVideoFrame keeps the core's bytes only for the two formats returned here; any other value
// makes it convert each row to RGBA.
int LibretroBridge::keptPixelFormat() const {
    return traits_.hasPixelFormatField && pixelFormat_.load(std::memory_order_relaxed) == kLibretroPixelRGB565
               ? kLibretroPixelRGB565
               : kLibretroPixelXRGB8888;
}

void LibretroBridge::receiveVideoFrame(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    // The picture is kept in the core's format for the view to upload as it is; readers of RGBA bytes convert
    // it on their first read. A turned RGB565 picture, and a bridge with a conversion of its own, convert here.
    unsigned turns = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reduced to 0 to 3, so five quarter turns count as one.
        turns = frameQuarterTurnsLocked() % 4;
    }
    const int kept = keptPixelFormat();
    // XRGB8888 can be kept even when turned, because the rotation moves 4-byte pixels; RGB565 has
    // 2 bytes per pixel and must become RGBA first.
    const bool keep = kept == kLibretroPixelXRGB8888 || (kept == kLibretroPixelRGB565 && turns == 0);
    const EmulatorFramePixelFormat format = !keep                           ? EmulatorFramePixelFormat::rgba8
                                            : kept == kLibretroPixelRGB565 ? EmulatorFramePixelFormat::rgb565
                                                                           : EmulatorFramePixelFormat::xrgb8888;
    const std::size_t pixelBytes = keep ? frame_bytes_per_pixel(format) : 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    // The core's stride is kept when it is whole pixels and wastes little; otherwise rows are packed.
    const bool keepStride = keep && turns == 0 && pitch >= rowBytes && pitch % pixelBytes == 0 && pitch <= 2 * rowBytes;
    const std::size_t stride = keepStride ? pitch : rowBytes;
    const std::size_t size = stride * height;
    std::shared_ptr<Bytes> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a buffer no frame, copy or cache still refers to may be written; new references are
        // handed out only under this lock, so one seen alone here stays ours.
        for (auto& spare : spareFramesRGBA_) {
            // The capacity test avoids a reallocation in resize below. Moving the buffer out
            // leaves an empty place, which keepSpareFrameLocked fills first.
            if (spare && spare.use_count() == 1 && spare->capacity() >= size) {
                buffer = std::move(spare);
                // Pairs with the release of the last other holder's reference: its reads come before our writes.
                std::atomic_thread_fence(std::memory_order_acquire);
                break;
            }
        }
    }
    if (buffer) {
        buffer->resize(size); // within capacity: no allocation, and no fill when the size is unchanged
    } else {
        buffer = std::make_shared<Bytes>(size);
    }
    // The pixels are copied without the lock: the buffer is not yet visible to readers, so they
    // can go on using the previous frame.
    const auto* base = static_cast<const std::uint8_t*>(data);
    if (keepStride) {
        // One copy up to the end of the last row: the core's memory need not reach a full last stride.
        copy_frame_bytes(buffer->data(), base, pitch * (height - 1) + rowBytes);
    } else if (keep) {
        for (unsigned y = 0; y < height; ++y)
            copy_frame_bytes(buffer->data() + static_cast<std::size_t>(y) * rowBytes,
                             base + static_cast<std::size_t>(y) * pitch, rowBytes);
    } else {
        for (unsigned y = 0; y < height; ++y) {
            convertRow(base + static_cast<std::size_t>(y) * pitch, buffer->data() + static_cast<std::size_t>(y) * rowBytes,
                       width);
        }
    }
    // Locked again to publish the buffer and its description together; a reader sees either the
    // old picture or the new one.
    std::lock_guard<std::mutex> lock(mutex_);
    if (turns) {
        // Whole 4-byte pixels either way (RGBA, or XRGB8888 words): the turn moves them as they are.
        rotate_rgba_frame(*buffer, width, height, turns, rotationScratch_);
        // After the swap the buffer holds the turned picture and the scratch keeps the old storage
        // for the next turn.
        buffer->swap(rotationScratch_);
        // An odd number of quarter turns exchanges the sides: 320 by 224 becomes 224 by 320, and
        // the stride set below follows the new width, 224 * 4 = 896 bytes.
        if (turns % 2) std::swap(width, height);
    }
    videoWidth_ = width;
    videoHeight_ = height;
    frameWidth_ = width;
    frameHeight_ = height;
    frameFormat_ = format;
    frameBytesPerRow_ = turns % 2 ? static_cast<std::size_t>(width) * pixelBytes : stride;
    // The replaced frame stays with whoever holds it and becomes the spare once they let it go.
    keepSpareFrameLocked(std::exchange(frameRGBA_, std::move(buffer)));
}

// The caller must hold mutex_, which guards the spare places. Overwriting a place only drops this
// bridge's reference, so a buffer still held elsewhere stays valid for its holder.
void LibretroBridge::keepSpareFrameLocked(std::shared_ptr<Bytes> frame) {
    if (!frame) return;
    // An empty place first, then one whose buffer others still hold (it goes with its last holder), else
    // the first.
    auto place = std::find_if(spareFramesRGBA_.begin(), spareFramesRGBA_.end(), [](const auto& spare) { return !spare; });
    if (place == spareFramesRGBA_.end())
        place = std::find_if(spareFramesRGBA_.begin(), spareFramesRGBA_.end(),
                             [](const auto& spare) { return spare.use_count() > 1; });
    if (place == spareFramesRGBA_.end()) place = spareFramesRGBA_.begin();
    *place = std::move(frame);
}

void LibretroBridge::receiveAudioFrames(const std::int16_t* data, std::size_t frames) {
    // Mixed straight into the frame's buffer, whose capacity outlives clear().
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends rather than replaces, so several deliveries within one step add up; runFrame does
    // the clearing.
    append_mono_mixdown(data, frames, audioFloatMono_);
}

// An empty result stands for each failure: no game loaded, a state size of zero, or a refusal by
// the core. The size is asked for on each call, since a core's state size may change while it
// runs.
Bytes LibretroBridge::serializeState() {
    if (!loaded_) return {};
    const auto& a = library_.api();
    const std::size_t size = a.serializeSize();
    if (size == 0) return {};
    Bytes buffer(size, 0);
    if (!a.serialize(buffer.data(), buffer.size())) return {};
    return buffer;
}

// Without a loaded game this throws the not-loaded code, using the restore text if the traits give
// no text of their own. A state shorter than the core's size is still passed on, and the core
// decides whether to take it.
void LibretroBridge::restoreState(const Bytes& data) {
    if (!loaded_)
        throw error(traits_.notLoadedCode, traits_.notLoadedText ? traits_.notLoadedText : traits_.restoreFailedText);
    const auto& a = library_.api();
    // State bytes may come from elsewhere (save sync): never hand the core more than its own state size.
    if (data.empty() || data.size() > a.serializeSize() || !a.unserialize(data.data(), data.size()))
        throw error(traits_.restoreFailedCode, traits_.restoreFailedText);
}

Bytes LibretroBridge::copySaveRAMData() const {
    return loaded_ ? copy_libretro_save_ram(library_.api()) : Bytes{};
}

// Ignored without a loaded game, so save data has to be handed over after the load.
void LibretroBridge::loadSaveRAMData(const Bytes& data) {
    if (loaded_) load_libretro_save_ram(library_.api(), data);
}

// Builds root, support folder and name in that order; for the user data root, a support folder "X"
// and the name "Saves" end in Vestari/X/Saves. When the platform gives no root, the temporary
// directory takes its place. The path is returned even if the folder could not be created, so a
// caller cannot take its existence for granted.
std::filesystem::path LibretroBridge::supportDirectory(const LibretroBridgeTraits& traits, const std::string& name) {
    std::filesystem::path folder;
    if (traits.folderRoot == LibretroFolderRoot::userDataVestari) {
        std::filesystem::path base = VestariStoragePaths::userDataDirectory();
        if (base.empty()) base = std::filesystem::temp_directory_path();
        folder = base / "Vestari";
    } else {
        // The store's root, so that what it imported is what the bridge finds.
        folder = VestariStoragePaths::applicationSupportDirectory();
        if (folder.empty()) folder = std::filesystem::temp_directory_path() / "Vestari";
    }
    if (traits.supportFolder && *traits.supportFolder) folder /= traits.supportFolder;
    folder /= name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Drops messages below the traits' minimum level, and everything when there is no prefix. No
// newline is added, so the core's text must bring its own. The argument list is used up here; the
// caller ends it and must not read it again.
void LibretroBridge::writeLog(const LibretroBridgeTraits& traits, retro_log_level level, const char* format,
                              va_list args) {
    if (!format || !traits.logPrefix || static_cast<int>(level) < traits.minimumLogLevel) return;
    std::fprintf(stderr, "[%s:%d] ", traits.logPrefix, static_cast<int>(level));
    std::vfprintf(stderr, format, args);
}

namespace {

// The folder is resolved once and kept in the class state, because the core receives a bare
// pointer into that string. The slot must not be reassigned while a core may still use the
// pointer. Without a data pointer the folder is still prepared when the table allows such calls.
bool answer_folder(const LibretroBridgeTraits& traits, LibretroClassState& state, std::optional<std::string>& slot,
                   const char* name, void* data, bool withoutData) {
    if (!data && !withoutData) return false;
    const char* path;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!slot) slot = LibretroBridge::supportDirectory(traits, name).string();
        path = slot->c_str();
    }
    if (data) *static_cast<const char**>(data) = path;
    return true;
}

// T must be the exact type libretro defines for the command, since the value is written through an
// untyped pointer; that is why callers name it explicitly. With no pointer nothing is written and
// the table's flag is the answer.
template <class T>
bool write_answer(void* data, T value, bool withoutData) {
    if (!data) return withoutData;
    *static_cast<T*>(data) = value;
    return true;
}

} // namespace

// Returns the wanted value if the core offers it, else the core's default, else null. If "c" is
// wanted and "a" and "b" are offered with default "a", the core gets "a" and the mismatch is
// logged once. A default points into the declared list, so it is valid only until the core
// declares its options again.
const char* LibretroBridge::answerVariable(const LibretroBridgeTraits& traits, LibretroClassState& state,
                                          const char* key) {
    const char* wanted = key && traits.variableValue ? traits.variableValue(key) : nullptr;
    if (!wanted) return nullptr;
    std::string line;
    const char* answer = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto declared = std::find_if(state.declaredOptions.begin(), state.declaredOptions.end(),
                                           [&](const LibretroDeclaredOption& o) { return o.key == key; });
        // A key the core never declared is not its option: answering it would only let it guess.
        if (declared == state.declaredOptions.end()) return nullptr;
        if (declared->offers(wanted)) return wanted;
        if (!declared->defaultValue.empty()) answer = declared->defaultValue.c_str();
        // Cores may ask for the same key repeatedly, so each key is reported once until the
        // options are declared anew or forgotten.
        if (std::find(state.reportedOptions.begin(), state.reportedOptions.end(), declared->key) ==
            state.reportedOptions.end()) {
            state.reportedOptions.push_back(declared->key);
            line = std::string(traits.displayName) + ": this build of " +
                   (state.coreFileName.empty() ? std::string(traits.libraryName) + "_libretro.so" : state.coreFileName) +
                   " has no \"" + wanted + "\" for \"" + declared->key + "\" (it offers: " +
                   libretro_joined_values(declared->values) + "); its default \"" + declared->defaultValue +
                   "\" is used";
        }
    }
    // Logged after the lock is released, so writing the line does not hold up others who need the
    // state.
    if (!line.empty()) log_line("cores", "options", line);
    return answer;
}

// Static, because a core may call while no bridge is active; active may then be null. A false
// result tells the core that the command is not supported, which is also the answer for commands
// the table lacks.
bool LibretroBridge::answerEnvironment(const LibretroBridgeTraits& traits, LibretroClassState& state,
                                       LibretroBridge* active, unsigned command, void* data,
                                       retro_log_printf_t logFunction) {
    // Every bridge reads what the core declares, whatever the command answers: GET_VARIABLE hands out
    // only what the core offers.
    if (auto declared = libretro_declared_options(command, data)) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.declaredOptions = std::move(*declared);
        state.reportedOptions.clear();
    }
    const LibretroEnvironmentEntry* entry = traits.environment ? traits.environment->find(command) : nullptr;
    if (!entry) return false;
    const bool withoutData = traits.environment->answersWithoutData;
    switch (entry->answer) {
    case Answer::accept: return true;
    case Answer::writeTrue: return write_answer<bool>(data, true, withoutData);
    case Answer::systemFolder:
        return answer_folder(traits, state, state.systemFolder, traits.systemFolder, data, withoutData);
    case Answer::saveFolder: return answer_folder(traits, state, state.saveFolder, "Saves", data, withoutData);
    case Answer::contentFolder: return answer_folder(traits, state, state.contentFolder, "Content", data, withoutData);
    case Answer::pixelFormatXRGB8888:
        // Only agrees or refuses: the bridge's stored format is not changed here, unlike in the
        // next case.
        return data && *static_cast<const int*>(data) == kLibretroPixelXRGB8888;
    case Answer::pixelFormatTaken: {
        if (!data) return false;
        const int format = *static_cast<const int*>(data);
        if (format != kLibretroPixelXRGB8888 && format != kLibretroPixelRGB565) return false;
        // The format lives in the bridge, so without an active one it is refused rather than
        // accepted and lost.
        if (!active) return false;
        active->setPixelFormat(format);
        return true;
    }
    case Answer::variable: {
        if (!data) return false;
        auto* variable = static_cast<retro_variable*>(data);
        // The value is written even when it is null, so the core does not read a stale pointer.
        variable->value = answerVariable(traits, state, variable->key);
        return variable->value != nullptr;
    }
    case Answer::noVariableUpdate: return write_answer<bool>(data, false, withoutData);
    // Passes true in place of the table's flag, so the query succeeds without a data pointer
    // whatever the table says.
    case Answer::noVariableUpdateAlways: return write_answer<bool>(data, false, true);
    case Answer::logInterface:
        if (!data || !logFunction) return false;
        static_cast<retro_log_callback*>(data)->log = logFunction;
        return true;
    case Answer::geometry:
        if (!data) return withoutData;
        // Without an active bridge the new geometry is dropped, yet the command still counts as
        // accepted.
        if (active) active->receiveGeometry(*static_cast<const retro_game_geometry*>(data));
        return true;
    case Answer::language: return write_answer<unsigned>(data, RETRO_LANGUAGE_ENGLISH, withoutData);
    // Version 2 tells the core that it may declare its options with the V2 commands, which
    // libretro_declared_options reads.
    case Answer::coreOptionsVersion: return write_answer<unsigned>(data, 2, withoutData);
    case Answer::messageInterfaceVersion: return write_answer<unsigned>(data, 1, withoutData);
    // Bit 0 asks for video and bit 1 for audio, so 3 keeps both on.
    case Answer::audioVideoEnable: return write_answer<int>(data, 3, withoutData);
    case Answer::targetSampleRate: return write_answer<unsigned>(data, 48000, withoutData);
    case Answer::supportNoGame:
        // The core's own statement is stored and returned: one that passes false gets false back,
        // and a call without data repeats what is stored.
        if (data) state.supportsNoGame = *static_cast<const bool*>(data);
        return state.supportsNoGame;
    }
    return false;
}

} // namespace vestari
