/*
 * Exposes the start of a shared surface as frame pixels without copying, after checking that the
 * announced geometry fits inside it.
 */
#include "flycast/FlycastSharedSurfaceFrameStorage.h"

#include "platform/SharedSurface.h"

namespace vestari {

namespace {

std::span<const std::uint8_t> surfaceBytes(const std::shared_ptr<SharedSurface>& surface, std::int64_t height,
                                           std::int64_t bytesPerRow) {
    if (!surface || height < 0 || bytesPerRow < 0) return {};
    std::int64_t wanted = 0;
    // A height of 480 at 2560 bytes per row needs 1,228,800 bytes. The overflow test comes first
    // so that a wrapped product cannot pass the size test; negative factors were turned away
    // above, which keeps the unsigned cast valid.
    if (__builtin_mul_overflow(height, bytesPerRow, &wanted) || std::uint64_t(wanted) > surface->allocationSize())
        throw InvalidFramePixelsError("The shared surface is smaller than its announced frame.");
    return {surface->data(), std::size_t(wanted)};
}

} // namespace

// The base is initialized before the members, so the surface is still intact when its bytes are
// taken, and is moved only afterwards.
FlycastSharedSurfaceFrameStorage::FlycastSharedSurfaceFrameStorage(std::shared_ptr<SharedSurface> surface, std::int64_t width,
                                                           std::int64_t height, std::int64_t bytesPerRow,
                                                           std::string transportName)
    : FlycastTextureFrameStorage(width, height, bytesPerRow, surfaceBytes(surface, height, bytesPerRow)),
      surface_(std::move(surface)), transportName_(std::move(transportName)) {}

} // namespace vestari
