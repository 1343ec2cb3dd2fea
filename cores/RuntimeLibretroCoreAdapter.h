#pragma once
#include <cstdint>

#include "cores/RetroPadLayout.h"
#include "cores/LibretroBridge.h"
#include "session/EmulatorCore.h"

namespace vestari {

// The adapter shape over a bridge whose core is loaded at run time: player 0's snapshot becomes
// the RetroPad word, a step runs one bridge frame (size read before the pixels) and returns its
// RGBA picture and mono samples at the bridge's rate, save states go through the bridge.
class RuntimeLibretroCoreAdapter : public EmulatorCore {
public:
    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return bridge_.sampleRate(); }
    double nominalFrameRate() const override { return bridge_.frameRate(); }
    void reset() override { bridge_.reset(); }
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    EmulatorFrame stepFrame() override;
    Bytes serializeState() override; // empty bridge state -> NESCoreError::invalidSaveState
    void restoreState(const Bytes& data) override { bridge_.restoreState(data); }

    // One bridge frame as the session sees it.
    static EmulatorFrame frameFromBridge(LibretroBridge& bridge);

protected:
    RuntimeLibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge, const RetroPadLayout& layout);

    ConsoleKind console_;
    LibretroBridge& bridge_;
    RetroPadLayout layout_;
};

} // namespace vestari
