/*
 * Turns mapped frame files and shared surfaces into textures of a fake device and checks what that
 * device was handed. The tests paint pixels that encode their own position, call makeTexture, and
 * compare the bytes the fake recorded with a packed copy of the same picture. The fake's creation
 * count and its list of row lengths tell a newly made texture from a refresh of one already held.
 * The mapped tests share one file path, so writing to or resizing that file changes what the
 * storage under test reads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "flycast/FlycastSharedSurfaceFrameStorage.h"
#include "flycast/FlycastMappedFramePool.h"
#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "platform/SharedSurface.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

// A device that keeps each texture's pixels as it would see them: width × 4 bytes per row, taken from rows
// rowLength pixels apart.
class RecordingTextureMaker : public FrameTextureMaker {
public:
    struct Texture : FrameTexture {
        Texture(std::uint32_t n, int w, int h) : name_(n), width_(w), height_(h) {}
        std::uint32_t name() const override { return name_; }
        int width() const override { return width_; }
        int height() const override { return height_; }
        std::uint32_t name_;
        int width_, height_;
        Bytes pixels;
        // One entry is added per refresh and none is removed, so the size counts the refreshes,
        // while pixels holds just the latest picture.
        std::vector<int> rowLengths;
    };
    explicit RecordingTextureMaker(std::uint64_t identity) : identity_(identity) {}
    std::uint64_t textureDeviceIdentity() const override { return identity_; }
    std::shared_ptr<FrameTexture> makeFrameTexture(int width, int height) override {
        ++made;
        return std::make_shared<Texture>(std::uint32_t(made), width, height);
    }
    bool refreshFrameTexture(const FrameTexture& texture, std::span<const std::uint8_t> bytes,
                             int rowLength) override {
        // The cast is unchecked: it holds because the tests pass this device only textures from
        // its own makeFrameTexture, which creates them non-const.
        auto& t = const_cast<Texture&>(static_cast<const Texture&>(texture));
        t.rowLengths.push_back(rowLength);
        t.pixels.clear();
        for (int y = 0; y < t.height(); ++y) {
            // rowLength counts pixels, hence the factor 4: with 384 pixels per row, row 1 starts
            // at byte 1536. Just width × 4 bytes of each row are kept, so padding never reaches
            // the recorded pixels.
            const auto* row = bytes.data() + std::size_t(y) * std::size_t(rowLength) * 4;
            t.pixels.insert(t.pixels.end(), row, row + std::size_t(t.width()) * 4);
        }
        return true;
    }
    int made = 0;

private:
    std::uint64_t identity_;
};

const RecordingTextureMaker::Texture* recorded(const std::shared_ptr<FrameTexture>& t) {
    return static_cast<const RecordingTextureMaker::Texture*>(t.get());
}

// Rows of width pixels, each pixel's bytes (x, y, seed, 255), padding bytes 0xee.
Bytes paddedPixels(int width, int height, int bytesPerRow, std::uint8_t seed) {
    Bytes bytes(std::size_t(bytesPerRow) * std::size_t(height), 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = bytes.data() + std::size_t(y) * bytesPerRow + std::size_t(x) * 4;
            // Coordinates wrap at 256: x = 319 is stored as 63. Columns 256 apart therefore look
            // alike, but neighbouring pixels and rows still differ, which is enough to expose a
            // wrong stride.
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = seed, p[3] = 255;
        }
    return bytes;
}

// Builds the expected picture by dropping the padding: for 320 pixels at a stride of 1536 it takes
// 1280 bytes from each row and skips 256.
Bytes packedRows(const Bytes& padded, int width, int height, int bytesPerRow) {
    Bytes packed;
    for (int y = 0; y < height; ++y) {
        const auto* row = padded.data() + std::size_t(y) * bytesPerRow;
        packed.insert(packed.end(), row, row + std::size_t(width) * 4);
    }
    return packed;
}

void writeInPlace(const std::filesystem::path& path, const Bytes& bytes) {
    // Opening for both reading and writing keeps the existing file and its length, so a mapping
    // made earlier sees the new bytes. A plain output open would truncate the file under that
    // mapping.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    // The open above fails when the file does not exist yet; this one creates it, and its success
    // clears the stream's failed state.
    if (!out) out.open(path, std::ios::binary | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class MappedStorageTextures : public ::testing::Test {
protected:
    std::shared_ptr<FlycastMappedFrameStorage> map(int width, int height, int bytesPerRow, std::uint8_t seed = 1) {
        // The file has to be there at full size, padding of the last row included, before the
        // storage maps it.
        writeInPlace(path, paddedPixels(width, height, bytesPerRow, seed));
        return FlycastMappedFrameStorage::make(path, width, height, bytesPerRow,
                                               std::int64_t(bytesPerRow) * height, FileOperations::real());
    }
    testing::TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::filesystem::path path = dir / "flycast-frame-bgra8.raw";
};

// The texture's rows are bytesPerRow apart, and only strides a multiple of 256 bytes get one (1280 = 5 × 256;
// 1200 is not one, 1536 is).
TEST_F(MappedStorageTextures, OnlyStridesOfWhole256ByteStepsGetATextureReadWithTheirRowLength) {
    const struct {
        int width, height, bytesPerRow;
        bool texture;
    } cases[] = {{320, 4, 1280, true}, {300, 4, 1200, false}, {320, 3, 1536, true}, {64, 2, 256, true},
                 {65, 2, 260, false}, {60, 2, 256, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, stride " + std::to_string(c.bytesPerRow));
        // writeInPlace never shortens a file. Without the removal the 4800 bytes of the second
        // case would leave 192 extra bytes behind the 4608 of the third.
        std::filesystem::remove(path);
        auto storage = map(c.width, c.height, c.bytesPerRow);
        RecordingTextureMaker device(1);
        auto texture = storage->makeTexture(device);
        ASSERT_EQ(texture != nullptr, c.texture);
        if (!c.texture) {
            EXPECT_EQ(storage->makeTexture(device), nullptr) << "nothing cached: the next call refuses too";
            EXPECT_EQ(device.made, 0);
            continue;
        }
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(texture->height(), c.height);
        // The stride in pixels, not the width: 1536 / 4 = 384 for a picture 320 wide. The single
        // entry also shows that the first call fills the texture exactly once.
        EXPECT_EQ(recorded(texture)->rowLengths, std::vector<int>{c.bytesPerRow / 4});
        EXPECT_EQ(recorded(texture)->pixels,
                  packedRows(paddedPixels(c.width, c.height, c.bytesPerRow, 1), c.width, c.height, c.bytesPerRow));
    }
}

TEST_F(MappedStorageTextures, OneTexturePerDeviceRefreshedFromTheMappingOnEveryCall) {
    auto storage = map(320, 2, 1280, 1);
    RecordingTextureMaker first(7), second(8);
    auto a = storage->makeTexture(first);
    ASSERT_NE(a, nullptr);
    // The writer replaces the pixels in place: the same texture shows the new ones.
    writeInPlace(path, paddedPixels(320, 2, 1280, 2));
    auto again = storage->makeTexture(first);
    EXPECT_EQ(again, a);
    EXPECT_EQ(first.made, 1);
    // One refresh came with the creation and one with the second call, although only one texture
    // was made.
    EXPECT_EQ(recorded(a)->rowLengths.size(), 2u);
    EXPECT_EQ(recorded(a)->pixels, packedRows(paddedPixels(320, 2, 1280, 2), 320, 2, 1280));

    auto b = storage->makeTexture(second);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(second.made, 1);
    // The second device gets its own texture and then keeps it; the identities 7 and 8 are what
    // differ between the two fakes.
    EXPECT_EQ(storage->makeTexture(second), b);
}

// A peer that shrinks the file must neither kill us nor hand the device a picture: the view keeps its last.
TEST_F(MappedStorageTextures, AShrunkFileGivesNoTextureAndAnIntactOneAgainDoes) {
    auto storage = map(320, 4, 1280);
    RecordingTextureMaker device(3);
    auto texture = storage->makeTexture(device);
    ASSERT_NE(texture, nullptr);
    // A copy, because a refresh would overwrite the texture's own pixels and the comparison below
    // would then prove nothing.
    const Bytes before = recorded(texture)->pixels;
    // Leaves one row of four. With 4096-byte pages the 5120-byte mapping spans two, and touching
    // the second after the shrink would raise SIGBUS, so the size has to be noticed before the
    // rows are read.
    std::filesystem::resize_file(path, 1280);
    EXPECT_EQ(storage->makeTexture(device), nullptr);
    EXPECT_EQ(recorded(texture)->pixels, before) << "the device was not handed the short file";
    // Growing the file back fills the lost rows with zeros, so the test asks only for a texture
    // and not for the old picture.
    std::filesystem::resize_file(path, 1280 * 4);
    EXPECT_NE(storage->makeTexture(device), nullptr);
}

TEST(SurfaceStorageTextures, TheSurfaceRowsReachTheTextureWithTheirPaddedLength) {
    auto surface = SharedSurface::create(3, 2); // rows padded to 64 bytes
    const Bytes pixels = paddedPixels(3, 2, int(surface->bytesPerRow()), 5);
    std::copy(pixels.begin(), pixels.end(), surface->data());
    FlycastSharedSurfaceFrameStorage storage(surface, 3, 2, surface->bytesPerRow());
    RecordingTextureMaker device(1);
    auto texture = storage.makeTexture(device);
    ASSERT_NE(texture, nullptr);
    // 64 bytes / 4 = 16 pixels per row for a picture 3 wide. A stride of 64 is accepted here,
    // unlike in the mapped storage, which wants multiples of 256.
    EXPECT_EQ(recorded(texture)->rowLengths, std::vector<int>{16});
    EXPECT_EQ(recorded(texture)->pixels, packedRows(pixels, 3, 2, 64));
    EXPECT_EQ(storage.makeTexture(device), texture);
    EXPECT_EQ(device.made, 1);
}

} // namespace
} // namespace vestari
