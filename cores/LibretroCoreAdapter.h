#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "cores/LibretroBridge.h"
#include "cores/RetroPadLayout.h"
#include "session/EmulatorCore.h"
#include "session/LinearAudioResampler.h"

namespace vestari {

// The shape every libretro adapter shares: player 0's snapshot becomes the bridge's RetroPad word,
// a step runs one bridge frame and returns its RGBA picture and mono samples, save states go
// through the bridge. Adapters hold no locks; the bridge guards its own buffers.
class LibretroCoreAdapter : public EmulatorCore {
public:
    ConsoleKind console() const override { return console_; }
    double audioSampleRate() const override { return bridge_.sampleRate(); }
    double nominalFrameRate() const override { return 60.0988; }
    void reset() override { bridge_.reset(); }
    void setControllerState(const ControllerState& state, std::int64_t player) override;
    EmulatorFrame stepFrame() override;
    Bytes serializeState() override; // empty bridge state -> NESCoreError::invalidSaveState
    void restoreState(const Bytes& data) override;

    const RetroPadLayout& layout() const { return layout_; }
    LibretroBridge& bridge() { return bridge_; }

    // Samples of a bridge audio buffer: native floats, a trailing incomplete one dropped.
    static std::vector<float> samplesFromBytes(const Bytes& bytes);
    // The bridge's latest picture as a frame of width x height (each at least 1), in the format the bridge
    // kept it; a picture of another size becomes a transparent black one of that size.
    static EmulatorFrame frameOfPicture(const LibretroVideoFrame& picture, std::int64_t width, std::int64_t height);

protected:
    LibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge, const RetroPadLayout& layout);
    // One bridge frame with its mono samples, unresampled.
    EmulatorFrame stepBridgeFrame(bool sizeBeforePixels);

    ConsoleKind console_;
    LibretroBridge& bridge_;
    RetroPadLayout layout_;
};

// The adapters whose audio is converted to the session's rate (Genesis Plus GX, Snes9x).
class ResamplingLibretroCoreAdapter : public LibretroCoreAdapter {
public:
    double audioSampleRate() const override { return outputSampleRate_; }
    // A finite rate above 8000 becomes the output rate; anything else is ignored.
    void setAudioSampleRate(double rate) override;
    void reset() override;
    void restoreState(const Bytes& data) override;
    EmulatorFrame stepFrame() override;

    double outputSampleRate() const { return outputSampleRate_; }
    std::optional<float> lastInputSample() const { return resampler_.lastInputSample(); }
    // Converts one frame's bridge samples at `inputRate` to the output rate.
    std::vector<float> resample(const std::vector<float>& samples, double inputRate);

protected:
    ResamplingLibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge, const RetroPadLayout& layout,
                                  LinearAudioResampler::CountRounding rounding);
    void clearCarriedSample() { resampler_.clearCarry(); }

private:
    double outputSampleRate_ = 48000;
    LinearAudioResampler resampler_;
};

} // namespace vestari
