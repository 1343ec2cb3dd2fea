/*
 * Adapts a libretro bridge to the emulator core interface. A step runs one bridge frame, then
 * collects the picture, its reported size and the mono samples in separate bridge calls and joins
 * them into one EmulatorFrame. The resampling variant takes that same step and swaps the samples
 * for ones at its output rate. Its resampler carries state from one frame to the next, so reset
 * and a successful restore clear it.
 */
#include "cores/LibretroCoreAdapter.h"

#include <cmath>
#include <cstring>

#include "session/NESCoreError.h"

namespace vestari {

LibretroCoreAdapter::LibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge, const RetroPadLayout& layout)
    : console_(console), bridge_(bridge), layout_(layout) {}

void LibretroCoreAdapter::setControllerState(const ControllerState& state, std::int64_t player) {
    if (player != 0) return;
    bridge_.setInputMask(layout_.word(state));
}

std::vector<float> LibretroCoreAdapter::samplesFromBytes(const Bytes& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    // Copying bytes avoids reading floats through a byte pointer; the guard skips memcpy when an
    // empty vector may have a null pointer.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

EmulatorFrame LibretroCoreAdapter::frameOfPicture(const LibretroVideoFrame& picture, std::int64_t width,
                                                  std::int64_t height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (picture.bytes && picture.width == width && picture.height == height) {
        // A row converter marks core pixels, whose rows may be padded, so the stride goes along
        // and no tight size is checked.
        if (picture.convertRow)
            return EmulatorFrame::corePixels(static_cast<int>(width), static_cast<int>(height), picture.bytes,
                                             picture.bytesPerRow, picture.format, picture.convertRow);
        // Without a converter the rows must be tight RGBA8: 320x240 needs exactly 307200 bytes.
        if (picture.bytes->size() == static_cast<std::size_t>(width * height) * 4)
            return EmulatorFrame(static_cast<int>(width), static_cast<int>(height), picture.bytes);
    }
    // A reported size of 0x0 was raised to 1x1 above, so this yields four zero bytes, never an
    // empty picture.
    const auto expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return EmulatorFrame(static_cast<int>(width), static_cast<int>(height), EmulatorFrame::share(Bytes(expected, 0)));
}

EmulatorFrame LibretroCoreAdapter::stepBridgeFrame(bool sizeBeforePixels) {
    bridge_.runFrame();
    LibretroVideoFrame picture;
    std::int64_t width = 0, height = 0;
    if (sizeBeforePixels) {
        width = bridge_.videoWidth();
        height = bridge_.videoHeight();
        picture = bridge_.sharedFrame();
    } else {
        picture = bridge_.sharedFrame();
        width = bridge_.videoWidth();
        height = bridge_.videoHeight();
    }
    // A frame that doesn't match its reported size becomes a transparent black picture of that size.
    EmulatorFrame frame = frameOfPicture(picture, width, height);
    frame.setAudioSamples(bridge_.copyAudioSamples(), 1);
    return frame;
}

EmulatorFrame LibretroCoreAdapter::stepFrame() { return stepBridgeFrame(false); }

Bytes LibretroCoreAdapter::serializeState() {
    Bytes state = bridge_.serializeState();
    // An empty result is the bridge's only failure signal, so it becomes an exception here.
    if (state.empty()) throw NESCoreError::invalidSaveState();
    return state;
}

void LibretroCoreAdapter::restoreState(const Bytes& data) { bridge_.restoreState(data); }

ResamplingLibretroCoreAdapter::ResamplingLibretroCoreAdapter(ConsoleKind console, LibretroBridge& bridge,
                                                             const RetroPadLayout& layout,
                                                             LinearAudioResampler::CountRounding rounding)
    : LibretroCoreAdapter(console, bridge, layout), resampler_(rounding, 1) {}

void ResamplingLibretroCoreAdapter::setAudioSampleRate(double rate) {
    // NaN, infinities and 8000 itself leave the previous rate in place, 48000 at first.
    if (std::isfinite(rate) && rate > 8000) outputSampleRate_ = rate;
}

void ResamplingLibretroCoreAdapter::reset() {
    LibretroCoreAdapter::reset();
    resampler_.clearCarry();
}

void ResamplingLibretroCoreAdapter::restoreState(const Bytes& data) {
    LibretroCoreAdapter::restoreState(data);
    // Reached only if the restore didn't throw; a refused state keeps the carry, as the audio then
    // continues.
    resampler_.clearCarry();
}

std::vector<float> ResamplingLibretroCoreAdapter::resample(const std::vector<float>& samples, double inputRate) {
    return resampler_.process(samples, inputRate, outputSampleRate_);
}

EmulatorFrame ResamplingLibretroCoreAdapter::stepFrame() {
    EmulatorFrame frame = stepBridgeFrame(false);
    // Call this once per frame, in order, since each call also updates the resampler's carry.
    frame.setAudioSamples(resample(frame.audioSamples(), bridge_.sampleRate()), 1);
    return frame;
}

} // namespace vestari
