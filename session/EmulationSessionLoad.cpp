// The load road: from load() through the workers' steps to the first frame and the run.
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

namespace {

constexpr std::string_view loadingTitle = LoadingIndicatorState::romLoadingTitle;

// Compares paths by spelling alone: "a/./b/../c" becomes "a/c". The disk is not read, so symbolic
// links are not resolved.
std::string standardized(const std::filesystem::path& path) { return path.lexically_normal().string(); }

} // namespace

// Load

void EmulationSession::load(const ROMItem& item, SessionLibrary& library) {
    // The old game is still selected and its core still installed at this point, so the mouse,
    // keys and buttons are released in the core they were pressed for.
    setPC98MouseCapture(false);
    resetVirtualComputerInputState();
    resetPC98DiskState();

    controllerMapping_->setMappingContext(item.console, item.id.text());

    cancelRunTask();
    // Has to come after the run is stopped and before the core is shut down below, while the old
    // game's battery memory can still be read.
    flushBatterySave();

    // Kept past the reset, because the new load has to wait until the cancelled one has wound up.
    auto previous = loadTask_;
    if (loadTask_) loadTask_->cancel();
    cancelLoadingTimeout();
    loadTask_.reset();

    {
        // Withdrawing the shared core and shutting it down happen under one lock, so code that
        // takes coreLock_ does not meet a core halfway through its shutdown.
        std::lock_guard lock(coreLock_);
        shareInstalledCore(nullptr, std::nullopt);
        if (core_) core_->shutdown();
    }
    core_.reset();

    // From here on, steps of an earlier load fail isCurrent(), because their token no longer
    // matches.
    loadToken_ = UUID::random();

    std::filesystem::path fileURL;
    // A file that cannot be located ends the load before a task or a timeout exists, so there is
    // nothing to cancel on this path.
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
    // Finds which disk image is the main file by comparing normalized paths, as the library may
    // spell the same path in two ways.
    const std::string filePath = standardized(fileURL);
    for (std::size_t i = 0; i < mediaURLs.size(); ++i) {
        if (standardized(mediaURLs[i]) == filePath) {
            task->primaryDiskIndex = static_cast<std::int64_t>(i);
            break;
        }
    }
    // The second drive gets the first image that is not the primary. With images 0, 1 and 2 and
    // the main file at 1, the second disk is 0; when the primary is the only image, the index
    // stays unset.
    for (std::size_t i = 0; i < mediaURLs.size(); ++i) {
        if (static_cast<std::int64_t>(i) != task->primaryDiskIndex) {
            task->secondDiskIndex = static_cast<std::int64_t>(i);
            break;
        }
    }
    // A plain pointer: the library has to outlive the load, since finishLoadStep() and failLoad()
    // still use it.
    task->library = &library;
    task->previous = previous;
    task->startedAt = Date::now();

    perf_log("load requested title=" + item.title + " console=" + std::string(console_kind::rawValue(item.console)));
    setLoadingDetail({std::string(loadingTitle), "Reading file", 0.15, task->startedAt});
    startLoadingTimeout(task->token, item.title, item.console);

    loadTask_ = task;
    startLoadTask(task);
}

// Drops the load through both a new token and the task's own cancellation. Steps already under way
// are not interrupted here; they notice at their next isCurrent() check and clean up themselves.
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

// Both tests are needed. A newer load changes the token, while a timeout leaves loadToken_ alone
// and marks its task only by cancelling it.
bool EmulationSession::isCurrent(const LoadTask& task) const { return !task.cancelled && task.token == loadToken_; }

// Runs its waiters once, however often it is called. The flag is set before they run, because
// waitForPreviousTask() tests it again. The list is moved out first so that a waiter cannot alter
// it during the loop, and dropping previous keeps finished loads from chaining up in memory.
void EmulationSession::finishTask(const std::shared_ptr<LoadTask>& task) {
    if (task->finished) return;
    task->finished = true;
    task->previous.reset();
    auto waiters = std::move(task->whenFinished);
    task->whenFinished.clear();
    for (auto& waiter : waiters) waiter();
}

// The way out for a load that already owns a core. Shutdown comes before finishTask(), so the next
// load starts only after this core has let go of what it held.
void EmulationSession::abandonTask(const std::shared_ptr<LoadTask>& task, const std::shared_ptr<EmulatorCore>& core) {
    if (core) core->shutdown();
    finishTask(task);
}

// Queues a step on the loop instead of calling it, which lets other events run between steps. The
// closure owns the task and so keeps it alive after loadTask_ has moved on.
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

// Lets loads run strictly one after another. With A, B and C requested in quick succession, C
// waits for B and B, though cancelled, waits for A before it finishes, so C's worker cannot start
// while A's is still busy.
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
    // Checked only after the wait. Finishing a cancelled task earlier would wake its successor
    // while an older load was still running.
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
    // The worker gets copies of what it needs, so it does not read the session or the task from
    // another thread.
    FileOperations* files = files_;
    const bool pathLoaded = isPathLoadedPlatform(task->item.console);
    const std::filesystem::path url = task->fileURL;
    std::weak_ptr<int> alive = alive_;
    workers_.run<SharedBytes>(
        delivery_,
        [files, pathLoaded, url]() -> SharedBytes {
            // Platforms loaded by path get empty bytes here and work from the URL that
            // createCoreStep() passes beside them; the log line then shows 0 bytes.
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

// Builds and loads the core on a worker, from copied values. Until the result is delivered the
// worker's closure is the core's only holder, so a failure there has to shut it down itself.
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
    const std::stop_token stop = task->stopSource.get_token();
    std::weak_ptr<int> alive = alive_;
    workers_.run<std::shared_ptr<EmulatorCore>>(
        delivery_,
        [makeCore, item, url, mediaURLs, secondDisk, data, stop]() -> std::shared_ptr<EmulatorCore> {
            std::shared_ptr<EmulatorCore> core = makeCore(item.console);
            // The injected factory may decline a console by returning null; the standard factory
            // then takes over.
            if (!core) core = EmulatorCoreFactory::makeCore(item.console);
            // Both launch profiles and the stop token are set ahead of load(), since the load is
            // what they are meant to steer.
            core->setPC98DOSLaunchProfile(item.effectivePC98DOSLaunchProfile());
            core->setDOSLaunchProfile(item.effectiveDOSLaunchProfile());
            core->setLoadStopToken(stop);
            try {
                core->load(*data, url);
                // A lone image needs no media setup, as load() already receives the main file.
                // Only with two or more is the list handed over and the second disk put into FDD2.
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
    // The save goes in before firstVisibleFrame() runs, so the game finds its battery memory from
    // the first frame on.
    restoreBatterySave(task->item, *core);
    // A core exists from this step onward, so a stale load has to leave through abandonTask();
    // finishTask() alone would drop the core without a shutdown.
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
    // Copied for the worker, which sets it on the core before the first frame is made.
    const CPSButtonPreset preset = *cpsButtonPreset_;
    std::weak_ptr<int> alive = alive_;
    workers_.run<PreparedCore>(
        delivery_,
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
            // Core and frame travel together, so the receiver can either install both or shut the
            // core down.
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

// Hands the core over to the session. The staleness test is the last one: what follows runs in a
// single pass on the loop, so no other loop event can cancel the load halfway through the
// installation.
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

    // Needs core_ in place, so it cannot move above the assignment.
    if (task->item.console == ConsoleKind::pc98) applyPC98DiskState(*task);

    // The record is fetched again after markPlayed(), so the selection carries the updated one. If
    // the library no longer has the item, the copy taken at load() serves instead.
    task->library->markPlayed(task->item);
    selectedROM_.set(task->library->item(task->item.id).value_or(task->item));
    // Ends the gap that load() opened by sharing a null core. It follows the selection, because
    // the two are shared as a pair.
    shareInstalledCore(core_, *selectedROM_);

    audioOutput_->useBufferingProfile(audioBufferingProfile(*selectedROM_));

    // Counters and queued audio restart here, so nothing counted for the previous game affects the
    // new one.
    framesSinceBatterySaveFlush_ = 0;
    nextBatteryFlushAttempt_ = 0;
    framesSinceVideoPublish_ = 0;
    resetPerformanceStats(task->item.title);
    audioClock_.queuedSamples = 0;
    audioOutput_->reset();

    status_.set(EmulatorStatus::loaded(task->item.console));
    loadingState_.set(std::nullopt);
    cancelLoadingTimeout();
    // The parameter still owns the task after this reset, so finishTask() can run. Waiting loads
    // are woken before run() begins.
    loadTask_.reset();
    finishTask(task);

    run();
}

// Errors of a stale load are swallowed, so they cannot overwrite the screen or status of the load
// that replaced it. For a current one the failed game becomes the selection, with no core and a
// blank picture.
void EmulationSession::failLoad(std::shared_ptr<LoadTask> task, std::exception_ptr error) {
    if (!isCurrent(*task)) {
        finishTask(task);
        return;
    }
    perf_log("load failed title=" + task->item.title + " error=" + describe(error));
    task->library->releaseRefusedFileURL(task->fileURL);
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
    // The existence check is inside the try as well, so a failing check is treated like a missing
    // file and the game starts without a stored save.
    try {
        if (!files_->fileExists(url)) return;
        data = files_->readFile(url);
    } catch (...) {
        return;
    }
    core.loadSaveRAMData(data);
}

// Token and title are captured by value, because loadTask_ may belong to another load by the time
// the timer fires.
void EmulationSession::startLoadingTimeout(const UUID& token, const std::string& title, ConsoleKind console) {
    cancelLoadingTimeout();
    std::weak_ptr<int> alive = alive_;
    loadTimeoutTask_ = loop_.postAfter(loadingTimeout(console), [this, alive, token, title] {
        if (alive.expired()) return;
        // The timer has fired, so its handle is dropped first; cancelLoadingTimeout() would
        // otherwise try to cancel a spent one.
        loadTimeoutTask_.reset();
        // Either a newer load has taken over or this one is already done; in both cases the status
        // belongs to someone else.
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

// Only the session's reference goes. A step or worker in flight still holds the task and finishes
// it, which releases any load waiting on it.
void EmulationSession::cancelLoadTask() {
    if (loadTask_) loadTask_->cancel();
    loadTask_.reset();
}

} // namespace vestari
