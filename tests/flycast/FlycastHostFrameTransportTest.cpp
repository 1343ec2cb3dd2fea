/*
 * Creates frame files and shared surfaces through the transport and compares them with the
 * descriptors it returns. The file tests read the bytes back from disk, and one keeps an earlier
 * mapping open across the call to see the old and the new file side by side. The refusal tests
 * also check that a bad size leaves no folder behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "flycast/FlycastHostFrameTransport.h"
#include "flycast/FlycastMappedFramePool.h"
#include "platform/FileOperations.h"
#include "library/model/FlycastTextureFrameStorage.h"
#include "platform/SharedSurface.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;

TEST(FlycastHostFrameTransport, SharedMemoryFrameIsZeroedEachTime) {
    testing::TempDir dir;
    // No part of this chain exists yet, so the call has to create the parents as well.
    const fs::path folder = dir / "missing" / "parent" / "sm";
    // The first pass ends by filling the file with 0xff, so the zeros found in the second can only
    // come from the call itself.
    for (int pass = 0; pass < 2; ++pass) {
        const auto d = FlycastHostFrameTransport::makeSharedMemoryFrame(640, 480, folder);
        EXPECT_EQ(d.kind, FlycastHostFrameTransportKind::sharedMemory);
        // Rows have no padding: 640 × 4 = 2560 bytes, and 2560 × 480 = 1228800 for the file.
        EXPECT_EQ(d.bytesPerRow, 2560);
        EXPECT_EQ(d.byteCount, 1228800);
        EXPECT_EQ(d.sharedMemoryURL, folder / "flycast-frame-bgra8.raw");
        EXPECT_FALSE(d.sharedSurfaceID);
        EXPECT_EQ(testing::read_file(folder / "flycast-frame-bgra8.raw"), Bytes(1228800, 0));
        testing::write_file(folder / "flycast-frame-bgra8.raw", Bytes(1228800, 0xff));
    }
    EXPECT_FALSE(fs::exists(folder / "flycast-frame-bgra8.json"));
}

// The frame file used to be shrunk in place: a storage that had mapped it lost its pages.
TEST(FlycastHostFrameTransport, NewFrameFileLeavesAnEarlierMappingWhole) {
    testing::TempDir dir;
    const fs::path file = dir / "flycast-frame-bgra8.raw";
    // The same 4096 bytes as the new file, so only the content and the file's identity can tell
    // the two apart.
    testing::write_file(file, Bytes(64 * 4 * 16, 0x5a));
    const auto mapped = FlycastMappedFrameStorage::make(file, 64, 16, 256, 64 * 4 * 16, FileOperations::real());
    const std::uint64_t before = mapped->checksum();

    const auto d = FlycastHostFrameTransport::makeSharedMemoryFrame(64, 16, dir.path());
    EXPECT_EQ(d.sharedMemoryURL, file);
    EXPECT_EQ(testing::read_file(file), Bytes(64 * 4 * 16, 0));
    EXPECT_TRUE(mapped->isAvailable());
    EXPECT_EQ(mapped->checksum(), before) << "the mapped frame still shows its own bytes";
    EXPECT_FALSE(mapped->isBoundTo(file)) << "the path names the new file";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing left aside";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask strips the file type bits. The mode matters because a replacement file brings its
    // own permissions and does not take over those of the old one.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(FlycastHostFrameTransport, BadSizesAndSurfaces) {
    testing::TempDir dir;
    for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{0, 480}, {640, 0}, {-1, 5}}) {
        try {
            FlycastHostFrameTransport::makeSharedMemoryFrame(w, h, dir / "x");
            ADD_FAILURE();
        } catch (const FlycastHostFrameTransportError& e) {
            EXPECT_EQ(e.description(), "Flycast frame transport dimensions must be positive.");
        }
        EXPECT_THROW(FlycastHostFrameTransport::makeSharedSurfaceFrame(w, h), FlycastHostFrameTransportError);
    }
    // The size is checked before the folder is made.
    EXPECT_FALSE(fs::exists(dir / "x"));
    // 2^62 pixels × 4 bytes is 2^64, which a 64-bit product would wrap to 0. The overflow must be
    // reported as an error and not become a tiny file.
    EXPECT_THROW(FlycastHostFrameTransport::makeSharedMemoryFrame(std::int64_t(1) << 62, 4, dir / "y"),
                 FlycastHostFrameTransportError);
    const auto handle = FlycastHostFrameTransport::makeSharedSurfaceFrame(320, 240);
    EXPECT_EQ(handle.descriptor().kind, FlycastHostFrameTransportKind::ioSurface);
    // At least 320 × 4 = 1280, since a surface may pad its rows; the exact stride has to be taken
    // from the descriptor.
    EXPECT_GE(handle.descriptor().bytesPerRow, 1280);
    EXPECT_GE(handle.descriptor().byteCount, 1280 * 240);
    EXPECT_EQ(handle.descriptor().sharedSurfaceID, handle.surface()->identifier());
    EXPECT_EQ(flycast_host_frame_transport_kind::fromRawValue("ioSurface"), FlycastHostFrameTransportKind::ioSurface);
    // Raw names are matched with their exact case, and an unknown one gives no value.
    EXPECT_FALSE(flycast_host_frame_transport_kind::fromRawValue("IOSurface"));
    // With no input, FNV-1a returns its 64-bit starting value unchanged.
    EXPECT_EQ(FlycastTextureFrameStorage::fnv1a64({}), 0xcbf29ce484222325ull);
}

} // namespace
} // namespace vestari
