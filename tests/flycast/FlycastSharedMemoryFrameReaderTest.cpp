/*
 * Drives the shared-memory frame reader by writing a pixel file and its JSON metadata into a
 * temporary directory and reading them back. Without a pool the reader copies the pixels into
 * frameData; with a pool it maps the file and hands out a storage that later reads can share. The
 * fixture builds a consistent pair, a test changes one thing about it, publishes it and checks the
 * result or the exact error. Where a failure or a change in mid-read is needed, the reader is
 * given file operations that cause it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "flycast/FlycastSharedMemoryFrameSession.h"
#include "platform/FileOperations.h"
#include "platform/Json.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using E = FlycastSharedMemoryFrameReaderError;

class FrameFiles : public ::testing::Test {
protected:
    // The unsuffixed path. With a bufferIndex in the metadata the reader goes to this path plus
    // "." and the index instead.
    fs::path frame() const { return dir / "flycast-frame-bgra8.raw"; }
    fs::path meta() const { return dir / "flycast-frame-bgra8.json"; }

    // byteCount is derived here, once: metadata(4, 2, 16) gives 32. A test that changes the stride
    // or height afterwards leaves the old byteCount behind unless it sets that too.
    Json metadata(std::int64_t w, std::int64_t h, std::int64_t stride, std::uint64_t index = 1) {
        return Json{{"width", w}, {"height", h}, {"bytesPerRow", stride}, {"byteCount", stride * h},
                    {"pixelFormat", "BGRA8"}, {"frameIndex", index}};
    }
    // Pixels whose colour bytes are `value` (alpha 255) and padding 0x77.
    static Bytes pixels(std::int64_t w, std::int64_t h, std::int64_t stride, std::uint8_t value) {
        // The padding is non-zero, so a reader that took it for pixels would give another count or
        // other bytes.
        Bytes b(std::size_t(stride * h), 0x77);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                // Rows start at multiples of the stride, not of width * 4. With a value of 0 the
                // alpha is still 255, which makes a black frame whose file is not all zeros.
                auto* p = &b[std::size_t(y * stride + x * 4)];
                p[0] = p[1] = p[2] = value;
                p[3] = 255;
            }
        return b;
    }
    // Pixels are written first, so the metadata doesn't announce a frame whose file isn't there
    // yet.
    void publish(const Json& m, const Bytes& px, const fs::path& pixelFile) {
        testing::write_file(pixelFile, px);
        testing::write_file(meta(), m.dump());
    }
    void publish(const Json& m, const Bytes& px) { publish(m, px, frame()); }

    // A null pool selects the copied way, a pool the mapped one. With `require` false a frame
    // without any non-zero colour is returned instead of refused.
    FlycastSharedMemoryFrameReadResult read(FlycastMappedFramePool* pool = nullptr, bool require = true) {
        return FlycastSharedMemoryFrameReader::readFrame(frame(), meta(), pool, require);
    }

    testing::TempDir dir;
};

TEST_F(FrameFiles, MetadataFaultsWithExactTexts) {
    // One field at a time is overridden in a valid 4x2 frame with a stride of 16. Several cases
    // break more than one rule, so the texts also fix the order of the checks: a stride of 18 no
    // longer agrees with the byteCount of 32, yet the stride is what gets reported. 18 is long
    // enough but not a multiple of 4, 12 is a multiple but shorter than 16. A width of 2^62 times
    // 4 is 2^64, which would wrap to 0 and let any stride pass if it were multiplied unchecked.
    struct Case {
        const char* key;
        Json value;
        std::string text;
    } cases[] = {
        {"width", 0, "Invalid Flycast shared-memory metadata: dimensions must be positive"},
        {"height", -1, "Invalid Flycast shared-memory metadata: dimensions must be positive"},
        {"pixelFormat", "bgra8", "Invalid Flycast shared-memory metadata: unsupported pixel format bgra8"},
        {"bytesPerRow", 4 * 4 + 2,
         "Invalid Flycast shared-memory metadata: bytesPerRow must contain at least width * 4 bytes and preserve "
         "pixel alignment"},
        {"bytesPerRow", 12,
         "Invalid Flycast shared-memory metadata: bytesPerRow must contain at least width * 4 bytes and preserve "
         "pixel alignment"},
        {"byteCount", 17, "Invalid Flycast shared-memory metadata: byteCount does not match dimensions"},
        {"bufferIndex", 3, "Invalid Flycast shared-memory metadata: bufferIndex must be between 0 and 2"},
        {"bufferIndex", -1, "Invalid Flycast shared-memory metadata: bufferIndex must be between 0 and 2"},
        {"width", std::int64_t(1) << 62,
         "Invalid Flycast shared-memory metadata: bytesPerRow must contain at least width * 4 bytes and preserve "
         "pixel alignment"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no earlier override remains.
        Json m = metadata(4, 2, 16);
        m[c.key] = c.value;
        publish(m, pixels(4, 2, 16, 9));
        try {
            read();
            ADD_FAILURE() << c.key;
        } catch (const E& e) {
            EXPECT_EQ(e.kind(), E::Kind::invalidMetadata);
            EXPECT_EQ(e.description(), c.text);
        }
    }
    // Huge but consistent sizes overflow the product: refused before anything is allocated.
    Json huge = metadata(4, 2, 16);
    // 2^40 * 2^40 is 2^80, which wraps to 0 in 64 bits. The declared byteCount is 0 and the pixel
    // file is empty, so a wrapped product would agree with both and the frame would be accepted.
    huge["bytesPerRow"] = std::int64_t(1) << 40;
    huge["height"] = std::int64_t(1) << 40;
    huge["byteCount"] = 0;
    publish(huge, {});
    EXPECT_THROW(read(), E);
    // This product fits: 2^22 * 2^20 = 2^42 = 4398046511104. The metadata is therefore valid, and
    // only the comparison with the real file, 4 bytes long, refuses it.
    Json big = metadata(1 << 20, 1 << 20, std::int64_t(4) << 20);
    publish(big, pixels(1, 1, 4, 1));
    try {
        read();
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.description(), "Flycast shared-memory frame size mismatch: expected 4398046511104, got 4.");
    }
}

TEST_F(FrameFiles, DecoderFailuresAreTheDecodersOwn) {
    for (const char* key : {"frameIndex", "width"}) {
        // The null entry means that the key is left out altogether; the others are a negative
        // number, a fraction and a string.
        for (Json bad : {Json(), Json(-1), Json(1.5), Json("7")}) {
            if (bad == Json(-1) && std::string(key) == "width") continue; // a signed field: the size check's
            Json m = metadata(4, 2, 16);
            if (bad.is_null()) m.erase(key);
            else m[key] = bad;
            publish(m, pixels(4, 2, 16, 9));
            EXPECT_THROW(read(), JsonDecodingError) << key << " " << bad.dump();
        }
    }
    Json m = metadata(4, 2, 16);
    // A number is not taken for a boolean.
    m["isVerticallyFlipped"] = 1;
    publish(m, pixels(4, 2, 16, 9));
    EXPECT_THROW(read(), JsonDecodingError);
    testing::write_file(meta(), std::string("{\"width\":"));
    EXPECT_THROW(read(), JsonDecodingError);
    // Found by the hand-off fuzzer: an empty metadata file (the emulator has only created it) handed the fast
    // reader a null pointer, undefined behaviour that the sanitizer build stops on.
    EXPECT_THROW(FlycastSharedMemoryFrameMetadata::decode(Bytes{}), JsonDecodingError);
    // The same empty input once more, this time through a file and the whole read.
    testing::write_file(meta(), std::string());
    EXPECT_THROW(read(), JsonDecodingError);
}

TEST_F(FrameFiles, FileFaults) {
    Json m = metadata(4, 2, 16);
    // Only the metadata exists at this point, so the pixel file is what the reader misses.
    testing::write_file(meta(), m.dump());
    try {
        read();
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.description(), "Missing Flycast shared-memory frame at " + frame().string() + ".");
    }
    // One byte short of the 32 that the metadata promises.
    testing::write_file(frame(), Bytes(31, 1));
    try {
        read();
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.description(), "Flycast shared-memory frame size mismatch: expected 32, got 31.");
    }
    m["bufferIndex"] = 1;
    publish(m, pixels(4, 2, 16, 5)); // the unsuffixed file is never looked at
    try {
        read();
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.description(), "Missing Flycast shared-memory frame at " + frame().string() + ".1.");
    }
    fs::path ring = frame();
    // Appends to the file name itself; `/=` would have made a directory level of it.
    ring += ".2";
    m["bufferIndex"] = 2;
    publish(m, pixels(4, 2, 16, 5), ring);
    // With the unsuffixed file gone, the read can only succeed through the ".2" file.
    fs::remove(frame());
    EXPECT_EQ(read().descriptor.sharedMemoryURL, ring);
}

// A FIFO at the metadata path used to block the frame loop in open() until some writer came.
TEST_F(FrameFiles, FifoAtTheMetadataPathIsRefusedWithoutWaiting) {
    // A valid pixel file, so that the FIFO is the only thing in the way.
    testing::write_file(frame(), pixels(4, 2, 16, 5));
    ASSERT_EQ(::mkfifo(meta().c_str(), 0600), 0);
    FlycastMappedFramePool pool;
    for (FlycastMappedFramePool* p : {static_cast<FlycastMappedFramePool*>(nullptr), &pool}) {
        // Both readings run on threads of their own, so that one that blocks can be timed out
        // instead of hanging the test here.
        auto reading = std::async(std::launch::async, [&] {
            try {
                read(p);
                return std::string("read");
            } catch (const FileOperationError& e) {
                return e.reason();
            }
        });
        auto indexing = std::async(std::launch::async, [&] { return flycast_frame_session::latestFrameIndex(meta()); });
        const bool readDone = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        const bool indexed = indexing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!readDone || !indexed) {
            // Let a blocked open go, so that the test ends.
            for (int i = 0; i < 4; ++i) ::close(::open(meta().c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(readDone) << "readFrame waited on the FIFO";
        EXPECT_TRUE(indexed) << "latestFrameIndex waited on the FIFO";
        // get() would wait for a reading that isn't done.
        if (readDone) {
            EXPECT_EQ(reading.get(), "not a regular file");
        }
        if (indexed) {
            // The index lookup reports no index where readFrame throws.
            EXPECT_EQ(indexing.get(), std::nullopt);
        }
    }
}

TEST_F(FrameFiles, MetadataOfEverySizeIsReadWhole) {
    FlycastMappedFramePool pool;
    // Long, short, then long again: nothing of an earlier, longer metadata may show through a shorter one.
    for (const std::size_t length : {std::size_t(70000), std::size_t(0), std::size_t(3)}) {
        // The index differs from round to round (70005, 5, 8), so a stale result would show as
        // well.
        Json m = metadata(4, 2, 16, 5 + length);
        // For length 0 the key is absent, which must come back as nullopt and not as an empty
        // string.
        if (length) m["source"] = std::string(length, 's');
        publish(m, pixels(4, 2, 16, 9));
        for (FlycastMappedFramePool* p : {static_cast<FlycastMappedFramePool*>(nullptr), &pool}) {
            const auto r = read(p);
            EXPECT_EQ(r.metadata.frameIndex, 5 + length);
            EXPECT_EQ(r.metadata.source, length ? std::optional<std::string>(std::string(length, 's')) : std::nullopt);
        }
    }
    // The pool still holds a storage for the frame from the rounds above, but that doesn't spare a
    // read the metadata: without it the read fails.
    fs::remove(meta());
    try {
        read(&pool);
        ADD_FAILURE();
    } catch (const FileOperationError& e) {
        EXPECT_EQ(e.description(), "readFile failed for \"" + meta().string() + "\": No such file or directory");
    }
    // A directory can be opened for reading on Linux but not read, so this is a different failure
    // from the missing file.
    fs::create_directory(meta());
    try {
        read(&pool);
        ADD_FAILURE();
    } catch (const FileOperationError& e) {
        EXPECT_EQ(e.description(), "readFile failed for \"" + meta().string() + "\": Is a directory");
    }
}

TEST_F(FrameFiles, CopiedReadRepacksAndCounts) {
    // 16 bytes of pixels and 16 of padding in each row.
    publish(metadata(4, 2, 4 * 4 + 16), pixels(4, 2, 32, 3));
    const auto r = read();
    // frameData comes out tightly packed, 2 rows of 16 bytes, while the descriptor below still
    // gives the layout of the file: a stride of 32 and 64 bytes.
    EXPECT_EQ(r.frameData, pixels(4, 2, 16, 3));
    EXPECT_EQ(r.descriptor.bytesPerRow, 32);
    EXPECT_EQ(r.descriptor.byteCount, 64);
    EXPECT_EQ(r.nonZeroByteCount, 24); // colour bytes of 8 pixels
    EXPECT_FALSE(r.mappedStorage);
    EXPECT_FALSE(r.metadata.source);

    // Black, but with alpha 255: alpha doesn't count as colour.
    publish(metadata(4, 2, 16), pixels(4, 2, 16, 0));
    try {
        read();
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.description(), "Flycast shared-memory frame has no non-zero color bytes.");
    }
    EXPECT_EQ(read(nullptr, false).nonZeroByteCount, 0);
    Json m = metadata(4, 2, 16);
    m["nonZeroColorBytes"] = 0; // the writer's count rules, whatever the pixels
    publish(m, pixels(4, 2, 16, 200));
    EXPECT_THROW(read(), E);
    // The mapped way obeys the writer's count too.
    FlycastMappedFramePool pool;
    EXPECT_THROW(read(&pool), E);
}

// Rewrites the metadata between the reader's two readings, as a writer publishing meanwhile would.
class RepublishingFiles : public FileOperations {
public:
    fs::path meta;
    Json second;
    // Counts readings of the metadata path only, and is never reset, so a new object is needed for
    // each read under test.
    int metadataReads = 0;
    Bytes readFile(const fs::path& p) const override {
        // The path is compared first, so that reading pixels doesn't advance the count. The
        // rewrite happens before the second reading returns, which therefore sees `second`. The
        // override has to be const, hence the cast; the objects used below are not const
        // themselves.
        if (p == meta && ++const_cast<RepublishingFiles*>(this)->metadataReads == 2)
            testing::write_file(meta, second.dump());
        return FileOperations::readFile(p);
    }
};

TEST_F(FrameFiles, TornCopiedReadIsRefusedMappedNever) {
    const Json first = metadata(4, 2, 16, 10);
    struct Case {
        const char* key;
        Json value;
        // Whether the reader is expected to notice the change. Frame index, buffer index and flip
        // flag are compared, and going from absent to present is a change even when the new value
        // is 0 or false. The other three are not: a width of 8 would need a stride of 32 and be
        // refused as a first reading, yet here it passes.
        bool changed;
    } cases[] = {
        {"frameIndex", 11, true},  {"bufferIndex", 0, true},         {"isVerticallyFlipped", false, true},
        {"width", 8, false},       {"nonZeroColorBytes", 5, false}, {"source", "x", false},
    };
    for (const auto& c : cases) {
        RepublishingFiles files;
        files.meta = meta();
        files.second = first;
        files.second[c.key] = c.value;
        publish(first, pixels(4, 2, 16, 9));
        fs::path ring = frame();
        // The ".0" file exists too, so the bufferIndex case can't fail merely for want of its
        // pixels.
        testing::write_file(ring += ".0", pixels(4, 2, 16, 9));
        if (c.changed) {
            try {
                FlycastSharedMemoryFrameReader::readFrame(frame(), meta(), nullptr, true, files);
                ADD_FAILURE() << c.key;
            } catch (const E& e) {
                EXPECT_EQ(e.description(), "Flycast shared-memory frame changed while being read.");
            }
        } else {
            // The result is described by the first reading, index 10.
            EXPECT_EQ(FlycastSharedMemoryFrameReader::readFrame(frame(), meta(), nullptr, true, files).metadata.frameIndex,
                      10u)
                << c.key;
        }
        RepublishingFiles mappedFiles;
        mappedFiles.meta = meta();
        mappedFiles.second = files.second;
        // The copied read above left the second metadata on disk, so the first has to be put back.
        publish(first, pixels(4, 2, 16, 9));
        FlycastMappedFramePool pool;
        EXPECT_NO_THROW(FlycastSharedMemoryFrameReader::readFrame(frame(), meta(), &pool, true, mappedFiles));
        // One reading means the rewrite never fired: the mapped way doesn't compare the metadata
        // again afterwards.
        EXPECT_EQ(mappedFiles.metadataReads, 1);
    }
}

TEST_F(FrameFiles, MappedReadsShareStorageUntilSizesChange) {
    FlycastMappedFramePool pool;
    publish(metadata(64, 2, 256), pixels(64, 2, 256, 1));
    const auto a = read(&pool);
    ASSERT_TRUE(a.mappedStorage);
    EXPECT_TRUE(a.frameData.empty());
    EXPECT_EQ(a.mappedStorage->transportName(), "mmap-metal-direct");
    // The mapped way counts pixels, 64 * 2 = 128; counting colour bytes as the copied way does
    // would give 384.
    EXPECT_EQ(a.nonZeroByteCount, 128);
    // Only the metadata moves on to frame 2. The pixel file and its sizes stay the same, so the
    // storage is reused.
    testing::write_file(meta(), metadata(64, 2, 256, 2).dump());
    const auto b = read(&pool);
    EXPECT_EQ(b.mappedStorage, a.mappedStorage);

    // In-place writes are seen live through the same mapping.
    {
        // "r+b" overwrites the first byte without truncating the file or replacing it, so the
        // mapping remains valid.
        FILE* f = std::fopen(frame().c_str(), "r+b");
        std::fputc(0x42, f);
        std::fclose(f);
    }
    EXPECT_EQ(b.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> bytes) { return bytes[0]; }), 0x42);

    // Stride, height and byte count are as before, 256 * 2 = 512; the width alone is enough for a
    // new storage.
    publish(metadata(32, 2, 256), pixels(32, 2, 256, 1)); // other sizes: a new storage replaces the entry
    const auto c = read(&pool);
    EXPECT_NE(c.mappedStorage, a.mappedStorage);
    // Entries are kept by path, so the new storage takes the old one's place instead of adding to
    // the pool.
    EXPECT_EQ(pool.storageByPath.size(), 1u);
    EXPECT_EQ(pool.storageByPath.begin()->second, c.mappedStorage);
    // Padding is counted as pixels on the mapped way.
    EXPECT_EQ(c.nonZeroByteCount, 128);
    // The pool has let go of the first storage, but the result `a` still shares ownership and
    // keeps its mapping usable.
    EXPECT_EQ(a.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> bytes) { return bytes.size(); }), 512u);
}

TEST_F(FrameFiles, RenamedFrameFileGetsANewStorage) {
    FlycastMappedFramePool pool;
    publish(metadata(4, 2, 16, 1), pixels(4, 2, 16, 1));
    const auto first = read(&pool);
    // Publish by rename, as the screenshot writer does: same path and sizes, a new file.
    FileOperations::real().writeFileAtomically(frame(), pixels(4, 2, 16, 2));
    testing::write_file(meta(), metadata(4, 2, 16, 2).dump());
    const auto second = read(&pool);
    // Path and sizes are equal, so reusing the entry on those grounds alone would keep showing the
    // old pixels.
    EXPECT_NE(second.mappedStorage, first.mappedStorage);
    EXPECT_EQ(second.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> b) { return b[0]; }), 2);
    // The earlier mapping stays with the replaced file, whose contents last as long as something
    // maps them.
    EXPECT_EQ(first.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> b) { return b[0]; }), 1);
}

TEST_F(FrameFiles, ShrunkMappedFileIsUnavailableNotFatal) {
    FlycastMappedFramePool pool;
    // 1024 pixels of 4 bytes fill the row, and on a system with 4096-byte pages each row is a
    // page. Cutting the file to one row leaves the later pages without a file behind them, and
    // touching those raises SIGBUS.
    const std::int64_t stride = 4096;
    publish(metadata(1024, 4, stride), pixels(1024, 4, stride, 1));
    const auto r = read(&pool);
    ASSERT_TRUE(r.mappedStorage);
    ASSERT_EQ(::truncate(frame().c_str(), stride), 0); // a peer shrinks the file under our mapping
    // The state can be asked for without an exception; the accesses below throw instead of ending
    // the process.
    EXPECT_FALSE(std::dynamic_pointer_cast<FlycastMappedFrameStorage>(r.mappedStorage)->isAvailable());
    EXPECT_THROW(r.mappedStorage->checksum(), E);
    EXPECT_THROW(r.mappedStorage->nonZeroColorPixelCount(), E);
    // The last byte lies in the part that was cut off.
    EXPECT_THROW(r.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> b) { return b[b.size() - 1]; }), E);
    EXPECT_THROW(read(&pool), E); // size mismatch now
    // Whole again (the same file, written in place): readable through the mapping once more.
    testing::write_file(frame(), pixels(1024, 4, stride, 3));
    const auto again = read(&pool);
    EXPECT_EQ(again.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> b) { return b[0]; }), 3);
}

TEST_F(FrameFiles, FailedMappingIsReadByCopying) {
    FaultInjectingFileOperations files;
    // Only the opening for mapping fails; the ordinary reads of metadata and pixels still work.
    files.failAlways("openForMapping");
    FlycastMappedFramePool pool;
    publish(metadata(4, 2, 16), pixels(4, 2, 16, 7));
    // A pool was given, yet the result has the form of a copied read: frameData filled and no
    // storage.
    const auto r = FlycastSharedMemoryFrameReader::readFrame(frame(), meta(), &pool, true, files);
    EXPECT_FALSE(r.mappedStorage);
    EXPECT_EQ(r.frameData, pixels(4, 2, 16, 7));
    // Nothing is entered for the failed attempt.
    EXPECT_TRUE(pool.storageByPath.empty());
}

TEST(FlycastSharedMemoryFrameReaderError, Descriptions) {
    // The last error is added as a sentence of its own, and left out entirely when there was none.
    EXPECT_EQ(E::liveReadTimedOut(3, "boom").description(),
              "Timed out reading live Flycast shared-memory frames after 3 frames. Last error: boom");
    EXPECT_EQ(E::liveReadTimedOut(0, std::nullopt).description(),
              "Timed out reading live Flycast shared-memory frames after 0 frames.");
    EXPECT_EQ(E::mappedFrameUnavailable("/p").description(), "Flycast shared-memory frame could not be mapped at /p.");
}

} // namespace
} // namespace vestari
