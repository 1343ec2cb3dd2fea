#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/model/ControllerState.h"
#include "library/model/EmulatorFrame.h"
#include "library/model/LaunchProfiles.h"
#include "platform/Bytes.h"
#include "library/model/KeyboardKey.h"
#include "session/RemovableMediaDrive.h"

namespace vestari {

// The one interface through which the session drives any emulation core. Calls never overlap:
// during a load they come from background workers one after the other, afterwards from the main
// thread. Every operation after load() except stepFrame() has a default: setters and commands do
// nothing, saveRAMData() is empty, and the save-state operations throw NESCoreError::invalidSaveState.
class EmulatorCore {
public:
    virtual ~EmulatorCore() = default;

    virtual ConsoleKind console() const = 0;
    // Samples per second per channel of the audio stepFrame() returns.
    virtual double audioSampleRate() const = 0;
    // Frames per second of the emulated machine; the session uses it only within 30 to 240.
    virtual double nominalFrameRate() const = 0;
    // The whole game file (empty for platforms that load from the path) and the file's location.
    virtual void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) = 0;
    // Given before load(): asked to stop when the load is abandoned (timed out, cancelled, superseded, or the
    // session going away). A core whose load waits on an outside runtime gives up then and ends what it started.
    virtual void setLoadStopToken(std::stop_token token) { (void)token; }

    virtual void reset() {}
    virtual void setAudioSampleRate(double rate) { (void)rate; }
    virtual void setControllerState(const ControllerState& state, std::int64_t player) {
        (void)state;
        (void)player;
    }
    virtual void setPressedKeyboardKeys(const std::set<KeyboardKey>& keys) { (void)keys; }
    virtual void setPC98DOSLaunchProfile(const std::optional<PC98DOSLaunchProfile>& profile) { (void)profile; }
    virtual void setDOSLaunchProfile(const std::optional<DOSLaunchProfile>& profile) { (void)profile; }
    virtual void setMouseInput(std::int64_t deltaX, std::int64_t deltaY, bool leftPressed, bool rightPressed) {
        (void)deltaX;
        (void)deltaY;
        (void)leftPressed;
        (void)rightPressed;
    }
    virtual void setCPSButtonPreset(CPSButtonPreset preset) { (void)preset; }
    virtual void setTouchState(std::int64_t x, std::int64_t y, bool isPressed) {
        (void)x;
        (void)y;
        (void)isPressed;
    }
    virtual void configureRemovableMedia(const std::vector<std::filesystem::path>& urls) { (void)urls; }
    virtual void selectRemovableMedia(std::int64_t index, RemovableMediaDrive drive) {
        (void)index;
        (void)drive;
    }
    virtual EmulatorFrame stepFrame() = 0;
    virtual Bytes serializeState();              // throws NESCoreError::invalidSaveState
    virtual void restoreState(const Bytes& data); // throws NESCoreError::invalidSaveState
    virtual Bytes saveRAMData() { return {}; }
    virtual void loadSaveRAMData(const Bytes& data) { (void)data; }
    virtual void resetRuntimeAudio() {}
    virtual void setRuntimePaused(bool paused) { (void)paused; }
    // A word for the status line about the run that the last step learnt (taken once); none by default.
    virtual std::optional<std::string> takeRuntimeNotice() { return std::nullopt; }
    // Releases the game and everything the core started; called before the session drops the core.
    virtual void shutdown() {}
};

} // namespace vestari
