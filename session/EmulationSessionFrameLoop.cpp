// The frame loop and publishing: run(), the paced passes, one step and its frame, sound and statistics.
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
using emulation_session::no_samples;

// Running

// The running loop's schedule. Held by the session and by the loop's queued wake-up; the session's part is
// dropped on cancel, and the flag stops any pass still queued.
struct EmulationSession::RunTask {
    RunTask(Nanoseconds period, Nanoseconds start) : pacer(period, start) {}
    FramePacer pacer;
    bool cancelled = false;
    std::optional<TaskID> wakeUp;
    // A yield is queued: its step comes anyway.
    bool yieldPending = false;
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
    // The device's audio thread asks for steps through the loop; the handler goes before the session does.
    MainLoop* loop = &loop_;
    audioOutput_->setStepRequestHandler([this, loop, alive] {
        loop->post([this, alive] {
            if (!alive.expired()) serveStepRequest();
        });
    });
    task->wakeUp = loop_.postAfter(Nanoseconds::zero(), [this, alive, task] {
        task->wakeUp.reset();
        runLoopPass(this, alive, task);
    });
}

Nanoseconds EmulationSession::framePeriod() const { return runTask_ ? runTask_->pacer.period() : Nanoseconds::zero(); }

Nanoseconds EmulationSession::pacedFramePeriod() const {
    return runTask_ ? runTask_->pacer.pacedPeriod() : Nanoseconds::zero();
}

void EmulationSession::cancelRunTask() {
    if (!runTask_) return;
    audioOutput_->setStepRequestHandler(nullptr);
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

std::optional<double> EmulationSession::audioPacingError() const {
    // Only a game whose samples go to the output follows its device.
    if (!lastStepEnqueuedSamples_) return std::nullopt;
    if (selectedROM_->has_value() && FramePacing::isOwnSoundPlatform((*selectedROM_)->console)) return std::nullopt;
    return audioOutput_->pacingFillError();
}

bool EmulationSession::deviceRequestsSteps() const {
    if (!lastStepEnqueuedSamples_) return false;
    if (selectedROM_->has_value() && FramePacing::isOwnSoundPlatform((*selectedROM_)->console)) return false;
    return audioOutput_->requestsSteps();
}

void EmulationSession::serveStepRequest() {
    const bool wanted = audioOutput_->takeStepRequest();
    const std::shared_ptr<RunTask> task = runTask_;
    if (!wanted || !task || task->cancelled || task->yieldPending) return;
    if (task->wakeUp) loop_.cancel(*task->wakeUp);
    task->wakeUp.reset();
    runLoopPass(this, alive_, task);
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
        const auto decision = task->pacer.afterStep(loop.clock().now(), session->shouldPrimeAudio(),
                                                    session->audioPacingError(), session->deviceRequestsSteps());
        if (decision.action == FramePacer::Action::stepNow) continue;
        auto next = [session, alive, task] {
            task->wakeUp.reset();
            task->yieldPending = false;
            runLoopPass(session, alive, task);
        };
        if (decision.action == FramePacer::Action::sleep) {
            task->wakeUp = loop.postAfter(decision.sleepFor, std::move(next));
        } else {
            task->yieldPending = true;
            loop.post(std::move(next));
        }
        return;
    }
}

void EmulationSession::stepOneFrame() {
    if (!core_) return;
    // Held for the step: a report or an observer may drop the session's reference meanwhile.
    const std::shared_ptr<EmulatorCore> core = core_;
    const Clock& clock = loop_.clock();
    Nanoseconds t0, t1;
    EmulatorFrame frame;
    std::exception_ptr error;
    std::optional<std::string> notice;
    {
        // Only the core's part: what the views do with the frame below runs without the lock.
        std::lock_guard lock(coreLock_);
        if (stoppedForGood_) return;
        core->setCPSButtonPreset(*cpsButtonPreset_);
        core->setControllerState(routedControllerState(latestControllerStateForCore_), 0);
        core->setPressedKeyboardKeys(pressedKeyboardKeys_);
        t0 = clock.now();
        try {
            frame = core->stepFrame();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) notice = core->takeRuntimeNotice();
        t1 = clock.now();
    }
    if (error) {
        report(error);
        return;
    }
    if (notice) runNotice_.set(std::move(*notice));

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

void EmulationSession::resetPerformanceStats(std::optional<std::string> title) { performanceStats_.reset(std::move(title)); }

} // namespace vestari
