#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/model/FlycastTextureFrameStorage.h"
#include "platform/Bytes.h"

namespace vestari {

// Byte order of each 4-byte pixel.
enum class EmulatorFramePixelFormat { rgba8, bgra8 };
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

    // The black 256 x 240 rgba8 frame without samples that stands wherever there is no picture.
    static EmulatorFrame blank();
    static constexpr int blankWidth = 256;
    static constexpr int blankHeight = 240;

    int width() const { return width_; }
    int height() const { return height_; }
    const Bytes& pixels() const; // empty when the mapped storage carries the picture
    const SharedBytes& sharedPixels() const { return pixels_; }
    const SharedFrameStorage& mappedPixelStorage() const { return mappedPixelStorage_; }
    // Row stride of the picture's memory: width × 4 for own pixels, the storage's for mapped ones.
    std::size_t bytesPerRow() const;
    // True when there is picture memory to show (own pixels or mapped storage).
    bool hasPicture() const { return mappedPixelStorage_ || !pixels_->empty(); }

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
        return std::forward<Op>(op)(std::span<const std::uint8_t>(pixels_->data(), pixels_->size()), bytesPerRow());
    }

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
    int width_ = 0;
    int height_ = 0;
    SharedBytes pixels_;       // never null
    SharedFrameStorage mappedPixelStorage_;
    SharedSamples audioSamples_; // never null
};

std::string_view to_string(EmulatorFramePixelFormat format);
std::string_view to_string(EmulatorFrameDisplayRotation rotation);

} // namespace vestari
