/*
 * Checks how a PNG screenshot becomes the raw BGRA file and the JSON metadata that the
 * shared-memory reader loads. The writer calls a capture function, which here writes a two-pixel
 * PNG in place of a real screen grab. The first test sends three shots through one writer, so each
 * step builds on the files and the frame index left by the step before. The second covers a file
 * that cannot be decoded and a capture that throws.
 */
#include <gtest/gtest.h>

#include <png.h>

#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastScreenshotFrameWriter.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;

// An RGBA PNG of the given pixels, row by row.
void writePng(const fs::path& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    // libpng's simplified API wants the structure zeroed and its version set before use. The
    // assertion below returns from this helper only, so the calling test goes on after a failed
    // write.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), width * 4, nullptr));
}

TEST(FlycastScreenshotFrameWriter, TwoPixelScreenshotBecomesAFrame) {
    testing::TempDir dir;
    std::vector<std::vector<std::uint8_t>> shots = {
        {0, 0, 0, 255, 255, 255, 255, 255},     // opaque black, opaque white
        {200, 100, 50, 128, 0, 0, 0, 0},         // half-transparent colour, transparent black
        {0, 0, 0, 255, 0, 0, 0, 0},              // black: no frame
    };
    std::size_t shot = 0;
    // The lambda holds shot by reference, so changing that variable selects what the next call
    // captures.
    FlycastScreenshotFrameWriter writer(dir.path(), [&](const fs::path& png) { writePng(png, 2, 1, shots[shot]); });

    ASSERT_TRUE(writer.tryWriteScreenshotFallbackFrame());
    EXPECT_EQ(testing::read_file(dir / "flycast-frame-bgra8.raw"), (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
    // The counts leave alpha out: five of the eight bytes are not zero, but only the three colour
    // bytes of the white pixel are counted.
    EXPECT_EQ(testing::read_text(dir / "flycast-frame-bgra8.json"),
              "{\"width\":2,\"height\":1,\"bytesPerRow\":8,\"byteCount\":8,\"pixelFormat\":\"BGRA8\",\"source\":"
              "\"Flycast macOS screenshot fallback\",\"frameIndex\":1,\"nonZeroBytes\":3,\"nonZeroColorBytes\":3,"
              "\"isVerticallyFlipped\":true}\n");
    EXPECT_TRUE(fs::exists(dir / "flycast-screenshot-fallback.png"));

    // The mapped reader follows the writer across renames.
    FlycastMappedFramePool pool;
    const auto first = FlycastSharedMemoryFrameReader::readFrame(dir / "flycast-frame-bgra8.raw",
                                                                 dir / "flycast-frame-bgra8.json", &pool, true);
    shot = 1;
    ASSERT_TRUE(writer.tryWriteScreenshotFallbackFrame());
    // Colour is multiplied by alpha and reordered to BGRA: 200 * 128 / 255 is about 100, 100 gives
    // 50 and 50 gives 25, hence 25, 50, 100, 128.
    EXPECT_EQ(testing::read_file(dir / "flycast-frame-bgra8.raw"), (Bytes{25, 50, 100, 128, 0, 0, 0, 0}));
    const auto second = FlycastSharedMemoryFrameReader::readFrame(dir / "flycast-frame-bgra8.raw",
                                                                  dir / "flycast-frame-bgra8.json", &pool, true);
    EXPECT_EQ(second.metadata.frameIndex, 2u);
    // The first byte was 0 in the first frame, so 25 shows that the pool did not serve its old
    // mapping again.
    EXPECT_EQ(second.mappedStorage->withUnsafeBytes([](std::span<const std::uint8_t> b) { return b[0]; }), 25);

    shot = 2;
    const Bytes before = testing::read_file(dir / "flycast-frame-bgra8.json");
    // A refused shot must change neither the index nor the published metadata, so a reader keeps
    // the last good frame.
    EXPECT_FALSE(writer.tryWriteScreenshotFallbackFrame());
    EXPECT_EQ(writer.screenshotFallbackFrameIndex(), 2u);
    EXPECT_EQ(testing::read_file(dir / "flycast-frame-bgra8.json"), before);
}

TEST(FlycastScreenshotFrameWriter, FailuresCarryTheirTexts) {
    testing::TempDir dir;
    testing::write_file(dir / "bad.png", std::string("not a png"));
    try {
        FlycastScreenshotFrameWriter::makeBGRAFrameData(dir / "bad.png");
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(),
                  "Flycast screenshot capture failed: Unable to decode screenshot at " + (dir / "bad.png").string() + ".");
    }
    FlycastScreenshotFrameWriter writer(dir.path(), [](const fs::path&) {
        throw FlycastHostBridgeError::screenshotFailed("screencapture exited with status 1.");
    });
    EXPECT_THROW(writer.tryWriteScreenshotFallbackFrame(), FlycastHostBridgeError);
    // The error passes through the writer to the caller, and the index stays 0 because no frame
    // was published.
    EXPECT_EQ(writer.screenshotFallbackFrameIndex(), 0u);
}

} // namespace
} // namespace vestari
