/*
 * Checks who owns a frame's picture memory and that it is large enough before anything reads it. A
 * frame holds its own bytes, refers to shared storage such as a mapped file, or keeps a core's raw
 * picture that is converted on the first read. Sizes are checked on construction and replacement,
 * so later reads may rely on stride times height. Copies of a frame share the picture but keep
 * their own metadata. The last test also covers how conversion buffers are reused.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "library/model/EmulatorFrame.h"
#include "support/SharedPixelStorage.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"

using namespace vestari;
using vestari::testing::TempDir;
using vestari::testing::write_file;

TEST(EmulatorFrameTest, BlankFrameIsBlack256By240WithoutSamples) {
    auto frame = EmulatorFrame::blank();
    EXPECT_EQ(frame.width(), 256);
    EXPECT_EQ(frame.height(), 240);
    // 256 × 240 × 4 = 245760 bytes. All are zero, alpha included.
    ASSERT_EQ(frame.pixels().size(), 245760u);
    EXPECT_TRUE(std::all_of(frame.pixels().begin(), frame.pixels().end(), [](auto b) { return b == 0; }));
    EXPECT_FALSE(frame.mappedPixelStorage());
    EXPECT_EQ(frame.presentationID, 0u);
    EXPECT_FALSE(frame.sourceFrameID);
    EXPECT_EQ(frame.pixelFormat, EmulatorFramePixelFormat::rgba8);
    EXPECT_FALSE(frame.isVerticallyFlipped);
    EXPECT_EQ(frame.displayRotation, EmulatorFrameDisplayRotation::none);
    EXPECT_TRUE(frame.audioSamples().empty());
    EXPECT_EQ(frame.audioChannelCount, 1);
    EXPECT_FALSE(frame.diagnosticText);
    EXPECT_FALSE(frame.displayAspectRatio);

    // Copies share the immutable picture instead of copying it.
    auto copy = frame;
    // Metadata belongs to each copy, so numbering one leaves the other at 0.
    copy.presentationID = 7;
    EXPECT_EQ(copy.sharedPixels().get(), frame.sharedPixels().get());
    EXPECT_EQ(frame.presentationID, 0u);
}

TEST(EmulatorFrameTest, PictureMemoryShorterThanThePictureIsRefused) {
    // Own pixels: width × height × 4 bytes at least.
    EXPECT_NO_THROW(EmulatorFrame(4, 2, Bytes(32, 1)));
    // An empty picture needs no bytes and is valid.
    EXPECT_NO_THROW(EmulatorFrame(0, 0, Bytes{}));
    // One byte short of the required 32. The next line passes a null pointer instead of a short
    // buffer.
    EXPECT_THROW(EmulatorFrame(4, 2, Bytes(31, 1)), InvalidFramePixelsError);
    EXPECT_THROW(EmulatorFrame(4, 2, SharedBytes{}), InvalidFramePixelsError);
    EXPECT_THROW(EmulatorFrame(-1, 2, Bytes(32, 1)), InvalidFramePixelsError);
    // This picture needs 2^34 bytes. In 32-bit arithmetic the product would wrap to 0 and 16 bytes
    // would seem enough.
    EXPECT_THROW(EmulatorFrame(65536, 65536, Bytes(16, 1)), InvalidFramePixelsError);

    // A refused replacement leaves the frame as it was.
    EmulatorFrame frame(2, 2, Bytes(16, 9));
    // 3 × 2 × 4 = 24 bytes are needed and 16 are given. The check has to come before any member is
    // assigned, or the width would already read 3.
    EXPECT_THROW(frame.setPixels(3, 2, Bytes(16, 9)), InvalidFramePixelsError);
    EXPECT_EQ(frame.width(), 2);
    EXPECT_EQ(frame.pixels().size(), 16u);

    // Storages: rows must hold width pixels and the memory height rows.
    struct Case {
        std::int64_t width, height, bytesPerRow;
        std::size_t bytes;
        bool accepted;
    };
    // The memory must cover stride × height, padding of the last row included: with a stride of
    // 32, 63 bytes are refused although the last pixel ends at byte 48. A stride of 15 cannot hold
    // four pixels. In the final case 2^62 rows of 8 bytes make 2^65, which wraps to 0 in 64 bits,
    // so the check must not trust a plain product.
    for (auto c : {Case{4, 2, 16, 32, true}, Case{4, 2, 32, 64, true}, Case{4, 2, 32, 63, false},
                   Case{4, 2, 15, 64, false}, Case{4, -2, 16, 64, false}, Case{4, 2, 16, 31, false},
                   Case{1, std::int64_t(1) << 62, std::int64_t(1) << 3, 64, false}}) {
        auto bytes = std::make_shared<const Bytes>(c.bytes, 0);
        if (c.accepted)
            EXPECT_NO_THROW(SharedPixelStorage::fromBytes("test", c.width, c.height, c.bytesPerRow, bytes));
        else
            EXPECT_THROW(SharedPixelStorage::fromBytes("test", c.width, c.height, c.bytesPerRow, bytes),
                         InvalidFramePixelsError)
                << c.width << "x" << c.height << " stride " << c.bytesPerRow << " bytes " << c.bytes;
    }

    // A mapped frame must fit inside its storage.
    auto storage = SharedPixelStorage::fromBytes("test", 4, 2, 16, std::make_shared<const Bytes>(32, 0));
    EXPECT_NO_THROW(EmulatorFrame::mapped(4, 2, storage, EmulatorFramePixelFormat::bgra8));
    // A frame may be smaller than its storage, but neither wider nor taller, as the next two lines
    // show.
    EXPECT_NO_THROW(EmulatorFrame::mapped(3, 1, storage, EmulatorFramePixelFormat::bgra8));
    EXPECT_THROW(EmulatorFrame::mapped(5, 2, storage, EmulatorFramePixelFormat::bgra8), InvalidFramePixelsError);
    EXPECT_THROW(EmulatorFrame::mapped(4, 3, storage, EmulatorFramePixelFormat::bgra8), InvalidFramePixelsError);
    EXPECT_THROW(EmulatorFrame::mapped(4, 2, nullptr, EmulatorFramePixelFormat::bgra8), InvalidFramePixelsError);
}

TEST(EmulatorFrameTest, MappedFilesAreCheckedBeforeMappingAndOutliveTheirPath) {
    TempDir dir;
    const auto path = dir / "frame.bgra";
    // 3 x 2 pixels in rows of 16 bytes: 12 pixel bytes and 4 of padding per row.
    Bytes contents(32, 0);
    // Each byte set here tests one rule of the pixel count: colour counts, alpha alone does not,
    // and padding depends on the scope.
    contents[0] = 0x10;       // pixel (0,0) blue
    contents[4 + 3] = 0xFF;   // pixel (1,0) alpha only
    contents[12] = 0x01;      // padding of row 0
    contents[16 + 8 + 2] = 7; // pixel (2,1) red
    write_file(path, contents);

    // A file shorter than stride × height is refused before it is mapped, so nothing faults past its end.
    EXPECT_THROW(SharedPixelStorage::mapFile(path, "mmap-metal-direct", 3, 3, 16), InvalidFramePixelsError);
    // A file that cannot be opened raises a different error type from one that is too short.
    EXPECT_THROW(SharedPixelStorage::mapFile(dir / "missing", "mmap-metal-direct", 3, 2, 16), FileOperationError);

    auto wholeMemory = SharedPixelStorage::mapFile(path, "mmap-metal-direct", 3, 2, 16);
    // The default scope looks at all 32 bytes as eight pixels and finds three with colour. The
    // rows scope looks at three pixels per row, skips the padding at byte 12 and finds two.
    auto rowsOnly = SharedPixelStorage::mapFile(path, "mmap-metal-direct", 3, 2, 16,
                                                SharedPixelStorage::PixelCountScope::rows);
    EXPECT_EQ(wholeMemory->transportName(), "mmap-metal-direct");
    EXPECT_EQ(wholeMemory->byteCount(), 32u);
    EXPECT_EQ(wholeMemory->nonZeroColorPixelCount(), 3); // the padding counts as a pixel
    EXPECT_EQ(rowsOnly->nonZeroColorPixelCount(), 2);
    // The checksum runs over the whole memory, padding included, so it equals the hash of the file
    // contents.
    EXPECT_EQ(wholeMemory->checksum(), FlycastTextureFrameStorage::fnv1a64(contents));

    auto frame = EmulatorFrame::mapped(3, 2, wholeMemory, EmulatorFramePixelFormat::bgra8);
    // The frame holds its own reference to the storage, so dropping this one does not unmap the
    // memory.
    wholeMemory.reset();
    std::filesystem::remove(path); // the mapping stays bound to the file it opened
    // pixels() covers only bytes the frame owns, so it is empty for mapped storage. Readers that
    // must handle both kinds use withPixelBytes.
    EXPECT_TRUE(frame.pixels().empty());
    EXPECT_EQ(frame.bytesPerRow(), 16u);
    auto firstRowBlue = frame.withPixelBytes([](std::span<const std::uint8_t> bytes, std::size_t stride) {
        EXPECT_GE(bytes.size(), stride * 2);
        return bytes[0];
    });
    EXPECT_EQ(firstRowBlue, 0x10);

    auto empty = SharedPixelStorage::fromBytes("xpc-iosurface", 0, 0, 0, std::make_shared<const Bytes>());
    // With no input, FNV-1a returns its 64-bit starting value unchanged.
    EXPECT_EQ(empty->checksum(), 0xcbf29ce484222325ull);
    EXPECT_EQ(empty->nonZeroColorPixelCount(), 0);
}

// A core's picture is converted once, on the first read, for every copy of the frame; RGBA bytes someone still
// holds never change, and bytes nobody holds are written again instead of a new zero-filled buffer.
TEST(EmulatorFrameTest, ACoresPictureIsConvertedOnceAndHeldBytesStayAsTheyWere) {
    // Static, so the converter below can count its calls without capturing anything.
    static int conversions = 0;
    // Converts one row per call. It spreads the first byte of each source pixel over all four
    // output bytes, so a source filled with 1 becomes 16 bytes of 1.
    const auto fill = [](const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
        ++conversions;
        for (std::size_t x = 0; x < width; ++x) std::fill_n(rgba + 4 * x, 4, source[4 * x]);
    };
    const auto frameOf = [&](std::uint8_t value) {
        // Source rows are 10 bytes apart, 8 for pixels and 2 for padding, so two rows take the 20
        // bytes allocated.
        return EmulatorFrame::corePixels(2, 2, std::make_shared<const Bytes>(4 * 4 + 4, value), 2 * 4 + 2,
                                         EmulatorFramePixelFormat::xrgb8888, fill);
    };
    // The static counter outlives the test body, so a repeated run in the same process must start
    // from 0 again.
    conversions = 0;
    const EmulatorFrame first = frameOf(1);
    // pixelFormat describes what pixels() delivers, while shownPixelFormat describes the core's
    // bytes as they came.
    EXPECT_EQ(first.pixelFormat, EmulatorFramePixelFormat::rgba8);
    EXPECT_EQ(first.shownPixelFormat(), EmulatorFramePixelFormat::xrgb8888);
    EXPECT_EQ(conversions, 0) << "nothing converts before a reader asks";
    const EmulatorFrame copy = first;
    EXPECT_EQ(copy.pixels(), Bytes(16, 1));
    EXPECT_EQ(first.pixels(), Bytes(16, 1));
    EXPECT_EQ(conversions, 2) << "one conversion (a call per row) shared by the copies";
    // Converted rows are packed to 8 bytes, without the source's padding.
    EXPECT_EQ(first.bytesPerRow(), 8u);
    // This reader gets the core's own 20 bytes with their stride of 10.
    first.withShownPixelBytes([](std::span<const std::uint8_t> bytes, std::size_t stride, EmulatorFramePixelFormat f) {
        EXPECT_EQ(bytes.size(), 20u);
        EXPECT_EQ(stride, 10u);
        EXPECT_EQ(f, EmulatorFramePixelFormat::xrgb8888);
    });

    // Holding this pointer marks the first buffer as in use, so later conversions must write
    // elsewhere.
    const SharedBytes held = first.sharedPixels();
    // A weak pointer watches the second buffer without counting as a holder; a shared one would
    // itself prevent the reuse.
    std::weak_ptr<const Bytes> released;
    {
        // second lives only in this block. At its end, nobody outside the pool holds its buffer
        // any more.
        const EmulatorFrame second = frameOf(2);
        EXPECT_EQ(second.pixels(), Bytes(16, 2));
        EXPECT_NE(second.sharedPixels(), held);
        released = second.sharedPixels();
    }
    EXPECT_EQ(*held, Bytes(16, 1));
    ASSERT_FALSE(released.expired()) << "kept for the next conversion, not freed";
    const EmulatorFrame third = frameOf(3);
    // The reused buffer still contained 2s, so reading 3s shows that the conversion overwrote all
    // 16 bytes.
    EXPECT_EQ(third.pixels(), Bytes(16, 3));
    EXPECT_EQ(third.sharedPixels(), released.lock()) << "bytes nobody held are used again";
    EXPECT_EQ(*held, Bytes(16, 1));
}
