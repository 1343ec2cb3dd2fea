#include "library/model/EmulatorFrame.h"

namespace vestari {
namespace {

const SharedBytes& emptyBytes() {
    static const SharedBytes empty = std::make_shared<const Bytes>();
    return empty;
}

const SharedSamples& emptySamples() {
    static const SharedSamples empty = std::make_shared<const std::vector<float>>();
    return empty;
}

// The blank picture is immutable, so every blank frame can share one buffer of zeros.
const SharedBytes& blankPixels() {
    static const SharedBytes zeros =
        std::make_shared<const Bytes>(std::size_t(EmulatorFrame::blankWidth) * EmulatorFrame::blankHeight * 4, 0);
    return zeros;
}

} // namespace

EmulatorFrame::EmulatorFrame() : pixels_(emptyBytes()), audioSamples_(emptySamples()) {}

EmulatorFrame::EmulatorFrame(int width, int height, SharedBytes pixels, EmulatorFramePixelFormat format)
    : EmulatorFrame() {
    setPixels(width, height, std::move(pixels));
    pixelFormat = format;
}

EmulatorFrame::EmulatorFrame(int width, int height, Bytes pixels, EmulatorFramePixelFormat format)
    : EmulatorFrame(width, height, share(std::move(pixels)), format) {}

EmulatorFrame EmulatorFrame::mapped(int width, int height, SharedFrameStorage storage, EmulatorFramePixelFormat format) {
    EmulatorFrame frame;
    frame.setMappedPixelStorage(width, height, std::move(storage));
    frame.pixelFormat = format;
    return frame;
}

EmulatorFrame EmulatorFrame::blank() { return EmulatorFrame(blankWidth, blankHeight, blankPixels()); }

const Bytes& EmulatorFrame::pixels() const { return *pixels_; }

std::size_t EmulatorFrame::bytesPerRow() const {
    if (mappedPixelStorage_) return static_cast<std::size_t>(mappedPixelStorage_->bytesPerRow());
    return static_cast<std::size_t>(width_) * 4;
}

void EmulatorFrame::setPixels(int width, int height, SharedBytes pixels) {
    if (!pixels) pixels = emptyBytes();
    require_frame_pixel_geometry(width, height, std::int64_t(width) * 4, pixels->size());
    width_ = width;
    height_ = height;
    pixels_ = std::move(pixels);
    mappedPixelStorage_.reset();
}

void EmulatorFrame::setMappedPixelStorage(int width, int height, SharedFrameStorage storage) {
    if (!storage) throw InvalidFramePixelsError("A mapped frame needs its pixel storage.");
    // The storage checked its own memory against its geometry; the frame's picture must fit in it too.
    require_frame_pixel_geometry(width, height, storage->bytesPerRow(), storage->byteCount());
    width_ = width;
    height_ = height;
    pixels_ = emptyBytes();
    mappedPixelStorage_ = std::move(storage);
}

void EmulatorFrame::setAudioSamples(std::vector<float> samples, int channelCount) {
    setAudioSamples(std::make_shared<const std::vector<float>>(std::move(samples)), channelCount);
}

void EmulatorFrame::setAudioSamples(SharedSamples samples, int channelCount) {
    audioSamples_ = samples ? std::move(samples) : emptySamples();
    audioChannelCount = channelCount;
}

std::string_view to_string(EmulatorFramePixelFormat format) {
    return format == EmulatorFramePixelFormat::bgra8 ? "bgra8" : "rgba8";
}

std::string_view to_string(EmulatorFrameDisplayRotation rotation) {
    return rotation == EmulatorFrameDisplayRotation::counterclockwise ? "counterclockwise" : "none";
}

} // namespace vestari
