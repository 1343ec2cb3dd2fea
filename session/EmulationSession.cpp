// The session's life, its platform rules, reset, unload and reporting.
#include "session/EmulationSessionParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "library/model/ArcadeSystemKind.h"
#include "library/model/RecordSupport.h"
#include "platform/Environment.h"
#include "input/InputProfile.h"
#include "platform/Error.h"
#include "session/EmulatorAudioOutput.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PerformanceLog.h"

namespace vestari {

using namespace std::chrono_literals;
using emulation_session::starts_with;

namespace {

std::optional<std::string> cps_short_name(const std::optional<ROMItem>& item) { return FramePacing::cpsShortName(item); }

} // namespace

// Life

EmulationSession::EmulationSession(MainLoop& loop, WorkerPool& workers, SessionServices services)
    : loop_(loop),
      workers_(workers),
      makeCore_(services.makeCore ? std::move(services.makeCore)
                                  : std::function<std::unique_ptr<EmulatorCore>(ConsoleKind)>(
                                        [](ConsoleKind console) { return EmulatorCoreFactory::makeCore(console); })),
      controllerMapping_(services.controllerMapping ? std::move(services.controllerMapping)
                                                    : std::make_shared<ControllerMappingContext>()),
      externalControllers_(services.externalControllers ? std::move(services.externalControllers)
                                                        : std::make_shared<ExternalControllerSource>()),
      batterySaves_(services.batterySaves ? std::move(services.batterySaves) : std::make_shared<BatterySaveStorage>()),
      saveStates_(services.saveStates ? std::move(services.saveStates)
                                      : std::make_shared<SaveStateStorage>(services.files ? *services.files
                                                                                          : FileOperations::real())),
      audioOutput_(services.audioOutput ? std::move(services.audioOutput) : std::make_shared<EmulatorAudioOutput>()),
      files_(services.files ? services.files : &FileOperations::real()),
      alive_(std::make_shared<int>(0)),
      delivery_(LoopDelivery::make(loop)),
      loadToken_(UUID::random()),
      performanceStats_(PerformanceStats::fromEnvironment(loop.clock())) {}

EmulationSession::~EmulationSession() {
    // Tasks still queued find the session gone and drop what they hold.
    alive_.reset();
    cancelLoadingTimeout();
    if (pc98DiskHUDTask_) loop_.cancel(*pc98DiskHUDTask_);
    if (loadTask_) loadTask_->cancel();
    delivery_->close(); // a worker still busy posts nothing to a loop that may go after us
    // Nobody could cancel the loop later: it ends with the session.
    cancelRunTask();
    // A game still loaded keeps what it saved since the last periodic write.
    std::lock_guard lock(coreLock_);
    flushBatterySave();
    // The shared core is withdrawn before the shutdown, so nobody taking coreLock_ afterwards
    // finds a core that has already ended.
    shareInstalledCore(nullptr, std::nullopt);
    if (core_) core_->shutdown();
}

// Platform rules

bool EmulationSession::isPathLoadedPlatform(ConsoleKind console) {
    // Consoles not listed answer false, so a new ConsoleKind of this sort has to be added by hand;
    // the default branch keeps the usual missing-case warning quiet.
    switch (console) {
    case ConsoleKind::sega32X:
    case ConsoleKind::ps1:
    case ConsoleKind::pc98:
    case ConsoleKind::dos:
    case ConsoleKind::dreamcast:
    case ConsoleKind::n64:
    case ConsoleKind::psp:
    case ConsoleKind::gameCube:
    case ConsoleKind::threeDS:
    case ConsoleKind::mame:
    case ConsoleKind::model3:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return true;
    default: return false;
    }
}

// For these platforms firstVisibleFrame accepts the very first frame, even a black one. The list
// is narrower than the path-loaded one: ps1, pc98, n64 and threeDS are missing here and still go
// through the pixel test.
bool EmulationSession::isFirstFramePlatform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::mame:
    case ConsoleKind::dos:
    case ConsoleKind::sega32X:
    case ConsoleKind::dreamcast:
    case ConsoleKind::psp:
    case ConsoleKind::gameCube:
    case ConsoleKind::model3:
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2: return true;
    default: return false;
    }
}

// naomi and naomi2 share their other rules here but not their allowance: 75 and 90 seconds.
Nanoseconds EmulationSession::loadingTimeout(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::pc98:
    case ConsoleKind::dos: return 30s;
    case ConsoleKind::psp: return 60s;
    case ConsoleKind::model2: return 45s;
    case ConsoleKind::naomi: return 75s;
    case ConsoleKind::gameCube:
    case ConsoleKind::naomi2:
    case ConsoleKind::model3: return 90s;
    default: return 12s;
    }
}

// A frame counts as visible with at least three distinct colours and at least 1001 non-black
// pixels. Black is one of the colours, and the fourth byte of each pixel is ignored. A screen
// filled with one colour fails, and so does black with 500 white pixels.
bool EmulationSession::isVisibleFrame(const EmulatorFrame& frame) {
    const Bytes& pixels = frame.pixels();
    std::unordered_set<std::uint32_t> keys;
    std::size_t nonBlack = 0;
    // The bound skips an incomplete last pixel and lets an empty frame fall through to false.
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        const std::uint8_t b0 = pixels[i], b1 = pixels[i + 1], b2 = pixels[i + 2];
        if (b0 != 0 || b1 != 0 || b2 != 0) ++nonBlack;
        keys.insert((std::uint32_t(b0) << 16) | (std::uint32_t(b1) << 8) | std::uint32_t(b2));
        // Tested for each pixel, so a busy picture ends the scan soon after its 1001st lit pixel
        // instead of collecting the colours of the whole frame.
        if (keys.size() >= 3 && nonBlack >= 1001) return true;
    }
    return false;
}

EmulatorFrame EmulationSession::firstVisibleFrame(EmulatorCore& core) {
    EmulatorFrame frame = core.stepFrame();
    const ConsoleKind console = core.console();
    if (isFirstFramePlatform(console)) return frame;
    // The budget counts steps after the first: at most 181 frames are run, or 19 for threeDS. The
    // frame of the last step is returned untested, so the caller gets a picture even from a game
    // that stays black.
    int budget = console == ConsoleKind::threeDS ? 18 : 180;
    for (;;) {
        if (isVisibleFrame(frame)) return frame;
        frame = core.stepFrame();
        if (--budget == 0) return frame;
    }
}

// Chooses by the start of the game's name, so "sf2ce" takes the answer for "sf2". The fallbacks
// differ: an unknown naomi or naomi2 game gets beatEmUp2, while an unknown cps game, or one
// without a short name, keeps the current preset, as do all other consoles.
CPSButtonPreset EmulationSession::defaultCPSButtonPreset(const ROMItem& item, CPSButtonPreset current) {
    if (item.console == ConsoleKind::naomi || item.console == ConsoleKind::naomi2) {
        std::string key = routing_key(item.fileName);
        for (auto prefix : {"sfz3", "sfa3", "cvs2", "mvsc2"}) {
            if (starts_with(key, prefix)) return CPSButtonPreset::fighter6;
        }
        if (starts_with(key, "ggxx")) return CPSButtonPreset::guiltyGear5;
        if (starts_with(key, "capsnk") || starts_with(key, "cvsgd")) return CPSButtonPreset::arcade4;
        if (starts_with(key, "vs2_2k") || starts_with(key, "vstrik3")) return CPSButtonPreset::soccer3;
        return CPSButtonPreset::beatEmUp2;
    }
    if (item.console == ConsoleKind::cps) {
        auto name = cps_short_name(item);
        if (!name) return current;
        if (starts_with(*name, "sfiii")) return CPSButtonPreset::fighter6;
        if (starts_with(*name, "jojo") || starts_with(*name, "redearth") || starts_with(*name, "warzard")) {
            return CPSButtonPreset::arcade4;
        }
        if (starts_with(*name, "sf2")) return CPSButtonPreset::fighter6;
        if (starts_with(*name, "jurassic99")) return CPSButtonPreset::arcade3;
        return current;
    }
    return current;
}

AudioBufferingProfile EmulationSession::audioBufferingProfile(const std::optional<ROMItem>& item) {
    return FramePacing::audioBufferingProfile(item);
}

// Reset, unload, reporting

void EmulationSession::reset() {
    // Runs ahead of the guard below, so a pending save is flushed even when the reset itself is
    // refused, and before the core loses its running state.
    flushBatterySave();
    if (!core_ || !selectedROM_->has_value() || isLoading()) return;
    // Stopped before the core is reset, so the run task does not step it between the reset and the
    // first new frame. This method does not start the task again; the status goes back to loaded.
    cancelRunTask();
    EmulatorFrame frame;
    std::exception_ptr error;
    {
        std::lock_guard lock(coreLock_);
        if (stoppedForGood_) return;
        core_->reset();
        try {
            frame = core_->stepFrame();
        } catch (...) {
            // Kept until the lock is released, since report() flushes the battery save, stops the
            // audio and changes the status, none of which needs the core held.
            error = std::current_exception();
        }
    }
    if (error) {
        report(error);
        return;
    }
    videoOutput_.present(frame, true);
    core_->resetRuntimeAudio();
    // Read back from the video output, so this has to follow present().
    lastPublishedSourceFrameID_ = videoOutput_.frame().sourceFrameID;
    // The sample count and the output are cleared together; an old count would describe audio that
    // is no longer queued.
    audioClock_.queuedSamples = 0;
    audioOutput_->reset();
    framesSinceBatterySaveFlush_ = 0;
    nextBatteryFlushAttempt_ = 0;
    framesSinceVideoPublish_ = 0;
    status_.set(EmulatorStatus::loaded((*selectedROM_)->console));
}

void EmulationSession::unloadCurrentROM() { unload(true); }

// The same teardown as unloadCurrentROM(), but the caller may skip the last write and learns why
// it failed.
std::optional<std::string> EmulationSession::unloadForQuit(bool writeBatterySave) { return unload(writeBatterySave); }

// First stops what could still load or run a game, then writes the save and shuts the core down
// under one lock, and last clears the visible state. The result is the last write's failure text,
// or none when the write succeeded or was not wanted. With no core installed the cleanup still
// runs.
std::optional<std::string> EmulationSession::unload(bool writeBatterySave) {
    setPC98MouseCapture(false);
    resetPC98DiskState();
    loadToken_ = UUID::random();
    cancelLoadTask();
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    cancelRunTask();
    std::optional<std::string> failure;
    {
        // No write from another thread comes between the last write and the shutdown.
        std::lock_guard lock(coreLock_);
        if (writeBatterySave) {
            // The game's last write: its failure is told even when an earlier one said the same.
            lastBatterySaveError_.reset();
            // Must come before the shutdown below, while the core can still supply its battery
            // memory.
            failure = flushBatterySave();
        }
        shareInstalledCore(nullptr, std::nullopt);
        audioOutput_->stop();
        audioOutput_->reset();
        audioClock_.queuedSamples = 0;
        resetPerformanceStats(std::nullopt);
        if (core_) core_->shutdown();
        core_.reset();
    }
    selectedROM_.set(std::nullopt);
    lastSaveStateURL_.set(std::nullopt);
    if (runNotice_->has_value()) runNotice_.set(std::nullopt);
    resetVirtualComputerInputState();
    controllerMapping_->setMappingContext(std::nullopt, std::nullopt);
    videoOutput_.present(EmulatorFrame::blank(), true);
    status_.set(EmulatorStatus::idle());
    framesSinceVideoPublish_ = 0;
    lastPublishedSourceFrameID_.reset();
    return failure;
}

// Core and item change under one lock, so a reader holding it never pairs one game's core with
// another's item. The destructor and unload() call this with coreLock_ already held, so that mutex
// has to be recursive.
void EmulationSession::shareInstalledCore(std::shared_ptr<EmulatorCore> core, std::optional<ROMItem> item) {
    std::lock_guard lock(coreLock_);
    sharedCore_ = std::move(core);
    sharedItem_ = std::move(item);
}

std::string EmulationSession::describe(std::exception_ptr error) { return error_description(error); }

// Ends the run but not the game: the task and audio stop and the battery save is flushed, while
// the core and the selected ROM stay in place for a later reset or unload.
void EmulationSession::report(const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    const std::string description = ours ? ours->description() : std::string(error.what());
    perf_log("runtime error=" + description);
    cancelRunTask();
    flushBatterySave();
    audioOutput_->stop();
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    // Set last, so anyone reacting to the failed status finds the run stopped and the loading
    // state already cleared.
    status_.set(EmulatorStatus::failed(description));
}

// Rethrowing is the way to see what the pointer holds; the overload above does the actual work. A
// null pointer or an exception outside std::exception ends up at the bottom, where its description
// is wrapped in an Error and takes the same route.
void EmulationSession::report(std::exception_ptr error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the test.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report(e);
        return;
    } catch (...) {
    }
    report(Error(describe(error)));
}

// Ends the loading display as report() does, but leaves the run task, the audio and the battery
// save alone.
void EmulationSession::showMessage(std::string text) {
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    status_.set(EmulatorStatus::message(std::move(text)));
}

void EmulationSession::clearTransientStatus() {
    // While a game is selected even a failed status stays. Without one, failed and message fall
    // back to idle and other kinds are left as they are.
    if (selectedROM_->has_value()) return;
    const auto kind = status_->kind();
    if (kind == EmulatorStatus::Kind::failed || kind == EmulatorStatus::Kind::message) {
        status_.set(EmulatorStatus::idle());
    }
}

} // namespace vestari
