#include "cores/RuntimeLibretroCoreAdapter.h"

#include "cores/LibretroCoreAdapter.h"
#include "session/NESCoreError.h"

namespace vestari {

RuntimeLibretroCoreAdapter::RuntimeLibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge,
                                                       const RetroPadLayout& layout)
    : console_(console), bridge_(bridge), layout_(layout) {}

void RuntimeLibretroCoreAdapter::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player != 0) return;
    bridge_.setInputMask(layout_.word(state));
}

EmulatorFrame RuntimeLibretroCoreAdapter::frameFromBridge(LibretroBridge& bridge) {
    bridge.runFrame();
    std::int64_t width = bridge.videoWidth();
    std::int64_t height = bridge.videoHeight();
    Bytes pixels = bridge.copyFrameRGBA();
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    const auto expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (pixels.size() != expected) pixels.assign(expected, 0);
    EmulatorFrame frame(static_cast<int>(width), static_cast<int>(height), std::move(pixels));
    frame.setAudioSamples(LibretroCoreAdapter::samplesFromBytes(bridge.copyAudioFloatMono()), 1);
    return frame;
}

EmulatorFrame RuntimeLibretroCoreAdapter::stepFrame() { return frameFromBridge(bridge_); }

Bytes RuntimeLibretroCoreAdapter::serializeState() {
    Bytes state = bridge_.serializeState();
    if (state.empty()) throw NESCoreError::invalidSaveState();
    return state;
}

} // namespace vestari
