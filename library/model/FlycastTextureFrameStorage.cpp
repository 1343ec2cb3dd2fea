/*
 * Checks picture memory against its geometry, then reads it for checksums, counts of lit pixels
 * and device textures. The constructor refuses memory too short for the picture, which the row
 * walk relies on because it does no bounds checks itself. makeTexture caches textures by device
 * identity under textureLock_ and refreshes the pixels even when the texture is reused.
 */
#include "library/model/FlycastTextureFrameStorage.h"

#include <limits>

namespace vestari {

// The row check assumes 4 bytes per pixel, so corePixels, whose pixels may take 2, passes width 0
// here after checking its rows itself.
void require_frame_pixel_geometry(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                                  std::uint64_t byteCount) {
    auto size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 0 || height < 0) throw InvalidFramePixelsError("Frame size " + size + " is negative.");
    // Keeps the signed width * 4 in the next check from overflowing.
    if (width > std::numeric_limits<std::int64_t>::max() / 4)
        throw InvalidFramePixelsError("Frame size " + size + " is too large.");
    if (bytesPerRow < width * 4)
        throw InvalidFramePixelsError("Frame rows of " + std::to_string(bytesPerRow) + " bytes cannot hold " +
                                      std::to_string(width) + " pixels of 4 bytes.");
    // bytesPerRow × height without overflow.
    const auto stride = static_cast<unsigned __int128>(bytesPerRow);
    // Neither factor can be negative by now. The last row counts with its full stride: 240 rows of
    // 1024 bytes need 245760 bytes, and exactly that many pass.
    const auto needed = stride * static_cast<unsigned __int128>(height);
    if (needed > byteCount)
        throw InvalidFramePixelsError("Frame pixels of " + std::to_string(byteCount) + " bytes are too short for " +
                                      size + " pixels with " + std::to_string(bytesPerRow) + " bytes per row.");
}

FlycastTextureFrameStorage::FlycastTextureFrameStorage(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                                                   std::span<const std::uint8_t> bytes)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), bytes_(bytes) {
    // A null pointer counts as 0 bytes whatever the span's size, so it passes only when stride or
    // height is 0.
    require_frame_pixel_geometry(width, height, bytesPerRow, bytes.data() ? bytes.size() : 0);
}

std::uint64_t FlycastTextureFrameStorage::fnv1a64(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        // The xor must come before the multiply; the other order gives different checksums.
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::int64_t FlycastTextureFrameStorage::countNonZeroColorPixelsInRows(std::span<const std::uint8_t> bytes,
                                                                     std::int64_t width, std::int64_t height,
                                                                     std::int64_t bytesPerRow) {
    std::int64_t count = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes.data() + y * bytesPerRow;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + 4 * x;
            // The fourth byte is ignored, so opaque black is not counted, and RGBA and BGRA give
            // the same result.
            if (p[0] | p[1] | p[2]) ++count;
        }
    }
    return count;
}

std::int64_t FlycastTextureFrameStorage::countNonZeroColorPixelsInMemory(std::span<const std::uint8_t> bytes) {
    std::int64_t count = 0;
    // Every 4-byte step that starts inside the memory; a trailing partial pixel reads only what exists.
    for (std::size_t p = 0; p < bytes.size(); p += 4) {
        bool lit = false;
        // With 6 bytes, the second step starts at 4 and looks at bytes 4 and 5 only.
        for (std::size_t i = 0; i < 3 && p + i < bytes.size(); ++i) lit = lit || bytes[p + i] != 0;
        if (lit) ++count;
    }
    return count;
}

std::shared_ptr<FrameTexture> FlycastTextureFrameStorage::makeTexture(FrameTextureMaker& device) const {
    if (width_ < 1 || height_ < 1 || width_ > std::numeric_limits<int>::max() ||
        height_ > std::numeric_limits<int>::max() || !texturesAcceptRowStride(bytesPerRow_))
        return nullptr; // nothing stored: the next call asks again
    // Held through creation and refresh, so concurrent calls cannot add two textures for one
    // device or refresh the same one at once.
    std::lock_guard<std::mutex> guard(textureLock_);
    const std::uint64_t identity = device.textureDeviceIdentity();
    std::shared_ptr<FrameTexture> texture;
    for (const auto& [id, t] : textures_)
        if (id == identity) texture = t;
    if (!texture) {
        texture = device.makeFrameTexture(static_cast<int>(width_), static_cast<int>(height_));
        if (!texture) return nullptr;
        textures_.emplace_back(identity, texture);
    }
    try {
        const bool refreshed = withUnsafeBytes([&](std::span<const std::uint8_t> b) {
            // Only the picture's rows are passed on, and the stride goes in pixels: 1280 bytes
            // become 320.
            return device.refreshFrameTexture(*texture, b.first(std::size_t(bytesPerRow_ * height_)),
                                              static_cast<int>(bytesPerRow_ / 4));
        });
        // The texture stays cached after a failed refresh, so the next call for this device only
        // retries the refresh.
        if (!refreshed) return nullptr;
    } catch (const Error&) {
        return nullptr; // the memory is not there now (a shrunk file)
    }
    return texture;
}

std::uint64_t FlycastTextureFrameStorage::checksum() const {
    return withUnsafeBytes([](std::span<const std::uint8_t> b) { return fnv1a64(b); });
}

std::int64_t FlycastTextureFrameStorage::nonZeroColorPixelCount() const {
    return withUnsafeBytes([this](std::span<const std::uint8_t> b) {
        return countNonZeroColorPixelsInRows(b, width_, height_, bytesPerRow_);
    });
}

} // namespace vestari
