#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/model/FlycastTextureFrameStorage.h"
#include "platform/Bytes.h"

namespace vestari {

// Layout of each pixel. rgba8 and bgra8: 4 bytes in that order. xrgb8888: a little-endian 32-bit word
// 0x00RRGGBB (bytes B, G, R, unused; shown as BGRA). rgb565: a little-endian 16-bit word, red on top.
enum class EmulatorFramePixelFormat { rgba8, bgra8, xrgb8888, rgb565 };
// Bytes of one pixel of `format`.
inline constexpr std::size_t frame_bytes_per_pixel(EmulatorFramePixelFormat format) {
    return format == EmulatorFramePixelFormat::rgb565 ? 2 : 4;
}
// Rotation to apply when showing the picture.
enum class EmulatorFrameDisplayRotation { none, counterclockwise };

using SharedSamples = std::shared_ptr<const std::vector<float>>;
using SharedFrameStorage = std::shared_ptr<const FlycastTextureFrameStorage>;

// One step's picture plus the audio produced with it: the unit every core returns. A cheap value: the pixel
// bytes, the mapped storage and the samples are immutable buffers shared by reference, so copying, presenting
// and publishing a frame never copy them.
//
// The picture's size and memory are set only through the checked constructors and setters, which refuse
// (InvalidFramePixelsError) memory shorter than the picture; every reader may therefore walk
// bytesPerRow() × height() bytes.
class EmulatorFrame {
public:
    // 0 x 0, no pixels.
    EmulatorFrame();
    // Own pixels: rows of width pixels, top row first (unless flipped), at least width × height × 4 bytes.
    EmulatorFrame(int width, int height, SharedBytes pixels,
                  EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8);
    EmulatorFrame(int width, int height, Bytes pixels,
                  EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8);
    // A picture in mapped storage, with empty pixels; the storage's rows must hold width pixels and its
    // memory height rows.
    static EmulatorFrame mapped(int width, int height, SharedFrameStorage storage,
                                EmulatorFramePixelFormat format);
    // One row of `width` pixels of a core's format to RGBA8 (opaque alpha).
    using RGBARowConverter = void (*)(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width);
    // A picture in a core's own format (xrgb8888 or rgb565), rows `bytesPerRow` apart, shown as it is; its
    // RGBA8 bytes are made by `convertRow` on the first read of pixels(), sharedPixels() or withPixelBytes()
    // and shared by every copy of the frame. The frame's pixelFormat is rgba8: what those readers see.
    static EmulatorFrame corePixels(int width, int height, SharedBytes bytes, std::size_t bytesPerRow,
                                    EmulatorFramePixelFormat format, RGBARowConverter convertRow);

    // The black 256 x 240 rgba8 frame without samples that stands wherever there is no picture.
    static EmulatorFrame blank();
    static constexpr int blankWidth = 256;
    static constexpr int blankHeight = 240;

    int width() const { return width_; }
    int height() const { return height_; }
    // In pixelFormat's order; empty when the mapped storage carries the picture.
    const Bytes& pixels() const { return *sharedPixels(); }
    const SharedBytes& sharedPixels() const { return core_ ? core_->rgba() : pixels_; }
    const SharedFrameStorage& mappedPixelStorage() const { return mappedPixelStorage_; }
    // Row stride of the picture's memory: width × 4 for own pixels, the storage's for mapped ones.
    std::size_t bytesPerRow() const;
    // True when there is picture memory to show (own pixels, a core's pixels or mapped storage).
    bool hasPicture() const { return mappedPixelStorage_ || !pixels_->empty() || core_; }

    // Replace the picture (checked as the constructors do); the metadata fields stay.
    void setPixels(int width, int height, SharedBytes pixels);
    void setPixels(int width, int height, Bytes pixels) { setPixels(width, height, share(std::move(pixels))); }
    void setMappedPixelStorage(int width, int height, SharedFrameStorage storage);

    // op(std::span<const uint8_t> bytes, std::size_t bytesPerRow): the picture's memory, own or mapped
    // (inside the storage's access bracket), at least bytesPerRow × height bytes. Without a picture the span
    // is empty.
    template <class Op>
    decltype(auto) withPixelBytes(Op&& op) const {
        if (mappedPixelStorage_) {
            const std::size_t stride = bytesPerRow();
            return mappedPixelStorage_->withUnsafeBytes(
                [&](std::span<const std::uint8_t> bytes) -> decltype(auto) { return std::forward<Op>(op)(bytes, stride); });
        }
        const Bytes& own = pixels();
        return std::forward<Op>(op)(std::span<const std::uint8_t>(own.data(), own.size()), bytesPerRow());
    }

    // The picture as it is to be shown, without any conversion: op(bytes, bytesPerRow, format). A core's own
    // pixels in their format (xrgb8888 or rgb565) and stride; otherwise what withPixelBytes gives, in
    // pixelFormat.
    template <class Op>
    decltype(auto) withShownPixelBytes(Op&& op) const {
        if (core_) {
            return std::forward<Op>(op)(std::span<const std::uint8_t>(core_->bytes->data(), core_->bytes->size()),
                                        core_->bytesPerRow, core_->format);
        }
        return withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t stride) -> decltype(auto) {
            return std::forward<Op>(op)(bytes, stride, pixelFormat);
        });
    }
    // The format withShownPixelBytes hands out.
    EmulatorFramePixelFormat shownPixelFormat() const { return core_ ? core_->format : pixelFormat; }
    // The core's own buffer of a corePixels frame, else null: the memory the core's bridge may reuse once
    // nobody holds it.
    SharedBytes corePixelBuffer() const { return core_ ? core_->bytes : nullptr; }

    const std::vector<float>& audioSamples() const { return *audioSamples_; }
    const SharedSamples& sharedAudioSamples() const { return audioSamples_; }
    void setAudioSamples(std::vector<float> samples, int channelCount);
    void setAudioSamples(SharedSamples samples, int channelCount);

    // Stamped by EmulationVideoOutput::present; 0 in frames never presented.
    std::uint64_t presentationID = 0;
    // The producer's own frame counter; the same number twice means the same picture.
    std::optional<std::uint64_t> sourceFrameID;
    EmulatorFramePixelFormat pixelFormat = EmulatorFramePixelFormat::rgba8;
    // Rows are stored bottom row first.
    bool isVerticallyFlipped = false;
    EmulatorFrameDisplayRotation displayRotation = EmulatorFrameDisplayRotation::none;
    // Channels in audioSamples (1 or 2); interleaved when 2.
    int audioChannelCount = 1;
    std::optional<std::string> diagnosticText;
    // Width-to-height ratio to show the picture at; none lets the game screen choose.
    std::optional<double> displayAspectRatio;

    static SharedBytes share(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

private:
    // A core's picture and its RGBA8 bytes, made once, on the first read.
    struct CorePicture {
        SharedBytes bytes;
        std::size_t bytesPerRow = 0;
        EmulatorFramePixelFormat format = EmulatorFramePixelFormat::xrgb8888;
        RGBARowConverter convertRow = nullptr;
        int width = 0, height = 0;
        mutable std::once_flag converted;
        mutable SharedBytes rgbaBytes;
        const SharedBytes& rgba() const;
    };

    int width_ = 0;
    int height_ = 0;
    SharedBytes pixels_;       // never null; empty while core_ holds the picture
    std::shared_ptr<const CorePicture> core_;
    SharedFrameStorage mappedPixelStorage_;
    SharedSamples audioSamples_; // never null
};

std::string_view to_string(EmulatorFramePixelFormat format);
std::string_view to_string(EmulatorFrameDisplayRotation rotation);

} // namespace vestari
