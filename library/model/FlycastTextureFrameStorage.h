#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/model/FrameTextureMaker.h"
#include "platform/Error.h"

namespace vestari {

// Thrown where a frame or a pixel storage is made over memory that does not hold its picture: a negative
// size, a row stride below width × 4, or fewer bytes than stride × height. Nothing is ever read past the end.
class InvalidFramePixelsError : public Error {
public:
    using Error::Error;
};

// Throws InvalidFramePixelsError unless byteCount bytes in rows of bytesPerRow hold width × height 4-byte pixels.
void require_frame_pixel_geometry(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                                  std::uint64_t byteCount);

// Pixel memory shared with an outside runtime (a mapped frame file, a shared surface) that a frame carries
// instead of its own bytes, so it reaches the screen without a copy. Shared by reference and read-only; the
// memory lives at least as long as the storage. Concrete storages pass their memory to the constructor, which
// refuses memory too short for the geometry, so every reader may walk bytesPerRow × height bytes.
class FlycastTextureFrameStorage {
public:
    virtual ~FlycastTextureFrameStorage() = default;
    FlycastTextureFrameStorage(const FlycastTextureFrameStorage&) = delete;
    FlycastTextureFrameStorage& operator=(const FlycastTextureFrameStorage&) = delete;

    // How the pixels arrive, e.g. "mmap-metal-direct" or "xpc-iosurface".
    virtual std::string_view transportName() const = 0;

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::int64_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t byteCount() const { return bytes_.size(); }

    // FNV-1a 64 over every byte of the memory, row padding included.
    virtual std::uint64_t checksum() const;
    // Pixels with a non-zero colour byte (any of the first three). By default only the width × 4 pixel bytes
    // of each row are looked at; a storage may count its padding as well.
    virtual std::int64_t nonZeroColorPixelCount() const;

    // Calls op once with a read-only view of the whole memory (at least bytesPerRow × height bytes) and
    // returns its result; an access bracket of the storage (a surface lock) surrounds the call, also when
    // op throws.
    template <class Op>
    decltype(auto) withUnsafeBytes(Op&& op) const {
        Access access(*this);
        return std::forward<Op>(op)(bytes_);
    }

    // A texture of the device over this memory, refreshed from it now (rows bytesPerRow / 4 pixels long). The
    // first call per device makes the texture, later calls reuse it. Null when the storage offers none for
    // the device, the memory is not there now, or the device fails: the view then copies through
    // withUnsafeBytes. Never throws. Safe from several threads.
    virtual std::shared_ptr<FrameTexture> makeTexture(FrameTextureMaker& device) const;

    static std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);
    static std::int64_t countNonZeroColorPixelsInRows(std::span<const std::uint8_t> bytes, std::int64_t width,
                                                      std::int64_t height, std::int64_t bytesPerRow);
    static std::int64_t countNonZeroColorPixelsInMemory(std::span<const std::uint8_t> bytes);

protected:
    // Throws InvalidFramePixelsError when the memory does not cover the geometry (or is null but needed).
    FlycastTextureFrameStorage(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                             std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    virtual void beginAccess() const {}
    virtual void endAccess() const noexcept {}
    // Whether the device may be handed rows of this stride. A texture over mapped memory needs rows a
    // multiple of 256 bytes apart; by default any whole number of pixels will do.
    virtual bool texturesAcceptRowStride(std::int64_t bytesPerRow) const { return bytesPerRow % 4 == 0; }

private:
    struct Access {
        explicit Access(const FlycastTextureFrameStorage& s) : storage(s) { storage.beginAccess(); }
        ~Access() { storage.endAccess(); }
        const FlycastTextureFrameStorage& storage;
    };

    std::int64_t width_;
    std::int64_t height_;
    std::int64_t bytesPerRow_;
    std::span<const std::uint8_t> bytes_;
    mutable std::mutex textureLock_;
    // One per device that asked; only grows.
    mutable std::vector<std::pair<std::uint64_t, std::shared_ptr<FrameTexture>>> textures_;
};

} // namespace vestari
