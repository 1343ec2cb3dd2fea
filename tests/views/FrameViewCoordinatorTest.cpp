/*
 * Checks when FrameViewCoordinator creates textures, uploads pixels and changes the quad or
 * sampler, and when it leaves the device alone. Frames come in either directly through update or
 * from a video output's store through prepareDraw. RecordingDevice receives the resulting calls,
 * and the tests compare its record with the coordinator's own counters. The device is declared
 * before the coordinator that holds a pointer to it, so it also outlives it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library/model/EmulationVideoOutput.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "support/SharedPixelStorage.h"
#include "support/TestSupport.h"
#include <unistd.h>
#include "views/game-screen/FrameViewCoordinator.h"

using namespace vestari;

namespace {

// Stands in for the GPU: keeps what the texture would hold.
struct RecordingDevice final : FrameTextureDevice {
    int width = 0, height = 0;
    EmulatorFramePixelFormat format{};
    Bytes texture;
    // Quads and filters are kept as a history, so that a repeated call shows up as an extra
    // element; the other fields hold the latest value only.
    std::vector<FrameQuad> quads;
    std::vector<FrameSamplerFilter> filters;
    // Makes createTexture report failure, as a device that cannot provide a texture would.
    bool failCreation = false;

    bool createTexture(int w, int h, EmulatorFramePixelFormat f) override {
        if (failCreation) return false;
        width = w, height = h, format = f;
        // The new texture starts as zeros at 4 bytes per pixel whatever the format; uploadTexture
        // resizes it to the format's real size.
        texture.assign(static_cast<std::size_t>(w) * h * 4, 0);
        return true;
    }
    // Keeping the source address lets a test tell whether the frame's own buffer was handed over
    // or a copy of it.
    const std::uint8_t* uploadedFrom = nullptr;
    std::size_t uploadedStride = 0;
    EmulatorFramePixelFormat uploadedFormat{};
    void uploadTexture(std::span<const std::uint8_t> bytes, std::size_t stride, int w, int h,
                       EmulatorFramePixelFormat f) override {
        uploadedFrom = bytes.data();
        uploadedStride = stride;
        uploadedFormat = f;
        const std::size_t row = static_cast<std::size_t>(w) * frame_bytes_per_pixel(f);
        texture.assign(row * h, 0);
        // Rows are read a stride apart but written back to back, so the texture holds no padding
        // and can be compared byte for byte.
        for (int y = 0; y < h; ++y) std::copy_n(bytes.data() + y * stride, row, texture.data() + y * row);
    }
    void setQuad(const FrameQuad& q) override { quads.push_back(q); }
    void setSamplerFilter(FrameSamplerFilter f) override { filters.push_back(f); }
};

// All bytes of a pixel share one value, so the picture reads the same in rgba8 and bgra8.
EmulatorFrame solid(int w, int h, std::uint8_t value, EmulatorFramePixelFormat format = EmulatorFramePixelFormat::rgba8) {
    return EmulatorFrame(w, h, Bytes(static_cast<std::size_t>(w) * h * 4, value), format);
}

// Fills the converter argument in the cases where corePixels is expected to throw.
void convert_stub(const std::uint8_t*, std::uint8_t* rgba, std::size_t n) { std::fill_n(rgba, n * 4, 0); }

} // namespace

// Uploads follow presentations, not redraws: prepareDraw may run any number of times, and only a
// new presentation or a new store costs an upload.
TEST(FrameViewCoordinator, OneUploadPerPresentationFromTheStore) {
    RecordingDevice device;
    FrameViewCoordinator coordinator(&device);
    EmulationVideoOutput output;
    coordinator.setFrameStore(output.liveFrameStore());
    coordinator.prepareDraw(); // the store's blank frame
    EXPECT_EQ(coordinator.counters().uploads, 1u);

    output.present(solid(4, 2, 9), false);
    coordinator.prepareDraw();
    coordinator.prepareDraw(); // the display redraws; the presentation is the same
    coordinator.prepareDraw();
    EXPECT_EQ(coordinator.counters().uploads, 2u);
    // The store's first presented frame has ID 1; the three draws above consumed it once.
    EXPECT_EQ(coordinator.lastConsumedPresentationID(), 1u);
    output.present(solid(4, 2, 10), false);
    coordinator.prepareDraw();
    EXPECT_EQ(coordinator.counters().uploads, 3u);
    EXPECT_EQ(device.texture[0], 10);

    // The same store again changes nothing; another store forces the next upload.
    coordinator.setFrameStore(output.liveFrameStore());
    coordinator.prepareDraw();
    EXPECT_EQ(coordinator.counters().uploads, 3u);
    EmulationVideoOutput other;
    coordinator.setFrameStore(other.liveFrameStore());
    coordinator.prepareDraw();
    // Nothing was presented to the other output, so this upload is its blank frame, as at the
    // start of the test.
    EXPECT_EQ(coordinator.counters().uploads, 4u);
}

// A core's picture reaches the device as the core wrote it: its own buffer, format and stride, not a conversion.
TEST(FrameViewCoordinator, ACoresPictureIsUploadedInItsOwnFormatAndStride) {
    struct Case {
        EmulatorFramePixelFormat format;
        std::size_t stride;
    };
    // The rows are 3 pixels wide: xrgb8888 takes 12 bytes plus 4 of padding, and rgb565 takes 6
    // bytes, once tightly packed and once with 2 of padding.
    for (const Case c : {Case{EmulatorFramePixelFormat::xrgb8888, 3 * 4 + 4}, Case{EmulatorFramePixelFormat::rgb565, 3 * 2},
                         Case{EmulatorFramePixelFormat::rgb565, 3 * 2 + 2}}) {
        SCOPED_TRACE(std::string(to_string(c.format)) + " stride " + std::to_string(c.stride));
        RecordingDevice device;
        FrameViewCoordinator coordinator(&device);
        auto bytes = std::make_shared<Bytes>(c.stride * 2, 0x5A);
        const EmulatorFrame frame = EmulatorFrame::corePixels(3, 2, bytes, c.stride, c.format,
                                                              [](const std::uint8_t*, std::uint8_t* rgba, std::size_t n) {
                                                                  std::fill_n(rgba, n * 4, 0xEE);
                                                              });
        coordinator.update(frame, PCFXDisplayStyle::sharp);
        EXPECT_EQ(coordinator.counters().uploads, 1u);
        EXPECT_EQ(device.format, c.format);
        EXPECT_EQ(device.uploadedFormat, c.format);
        // Equal addresses prove that no copy or conversion was made on the way to the device.
        EXPECT_EQ(device.uploadedFrom, bytes->data());
        EXPECT_EQ(device.uploadedStride, c.stride);
        // Padding carries the same 0x5A as the pixels, so it is the length that shows it was
        // dropped: 24 bytes for xrgb8888, 12 for rgb565.
        EXPECT_EQ(device.texture, Bytes(3 * 2 * frame_bytes_per_pixel(c.format), 0x5A));
        EXPECT_EQ(frame.pixels(), Bytes(3 * 2 * 4, 0xEE)); // readers of RGBA get the conversion
    }
    // Memory shorter than the rows is refused, as for any frame.
    EXPECT_THROW(EmulatorFrame::corePixels(3, 2, std::make_shared<Bytes>(11), 6, EmulatorFramePixelFormat::rgb565,
                                           &convert_stub),
                 InvalidFramePixelsError);
    // Here 64 bytes would be plenty, but a stride of 5 is narrower than a row of 3 × 2 = 6 bytes.
    EXPECT_THROW(EmulatorFrame::corePixels(3, 2, std::make_shared<Bytes>(64), 5, EmulatorFramePixelFormat::rgb565,
                                           &convert_stub),
                 InvalidFramePixelsError);
}

TEST(FrameViewCoordinator, TexturesAreReusedWhileSizeAndFormatStay) {
    RecordingDevice device;
    FrameViewCoordinator coordinator(&device);
    coordinator.update(solid(320, 240, 1), PCFXDisplayStyle::sharp);
    coordinator.update(solid(384, 224, 2), PCFXDisplayStyle::sharp);
    coordinator.update(solid(384, 224, 3), PCFXDisplayStyle::sharp);
    // The first frame and the change of size each need a texture; the third frame fits the one
    // already there.
    EXPECT_EQ(coordinator.counters().texturesCreated, 2u);
    coordinator.update(solid(384, 224, 3, EmulatorFramePixelFormat::bgra8), PCFXDisplayStyle::sharp);
    EXPECT_EQ(coordinator.counters().texturesCreated, 3u) << "a format change needs its own texture";
    EXPECT_EQ(device.format, EmulatorFramePixelFormat::bgra8);
    // Reusing a texture does not save the upload: four updates, four uploads, three textures.
    EXPECT_EQ(coordinator.counters().uploads, 4u);
}

TEST(FrameViewCoordinator, AnEmptyFrameKeepsThePreviousPicture) {
    RecordingDevice device;
    FrameViewCoordinator coordinator(&device);
    coordinator.update(solid(2, 2, 7), PCFXDisplayStyle::sharp);
    // The ID is set by hand to show that an empty frame still counts as consumed, although it
    // brings no pixels and leaves the texture and its size as they were.
    EmulatorFrame empty;
    empty.presentationID = 5;
    coordinator.update(empty, PCFXDisplayStyle::sharp);
    EXPECT_EQ(coordinator.counters().uploads, 1u);
    EXPECT_EQ(device.texture[0], 7);
    EXPECT_EQ(coordinator.lastConsumedPresentationID(), 5u);
    EXPECT_TRUE(coordinator.hasTexture());
    EXPECT_EQ(coordinator.textureSize(), (FramePixelSize{2, 2}));
    EXPECT_EQ(coordinator.counters().texturesCreated, 1u);
}

TEST(FrameViewCoordinator, MappedStorageIsCopiedWithItsOwnRowStride) {
    RecordingDevice device;
    FrameViewCoordinator coordinator(&device);
    // 2 × 2 pixels in rows of 12 bytes; the padding must not reach the texture.
    Bytes memory = {1, 1, 1, 1, 2, 2, 2, 2, 99, 99, 99, 99, 3, 3, 3, 3, 4, 4, 4, 4, 99, 99, 99, 99};
    // Each row has 2 × 4 = 8 bytes of pixels and 4 of padding, which gives the stride of 12.
    auto storage = SharedPixelStorage::fromBytes("test", 2, 2, 12, EmulatorFrame::share(memory));
    coordinator.update(EmulatorFrame::mapped(2, 2, storage, EmulatorFramePixelFormat::bgra8), PCFXDisplayStyle::sharp);
    EXPECT_EQ(device.texture, (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}));
    EXPECT_EQ(coordinator.counters().refusedUploads, 0u);
}

TEST(FrameViewCoordinator, AShrunkFrameFileKeepsTheLastTexture) {
    vestari::testing::TempDir dir;
    // The raw file matches its description: 64 pixels × 4 bytes = 256 per row, and two rows make
    // the 512 of byteCount.
    vestari::testing::write_file(dir / "f.raw", Bytes(64 * 4 * 2, 7));
    vestari::testing::write_file(dir / "f.json", std::string(R"({"width":64,"height":2,"bytesPerRow":256,"byteCount":512,)"
                                                    R"("pixelFormat":"BGRA8","frameIndex":1})"));
    FlycastMappedFramePool pool;
    auto read = FlycastSharedMemoryFrameReader::readFrame(dir / "f.raw", dir / "f.json", &pool, true);
    const auto frame = EmulatorFrame::mapped(64, 2, read.mappedStorage, EmulatorFramePixelFormat::bgra8);
    RecordingDevice device;
    FrameViewCoordinator coordinator(&device);
    coordinator.update(frame, PCFXDisplayStyle::sharp);
    EXPECT_EQ(device.texture, Bytes(512, 7));
    // Only 100 of the 512 bytes remain, while the frame still describes two full rows.
    ASSERT_EQ(truncate((dir / "f.raw").c_str(), 100), 0); // the peer shrinks the file under the mapping
    EXPECT_NO_THROW(coordinator.update(frame, PCFXDisplayStyle::sharp));
    // The second update is counted as refused and not as an upload, and the picture from the first
    // one stays whole.
    EXPECT_EQ(coordinator.counters().refusedUploads, 1u);
    EXPECT_EQ(coordinator.counters().uploads, 1u);
    EXPECT_EQ(device.texture, Bytes(512, 7));
}

TEST(FrameViewCoordinator, QuadAndSamplerChangeOnlyWhenTheirInputsDo) {
    RecordingDevice device;
    FrameViewCoordinator coordinator(&device);
    // The constructor already sends the upright quad, before any frame arrives.
    ASSERT_EQ(device.quads.size(), 1u);
    EXPECT_EQ(device.quads[0], frame_quad(false, EmulatorFrameDisplayRotation::none));
    auto frame = solid(2, 2, 1);
    coordinator.update(frame, PCFXDisplayStyle::sharp);
    EXPECT_EQ(device.quads.size(), 1u);
    frame.displayRotation = EmulatorFrameDisplayRotation::counterclockwise;
    coordinator.update(frame, PCFXDisplayStyle::sharp);
    coordinator.update(frame, PCFXDisplayStyle::sharp);
    // The first, upright frame sent no quad since one was in place; the turn sent one, and
    // repeating the turned frame sent none.
    ASSERT_EQ(device.quads.size(), 2u);
    EXPECT_EQ(device.quads[1], frame_quad(false, EmulatorFrameDisplayRotation::counterclockwise));
    // Earlier steps may have set filters already, so only the growth from here on is checked: two
    // calls with the same style must add one.
    const auto filters = device.filters.size();
    coordinator.updateDisplayStyle(PCFXDisplayStyle::smoothHD);
    coordinator.updateDisplayStyle(PCFXDisplayStyle::smoothHD);
    ASSERT_EQ(device.filters.size(), filters + 1);
    EXPECT_EQ(device.filters.back(), FrameSamplerFilter::linear);
}

TEST(FrameViewCoordinator, WithoutADeviceOrATextureNothingHappens) {
    FrameViewCoordinator none(nullptr);
    none.update(solid(2, 2, 1), PCFXDisplayStyle::sharp);
    EXPECT_EQ(none.counters().uploads, 0u);
    // Without a device the frame is not even marked as consumed, so the ID stays empty.
    EXPECT_FALSE(none.lastConsumedPresentationID());

    RecordingDevice device;
    // Creation fails although a device is present; with no texture to fill, the coordinator must
    // not attempt the upload.
    device.failCreation = true;
    FrameViewCoordinator coordinator(&device);
    coordinator.update(solid(2, 2, 1), PCFXDisplayStyle::sharp);
    EXPECT_FALSE(coordinator.hasTexture());
    EXPECT_EQ(coordinator.counters().uploads, 0u);
}
