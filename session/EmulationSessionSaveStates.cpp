// Save states, pausing and battery flushes.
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

namespace {

// Both battery writers below ask this first; a platform outside the list gets no write and reports
// no failure.
bool is_battery_platform(ConsoleKind console) {
    switch (console) {
    case ConsoleKind::md:
    case ConsoleKind::masterSystem:
    case ConsoleKind::gameGear:
    case ConsoleKind::sg1000:
    case ConsoleKind::gb:
    case ConsoleKind::gbc:
    case ConsoleKind::gba:
    case ConsoleKind::nes:
    case ConsoleKind::ps1: return true;
    default: return false;
    }
}

} // namespace

// Save states and pausing

bool EmulationSession::canControlRuntime() const { return selectedROM_->has_value() && core_ && !isLoading(); }

void EmulationSession::saveState(std::int64_t slot) {
    if (!canControlRuntime()) return;
    // A local reference keeps the core alive until the function ends, whatever happens to core_.
    const std::shared_ptr<EmulatorCore> core = core_;
    try {
        const Bytes data = [&] {
            // The lock covers only the serialising; the file is written after it is released, so
            // slow storage does not hold up others waiting for the core.
            std::lock_guard lock(coreLock_);
            return core->serializeState();
        }();
        lastSaveStateURL_.set(saveStates_->save(data, **selectedROM_, slot));
    } catch (...) {
        report(std::current_exception());
        return;
    }
    flushBatterySave();
}

// Restores a slot and leaves the game paused on a freshly stepped frame. A failure in the read,
// restore, step or presentation is reported, and the audio reset, flush and status change are
// skipped.
void EmulationSession::loadState(std::int64_t slot) {
    if (!canControlRuntime()) return;
    const std::shared_ptr<EmulatorCore> core = core_;
    const ROMItem item = **selectedROM_;
    try {
        // Read before the lock is taken, so a missing or unreadable file fails without touching
        // the core.
        const Bytes data = files_->readFile(saveStates_->saveURL(item, slot));
        EmulatorFrame frame = [&] {
            std::lock_guard lock(coreLock_);
            // writeBatterySaveFromAnotherThread() sets this flag under the same lock, so once its
            // last save is under way no restore can change the game.
            if (stoppedForGood_) throw Error("The game was stopped.");
            core->restoreState(data);
            // One step yields a picture of the restored moment to show while paused.
            return core->stepFrame();
        }();
        // The step's own sound is dropped, since the game is about to stand still.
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
    // The clock's count must drop with the output's queue, or it would include samples that no
    // longer exist.
    audioClock_.queuedSamples = 0;
    status_.set(EmulatorStatus::paused(item.console));
    cancelRunTask();
}

void EmulationSession::pause() {
    if (selectedROM_->has_value()) pauseAndFlush();
}

std::optional<std::string> EmulationSession::pauseAndWriteBatterySave() {
    if (!selectedROM_->has_value() || !core_) return std::nullopt;
    // A quit's last write: its failure is told even when an earlier one said the same.
    lastBatterySaveError_.reset();
    return pauseAndFlush();
}

// The run task is cancelled before the flush so that the loop has been told to stop before the
// save is taken. A game must be selected, because the status line dereferences selectedROM_;
// pause() and pauseAndWriteBatterySave() check that. Returns the flush's error text, or nullopt.
std::optional<std::string> EmulationSession::pauseAndFlush() {
    cancelRunTask();
    auto failure = flushBatterySave();
    audioOutput_->stop();
    audioOutput_->reset();
    audioClock_.queuedSamples = 0;
    if (core_) {
        core_->setRuntimePaused(true);
        core_->resetRuntimeAudio();
    }
    status_.set(EmulatorStatus::paused((*selectedROM_)->console));
    return failure;
}

std::optional<std::string> EmulationSession::flushCurrentBatterySave(const ROMItem& item) {
    // flushBatterySave() writes whichever game is selected, so the ids are compared to keep a
    // caller from flushing a different game than it meant.
    if (selectedROM_->has_value() && (*selectedROM_)->id == item.id) return flushBatterySave();
    return std::nullopt;
}

// nullopt covers both a completed write and nothing to write; text means the write failed.
std::optional<std::string> EmulationSession::flushBatterySave() {
    if (!core_ || !selectedROM_->has_value()) return std::nullopt;
    const ROMItem& item = **selectedROM_;
    if (!is_battery_platform(item.console)) return std::nullopt;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(coreLock_);
        // Written from another thread already, and the game stopped there.
        if (stoppedForGood_) return std::nullopt;
        Bytes data = core_->saveRAMData();
        // An empty result is not saved, so it cannot replace an existing battery file.
        if (data.empty()) return std::nullopt;
        try {
            // Saved while the lock is still held: the off-thread writer does the same, so the two
            // writes cannot overlap.
            batterySaves_->save(data, item);
        } catch (...) {
            failure = describe(std::current_exception());
        }
    }
    if (!failure) {
        // Any success restarts the flush period, and forgetting the last error lets the same
        // failure be told again later.
        framesSinceBatterySaveFlush_ = 0;
        nextBatteryFlushAttempt_ = 0;
        lastBatterySaveError_.reset();
        if (runNotice_->has_value()) runNotice_.set(std::nullopt);
        return std::nullopt;
    }
    // A write that keeps failing (a full disk, a lost folder) is tried again one flush period later and told once
    // per distinct error, instead of on every frame.
    nextBatteryFlushAttempt_ = framesSinceBatterySaveFlush_ + FramePacing::batterySaveFlushFrames;
    if (lastBatterySaveError_ != *failure) {
        std::printf("Battery save failed: %s\n", failure->c_str());
        std::fflush(stdout);
        lastBatterySaveError_ = *failure;
    }
    // The game plays on, but its saves are being lost: the window says so, once, until a write succeeds.
    if (!runNotice_->has_value()) runNotice_.set("Battery save failed: " + *failure);
    return failure;
}

// Last-resort save for when the main thread may be stuck holding the core. It waits at most the
// given time and returns busy with nothing changed if the lock does not come free. It reads
// sharedCore_ and sharedItem_, not the core_ and selectedROM_ that the main thread's methods use.
EmulationSession::OffThreadBatteryWrite EmulationSession::writeBatterySaveFromAnotherThread(std::chrono::milliseconds wait) {
    using Outcome = OffThreadBatteryWrite::Outcome;
    std::unique_lock lock(coreLock_, std::defer_lock);
    if (!lock.try_lock_for(wait)) return {Outcome::busy, {}};
    // From here on the main thread, should it come back, neither steps the game nor writes over this save.
    stoppedForGood_ = true;
    // The stop flag is already set and is not undone here, so the game stays stopped even when
    // nothing is written or the write fails.
    if (!sharedCore_ || !sharedItem_ || !is_battery_platform(sharedItem_->console)) return {Outcome::nothingToWrite, {}};
    try {
        const Bytes data = sharedCore_->saveRAMData();
        if (data.empty()) return {Outcome::nothingToWrite, {}};
        batterySaves_->save(data, *sharedItem_);
        return {Outcome::written, {}};
    } catch (...) {
        return {Outcome::failed, describe(std::current_exception())};
    }
}

} // namespace vestari
