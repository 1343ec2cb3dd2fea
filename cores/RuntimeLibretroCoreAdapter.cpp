/*
 * Runs one bridge frame per step and packs its picture and mono samples into the session's frame
 * type, while controller input and save states pass through the same bridge. The bridge is held by
 * reference, so it must outlive the adapter.
 */
#include "cores/RuntimeLibretroCoreAdapter.h"

#include "cores/LibretroCoreAdapter.h"
#include "session/NESCoreError.h"

namespace vestari {

RuntimeLibretroCoreAdapter::RuntimeLibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge,
                                                       const RetroPadLayout& layout)
    : console_(console), bridge_(bridge), layout_(layout) {}

void RuntimeLibretroCoreAdapter::setControllerState(const ControllerState& state, std::int64_t player) {
    // Input from any other player is dropped here, so it cannot overwrite the single mask the
    // bridge keeps.
    if (player != 0) return;
    bridge_.setInputMask(layout_.word(state));
}

EmulatorFrame RuntimeLibretroCoreAdapter::frameFromBridge(LibretroBridge& bridge) {
    bridge.runFrame();
    const std::int64_t width = bridge.videoWidth();
    const std::int64_t height = bridge.videoHeight();
    EmulatorFrame frame = LibretroCoreAdapter::frameOfPicture(bridge.sharedFrame(), width, height);
    frame.setAudioSamples(LibretroCoreAdapter::samplesFromBytes(bridge.copyAudioFloatMono()), 1);
    return frame;
}

EmulatorFrame RuntimeLibretroCoreAdapter::stepFrame() { return frameFromBridge(bridge_); }

Bytes RuntimeLibretroCoreAdapter::serializeState() {
    Bytes state = bridge_.serializeState();
    // Raised here so that a failed save is never handed on as a zero-length state.
    if (state.empty()) throw NESCoreError::invalidSaveState();
    return state;
}

} // namespace vestari
