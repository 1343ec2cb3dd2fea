#pragma once
#include <cstdint>
#include <memory>
#include <span>

namespace vestari {

// A texture a graphics device made for a pixel storage. Released with its last holder; the device frees the
// GPU object later, on its own thread, so a storage may be dropped anywhere.
class FrameTexture {
public:
    virtual ~FrameTexture() = default;
    // The device's name of the texture (a GL texture name).
    virtual std::uint32_t name() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// What a pixel storage needs of the frame view's graphics device to show its memory without a copy on our
// side: a BGRA texture of the storage's size and a refresh from rows of a given length. Called on the device's
// thread with its context current.
class FrameTextureMaker {
public:
    virtual ~FrameTextureMaker() = default;
    // Names this device and its current context; a new context (or device) never reuses a value, so a cache
    // keyed by it cannot hand out a texture of a context that is gone.
    virtual std::uint64_t textureDeviceIdentity() const = 0;
    // A width × height 8-bit BGRA texture, shader-read, no mipmaps; null when the device cannot make one.
    virtual std::shared_ptr<FrameTexture> makeFrameTexture(int width, int height) = 0;
    // Replaces the texture's pixels with height rows of its width, rowLength pixels apart; false on failure.
    virtual bool refreshFrameTexture(const FrameTexture& texture, std::span<const std::uint8_t> bytes,
                                     int rowLength) = 0;
};

} // namespace vestari
