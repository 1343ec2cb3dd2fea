/*
 * Checks the frame storage that wraps a shared surface: which bytes it exposes, how it counts
 * coloured pixels and which geometry it refuses. The tests write directly into a surface and then
 * build the storage over it with an explicit width, height and stride.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "flycast/FlycastSharedSurfaceFrameStorage.h"
#include "platform/Bytes.h"
#include "platform/SharedSurface.h"

namespace vestari {
namespace {

TEST(FlycastSharedSurfaceFrameStorage, ReadsTheSurfaceRowsWithoutTheirPadding) {
    auto surface = SharedSurface::create(3, 2); // rows padded to 64 bytes
    ASSERT_EQ(surface->bytesPerRow(), 64);
    // Clears the whole allocation, so that the pixel count depends only on the three bytes written
    // below.
    std::memset(surface->data(), 0, surface->allocationSize());
    surface->data()[4] = 9;           // pixel (1, 0)
    surface->data()[64 + 8 + 2] = 1;  // pixel (2, 1)
    // A row holds 3 × 4 = 12 bytes of pixels, so byte 20 lies in the padding and the count must
    // stay at 2.
    surface->data()[20] = 7;          // padding of row 0: not a pixel
    FlycastSharedSurfaceFrameStorage storage(surface, 3, 2, surface->bytesPerRow());
    EXPECT_EQ(storage.transportName(), "xpc-iosurface");
    EXPECT_EQ(storage.byteCount(), 128u); // bytesPerRow × height, not the page-sized allocation
    EXPECT_EQ(storage.nonZeroColorPixelCount(), 2);
    Bytes copy;
    storage.withUnsafeBytes([&](std::span<const std::uint8_t> b) { copy.assign(b.begin(), b.end()); });
    EXPECT_EQ(storage.checksum(), FlycastTextureFrameStorage::fnv1a64(copy));
    // Rules out a checksum taken over no bytes at all.
    EXPECT_NE(storage.checksum(), FlycastTextureFrameStorage::fnv1a64({}));
}

TEST(FlycastSharedSurfaceFrameStorage, RefusesGeometryTheSurfaceDoesNotHold) {
    auto surface = SharedSurface::create(16, 16);
    const struct {
        std::int64_t width, height, bytesPerRow;
    } cases[] = {{16, 16, 60}, {17, 16, 64}, {16, 1 << 20, 64}, {16, 16, std::int64_t(1) << 62}};
    for (const auto& c : cases)
        EXPECT_THROW(FlycastSharedSurfaceFrameStorage(surface, c.width, c.height, c.bytesPerRow), InvalidFramePixelsError)
            << c.width << "x" << c.height << " stride " << c.bytesPerRow;
    EXPECT_NO_THROW(FlycastSharedSurfaceFrameStorage(surface, 16, 16, 64));
}

} // namespace
} // namespace vestari
