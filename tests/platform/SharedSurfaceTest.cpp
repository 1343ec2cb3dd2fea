/*
 * Checks memory shared through file descriptors, and reading a mapped file that shrinks meanwhile.
 * Surfaces are created, then adopted again from their descriptor as a second process would do, and
 * both mappings must show the same bytes. Seals keep a surface's size fixed, while an ordinary
 * file has none, so the second test relies on a fault guard around the reads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/FileOperations.h"
#include "platform/MappedFileFaultGuard.h"
#include "platform/SharedSurface.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

TEST(SharedSurface, SealedPaddedAndNumbered) {
    const long page = sysconf(_SC_PAGESIZE);
    struct Case {
        // The stride is four bytes per pixel rounded up to a multiple of 64: 300 * 4 = 1200
        // becomes 1216, and 17 * 4 = 68 becomes 128.
        std::int64_t width, height, stride;
    } cases[] = {{320, 240, 1280}, {300, 2, 1216}, {1, 1, 64}, {17, 3, 128}};
    std::uint32_t last = 0;
    for (const auto& c : cases) {
        auto s = SharedSurface::create(c.width, c.height);
        EXPECT_EQ(s->bytesPerRow(), c.stride);
        EXPECT_EQ(s->allocationSize() % std::size_t(page), 0u);
        EXPECT_GE(s->allocationSize(), std::size_t(c.stride * c.height));
        // Numbers keep rising although the previous surface is already destroyed, so none is
        // reused here.
        EXPECT_GT(s->identifier(), last);
        last = s->identifier();
        const int seals = fcntl(s->fileDescriptor(), F_GET_SEALS);
        EXPECT_TRUE(seals & F_SEAL_SHRINK);
        EXPECT_TRUE(seals & F_SEAL_GROW);
        EXPECT_NE(ftruncate(s->fileDescriptor(), 0), 0); // nobody can shrink it under a mapping
        s->data()[0] = 0x5a;
        auto peer = SharedSurface::adopt(s->fileDescriptor(), c.width, c.height, c.stride);
        EXPECT_EQ(peer->data()[0], 0x5a);
    }
    // Besides zero and negative sizes, a width of 2^62 is tried: times four bytes it is 2^64,
    // which does not fit in 64 bits.
    for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1, -1}, {std::int64_t(1) << 62, 2}})
        EXPECT_THROW(SharedSurface::create(w, h), FileOperationError);
    // An unsealed descriptor is refused: it could shrink under the mapping.
    const int plain = memfd_create("plain", MFD_CLOEXEC);
    // The size is ample for one pixel with a stride of 4, which leaves the absent seals as the
    // ground for refusal.
    ASSERT_EQ(ftruncate(plain, 4096), 0);
    EXPECT_THROW(SharedSurface::adopt(plain, 1, 1, 4), FileOperationError);
    close(plain);
}

TEST(SharedSurface, ShrinkDuringAGuardedWalkReadsZerosInsteadOfKilling) {
    testing::TempDir dir;
    const auto file = dir / "frame.raw";
    const std::size_t size = 4 * std::size_t(sysconf(_SC_PAGESIZE));
    testing::write_file(file, Bytes(size, 0x11));
    const int fd = open(file.c_str(), O_RDONLY);
    // The volatile access makes the compiler perform each read, so the loop below really touches
    // the pages.
    auto* bytes = static_cast<const volatile std::uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
    {
        MappedFileFaultGuard guard(const_cast<const std::uint8_t*>(bytes), size);
        EXPECT_EQ(bytes[size - 1], 0x11);
        EXPECT_FALSE(guard.faulted());
        // The first page stays mapped to the file, with zeros after its one byte; the other three
        // pages no longer have any file behind them.
        ASSERT_EQ(truncate(file.c_str(), 1), 0);
        unsigned sum = 0;
        for (std::size_t i = 0; i < size; ++i) sum += bytes[i]; // would raise SIGBUS past the first page
        EXPECT_TRUE(guard.faulted());
        EXPECT_EQ(sum, 0x11u); // only the byte still in the file
    }
    munmap(const_cast<std::uint8_t*>(bytes), size);
    close(fd);
}

} // namespace
} // namespace vestari
