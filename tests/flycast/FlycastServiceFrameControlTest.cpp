/*
 * Tests the 64-byte control file through which the service announces its newest frame. Magic and
 * version come first, the sequence lies at offset 8, and the frame's fields lie at 16 to 36. The
 * helpers write the fields and then the sequence, and snapshot() must return a frame only if the
 * sequence is even and did not change during the read. Further tests cut the file short, let
 * creation fail, and read while another process writes without pause.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>

#include "flycast/FlycastServiceFrameControl.h"
#include "platform/Process.h"
#include "flycast/FlycastProcessSessionSupport.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

using testing::TempDir;

// Writes a word of the file the way the service does.
template <class T>
void put(FlycastServiceFrameControl& c, std::size_t offset, T value) {
    // Release order keeps the field stores ahead of the sequence store that publishes them. The
    // offsets are multiples of the value's size, as atomic_ref needs an aligned address.
    std::atomic_ref<T>(*reinterpret_cast<T*>(c.mapping() + offset)).store(value, std::memory_order_release);
}

// The caller picks the sequence: even for a finished frame, odd to leave the file as a busy writer
// would. It must stay the last store.
void publish(FlycastServiceFrameControl& c, std::uint64_t sequence, std::uint64_t frame, std::uint32_t buffer,
             std::uint32_t width, std::uint32_t height, std::uint32_t flag) {
    put<std::uint64_t>(c, 16, frame);
    put<std::uint32_t>(c, 24, buffer);
    put<std::uint32_t>(c, 28, width);
    put<std::uint32_t>(c, 32, height);
    put<std::uint32_t>(c, 36, flag);
    put<std::uint64_t>(c, 8, sequence);
}

TEST(FlycastServiceFrameControl, CreatesTheHeaderAndHandsOverADuplicate) {
    TempDir dir;
    const auto url = dir / FlycastServiceFrameControl::fileName;
    testing::write_file(url, std::string(100, 'x')); // truncated to the 64 bytes
    FlycastServiceFrameControl control(url);
    struct stat info {};
    ASSERT_EQ(stat(url.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 64);
    const Bytes bytes = testing::read_file(url);
    const Bytes expected = [] {
        Bytes b(64, 0);
        // Magic, then version 1 as a little-endian 32-bit word. The remaining zeros include
        // sequence and frame index, which is why a fresh file has no frame.
        std::memcpy(b.data(), "FXMV\1\0\0\0", 8);
        return b;
    }();
    EXPECT_EQ(bytes, expected);
    EXPECT_FALSE(control.snapshot()); // a fresh file carries no frame
    // A separate descriptor for the same file can be closed by its receiver without closing ours.
    EXPECT_NE(control.transferFileHandle().get(), control.fileDescriptor());
    // What the service writes through its descriptor is what we read.
    const std::uint64_t two = 2, seven = 7;
    // The frame index goes in before the sequence, as in a real update. Width and height stay 0,
    // and the snapshot is accepted all the same.
    ASSERT_EQ(pwrite(control.transferFileHandle().get(), &seven, 8, 16), 8);
    ASSERT_EQ(pwrite(control.transferFileHandle().get(), &two, 8, 8), 8);
    ASSERT_TRUE(control.snapshot());
    EXPECT_EQ(control.snapshot()->frameIndex, 7u);
}

// The service may cut the file through the descriptor it holds; reading the lost page used to raise SIGBUS.
TEST(FlycastServiceFrameControl, ShortenedFileYieldsNoSnapshot) {
    // Length 0 takes the whole mapped page away, so touching it faults. Length 12 keeps the page
    // but ends in the middle of the sequence, which fills bytes 8 to 15.
    for (const off_t length : {off_t(0), off_t(12)}) {
        SCOPED_TRACE(length);
        TempDir dir;
        FlycastServiceFrameControl control(dir / FlycastServiceFrameControl::fileName);
        publish(control, 2, 9, 1, 640, 480, 0);
        ASSERT_TRUE(control.snapshot());
        EXPECT_FALSE(control.isShortened());
        ASSERT_EQ(ftruncate(control.transferFileHandle().get(), length), 0);
        EXPECT_FALSE(control.snapshot());
        // Asked again because the first call may already have met the lost page, and later calls
        // must cope as well.
        EXPECT_FALSE(control.snapshot());
        EXPECT_TRUE(control.isShortened());
        // Grown back, a page once lost stays untrusted.
        ASSERT_EQ(ftruncate(control.transferFileHandle().get(), 64), 0);
        // After the cut to 12 bytes the file counts as whole once it is back at 64; after the cut
        // to 0 it stays marked as shortened.
        EXPECT_EQ(control.isShortened(), length == 0);
    }
}

TEST(FlycastServiceFrameControl, SnapshotTakesOnlyConsistentPublishedFrames) {
    TempDir dir;
    // Rows differ from the good ones in one respect: an odd sequence, frame index 0, a foreign
    // magic or another version yields nothing. Any flag other than 0 means flipped, not just 1.
    struct Case {
        const char* what;
        std::uint64_t sequence, frame;
        std::uint32_t flag;
        const char* magic;
        std::uint32_t version;
        bool returned;
        bool flipped;
    } cases[] = {
        {"published", 2, 9, 0, "FXMV", 1, true, false},
        {"flag 1", 4, 9, 1, "FXMV", 1, true, true},
        {"flag 2", 4, 9, 2, "FXMV", 1, true, true},
        {"flag all ones", 4, 9, 0xffffffffu, "FXMV", 1, true, true},
        {"writer busy", 3, 9, 0, "FXMV", 1, false, false},
        {"no frame yet", 2, 0, 0, "FXMV", 1, false, false},
        {"other magic", 2, 9, 0, "FXMW", 1, false, false},
        {"version 2", 2, 9, 0, "FXMV", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case creates the file anew at the same path, which truncates it and restores the
        // header that the case before may have spoiled.
        FlycastServiceFrameControl control(dir / "control.bin");
        publish(control, c.sequence, c.frame, 2, 640, 480, c.flag);
        std::memcpy(control.mapping(), c.magic, 4);
        put<std::uint32_t>(control, 4, c.version);
        const auto s = control.snapshot();
        ASSERT_EQ(s.has_value(), c.returned);
        if (!s) continue;
        EXPECT_EQ(*s, (FlycastServiceFrameControl::Snapshot{c.frame, 2, 640, 480, c.flipped}));
    }
}

TEST(FlycastServiceFrameControl, AttemptsGiveUpAfterThreeAndRetryOnAChangedSequence) {
    TempDir dir;
    FlycastServiceFrameControl control(dir / "control.bin");
    publish(control, 5, 9, 0, 640, 480, 0);
    int attempts = 0;
    // Sequence 5 is odd and stays so, so each attempt finds a busy writer. The hook receives the
    // attempt number, counted from 1, and its last value shows where the reader gave up.
    EXPECT_FALSE(control.snapshot([&](int attempt) { attempts = attempt; }));
    EXPECT_EQ(attempts, 3);

    // The writer publishes a newer frame between the loads of the first attempt: the second attempt reads it.
    publish(control, 6, 9, 0, 640, 480, 0);
    std::vector<int> seen;
    const auto s = control.snapshot([&](int attempt) {
        seen.push_back(attempt);
        // The sequence moves from 6 to 8, both even, so only comparing it before and after the
        // fields reveals the change. Without that check the snapshot could mix frames 9 and 10.
        if (attempt == 1) publish(control, 8, 10, 1, 320, 240, 1);
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(*s, (FlycastServiceFrameControl::Snapshot{10, 1, 320, 240, true}));
}

TEST(FlycastServiceFrameControl, CreationFailureLeavesNothingOpen) {
    TempDir dir;
    // No destructor runs for an object whose constructor throws, so the constructor itself must
    // close what it opened; the equal counts show that it does.
    const int before = testing::open_descriptor_count();
    try {
        FlycastServiceFrameControl control(dir / "missing" / "control.bin");
        FAIL() << "created in a missing folder";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "POSIX");
        EXPECT_EQ(e.code(), ENOENT);
    }
    EXPECT_EQ(testing::open_descriptor_count(), before);
}

// A writer process publishes a million updates whose fields all follow from the frame index; no snapshot
// taken meanwhile may mix two updates.
TEST(FlycastServiceFrameControl, WriterProcessNeverYieldsATornSnapshot) {
    TempDir dir;
    const auto url = dir / "control.bin";
    FlycastServiceFrameControl control(url);
    ProcessOptions options;
    options.executable = std::filesystem::path(VESTARI_FIXTURES_DIR) / "fake_flycast_service" / "fake_flycast_service";
    ASSERT_TRUE(std::filesystem::exists(options.executable)) << "fake_flycast_service was not built";
    const long updates = 1000000;
    options.arguments = {"--write-frame-control", url.string(), std::to_string(updates)};
    auto writer = ChildProcess::spawn(options);
    std::uint64_t taken = 0, last = 0;
    int torn = 0;
    bool running = true;
    while (running) {
        // The state is read before the batch, so one full batch still runs after the writer has
        // ended. That guarantees snapshots even if the writer finishes before the first look.
        running = writer->isRunning();
        for (int i = 0; i < 1000; ++i) {
            const auto s = control.snapshot();
            // Having no snapshot is allowed while the writer is busy; only a wrong one counts as
            // torn.
            if (!s) continue;
            ++taken;
            const std::uint64_t k = s->frameIndex;
            // For frame 1234 the writer stores width 235, height 236, buffer 1 and flag 0, so a
            // field left from a neighbouring update does not fit. An index lower than the last one
            // also counts, as frames must not run backwards.
            if (s->width != std::int64_t(k % 1000 + 1) || s->height != std::int64_t(k % 1000 + 2) ||
                s->bufferIndex != std::int64_t(k % 3) || s->isVerticallyFlipped != bool(k & 1) || k < last)
                ++torn;
            last = k;
        }
    }
    EXPECT_EQ(writer->wait(), 0);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(taken, 0u);
    ASSERT_TRUE(control.snapshot());
    EXPECT_EQ(control.snapshot()->frameIndex, std::uint64_t(updates));
}

} // namespace
} // namespace vestari
