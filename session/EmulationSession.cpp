#include "session/EmulationSession.h"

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

// Everything a load carries from load() through its steps.
struct EmulationSession::LoadTask {
    UUID token;
    ROMItem item;
    std::filesystem::path fileURL;
    Date startedAt;
    std::vector<std::filesystem::path> mediaURLs;
    std::vector<ROMMediaItem> sortedMediaFiles;
    std::int64_t primaryDiskIndex = 0;
    std::optional<std::int64_t> secondDiskIndex;
    SessionLibrary* library = nullptr;

    // The load this one superseded; it must end before this one touches the session.
    std::shared_ptr<LoadTask> previous;
    bool cancelled = false;
    bool finished = false;
    std::vector<std::function<void()>> whenFinished;
};

namespace {

constexpr std::string_view loadingTitle = LoadingIndicatorState::romLoadingTitle;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> cps_short_name(const std::optional<ROMItem>& item) { return FramePacing::cpsShortName(item); }

bool is_battery_platform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::md:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000:
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba:
    case ConsoleKind::ps1: return true;
    default: return false;
    }
}

std::string standardized(const std::filesystem::path& path) { return path.lexically_normal().string(); }

} // namespace

// MARK: - Life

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
      loadToken_(UUID::random()),
      performanceStats_(PerformanceStats::fromEnvironment(loop.clock())) {}

EmulationSession::~EmulationSession() {
    // Tasks still queued find the session gone and drop what they hold.
    alive_.reset();
    cancelLoadingTimeout();
    if (pc98DiskHUDTask_) loop_.cancel(*pc98DiskHUDTask_);
    if (loadTask_) loadTask_->cancelled = true;
    // Nobody could cancel the loop later: it ends with the session.
    cancelRunTask();
    if (core_) core_->shutdown();
}

// MARK: - Platform rules

bool EmulationSession::isPathLoadedPlatform(ConsoleKind console) {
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

bool EmulationSession::isVisibleFrame(const EmulatorFrame& frame) {
    const Bytes& pixels = frame.pixels();
    std::unordered_set<std::uint32_t> keys;
    std::size_t nonBlack = 0;
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        const std::uint8_t b0 = pixels[i], b1 = pixels[i + 1], b2 = pixels[i + 2];
        if (b0 != 0 || b1 != 0 || b2 != 0) ++nonBlack;
        keys.insert((std::uint32_t(b0) << 16) | (std::uint32_t(b1) << 8) | std::uint32_t(b2));
        if (keys.size() >= 3 && nonBlack >= 1001) return true;
    }
    return false;
}

EmulatorFrame EmulationSession::firstVisibleFrame(EmulatorCore& core) {
    EmulatorFrame frame = core.stepFrame();
    const ConsoleKind console = core.console();
    if (isFirstFramePlatform(console)) return frame;
    int budget = console == ConsoleKind::threeDS ? 18 : 180;
    for (;;) {
        if (isVisibleFrame(frame)) return frame;
        frame = core.stepFrame();
        if (--budget == 0) return frame;
    }
}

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

// MARK: - Load

void EmulationSession::load(const ROMItem& item, SessionLibrary& library) {
    setPC98MouseCapture(false);
    resetVirtualComputerInputState();
    resetPC98DiskState();

    controllerMapping_->setMappingContext(item.console, item.id.text());

    cancelRunTask();
    flushBatterySave();

    auto previous = loadTask_;
    if (loadTask_) loadTask_->cancelled = true;
    cancelLoadingTimeout();
    loadTask_.reset();

    if (core_) core_->shutdown();
    core_.reset();

    loadToken_ = UUID::random();

    std::filesystem::path fileURL;
    try {
        fileURL = library.fileURL(item);
    } catch (...) {
        report(std::current_exception());
        return;
    }
    std::vector<std::filesystem::path> mediaURLs;
    if (item.console == ConsoleKind::pc98) {
        try {
            mediaURLs = library.mediaURLs(item);
        } catch (...) {
            report(std::current_exception());
            return;
        }
    }

    auto task = std::make_shared<LoadTask>();
    task->token = loadToken_;
    task->item = item;
    task->fileURL = fileURL;
    task->mediaURLs = mediaURLs;
    task->sortedMediaFiles = sorted_media_files(item.mediaFiles);
    const std::string filePath = standardized(fileURL);
    for (std::size_t i = 0; i < mediaURLs.size(); ++i) {
        if (standardized(mediaURLs[i]) == filePath) {
            task->primaryDiskIndex = static_cast<std::int64_t>(i);
            break;
        }
    }
    for (std::size_t i = 0; i < mediaURLs.size(); ++i) {
        if (static_cast<std::int64_t>(i) != task->primaryDiskIndex) {
            task->secondDiskIndex = static_cast<std::int64_t>(i);
            break;
        }
    }
    task->library = &library;
    task->previous = previous;
    task->startedAt = Date::now();

    perf_log("load requested title=" + item.title + " console=" + std::string(console_kind::rawValue(item.console)));
    setLoadingDetail({std::string(loadingTitle), "Reading file", 0.15, task->startedAt});
    startLoadingTimeout(task->token, item.title, item.console);

    loadTask_ = task;
    startLoadTask(task);
}

void EmulationSession::cancelLoading() {
    loadToken_ = UUID::random();
    cancelLoadTask();
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    if (selectedROM_->has_value()) {
        status_.set(EmulatorStatus::paused((*selectedROM_)->console));
    } else {
        status_.set(EmulatorStatus::idle());
    }
}

bool EmulationSession::isCurrent(const LoadTask& task) const { return !task.cancelled && task.token == loadToken_; }

void EmulationSession::finishTask(const std::shared_ptr<LoadTask>& task) {
    if (task->finished) return;
    task->finished = true;
    task->previous.reset();
    auto waiters = std::move(task->whenFinished);
    task->whenFinished.clear();
    for (auto& waiter : waiters) waiter();
}

void EmulationSession::abandonTask(const std::shared_ptr<LoadTask>& task, const std::shared_ptr<EmulatorCore>& core) {
    if (core) core->shutdown();
    finishTask(task);
}

void EmulationSession::postStep(std::shared_ptr<LoadTask> task, std::function<void(EmulationSession&)> fn) {
    std::weak_ptr<int> alive = alive_;
    loop_.post([this, alive, task = std::move(task), fn = std::move(fn)] {
        if (alive.expired()) {
            abandonTask(task, nullptr);
            return;
        }
        fn(*this);
    });
}

void EmulationSession::startLoadTask(std::shared_ptr<LoadTask> task) {
    postStep(task, [task](EmulationSession& session) { session.waitForPreviousTask(task); });
}

void EmulationSession::waitForPreviousTask(std::shared_ptr<LoadTask> task) {
    auto previous = task->previous;
    if (previous && !previous->finished) {
        // Held weakly: a load that nobody keeps any more has nothing to continue.
        std::weak_ptr<LoadTask> waiting = task;
        std::weak_ptr<int> alive = alive_;
        previous->whenFinished.push_back([this, alive, waiting] {
            auto task = waiting.lock();
            if (!task) return;
            if (alive.expired()) {
                abandonTask(task, nullptr);
                return;
            }
            waitForPreviousTask(task);
        });
        return;
    }
    task->previous.reset();
    if (!isCurrent(*task)) {
        finishTask(task);
        return;
    }
    // Let the views draw the loading state before the worker starts.
    postStep(task, [task](EmulationSession& session) { session.readFileStep(task); });
}

void EmulationSession::readFileStep(std::shared_ptr<LoadTask> task) {
    if (!isCurrent(*task)) {
        finishTask(task);
        return;
    }
    FileOperations* files = files_;
    const bool pathLoaded = isPathLoadedPlatform(task->item.console);
    const std::filesystem::path url = task->fileURL;
    std::weak_ptr<int> alive = alive_;
    workers_.run<SharedBytes>(
        loop_,
        [files, pathLoaded, url]() -> SharedBytes {
            if (pathLoaded) return std::make_shared<const Bytes>();
            return std::make_shared<const Bytes>(files->readFile(url));
        },
        [this, alive, task](SharedBytes data) {
            if (alive.expired()) return abandonTask(task, nullptr);
            fileReadStep(task, std::move(data));
        },
        [this, alive, task](std::exception_ptr error) {
            if (alive.expired()) return abandonTask(task, nullptr);
            failLoad(task, error);
        });
}

void EmulationSession::fileReadStep(std::shared_ptr<LoadTask> task, SharedBytes data) {
    if (!isCurrent(*task)) {
        finishTask(task);
        return;
    }
    perf_log("file read title=" + task->item.title + " bytes=" + std::to_string(data->size()));
    setLoadingDetail({std::string(loadingTitle),
                      "Starting " + std::string(console_kind::displayName(task->item.console)) + " core", 0.35,
                      task->startedAt});
    postStep(task, [task, data](EmulationSession& session) { session.createCoreStep(task, data); });
}

void EmulationSession::createCoreStep(std::shared_ptr<LoadTask> task, SharedBytes data) {
    if (!isCurrent(*task)) {
        finishTask(task);
        return;
    }
    auto makeCore = makeCore_;
    const ROMItem item = task->item;
    const std::filesystem::path url = task->fileURL;
    const auto mediaURLs = task->mediaURLs;
    const auto secondDisk = task->secondDiskIndex;
    std::weak_ptr<int> alive = alive_;
    workers_.run<std::shared_ptr<EmulatorCore>>(
        loop_,
        [makeCore, item, url, mediaURLs, secondDisk, data]() -> std::shared_ptr<EmulatorCore> {
            std::shared_ptr<EmulatorCore> core = makeCore(item.console);
            if (!core) core = EmulatorCoreFactory::makeCore(item.console);
            core->setPC98DOSLaunchProfile(item.effectivePC98DOSLaunchProfile());
            core->setDOSLaunchProfile(item.effectiveDOSLaunchProfile());
            try {
                core->load(*data, url);
                if (mediaURLs.size() >= 2) {
                    core->configureRemovableMedia(mediaURLs);
                    if (secondDisk) core->selectRemovableMedia(*secondDisk, RemovableMediaDrive::fdd2);
                }
            } catch (...) {
                // A half-loaded core may hold a runtime, threads or files: release them before dropping it.
                core->shutdown();
                throw;
            }
            return core;
        },
        [this, alive, task](std::shared_ptr<EmulatorCore> core) {
            if (alive.expired()) return abandonTask(task, core);
            coreLoadedStep(task, std::move(core));
        },
        [this, alive, task](std::exception_ptr error) {
            if (alive.expired()) return abandonTask(task, nullptr);
            failLoad(task, error);
        });
}

void EmulationSession::coreLoadedStep(std::shared_ptr<LoadTask> task, std::shared_ptr<EmulatorCore> core) {
    perf_log("core loaded title=" + task->item.title);
    restoreBatterySave(task->item, *core);
    if (!isCurrent(*task)) {
        abandonTask(task, core);
        return;
    }
    setLoadingDetail({std::string(loadingTitle), "Preparing first frame", 0.75, task->startedAt});
    postStep(task, [task, core](EmulationSession& session) { session.prepareFirstFrameStep(task, core); });
}

void EmulationSession::prepareFirstFrameStep(std::shared_ptr<LoadTask> task, std::shared_ptr<EmulatorCore> core) {
    if (!isCurrent(*task)) {
        abandonTask(task, core);
        return;
    }
    // No core is installed yet, so the preset reaches only the session here.
    setCPSButtonPreset(defaultCPSButtonPreset(task->item, *cpsButtonPreset_));
    const CPSButtonPreset preset = *cpsButtonPreset_;
    std::weak_ptr<int> alive = alive_;
    workers_.run<PreparedCore>(
        loop_,
        [core, preset]() -> PreparedCore {
            core->setCPSButtonPreset(preset);
            EmulatorFrame frame;
            try {
                frame = firstVisibleFrame(*core);
            } catch (...) {
                core->shutdown();
                throw;
            }
            core->resetRuntimeAudio();
            return PreparedCore{core, std::move(frame)};
        },
        [this, alive, task](PreparedCore prepared) {
            if (alive.expired()) return abandonTask(task, prepared.core);
            finishLoadStep(task, std::move(prepared));
        },
        [this, alive, task](std::exception_ptr error) {
            if (alive.expired()) return abandonTask(task, nullptr);
            failLoad(task, error);
        });
}

void EmulationSession::finishLoadStep(std::shared_ptr<LoadTask> task, PreparedCore prepared) {
    perf_log("first frame prepared title=" + task->item.title + " size=" + std::to_string(prepared.frame.width()) +
             "x" + std::to_string(prepared.frame.height()));
    if (!isCurrent(*task)) {
        abandonTask(task, prepared.core);
        return;
    }
    // The first frame's samples are not played.
    videoOutput_.present(prepared.frame, true);
    lastPublishedSourceFrameID_ = prepared.frame.sourceFrameID;
    core_ = std::move(prepared.core);

    if (task->item.console == ConsoleKind::pc98) applyPC98DiskState(*task);

    task->library->markPlayed(task->item);
    selectedROM_.set(task->library->item(task->item.id).value_or(task->item));

    audioOutput_->useBufferingProfile(audioBufferingProfile(*selectedROM_));

    framesSinceBatterySaveFlush_ = 0;
    nextBatteryFlushAttempt_ = 0;
    framesSinceVideoPublish_ = 0;
    resetPerformanceStats(task->item.title);
    audioClock_.queuedSamples = 0;
    audioOutput_->reset();

    status_.set(EmulatorStatus::loaded(task->item.console));
    loadingState_.set(std::nullopt);
    cancelLoadingTimeout();
    loadTask_.reset();
    finishTask(task);

    run();
}

void EmulationSession::failLoad(std::shared_ptr<LoadTask> task, std::exception_ptr error) {
    if (!isCurrent(*task)) {
        finishTask(task);
        return;
    }
    perf_log("load failed title=" + task->item.title + " error=" + describe(error));
    selectedROM_.set(task->library->item(task->item.id).value_or(task->item));
    core_.reset();
    videoOutput_.present(EmulatorFrame::blank(), true);
    report(error);
    loadTask_.reset();
    finishTask(task);
}

void EmulationSession::restoreBatterySave(const ROMItem& item, EmulatorCore& core) {
    // Every platform gets its stored battery memory back; a missing or unreadable file is skipped.
    auto url = batterySaves_->batterySaveURL(item);
    Bytes data;
    try {
        if (!files_->fileExists(url)) return;
        data = files_->readFile(url);
    } catch (...) {
        return;
    }
    core.loadSaveRAMData(data);
}

void EmulationSession::startLoadingTimeout(const UUID& token, const std::string& title, ConsoleKind console) {
    cancelLoadingTimeout();
    std::weak_ptr<int> alive = alive_;
    loadTimeoutTask_ = loop_.postAfter(loadingTimeout(console), [this, alive, token, title] {
        if (alive.expired()) return;
        loadTimeoutTask_.reset();
        if (loadToken_ != token || !isLoading()) return;
        // The workers keep running; the cancelled task drops what they bring and shuts down its core.
        cancelLoadTask();
        loadingState_.set(std::nullopt);
        status_.set(EmulatorStatus::failed("Loading timed out: " + title));
    });
}

void EmulationSession::cancelLoadingTimeout() {
    if (loadTimeoutTask_) loop_.cancel(*loadTimeoutTask_);
    loadTimeoutTask_.reset();
}

void EmulationSession::cancelLoadTask() {
    if (loadTask_) loadTask_->cancelled = true;
    loadTask_.reset();
}

// MARK: - Running

// The running loop's schedule. Held by the session and by the loop's queued wake-up; the session's part is
// dropped on cancel, and the flag stops any pass still queued.
struct EmulationSession::RunTask {
    RunTask(Nanoseconds period, Nanoseconds start) : pacer(period, start) {}
    FramePacer pacer;
    bool cancelled = false;
    std::optional<TaskID> wakeUp;
};

void EmulationSession::run() {
    // Without a core (a failed, cancelled or timed-out load) there is nothing to step: the status stays.
    if (!selectedROM_->has_value() || isLoading() || !core_) return;
    cancelRunTask();
    audioOutput_->reset();
    audioClock_.queuedSamples = 0;
    const ConsoleKind console = (*selectedROM_)->console;
    status_.set(EmulatorStatus::running(console));
    audioOutput_->useBufferingProfile(audioBufferingProfile(*selectedROM_));
    if (core_) {
        core_->setRuntimePaused(false);
        core_->resetRuntimeAudio();
        core_->setAudioSampleRate(audioOutput_->effectiveSampleRate());
    }
    audioClock_.sampleRate = audioOutput_->effectiveSampleRate();
    const double nominal = core_ ? core_->nominalFrameRate() : FramePacing::defaultFrameRate;
    const double fps = FramePacing::clampedFrameRate(nominal);
    const double pollRate = FramePacing::runtimePollingFrameRate(console, fps);
    audioClock_.framesPerSecond = fps;
    const std::uint64_t period = FramePacing::frameDurationNanoseconds(pollRate);
    perf_log("timing fps=" + perf_log_number(fps) + " pollFPS=" + perf_log_number(pollRate) +
             " frameNanoseconds=" + std::to_string(period));

    const Nanoseconds periodTime(static_cast<std::int64_t>(period));
    // The schedule starts now and its first step is taken at once.
    auto task = std::make_shared<RunTask>(periodTime, loop_.clock().now());
    runTask_ = task;
    ++runStartCount_;
    lastStepEnqueuedSamples_ = true;
    std::weak_ptr<int> alive = alive_;
    task->wakeUp = loop_.postAfter(Nanoseconds::zero(), [this, alive, task] {
        task->wakeUp.reset();
        runLoopPass(this, alive, task);
    });
}

Nanoseconds EmulationSession::framePeriod() const { return runTask_ ? runTask_->pacer.period() : Nanoseconds::zero(); }

void EmulationSession::cancelRunTask() {
    if (!runTask_) return;
    runTask_->cancelled = true;
    if (runTask_->wakeUp) loop_.cancel(*runTask_->wakeUp);
    runTask_->wakeUp.reset();
    runTask_.reset();
}

bool EmulationSession::shouldPrimeAudio() const {
    if (!lastStepEnqueuedSamples_) return false;
    std::optional<ConsoleKind> console;
    if (selectedROM_->has_value()) console = (*selectedROM_)->console;
    const auto& audio = *audioOutput_;
    return FramePacing::shouldPrime(
        true, console, audio.isPrepared(), FramePacing::queuedFrames(audio.queuedSampleCount(), audio.channelCount()),
        FramePacing::startThresholdFrames(audio.effectiveSampleRate(), audio.startBufferDuration()));
}

// Steps until the loop has to wait: back to back while priming (yielding after every sixth step), then
// one step per deadline. The session cancels the loop when it goes, so a pass never outlives it.
void EmulationSession::runLoopPass(EmulationSession* session, std::weak_ptr<int> alive, std::shared_ptr<RunTask> task) {
    for (;;) {
        if (task->cancelled || alive.expired()) return;
        session->stepOneFrame();
        // A failed step reported and cancelled the run.
        if (task->cancelled) return;
        MainLoop& loop = session->loop_;
        const auto decision = task->pacer.afterStep(loop.clock().now(), session->shouldPrimeAudio());
        if (decision.action == FramePacer::Action::stepNow) continue;
        auto next = [session, alive, task] {
            task->wakeUp.reset();
            runLoopPass(session, alive, task);
        };
        if (decision.action == FramePacer::Action::sleep) {
            task->wakeUp = loop.postAfter(decision.sleepFor, std::move(next));
        } else {
            loop.post(std::move(next));
        }
        return;
    }
}

namespace {
// Published frames carry no samples; one shared empty list keeps the step free of allocations.
const SharedSamples& no_samples() {
    static const SharedSamples empty = std::make_shared<const std::vector<float>>();
    return empty;
}
} // namespace

void EmulationSession::stepOneFrame() {
    if (!core_) return;
    // Held for the step: a report or an observer may drop the session's reference meanwhile.
    const std::shared_ptr<EmulatorCore> core = core_;
    core->setCPSButtonPreset(*cpsButtonPreset_);
    core->setControllerState(routedControllerState(latestControllerStateForCore_), 0);
    core->setPressedKeyboardKeys(pressedKeyboardKeys_);

    const Clock& clock = loop_.clock();
    const Nanoseconds t0 = clock.now();
    EmulatorFrame frame;
    try {
        frame = core->stepFrame();
    } catch (...) {
        report(std::current_exception());
        return;
    }
    const Nanoseconds t1 = clock.now();

    const bool isNew = FramePacing::isNewSourceFrame(frame.sourceFrameID, lastPublishedSourceFrameID_);
    std::optional<ConsoleKind> console;
    if (selectedROM_->has_value()) console = (*selectedROM_)->console;

    lastStepEnqueuedSamples_ = false;
    if (!console || !FramePacing::isOwnSoundPlatform(*console)) {
        const auto& samples = frame.audioSamples();
        audioOutput_->enqueue(samples, frame.audioChannelCount, core->audioSampleRate());
        audioClock_.queuedSamples += std::llround(audioClock_.sampleRate / audioClock_.framesPerSecond);
        lastStepEnqueuedSamples_ = !samples.empty();
    }

    const int interval = videoPublishIntervalFrames();
    bool didPublish = false;
    if (isNew) {
        framesSinceVideoPublish_ += 1;
        if (framesSinceVideoPublish_ >= interval) {
            EmulatorFrame published = frame;
            published.setAudioSamples(no_samples(), 1);
            const bool updatesObservable = console && FramePacing::isExternalFramePlatform(*console)
                                               ? videoOutput_.hasStructuralChange(published)
                                               : true;
            videoOutput_.present(published, updatesObservable);
            lastPublishedSourceFrameID_ = frame.sourceFrameID;
            framesSinceVideoPublish_ = 0;
            didPublish = true;
        }
    }

    framesSinceBatterySaveFlush_ += 1;
    if (framesSinceBatterySaveFlush_ >= std::max(FramePacing::batterySaveFlushFrames, nextBatteryFlushAttempt_)) {
        flushBatterySave();
    }

    if (performanceStats_.isEnabled()) {
        performanceStats_.noteFrame(static_cast<std::uint64_t>((t1 - t0).count()),
                                    FramePacing::queuedFrames(audioOutput_->queuedSampleCount(),
                                                              audioOutput_->channelCount()),
                                    audioOutput_->diagnosticsSnapshot(), interval, isNew, didPublish,
                                    frame.sourceFrameID);
    }
}

// MARK: - Reset, unload, reporting

void EmulationSession::reset() {
    flushBatterySave();
    if (!core_ || !selectedROM_->has_value() || isLoading()) return;
    cancelRunTask();
    core_->reset();
    EmulatorFrame frame;
    try {
        frame = core_->stepFrame();
    } catch (...) {
        report(std::current_exception());
        return;
    }
    videoOutput_.present(frame, true);
    core_->resetRuntimeAudio();
    lastPublishedSourceFrameID_ = videoOutput_.frame().sourceFrameID;
    audioClock_.queuedSamples = 0;
    audioOutput_->reset();
    framesSinceBatterySaveFlush_ = 0;
    nextBatteryFlushAttempt_ = 0;
    framesSinceVideoPublish_ = 0;
    status_.set(EmulatorStatus::loaded((*selectedROM_)->console));
}

void EmulationSession::unloadCurrentROM() {
    setPC98MouseCapture(false);
    resetPC98DiskState();
    loadToken_ = UUID::random();
    cancelLoadTask();
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    cancelRunTask();
    flushBatterySave();
    audioOutput_->stop();
    audioOutput_->reset();
    audioClock_.queuedSamples = 0;
    resetPerformanceStats(std::nullopt);
    if (core_) core_->shutdown();
    core_.reset();
    selectedROM_.set(std::nullopt);
    lastSaveStateURL_.set(std::nullopt);
    keyboardControllerState_ = ControllerState{};
    hardwareKeyboardKeys_.clear();
    virtualKeyboardKeys_.clear();
    pressedKeyboardKeys_.clear();
    virtualMouseLeftPressed_ = false;
    virtualMouseRightPressed_ = false;
    controllerMapping_->setMappingContext(std::nullopt, std::nullopt);
    videoOutput_.present(EmulatorFrame::blank(), true);
    status_.set(EmulatorStatus::idle());
    framesSinceVideoPublish_ = 0;
    lastPublishedSourceFrameID_.reset();
}

std::string EmulationSession::describe(std::exception_ptr error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void EmulationSession::report(const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    const std::string description = ours ? ours->description() : std::string(error.what());
    perf_log("runtime error=" + description);
    cancelRunTask();
    flushBatterySave();
    audioOutput_->stop();
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    status_.set(EmulatorStatus::failed(description));
}

void EmulationSession::report(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report(e);
        return;
    } catch (...) {
    }
    report(Error(describe(error)));
}

void EmulationSession::showMessage(std::string text) {
    cancelLoadingTimeout();
    loadingState_.set(std::nullopt);
    status_.set(EmulatorStatus::message(std::move(text)));
}

void EmulationSession::clearTransientStatus() {
    if (selectedROM_->has_value()) return;
    const auto kind = status_->kind();
    if (kind == EmulatorStatus::Kind::failed || kind == EmulatorStatus::Kind::message) {
        status_.set(EmulatorStatus::idle());
    }
}

// MARK: - Pieces the load and unload share

void EmulationSession::flushBatterySave() {
    if (!core_ || !selectedROM_->has_value()) return;
    const ROMItem& item = **selectedROM_;
    if (!is_battery_platform(item.console)) return;
    Bytes data = core_->saveRAMData();
    if (data.empty()) return;
    try {
        batterySaves_->save(data, item);
        framesSinceBatterySaveFlush_ = 0;
        nextBatteryFlushAttempt_ = 0;
        lastBatterySaveError_.reset();
    } catch (...) {
        // A write that keeps failing (a full disk, a lost folder) is tried again one flush period later and
        // told once per distinct error, instead of on every frame.
        const std::string description = describe(std::current_exception());
        nextBatteryFlushAttempt_ = framesSinceBatterySaveFlush_ + FramePacing::batterySaveFlushFrames;
        if (lastBatterySaveError_ != description) {
            std::printf("Battery save failed: %s\n", description.c_str());
            std::fflush(stdout);
            lastBatterySaveError_ = description;
        }
    }
}

void EmulationSession::resetVirtualComputerInputState() {
    hardwareKeyboardKeys_.clear();
    virtualKeyboardKeys_.clear();
    pressedKeyboardKeys_.clear();
    keyboardControllerState_ = ControllerState{};
    virtualMouseLeftPressed_ = false;
    virtualMouseRightPressed_ = false;
}

void EmulationSession::resetPC98DiskState() {
    if (pc98DiskHUDTask_) loop_.cancel(*pc98DiskHUDTask_);
    pc98DiskHUDTask_.reset();
    pc98MediaFiles_.set({});
    pc98MountedDiskIndices_.clear();
    pc98SelectedDiskIndex_.set(0);
    pc98TargetDrive_.set(RemovableMediaDrive::fdd1);
    pc98DiskHUDMessage_.set(std::nullopt);
}

void EmulationSession::applyPC98DiskState(const LoadTask& task) {
    pc98MediaFiles_.set(task.sortedMediaFiles);
    pc98MountedDiskIndices_[RemovableMediaDrive::fdd1] = task.primaryDiskIndex;
    if (task.secondDiskIndex) {
        pc98MountedDiskIndices_[RemovableMediaDrive::fdd2] = *task.secondDiskIndex;
        pc98SelectedDiskIndex_.set(*task.secondDiskIndex);
        pc98TargetDrive_.set(RemovableMediaDrive::fdd2);
        return;
    }
    pc98SelectedDiskIndex_.set(task.primaryDiskIndex);
    RemovableMediaDrive target = RemovableMediaDrive::fdd1;
    if (!task.sortedMediaFiles.empty() && task.sortedMediaFiles.front().driveHint) {
        auto hint = lowercased(record_support::trim_whitespace_and_newlines(*task.sortedMediaFiles.front().driveHint));
        if (hint == "fdd2" || hint == "2" || hint == "drive2") target = RemovableMediaDrive::fdd2;
    }
    pc98TargetDrive_.set(target);
}

void EmulationSession::setPC98MouseCapture(bool on) {
    const bool value = on && selectedROM_->has_value() && (*selectedROM_)->console == ConsoleKind::pc98;
    if (value == *isPC98MouseCaptured_) return;
    isPC98MouseCaptured_.set(value);
    if (!value && core_) core_->setMouseInput(0, 0, false, false);
}

void EmulationSession::setCPSButtonPreset(CPSButtonPreset preset) {
    cpsButtonPreset_.set(preset);
    releaseHiddenArcadeTouchButtons();
    applyCPSButtonPreset();
}

void EmulationSession::releaseHiddenArcadeTouchButtons() {
    static const std::vector<ControllerButton> initialD{ControllerButton::a, ControllerButton::b, ControllerButton::x,
                                                        ControllerButton::y};
    const auto& shown = isInitialDCabinet() ? initialD : cps_button_preset::visibleActionButtons(*cpsButtonPreset_);
    bool released = false;
    for (ControllerButton button : {ControllerButton::a, ControllerButton::b, ControllerButton::x, ControllerButton::y,
                                    ControllerButton::l, ControllerButton::r}) {
        if (std::find(shown.begin(), shown.end(), button) != shown.end()) continue;
        if (!touchControllerState_.isPressed(button)) continue;
        touchControllerState_.set(button, false);
        released = true;
    }
    // The controller and keyboard states stay: a physical button is still held.
    if (released) publishMergedControllerState();
}

void EmulationSession::applyCPSButtonPreset() {
    if (!core_) return;
    core_->setCPSButtonPreset(*cpsButtonPreset_);
    core_->setControllerState(routedControllerState(latestControllerStateForCore_), 0);
}

bool EmulationSession::isInitialDCabinet() const {
    if (!selectedROM_->has_value() || (*selectedROM_)->console != ConsoleKind::naomi2) return false;
    auto name = (*selectedROM_)->routedNaomiShortName();
    return name && (starts_with(*name, "initd") || starts_with(*name, "inidv3c"));
}

ControllerState EmulationSession::routedControllerState(const ControllerState& state) const {
    return isInitialDCabinet() ? state.routedForInitialD() : state;
}

void EmulationSession::resetPerformanceStats(std::optional<std::string> title) { performanceStats_.reset(std::move(title)); }

// MARK: - Input

namespace {

bool same_digital_controls(const ControllerState& a, const ControllerState& b) {
    for (ControllerButton button : controller_button::allCases()) {
        if (a.isPressed(button) != b.isPressed(button)) return false;
    }
    return a.mameService == b.mameService && a.mameTest == b.mameTest && a.mameMahjongMask == b.mameMahjongMask;
}

std::optional<MAMEMahjongButton> mahjong_key(KeyboardKey key) {
    using K = KeyboardKey;
    using M = MAMEMahjongButton;
    switch (key) {
    case K::digit1: return M::tileA;
    case K::digit2: return M::tileB;
    case K::digit3: return M::tileC;
    case K::digit4: return M::tileD;
    case K::digit5: return M::tileE;
    case K::digit6: return M::tileF;
    case K::digit7: return M::tileG;
    case K::digit8: return M::tileH;
    case K::digit9: return M::tileI;
    case K::digit0: return M::tileJ;
    case K::keyA: return M::tileK;
    case K::keyS: return M::tileL;
    case K::keyD: return M::tileM;
    case K::keyF: return M::tileN;
    case K::keyP: return M::pon;
    case K::keyC: return M::chi;
    case K::keyG: return M::kan;
    case K::keyH: return M::ron;
    case K::keyL: return M::reach;
    default: return std::nullopt;
    }
}

} // namespace

void EmulationSession::startExternalControllerMonitoring() {
    std::weak_ptr<int> alive = alive_;
    externalControllers_->start(
        [this, alive](const ControllerState& state) {
            if (alive.expired()) return;
            if (state == externalControllerState_) return;
            externalControllerState_ = state;
            publishMergedControllerState();
        },
        [this, alive](const ExternalControllerStatus& status) {
            if (alive.expired()) return;
            setExternalControllerStatus(status);
        },
        [this, alive](const std::string& text) {
            if (alive.expired()) return;
            if (text != *externalControllerDebug_) externalControllerDebug_.set(text);
        });
}

void EmulationSession::setExternalControllerStatus(const ExternalControllerStatus& status) {
    if (status == *externalControllerStatus_) return;
    externalControllerStatus_.set(status);
    // A controller that went away can leave no button held.
    if (!status.isConnected) {
        externalControllerState_ = ControllerState{};
        publishMergedControllerState();
    }
}

void EmulationSession::publishMergedControllerState() {
    ControllerState merged = touchControllerState_;
    merged.mergePressedButtons(externalControllerState_);
    merged.mergePressedButtons(keyboardControllerState_);
    latestControllerStateForCore_ = merged;
    // Stick and trigger motion reaches the core without waking the views.
    if (!same_digital_controls(merged, *controllerState_)) controllerState_.set(merged);
    if (core_) {
        core_->setCPSButtonPreset(*cpsButtonPreset_);
        core_->setControllerState(routedControllerState(merged), 0);
    }
}

void EmulationSession::setTouchButton(ControllerButton button, bool isPressed) {
    touchControllerState_.set(button, isPressed);
    if (isPressed) lastTouchInputLabel_.set(touchLabel(button));
    publishMergedControllerState();
}

void EmulationSession::set(MAMEMahjongButton button, bool isPressed) {
    const std::uint32_t bit = mame_mahjong_button::mask(button);
    std::uint32_t mask = touchControllerState_.mameMahjongMask.value_or(0);
    if (isPressed) {
        mask |= bit;
        lastTouchInputLabel_.set(std::string(mame_mahjong_button::label(button)));
    } else {
        mask &= ~bit;
    }
    touchControllerState_.mameMahjongMask = mask == 0 ? std::nullopt : std::optional<std::uint32_t>(mask);
    publishMergedControllerState();
}

void EmulationSession::setVirtualKeyboardKey(KeyboardKey key, bool isPressed) {
    if (isPressed) {
        virtualKeyboardKeys_.insert(key);
        lastTouchInputLabel_.set(virtualKeyboardLabel(key));
    } else {
        virtualKeyboardKeys_.erase(key);
    }
    applyKeyboardKeys();
}

void EmulationSession::setHardwareKeyboardKeys(std::set<KeyboardKey> keys) {
    hardwareKeyboardKeys_ = std::move(keys);
    applyKeyboardKeys();
}

void EmulationSession::applyKeyboardKeys() {
    pressedKeyboardKeys_ = hardwareKeyboardKeys_;
    pressedKeyboardKeys_.insert(virtualKeyboardKeys_.begin(), virtualKeyboardKeys_.end());
    if (core_) core_->setPressedKeyboardKeys(pressedKeyboardKeys_);

    const auto held = [this](KeyboardKey key) { return pressedKeyboardKeys_.count(key) != 0; };
    ControllerState state;
    if (selectedROM_->has_value()) {
        const ROMItem& item = **selectedROM_;
        if (item.usesMAMEMahjongControls()) {
            state.start = held(KeyboardKey::returnKey);
            state.select = held(KeyboardKey::backspace) || held(KeyboardKey::space);
            std::uint32_t mask = 0;
            for (KeyboardKey key : pressedKeyboardKeys_) {
                if (auto tile = mahjong_key(key)) mask |= mame_mahjong_button::mask(*tile);
            }
            if (mask != 0) state.mameMahjongMask = mask;
        } else {
            for (const auto& binding : InputProfile::defaultProfile(item.console, item.inputProfile).bindings) {
                if (held(binding.key)) state.set(binding.button, true);
            }
            if (item.console == ConsoleKind::model2) {
                state.mameService = held(KeyboardKey::f1);
                state.mameTest = held(KeyboardKey::f2);
            }
        }
    }
    keyboardControllerState_ = state;
    publishMergedControllerState();
}

bool EmulationSession::usesVirtualComputerInput() const {
    if (!selectedROM_->has_value()) return false;
    const ConsoleKind console = (*selectedROM_)->console;
    return console == ConsoleKind::pc98 || console == ConsoleKind::dos;
}

void EmulationSession::moveVirtualMouse(std::int64_t deltaX, std::int64_t deltaY) {
    if (!usesVirtualComputerInput() || !core_) return;
    core_->setMouseInput(deltaX, deltaY, virtualMouseLeftPressed_, virtualMouseRightPressed_);
    lastTouchInputLabel_.set(std::string("Mouse"));
}

void EmulationSession::setVirtualMouseButton(bool isLeft, bool isPressed) {
    if (!usesVirtualComputerInput() || !core_) return;
    (isLeft ? virtualMouseLeftPressed_ : virtualMouseRightPressed_) = isPressed;
    core_->setMouseInput(0, 0, virtualMouseLeftPressed_, virtualMouseRightPressed_);
    if (isPressed) lastTouchInputLabel_.set(std::string(isLeft ? "Left Click" : "Right Click"));
}

void EmulationSession::setTouchLocation(double x, double y, double width, double height, bool isPressed) {
    if (!selectedROM_->has_value() || (*selectedROM_)->console != ConsoleKind::threeDS || !core_) return;
    if (!(width > 0) || !(height > 0)) return;
    const EmulatorFrame frame = videoOutput_.frame();
    const double fx = x / width * frame.width();
    const double fy = y / height * frame.height();
    // A point that is no number says nothing about where the player touched.
    if (!std::isfinite(fx) || !std::isfinite(fy)) return;
    const auto clampTo = [](double value, int size) {
        const double top = std::max(0, size - 1);
        return static_cast<std::int64_t>(std::clamp(std::trunc(value), 0.0, top));
    };
    core_->setTouchState(clampTo(fx, frame.width()), clampTo(fy, frame.height()), isPressed);
}

std::string EmulationSession::touchLabel(ControllerButton button) const {
    using B = ControllerButton;
    const std::string plain(controller_button::label(button));
    if (!selectedROM_->has_value()) return plain;
    const ROMItem& item = **selectedROM_;
    if (isInitialDCabinet()) {
        switch (button) {
        case B::down: return "View";
        case B::left:
        case B::right: return "Steering";
        case B::a: return "Accelerator";
        case B::b: return "Brake";
        case B::x: return "Gear Up";
        case B::y: return "Gear Down";
        case B::start: return "Start";
        case B::select: return "Coin";
        default: return plain;
        }
    }
    if (item.usesTekkenControls()) {
        switch (button) {
        case B::a: return "Right Kick";
        case B::b: return "Left Kick";
        case B::x: return "Right Punch";
        case B::y: return "Left Punch";
        case B::l: return item.usesTekkenTagControls() ? "Tag" : "L";
        case B::start: return "Start";
        case B::select: return "Coin";
        default: return plain;
        }
    }
    switch (item.console) {
    case ConsoleKind::model3:
        switch (button) {
        case B::a: return "Punch";
        case B::b: return "Kick";
        case B::x: return "Guard";
        case B::y: return "Escape";
        case B::l: return "Service";
        case B::r: return "Test";
        case B::start: return "Start";
        case B::select: return "Coin";
        default: return plain;
        }
    case ConsoleKind::naomi:
    case ConsoleKind::naomi2:
    case ConsoleKind::cps:
    case ConsoleKind::neoGeo:
    case ConsoleKind::mame:
    case ConsoleKind::model2: return cps_button_preset::displayLabel(*cpsButtonPreset_, button);
    default: return plain;
    }
}

std::string EmulationSession::virtualKeyboardLabel(KeyboardKey key) {
    switch (key) {
    case KeyboardKey::arrowUp: return "Up";
    case KeyboardKey::arrowDown: return "Down";
    case KeyboardKey::arrowLeft: return "Left";
    case KeyboardKey::arrowRight: return "Right";
    case KeyboardKey::returnKey: return "Enter";
    case KeyboardKey::backspace: return "Backspace";
    case KeyboardKey::space: return "Space";
    case KeyboardKey::escape: return "Esc";
    case KeyboardKey::tab: return "Tab";
    default: {
        std::string text(keyboard_key::rawValue(key));
        for (auto& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    }
    }
}

// MARK: - Save states and pausing

bool EmulationSession::canControlRuntime() const { return selectedROM_->has_value() && core_ && !isLoading(); }

void EmulationSession::saveState(std::int64_t slot) {
    if (!canControlRuntime()) return;
    const std::shared_ptr<EmulatorCore> core = core_;
    try {
        const Bytes data = core->serializeState();
        lastSaveStateURL_.set(saveStates_->save(data, **selectedROM_, slot));
    } catch (...) {
        report(std::current_exception());
        return;
    }
    flushBatterySave();
}

void EmulationSession::loadState(std::int64_t slot) {
    if (!canControlRuntime()) return;
    const std::shared_ptr<EmulatorCore> core = core_;
    const ROMItem item = **selectedROM_;
    try {
        const Bytes data = files_->readFile(saveStates_->saveURL(item, slot));
        core->restoreState(data);
        EmulatorFrame frame = core->stepFrame();
        frame.setAudioSamples(no_samples(), 1);
        videoOutput_.present(frame, true);
        lastPublishedSourceFrameID_ = frame.sourceFrameID;
    } catch (...) {
        report(std::current_exception());
        return;
    }
    core->resetRuntimeAudio();
    flushBatterySave();
    audioOutput_->reset();
    audioClock_.queuedSamples = 0;
    status_.set(EmulatorStatus::paused(item.console));
    cancelRunTask();
}

void EmulationSession::pause() {
    if (!selectedROM_->has_value()) return;
    cancelRunTask();
    flushBatterySave();
    audioOutput_->stop();
    audioOutput_->reset();
    audioClock_.queuedSamples = 0;
    if (core_) {
        core_->setRuntimePaused(true);
        core_->resetRuntimeAudio();
    }
    status_.set(EmulatorStatus::paused((*selectedROM_)->console));
}

void EmulationSession::flushCurrentBatterySave(const ROMItem& item) {
    if (selectedROM_->has_value() && (*selectedROM_)->id == item.id) flushBatterySave();
}

} // namespace vestari
