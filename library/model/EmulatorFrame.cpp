#include "library/model/EmulatorFrame.h"

#include <algorithm>
#include <array>
#include <atomic>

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

EmulatorFrame EmulatorFrame::corePixels(int width, int height, SharedBytes bytes, std::size_t bytesPerRow,
                                        EmulatorFramePixelFormat format, RGBARowConverter convertRow) {
    if (format != EmulatorFramePixelFormat::xrgb8888 && format != EmulatorFramePixelFormat::rgb565)
        throw InvalidFramePixelsError("A core's picture is xrgb8888 or rgb565.");
    if (!bytes || !convertRow) throw InvalidFramePixelsError("A core's picture needs its pixels.");
    if (width < 0 || bytesPerRow < std::size_t(width) * frame_bytes_per_pixel(format))
        throw InvalidFramePixelsError("Frame rows of " + std::to_string(bytesPerRow) + " bytes cannot hold " +
                                      std::to_string(width) + " pixels of " +
                                      std::to_string(frame_bytes_per_pixel(format)) + " bytes.");
    // Rows checked above; this checks the height and that the memory holds every row.
    require_frame_pixel_geometry(0, height, static_cast<std::int64_t>(bytesPerRow), bytes->size());
    EmulatorFrame frame;
    frame.width_ = width;
    frame.height_ = height;
    auto core = std::make_shared<CorePicture>();
    core->bytes = std::move(bytes);
    core->bytesPerRow = bytesPerRow;
    core->format = format;
    core->convertRow = convertRow;
    core->width = width;
    core->height = height;
    frame.core_ = std::move(core);
    return frame;
}

// The RGBA bytes of a thread's last few conversions, written again once no frame or reader holds them: a new
// vector would be zero-filled first on every read (as costly as the conversion itself), and readers such as
// the probe's checksums convert frame after frame while keeping the last one.
static std::shared_ptr<Bytes> recycledRGBABuffer(std::size_t size) {
    thread_local std::array<std::shared_ptr<Bytes>, 3> spares;
    thread_local std::size_t next = 0;
    for (auto& spare : spares) {
        if (spare && spare.use_count() == 1) {
            // Pairs with the release of the last other holder's reference: its reads come before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            spare->resize(size); // no fill when the size is unchanged
            return spare;
        }
    }
    auto fresh = std::make_shared<Bytes>(size);
    spares[next] = fresh;
    next = (next + 1) % spares.size();
    return fresh;
}

const SharedBytes& EmulatorFrame::CorePicture::rgba() const {
    std::call_once(converted, [this] {
        auto out = recycledRGBABuffer(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            convertRow(bytes->data() + std::size_t(y) * bytesPerRow, out->data() + std::size_t(y) * width * 4,
                       std::size_t(width));
        rgbaBytes = std::move(out);
    });
    return rgbaBytes;
}

EmulatorFrame EmulatorFrame::blank() { return EmulatorFrame(blankWidth, blankHeight, blankPixels()); }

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
    core_.reset();
}

void EmulatorFrame::setMappedPixelStorage(int width, int height, SharedFrameStorage storage) {
    if (!storage) throw InvalidFramePixelsError("A mapped frame needs its pixel storage.");
    // The storage checked its own memory against its geometry; the frame's picture must fit in it too.
    require_frame_pixel_geometry(width, height, storage->bytesPerRow(), storage->byteCount());
    width_ = width;
    height_ = height;
    pixels_ = emptyBytes();
    core_.reset();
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
    switch (format) {
    case EmulatorFramePixelFormat::bgra8: return "bgra8";
    case EmulatorFramePixelFormat::xrgb8888: return "xrgb8888";
    case EmulatorFramePixelFormat::rgb565: return "rgb565";
    default: return "rgba8";
    }
}

std::string_view to_string(EmulatorFrameDisplayRotation rotation) {
    return rotation == EmulatorFrameDisplayRotation::counterclockwise ? "counterclockwise" : "none";
}

} // namespace vestari
