/*
 * Boots one emulator core from settings in the environment, steps it for a fixed number of frames
 * and reports what came out as key=value lines. A CoreRuntimeProbeRun does this once: measure
 * prepares the core, optionally reloads it with a second game, optionally replays input, then
 * measures, and throws at the first broken expectation. run turns that exception into a failed
 * outcome and shuts down a core still running. The core, its placeholder flag and its shutdown
 * flag are shared between measure and fail, so they must change together.
 */
#include "probes/CoreRuntimeProbeCommand.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>
#include <typeinfo>

#include "cores/LibretroCoreFactory.h"
#include "cores/RuntimeCoreRegistration.h"
#include "library/model/ControllerState.h"
#include "mame-host/MAMEHostCore.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PlaceholderCore.h"

namespace vestari {

namespace {

using Settings = CoreRuntimeProbeCommand::Settings;
using ProbeError = CoreRuntimeProbeCommand::ProbeError;

// Given to a core after its load, and again to the core made for the second game.
constexpr double kProbeSampleRate = 48000;

// The minimum binds the fallback too. For the frame count, absent gives 120, while 1, 0 or -7
// gives 2.
std::int64_t atLeast(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t minimum) {
    return std::max(value.value_or(fallback), minimum);
}

// Below 1 means "off", printed as 0.
std::int64_t zeroBelowOne(std::optional<std::int64_t> value, std::int64_t fallback) {
    // An absent checksum stride takes its fallback 1, which hashes each frame; 0 or -5 gives 0 and
    // turns hashing off.
    const std::int64_t v = value.value_or(fallback);
    return v < 1 ? 0 : v;
}

// Empty pieces are dropped: "a||b|" gives "a" and "b". After the last bar start equals the text's
// size, which the loop still admits; find then returns npos and the loop ends. An empty text gives
// no pieces.
std::vector<std::string> splitMedia(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t bar = text.find('|', start);
        const std::size_t end = bar == std::string::npos ? text.size() : bar;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return pieces;
}

ControllerState neutralState() { return ControllerState{}; }

// Three inputs at once, so a game's state can change through any one of them.
ControllerState pressedState() {
    ControllerState state;
    state.right = true;
    state.a = true;
    state.start = true;
    return state;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// Text longer than 63 characters is cut, as snprintf keeps room for the closing NUL.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The probe has no GL device; the frame view draws a storage through its texture when the storage covers
// the frame's picture, so that is what "makes a texture" means here.
bool storageMakesTexture(const FlycastTextureFrameStorage& storage, const EmulatorFrame& frame) {
    if (frame.width() < 1 || frame.height() < 1) return false;
    const auto rowBytes = static_cast<std::int64_t>(frame.width()) * 4;
    // The last row counts with its full stride. A 320x240 picture needs rows of at least 1280
    // bytes; with a stride of 1536 the storage must hold 1536 * 240 = 368640. Both sides are
    // widened before multiplying, so the product does not overflow an int.
    return storage.bytesPerRow() >= rowBytes &&
           storage.byteCount() >= static_cast<std::uint64_t>(storage.bytesPerRow()) *
                                      static_cast<std::uint64_t>(frame.height());
}

// Size of tightly packed RGBA, 320x240 giving 307200. The early 0 keeps a negative width or height
// from turning into a huge unsigned number.
std::size_t expectedPixelBytes(const EmulatorFrame& frame) {
    if (frame.width() < 1 || frame.height() < 1) return 0;
    return static_cast<std::size_t>(frame.width()) * static_cast<std::size_t>(frame.height()) * 4;
}

// The cheap proofs come first, and pixels() is asked for only when neither a mapped storage nor a
// core buffer vouches for the frame. A storage too small for the picture does not fail the frame
// by itself; the later tests still decide.
bool isValidFrame(const EmulatorFrame& frame) {
    if (const auto& storage = frame.mappedPixelStorage(); storage && storageMakesTexture(*storage, frame))
        return frame.width() >= 1 && frame.height() >= 1;
    // A core's own pixels were checked against the picture when the frame was made; their RGBA bytes are made
    // only for the frames that are hashed or written.
    if (frame.corePixelBuffer()) return frame.width() >= 1 && frame.height() >= 1;
    return frame.width() >= 1 && frame.height() >= 1 && frame.pixels().size() == expectedPixelBytes(frame);
}

// FNV-1a of own pixels, or the storage's checksum. Hashing is byte-serial and costs a large share
// of a frame, so a picture equal to the last one hashed (the same buffer, or equal bytes, which
// compare far faster) reuses its value. The same buffer is safe to trust: holding it keeps it from
// being reused for a later picture, since producers only write buffers nobody else holds.
class FrameChecksummer {
public:
    // Looks for a reusable value twice, first by the core's own bytes and then by the RGBA bytes,
    // before it hashes. None means the frame had nothing to hash, and the caller then counts no
    // checksum for it.
    std::optional<std::uint64_t> checksum(const EmulatorFrame& frame) {
        // A core's picture equal, in its own format, to the last one hashed has the same RGBA bytes: neither
        // converted nor hashed again.
        const SharedBytes core = frame.corePixelBuffer();
        // The shape is compared as well, since the same bytes under another width, stride or
        // format are another picture. Pointers are compared before contents, so an unchanged
        // buffer costs no byte comparison.
        if (core && lastCore_ && lastCoreShape_ == shapeOf(frame) && (lastCore_ == core || *lastCore_ == *core))
            return lastChecksum_;
        // lastCore_ must belong to the picture lastChecksum_ was made from. If it stayed while a
        // picture without a core buffer was hashed, the old core picture coming back would be
        // given the newer picture's value.
        lastCore_.reset();
        const Bytes& own = frame.pixels();
        // Pixels of an unexpected size are not hashed; such a frame can still be covered by its
        // mapped storage below.
        if (!own.empty() && own.size() == expectedPixelBytes(frame)) {
            const SharedBytes& pixels = frame.sharedPixels();
            if (lastPixels_ && (lastPixels_ == pixels || *lastPixels_ == own)) return lastChecksum_;
            lastPixels_ = pixels;
            lastChecksum_ = FlycastTextureFrameStorage::fnv1a64(own);
            if (core) {
                lastCore_ = core;
                lastCoreShape_ = shapeOf(frame);
            }
            return lastChecksum_;
        }
        // Mapped memory can change under the same storage, so it is hashed every time.
        if (const auto& storage = frame.mappedPixelStorage()) return storage->checksum();
        return std::nullopt;
    }

private:
    struct Shape {
        int width = 0, height = 0;
        std::size_t bytesPerRow = 0;
        EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8;
        bool operator==(const Shape&) const = default;
    };
    // The stride is handed only to the callback, so the shown bytes are opened just to read it;
    // the bytes themselves are ignored.
    static Shape shapeOf(const EmulatorFrame& frame) {
        Shape shape{frame.width(), frame.height(), 0, frame.shownPixelFormat()};
        frame.withShownPixelBytes([&](std::span<const std::uint8_t>, std::size_t stride, EmulatorFramePixelFormat) {
            shape.bytesPerRow = stride;
        });
        return shape;
    }

    SharedBytes lastPixels_;
    SharedBytes lastCore_; // the core's bytes of the last picture hashed, held so that they stay as they are
    Shape lastCoreShape_;
    // Has meaning only while lastPixels_ is set; both reuse tests need a held buffer, so the
    // initial 0 is not returned as a checksum.
    std::uint64_t lastChecksum_ = 0;
};

// One run of the probe over one environment.
class CoreRuntimeProbeRun {
public:
    // The hooks are copied so that the missing ones can be filled in without touching the
    // caller's. env is kept by reference and must outlive the run.
    CoreRuntimeProbeRun(const ProbeEnvironment& env, const CoreRuntimeProbeCommand::Hooks& hooks)
        : env_(env), hooks_(hooks) {
        if (!hooks_.makeCore) hooks_.makeCore = CoreRuntimeProbeCommand::makeFactoryCore;
        if (!hooks_.sleep) hooks_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        if (!hooks_.clock) hooks_.clock = &SteadyClock::shared();
        if (!hooks_.files) hooks_.files = &FileOperations::real();
    }

    ProbeOutcome run() {
        try {
            return ProbeOutcome::success(measure());
        } catch (const std::exception& error) {
            return fail(probe_error_description(error));
        } catch (...) {
            return fail("Unknown error");
        }
    }

private:
    // Shuts down the core only if one exists, is no placeholder and was not shut down already. An
    // exception from that shutdown is swallowed, so the outcome still carries the description of
    // the first failure.
    ProbeOutcome fail(const std::string& description) {
        if (core_ && !coreIsPlaceholder_ && !coreShutDown_) {
            try {
                core_->shutdown();
            } catch (...) {
            }
        }
        return ProbeOutcome::failure(CoreRuntimeProbeCommand::selectingVariable, description);
    }

    void sleepMilliseconds(std::int64_t ms) { hooks_.sleep(std::chrono::milliseconds(ms)); }

    // Consoles that load from a path get empty bytes, and their file is not read into memory here.
    Bytes gameData(ConsoleKind console, const std::filesystem::path& path) {
        if (CoreRuntimeProbeCommand::loadsFromPath(console)) return {};
        return hooks_.files->readFile(path);
    }

    void stepFrames(std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) (void)core_->stepFrame();
    }

    std::vector<std::string> measure();

    const ProbeEnvironment& env_;
    CoreRuntimeProbeCommand::Hooks hooks_;
    std::unique_ptr<EmulatorCore> core_;
    bool coreIsPlaceholder_ = false;
    // True from a shutdown until the next core is in place. It keeps fail from shutting the same
    // core down twice.
    bool coreShutDown_ = false;
};

// The stages depend on their order: load before media and sample rate, reload before warm-up,
// input replay before the measured frames, and shutdown before the last picture is examined.
std::vector<std::string> CoreRuntimeProbeRun::measure() {
    // Preparation.
    const std::string consoleText = CoreRuntimeProbeCommand::requiredValue("VESTARI_CORE_PROBE_CONSOLE", env_);
    const auto console = console_kind::fromRawValue(consoleText);
    if (!console) throw ProbeError("Unknown console: " + consoleText);
    const std::filesystem::path romPath = CoreRuntimeProbeCommand::requiredValue("VESTARI_CORE_PROBE_ROM", env_);
    const Settings settings = Settings::read(env_);

    core_ = hooks_.makeCore(*console);
    if (!core_) throw ProbeError(std::string(console_kind::displayName(*console)) + " has no core");
    // Taken from the first core; a second game replaces core_ but leaves this text as it is.
    const std::string coreType = CoreRuntimeProbeCommand::qualifiedTypeName(*core_);
    coreIsPlaceholder_ = dynamic_cast<PlaceholderCore*>(core_.get()) != nullptr;
    if (coreIsPlaceholder_ && hooks_.refusesPlaceholder)
        throw ProbeError(std::string(console_kind::displayName(*console)) + " is routed to PlaceholderCore on macOS");

    core_->load(gameData(*console, romPath), romPath);
    std::vector<std::filesystem::path> mediaURLs(settings.media.begin(), settings.media.end());
    // Fewer than two media means no removable media: the core is not told about them and no switch
    // takes place.
    const bool hasRemovableMedia = mediaURLs.size() >= 2;
    if (hasRemovableMedia) {
        core_->configureRemovableMedia(mediaURLs);
        if (settings.mediaInitialIndex) core_->selectRemovableMedia(*settings.mediaInitialIndex, settings.mediaDrive);
    }
    core_->setAudioSampleRate(kProbeSampleRate);

    // Second game.
    if (settings.secondROM) {
        // The first game runs for a few frames, so the reload starts from a core that has been
        // working and not from one freshly loaded.
        for (std::int64_t i = 0; i < settings.preloadFrames; ++i) {
            if (settings.frameDelayMilliseconds >= 1) sleepMilliseconds(settings.frameDelayMilliseconds);
            (void)core_->stepFrame();
        }
        const std::filesystem::path secondPath = *settings.secondROM;
        // Read while the first core is still up: if the second file cannot be read, fail finds a
        // running core and shuts it down.
        Bytes secondData = gameData(*console, secondPath);
        core_->shutdown();
        // Set before makeCore, because core_ still holds the old core if making the new one
        // throws. It is cleared only once the new core is known to exist.
        coreShutDown_ = true;
        core_ = hooks_.makeCore(*console);
        if (!core_) throw ProbeError(std::string(console_kind::displayName(*console)) + " has no core");
        coreShutDown_ = false;
        coreIsPlaceholder_ = dynamic_cast<PlaceholderCore*>(core_.get()) != nullptr;
        core_->load(secondData, secondPath);
        core_->setAudioSampleRate(kProbeSampleRate);
    }

    // Real waiting, with no frame stepped; it applies to the second game's core if there was a
    // reload.
    if (settings.warmupMilliseconds >= 1) sleepMilliseconds(settings.warmupMilliseconds);

    // Input replay: the same start state, stepped once with the pad neutral and once pressed,
    // must not end in the same state.
    if (settings.verifiesInput) {
        core_->setControllerState(neutralState(), 0);
        stepFrames(settings.inputPreloadFrames);
        const Bytes start = core_->serializeState();
        // By default 180 frames lead up to the saved start, then 30 run with the pad neutral. The
        // restore below goes back to that start, and the same 30 frames run with the pad pressed.
        stepFrames(settings.inputHeldFrames);
        const Bytes neutral = core_->serializeState();
        core_->restoreState(start);
        core_->setControllerState(pressedState(), 0);
        stepFrames(settings.inputHeldFrames);
        // The pad is neutral when both states are taken, so a difference comes from the frames run
        // and not from buttons still held. It also leaves the pad released for the measurement.
        core_->setControllerState(neutralState(), 0);
        const Bytes pressed = core_->serializeState();
        if (pressed == neutral) throw ProbeError("Controller input did not change the emulated state");
    }

    // Measurement.
    const std::int64_t frames = settings.frames;
    // A set, so its size is the number of different pictures: a frozen picture gives 1 however
    // many frames ran.
    std::set<std::uint64_t> checksums;
    FrameChecksummer checksummer;
    std::set<std::uint64_t> seenSources;
    std::vector<std::uint64_t> spacings;
    std::optional<std::uint64_t> firstSource, lastSource;
    std::uint64_t firstArrival = 0, lastArrival = 0;
    std::int64_t repeatedPolls = 0;
    std::uint64_t droppedFrames = 0;
    std::uint64_t audioSamples = 0;
    std::optional<std::uint64_t> pausedSpan;
    std::optional<EmulatorFrame> lastFrame;

    for (std::int64_t i = 0; i < frames; ++i) {
        if (settings.frameDelayMilliseconds >= 1) sleepMilliseconds(settings.frameDelayMilliseconds);
        if (!settings.skipsTransientInput) {
            // With 120 frames the pad is pressed before frame 40 and released before frame 42, so
            // frames 40 and 41 see it held.
            if (i == frames / 3) core_->setControllerState(pressedState(), 0);
            if (i == frames / 3 + 2) core_->setControllerState(neutralState(), 0);
        }
        // Needs an earlier frame with a source id to compare with. The least frame count, 2, puts
        // the pause at frame 1, when frame 0 has already been kept.
        if (settings.pauseMilliseconds >= 1 && i == frames / 2 && lastFrame && lastFrame->sourceFrameID) {
            const std::uint64_t before = *lastFrame->sourceFrameID;
            core_->setRuntimePaused(true);
            sleepMilliseconds(settings.pauseMilliseconds);
            // This extra frame serves the pause test alone: it is not validated, hashed or added
            // to the counts.
            const EmulatorFrame extra = core_->stepFrame();
            core_->setRuntimePaused(false);
            // Compared before subtracting, since the ids are unsigned and a smaller one would wrap
            // round. From 100 to 102 is a span of 2 and passes; from 100 to 104 is 4 and fails.
            if (extra.sourceFrameID && *extra.sourceFrameID >= before) {
                pausedSpan = *extra.sourceFrameID - before;
                if (*pausedSpan > 3)
                    throw ProbeError("Core advanced " + std::to_string(*pausedSpan) + " source frames during pause");
            }
        }
        // Done before the step, so this frame is the first to run with the new medium.
        if (hasRemovableMedia && i == settings.mediaSwitchFrame)
            core_->selectRemovableMedia(settings.mediaIndex, settings.mediaDrive);

        EmulatorFrame frame = core_->stepFrame();
        if (!isValidFrame(frame)) throw ProbeError("Invalid frame payload at frame " + std::to_string(i));

        // A stride of 3 hashes frames 0, 3, 6 and so on. Testing for at least 1 first keeps a
        // stride of 0 out of the modulo.
        if (settings.checksumStride >= 1 && i % settings.checksumStride == 0) {
            if (auto sum = checksummer.checksum(frame)) checksums.insert(*sum);
        }

        if (frame.sourceFrameID) {
            const std::uint64_t id = *frame.sourceFrameID;
            const auto now = static_cast<std::uint64_t>(hooks_.clock->now().count());
            // Ids 10, 11, 11, 14 give three distinct frames, one repeated poll, two spacings and
            // 14 - 11 - 1 = 2 dropped frames. Spacings run between arrivals of new ids, so a
            // repeated poll does not split one.
            if (seenSources.insert(id).second) {
                if (lastSource) {
                    spacings.push_back(now - lastArrival);
                    // The test keeps the unsigned subtraction from wrapping when a new id is lower
                    // than the last one.
                    if (id > *lastSource + 1) droppedFrames += id - *lastSource - 1;
                } else {
                    firstSource = id;
                    firstArrival = now;
                }
                lastSource = id;
                lastArrival = now;
            } else {
                ++repeatedPolls;
            }
        }

        audioSamples += frame.audioSamples().size();
        // Moved from last, after the checksum, source id and audio have been read.
        lastFrame = std::move(frame);
    }

    // Completion.
    if (!lastFrame) throw ProbeError("Core produced no frames");
    // The last frame is kept apart from the core and examined afterwards. With the flag set, a
    // failure in the colour check or in writing the picture does not shut the core down again.
    core_->shutdown();
    coreShutDown_ = true;
    const std::int64_t colorPixels = CoreRuntimeProbeCommand::nonZeroColorPixelCount(*lastFrame);
    // A 32X game may end on a black picture; its count is still reported. For other consoles this
    // fails before a picture is written.
    if (*console != ConsoleKind::sega32X && colorPixels == 0)
        throw ProbeError("Last frame has no non-zero color pixels");
    if (settings.ppm) CoreRuntimeProbeCommand::writePPM(*lastFrame, *settings.ppm, *hooks_.files);

    // percentileMilliseconds picks by position, so the spacings must be in ascending order by
    // then.
    std::sort(spacings.begin(), spacings.end());
    std::vector<std::string> lines;
    auto add = [&](std::string key, const std::string& value) { lines.push_back(std::move(key) + value); };
    lines.emplace_back("VESTARI_CORE_RUNTIME_PROBE_OK");
    add("console=", std::string(console_kind::rawValue(*console)));
    add("coreType=", coreType);
    lines.push_back(formatted("nominalFrameRate=%.6f", core_->nominalFrameRate()));
    lines.push_back(formatted("audioSampleRate=%.1f", core_->audioSampleRate()));
    add("frames=", std::to_string(frames));
    add("warmupMilliseconds=", std::to_string(settings.warmupMilliseconds));
    add("frameDelayMilliseconds=", std::to_string(settings.frameDelayMilliseconds));
    add("checksumStride=", std::to_string(settings.checksumStride));
    add("skipsTransientInput=", boolText(settings.skipsTransientInput));
    add("pauseMilliseconds=", std::to_string(settings.pauseMilliseconds));
    add("pausedSourceFrameSpan=", pausedSpan ? std::to_string(*pausedSpan) : "");
    add("reloadedROM=", boolText(settings.secondROM.has_value()));
    add("removableMediaCount=", std::to_string(settings.media.size()));
    add("removableMediaSwitched=", boolText(hasRemovableMedia));
    add("removableMediaInitialIndex=", settings.mediaInitialIndex ? std::to_string(*settings.mediaInitialIndex) : "");
    add("inputReplayChangedState=", settings.verifiesInput ? "true" : "");
    if (hasRemovableMedia) {
        add("removableMediaIndex=", std::to_string(settings.mediaIndex));
        add("removableMediaDrive=", std::string(removable_media_drive::label(settings.mediaDrive)));
    }
    if (settings.secondROM) add("reloadPreloadFrames=", std::to_string(settings.preloadFrames));
    add("distinctFrameChecksums=", std::to_string(checksums.size()));
    add("distinctSourceFrames=", std::to_string(seenSources.size()));
    add("presentedFrames=", std::to_string(seenSources.size()));
    add("repeatedSourcePolls=", std::to_string(repeatedPolls));
    add("droppedSourceFrames=", std::to_string(droppedFrames));
    if (firstSource) {
        const std::uint64_t span = *lastSource - *firstSource;
        const double seconds = static_cast<double>(lastArrival - firstArrival) / 1e9;
        // n arrivals bound n - 1 intervals. Ids 0, 2, 4 up to 120 over two seconds are 61 distinct
        // frames and a span of 120: 60 / 2 = 30 effective and 120 / 2 = 60 at the producer. A
        // single arrival spans no time, and both rates print as 0.
        const double distinct = static_cast<double>(seenSources.size() > 0 ? seenSources.size() - 1 : 0);
        add("sourceFrameSpan=", std::to_string(span));
        lines.push_back(formatted("effectiveSourceFPS=%.3f", seconds > 0 ? distinct / seconds : 0.0));
        lines.push_back(formatted("producerSourceFPS=%.3f", seconds > 0 ? static_cast<double>(span) / seconds : 0.0));
    }
    lines.push_back(formatted("sourceSpacingP50Milliseconds=%.3f",
                              CoreRuntimeProbeCommand::percentileMilliseconds(spacings, 0.5)));
    lines.push_back(formatted("sourceSpacingP95Milliseconds=%.3f",
                              CoreRuntimeProbeCommand::percentileMilliseconds(spacings, 0.95)));
    lines.push_back(formatted("sourceSpacingP99Milliseconds=%.3f",
                              CoreRuntimeProbeCommand::percentileMilliseconds(spacings, 0.99)));
    add("width=", std::to_string(lastFrame->width()));
    add("height=", std::to_string(lastFrame->height()));
    const auto& storage = lastFrame->mappedPixelStorage();
    add("videoTransport=", storage ? std::string(storage->transportName()) : "cpu-upload");
    add("cpuPixelBytes=", std::to_string(lastFrame->pixels().size()));
    add("nonZeroColorPixels=", std::to_string(colorPixels));
    add("audioSamples=", std::to_string(audioSamples));
    add("frameDiagnostic=", lastFrame->diagnosticText.value_or(""));
    return lines;
}

} // namespace

// console and rom are merely optional here; measure asks for them again through requiredValue,
// which raises the error for a missing one.
Settings Settings::read(const ProbeEnvironment& env) {
    Settings s;
    s.console = probe_optional_path(env, "VESTARI_CORE_PROBE_CONSOLE");
    s.rom = probe_optional_path(env, "VESTARI_CORE_PROBE_ROM");
    s.frames = atLeast(probe_integer(env, "VESTARI_CORE_PROBE_FRAMES"), 120, 2);
    s.warmupMilliseconds = zeroBelowOne(probe_integer(env, "VESTARI_CORE_PROBE_WARMUP_MS"), 0);
    s.frameDelayMilliseconds = zeroBelowOne(probe_integer(env, "VESTARI_CORE_PROBE_FRAME_DELAY_MS"), 0);
    s.checksumStride = zeroBelowOne(probe_integer(env, "VESTARI_CORE_PROBE_CHECKSUM_STRIDE"), 1);
    s.skipsTransientInput = probe_switch(env, "VESTARI_CORE_PROBE_SKIP_TRANSIENT_INPUT");
    s.pauseMilliseconds = zeroBelowOne(probe_integer(env, "VESTARI_CORE_PROBE_PAUSE_MS"), 0);
    s.secondROM = probe_optional_path(env, "VESTARI_CORE_PROBE_SECOND_ROM");
    s.preloadFrames = atLeast(probe_integer(env, "VESTARI_CORE_PROBE_PRELOAD_FRAMES"), 3, 1);
    if (auto media = probe_value(env, "VESTARI_CORE_PROBE_MEDIA")) s.media = splitMedia(*media);
    s.mediaIndex = probe_integer(env, "VESTARI_CORE_PROBE_MEDIA_INDEX").value_or(1);
    s.mediaInitialIndex = probe_integer(env, "VESTARI_CORE_PROBE_MEDIA_INITIAL_INDEX");
    // Rests on s.frames, which must be read first: 120 frames switch at 60. The minimum of 1 keeps
    // the switch from coming before the first measured frame.
    s.mediaSwitchFrame = atLeast(probe_integer(env, "VESTARI_CORE_PROBE_MEDIA_SWITCH_FRAME"), s.frames / 2, 1);
    // Only the number 1 picks the second drive; absent, 0, 2 or any other number means the first.
    s.mediaDrive = probe_integer(env, "VESTARI_CORE_PROBE_MEDIA_DRIVE").value_or(0) == 1 ? RemovableMediaDrive::fdd2
                                                                                         : RemovableMediaDrive::fdd1;
    s.verifiesInput = probe_switch(env, "VESTARI_CORE_PROBE_VERIFY_INPUT");
    s.inputPreloadFrames = atLeast(probe_integer(env, "VESTARI_CORE_PROBE_INPUT_PRELOAD_FRAMES"), 180, 0);
    s.inputHeldFrames = atLeast(probe_integer(env, "VESTARI_CORE_PROBE_INPUT_HELD_FRAMES"), 30, 1);
    s.ppm = probe_optional_path(env, "VESTARI_CORE_PROBE_PPM");
    return s;
}

// Without the selecting variable run gives nothing, and this returns to the caller without
// finishing a probe.
void CoreRuntimeProbeCommand::runIfRequested() {
    if (auto outcome = run(probe_process_environment())) finish_probe(*outcome);
}

std::optional<ProbeOutcome> CoreRuntimeProbeCommand::run(const ProbeEnvironment& env) { return run(env, Hooks{}); }

std::optional<ProbeOutcome> CoreRuntimeProbeCommand::run(const ProbeEnvironment& env, const Hooks& hooks) {
    // None means the probe was not asked for, which callers must tell apart from a probe that ran
    // and failed.
    if (!probe_switch(env, selectingVariable)) return std::nullopt;
    return CoreRuntimeProbeRun(env, hooks).run();
}

std::string CoreRuntimeProbeCommand::requiredValue(std::string_view name, const ProbeEnvironment& env) {
    auto value = probe_value(env, name);
    // A variable set to an empty text counts as missing.
    if (!value || value->empty()) throw ProbeError("Missing required environment variable: " + std::string(name));
    return *value;
}

Bytes CoreRuntimeProbeCommand::ppmData(const EmulatorFrame& frame) {
    // A negative size becomes 0 before the cast, giving a header for an empty picture and not a
    // huge reservation.
    const auto width = static_cast<std::size_t>(std::max(frame.width(), 0));
    const auto height = static_cast<std::size_t>(std::max(frame.height(), 0));
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.reserve(out.size() + width * height * 3);
    // Only the picture's own pixels of each row: row padding of mapped storage would shear the image.
    frame.withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t bytesPerRow) {
        for (std::size_t y = 0; y < height; ++y) {
            const std::size_t rowStart = y * bytesPerRow;
            // Stops at the first row that does not lie wholly within the bytes, so nothing past
            // their end is read.
            if (rowStart + width * 4 > bytes.size()) break;
            const std::uint8_t* row = bytes.data() + rowStart;
            // Takes the first three bytes of each four and leaves alpha out, so a 320x240 picture
            // has 230400 bytes after its header.
            for (std::size_t x = 0; x < width; ++x) out.insert(out.end(), row + x * 4, row + x * 4 + 3);
        }
    });
    return out;
}

void CoreRuntimeProbeCommand::writePPM(const EmulatorFrame& frame, const std::filesystem::path& path,
                                       FileOperations& files) {
    files.writeFileAtomically(path, ppmData(frame));
}

// Nearest rank over values sorted in ascending order, from nanoseconds to milliseconds. With ten
// values, 0.5 gives ceil(5) - 1 = index 4 and 0.95 gives ceil(9.5) - 1 = index 9. No values give
// 0, and a fraction of 0 is held at index 0.
double CoreRuntimeProbeCommand::percentileMilliseconds(const std::vector<std::uint64_t>& values, double fraction) {
    if (values.empty()) return 0;
    const auto n = static_cast<std::int64_t>(values.size());
    const auto rank = static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(n))) - 1;
    const std::int64_t index = std::min(n - 1, std::max<std::int64_t>(0, rank));
    return static_cast<double>(values[static_cast<std::size_t>(index)]) / 1'000'000.0;
}

// A console listed here has its core loaded with empty bytes and must open the file itself. One
// left out has its whole file read into memory first.
bool CoreRuntimeProbeCommand::loadsFromPath(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::sega32X:
    case ConsoleKind::ps1:
    case ConsoleKind::saturn:
    case ConsoleKind::pcfx:
    case ConsoleKind::pc98:
    case ConsoleKind::dreamcast:
    case ConsoleKind::n64:
    case ConsoleKind::psp:
    case ConsoleKind::gameCube:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model3:
    case ConsoleKind::threeDS: return true;
    default: return false;
    }
}

// The registrations come before the factory is asked. They run on each call, so a reload in the
// same process repeats them and they must bear that.
std::unique_ptr<EmulatorCore> CoreRuntimeProbeCommand::makeFactoryCore(ConsoleKind console) {
    register_libretro_cores();
    register_runtime_cores();
    mame::register_mame_host();
    return EmulatorCoreFactory::makeCore(console);
}

std::string CoreRuntimeProbeCommand::qualifiedTypeName(const EmulatorCore& core) { return "Halcyra." + typeName(core); }

std::string CoreRuntimeProbeCommand::typeName(const EmulatorCore& core) {
    const char* mangled = typeid(core).name();
    int status = 0;
    // The demangled text is allocated with malloc and belongs to this function, hence the free
    // once it is copied. If demangling fails, the raw name is used and free gets a null pointer,
    // which it accepts.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Drop the namespaces, and any template arguments' with them.
    const std::string plain = name.substr(0, name.find('<'));
    const auto colon = plain.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

// Alpha does not count: a pixel of 0, 0, 0, 255 is black and adds nothing. A mapped storage counts
// its own pixels, and bytes left over after the last whole pixel are ignored.
std::int64_t CoreRuntimeProbeCommand::nonZeroColorPixelCount(const EmulatorFrame& frame) {
    if (const auto& storage = frame.mappedPixelStorage()) return storage->nonZeroColorPixelCount();
    const Bytes& pixels = frame.pixels();
    std::int64_t count = 0;
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        if (pixels[i] | pixels[i + 1] | pixels[i + 2]) ++count;
    }
    return count;
}

} // namespace vestari
