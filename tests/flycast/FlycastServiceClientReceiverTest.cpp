/*
 * Plays the service's part against FlycastServiceClientReceiver, without a second process. A frame
 * comes out only when two inputs agree: the control file, which names the frame, its buffer and
 * its size, and the ring of shared surfaces announced through descriptors. The fixture writes the
 * first straight into the mapping and hands over the second through the callback. The tests cover
 * matching and mismatching frames, replaced and emptied rings, failure and exit reports, and rings
 * that must be refused whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "flycast/FlycastServiceClientReceiver.h"
#include "platform/SharedSurface.h"
#include "flycast/FlycastProcessSessionSupport.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

using testing::TempDir;

// Member order matters: control needs the path from dir, and receiver needs control. Destruction
// runs in reverse, so the temporary folder goes last.
struct ReceiverFixture {
    TempDir dir;
    std::shared_ptr<FlycastServiceFrameControl> control =
        std::make_shared<FlycastServiceFrameControl>(dir / FlycastServiceFrameControl::fileName);
    FlycastServiceClientReceiver receiver{control};
    std::uint64_t sequence = 0;

    // Publishes one frame: the fields go in first and the sequence at offset 8 last, because a new
    // sequence tells the reader that the fields are complete. Steps of 2 keep it even; an odd
    // sequence means that a write is under way.
    void publish(std::uint64_t frame, std::uint32_t buffer, std::uint32_t width, std::uint32_t height) {
        auto put = [&](std::size_t offset, auto value) {
            using T = decltype(value);
            // The type of the value sets the width of the store, which is why the calls cast: 8
            // bytes at offsets 8 and 16, 4 bytes at 24 to 36. A wrong type would overwrite the
            // neighbouring field.
            std::atomic_ref<T>(*reinterpret_cast<T*>(control->mapping() + offset)).store(value);
        };
        put(std::size_t(16), frame);
        put(std::size_t(24), buffer);
        put(std::size_t(28), width);
        put(std::size_t(32), height);
        put(std::size_t(36), std::uint32_t(0));
        sequence += 2;
        put(std::size_t(8), sequence);
    }
    // Sends a ring of real sealed surfaces, as the service would pass them.
    std::vector<std::shared_ptr<SharedSurface>> announce(int count, std::uint64_t width, std::uint64_t height,
                                                         std::optional<std::uint64_t> bytesPerRow = {}) {
        std::vector<std::shared_ptr<SharedSurface>> ring;
        std::vector<IpcDescriptor> fds;
        for (int i = 0; i < count; ++i) {
            ring.push_back(SharedSurface::create(std::int64_t(width), std::int64_t(height)));
            // Surface i starts with 0x10 + i, so a test can tell from the first byte which one a
            // frame shows: 0x11 means index 1.
            ring.back()->data()[0] = std::uint8_t(0x10 + i);
            // The receiver gets duplicates and the ring keeps its own descriptors, so the caller
            // can still change the pixels after the hand-over.
            fds.push_back(IpcDescriptor::duplicate(ring.back()->fileDescriptor()));
        }
        // Without an explicit row length the rows are packed, at four bytes a pixel: 640 * 4 =
        // 2560.
        receiver.flycastServiceDidPrepareSurfaceRing(std::move(fds), width, height,
                                                     bytesPerRow.value_or(width * 4));
        return ring;
    }
};

TEST(FlycastServiceClientReceiver, SurfaceFrameMatchesTheRing) {
    ReceiverFixture f;
    f.publish(4, 1, 640, 480);
    EXPECT_FALSE(f.receiver.latestSharedSurfaceFrame()); // no ring yet
    const auto ring = f.announce(3, 640, 480);
    // The ring holds indexes 0 to 2 at 640 by 480. Each refused row differs from the good one in a
    // single field, so it names the check that must catch it.
    struct Case {
        const char* what;
        std::uint32_t buffer, width, height;
        bool frame;
    } cases[] = {
        {"index 1", 1, 640, 480, true},
        {"index past the ring", 3, 640, 480, false},
        {"other height", 1, 640, 448, false},
        {"other width", 1, 320, 480, false},
    };
    std::uint64_t frame = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame index rises with every case, so a refusal cannot be mistaken for a frame
        // already seen.
        f.publish(++frame, c.buffer, c.width, c.height);
        const auto r = f.receiver.latestSharedSurfaceFrame();
        ASSERT_EQ(r.has_value(), c.frame);
        if (!r) continue;
        EXPECT_EQ(r->descriptor.kind, FlycastHostFrameTransportKind::ioSurface);
        EXPECT_EQ(r->descriptor.width, 640);
        EXPECT_EQ(r->descriptor.height, 480);
        EXPECT_EQ(r->descriptor.bytesPerRow, 2560);
        // 2560 bytes a row * 480 rows = 1228800.
        EXPECT_EQ(r->descriptor.byteCount, 1228800);
        EXPECT_FALSE(r->descriptor.sharedSurfaceID);
        EXPECT_FALSE(r->descriptor.sharedMemoryURL);
        EXPECT_EQ(r->metadata.byteCount, 1228800);
        EXPECT_EQ(r->metadata.source, std::optional<std::string>("xpc-iosurface"));
        EXPECT_EQ(r->metadata.frameIndex, frame);
        EXPECT_EQ(r->metadata.bufferIndex, std::optional<std::int64_t>(1));
        EXPECT_FALSE(r->metadata.nonZeroColorBytes);
        EXPECT_TRUE(r->frameData.empty());
        EXPECT_EQ(r->nonZeroByteCount, 1);
        ASSERT_TRUE(r->mappedStorage);
        EXPECT_EQ(r->mappedStorage->transportName(), "xpc-iosurface");
        // The pixels are the surface's own, not a copy.
        r->mappedStorage->withUnsafeBytes([&](std::span<const std::uint8_t> bytes) {
            EXPECT_EQ(bytes[0], 0x11);
            ring[1]->data()[0] = 0x77;
            EXPECT_EQ(bytes[0], 0x77);
        });
    }
}

TEST(FlycastServiceClientReceiver, ASecondRingReplacesTheFirst) {
    ReceiverFixture f;
    const auto first = f.announce(3, 640, 480);
    const auto second = f.announce(2, 320, 240);
    EXPECT_EQ(f.receiver.surfaceCount(), 2u);
    // This frame has the size of the first ring, which must be gone although its surfaces are
    // still alive in this test.
    f.publish(1, 1, 640, 480);
    EXPECT_FALSE(f.receiver.latestSharedSurfaceFrame());
    f.publish(2, 1, 320, 240);
    const auto r = f.receiver.latestSharedSurfaceFrame();
    ASSERT_TRUE(r);
    // Both rings mark index 1 with 0x11, so it is the size accepted above that tells them apart.
    r->mappedStorage->withUnsafeBytes([&](std::span<const std::uint8_t> bytes) { EXPECT_EQ(bytes[0], 0x11); });
    f.receiver.flycastServiceDidPrepareSurfaceRing({}, 320, 240, 1280); // an empty ring empties it
    EXPECT_EQ(f.receiver.surfaceCount(), 0u);
    EXPECT_FALSE(f.receiver.latestSharedSurfaceFrame());
    // Emptying the ring is a normal report, unlike an invalid ring, which sets the connection
    // error.
    EXPECT_FALSE(f.receiver.connectionError());
}

TEST(FlycastServiceClientReceiver, VideoFailureTextAndReports) {
    // An empty message still counts as a failure and leaves just the prefix.
    for (const std::string message : {"GL context lost", ""}) {
        ReceiverFixture f;
        f.receiver.flycastServiceDidFailVideo(message);
        ASSERT_TRUE(f.receiver.connectionError());
        EXPECT_EQ(f.receiver.connectionError()->description(), "Flycast XPC video failed: " + message);
    }
    ReceiverFixture f;
    f.receiver.flycastServiceDidStart(4242);
    f.receiver.flycastServiceDidExit(3);
    EXPECT_EQ(f.receiver.processIdentifier(), std::optional<std::int32_t>(4242));
    EXPECT_EQ(f.receiver.terminationStatus(), std::optional<std::int32_t>(3));
}

// A ring whose surfaces do not hold what it announces would be read past their end.
TEST(FlycastServiceClientReceiver, RingThatSurfacesCannotHoldIsRefused) {
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    auto memfd = [](off_t size, unsigned seals) {
        // MFD_ALLOW_SEALING is needed because a memfd made without it refuses further seals. The
        // returned IpcDescriptor takes over the descriptor.
        const int fd = memfd_create("ring-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(ftruncate(fd, size), 0);
        if (seals) {
            EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
        }
        return IpcDescriptor(fd);
    };
    // Both seals are required, since a size checked once means nothing if the sender can change it
    // later: reading a mapped page beyond the file's end raises SIGBUS.
    const unsigned sealed = F_SEAL_SHRINK | F_SEAL_GROW;
    // Each row breaks one rule. 640 by 480 needs 2560 * 480 = 1228800 bytes, and a row of 2559 is
    // one byte less than 640 * 4. In the overflow row, 0x4000000000000000 * 4 is 2 to the power
    // 64, which wraps to 0 in 64 bits, so a plain product would pass any size check.
    struct Case {
        const char* what;
        off_t size;
        unsigned seals;
        std::uint64_t width, height, bytesPerRow;
    } cases[] = {
        {"half the announced bytes", 2560 * 240, sealed, 640, 480, 2560},
        {"one byte short", 2560 * 480 - 1, sealed, 640, 480, 2560},
        {"not sealed", 2560 * 480, 0, 640, 480, 2560},
        {"may grow", 2560 * 480, F_SEAL_SHRINK, 640, 480, 2560},
        {"may shrink", 2560 * 480, F_SEAL_GROW, 640, 480, 2560},
        {"rows shorter than the width", 2560 * 480, sealed, 640, 480, 2559},
        {"wider than 16384", off_t(page), sealed, 16385, 1, 65540},
        {"taller than 16384", off_t(page), sealed, 1, 16385, 64},
        {"row times height overflows", off_t(page), sealed, 1, 4, 0x4000000000000000ull},
        {"zero width", off_t(page), sealed, 0, 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiverFixture f;
        const auto good = SharedSurface::create(640, 480);
        // Counted after the good surface is made, so its own descriptor is in both counts and only
        // those handed to the receiver can make a difference.
        const int before = testing::open_descriptor_count();
        std::vector<IpcDescriptor> fds;
        // A valid surface goes first so that a ring accepted in part would show: one bad member
        // must lead to a count of 0.
        fds.push_back(IpcDescriptor::duplicate(good->fileDescriptor()));
        fds.push_back(memfd(c.size, c.seals));
        f.receiver.flycastServiceDidPrepareSurfaceRing(std::move(fds), c.width, c.height, c.bytesPerRow);
        ASSERT_TRUE(f.receiver.connectionError());
        EXPECT_EQ(f.receiver.connectionError()->description(), "Flycast XPC video failed: invalid surface ring");
        EXPECT_EQ(f.receiver.surfaceCount(), 0u);
        EXPECT_EQ(testing::open_descriptor_count(), before) << "the refused surfaces stayed open";
        f.publish(1, 1, std::uint32_t(c.width), std::uint32_t(c.height));
        EXPECT_FALSE(f.receiver.latestSharedSurfaceFrame());
    }
}

} // namespace
} // namespace vestari
