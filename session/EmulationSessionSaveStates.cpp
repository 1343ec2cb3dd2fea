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
        if (runNotice_->has_value()) runNotice_.set(std::nullopt);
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
        // The game plays on, but its saves are being lost: the window says so, once, until a write succeeds.
        if (!runNotice_->has_value()) runNotice_.set("Battery save failed: " + description);
    }
}

} // namespace vestari
