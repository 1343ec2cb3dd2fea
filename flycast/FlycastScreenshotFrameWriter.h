#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/Bytes.h"

namespace vestari {

// The child-process session's fallback when Flycast writes no frames: a window capture turned into the
// frame hand-off files, pixels first, then the metadata, each replaced by rename (never shrinking a file a
// reader may have mapped).
class FlycastScreenshotFrameWriter {
public:
    struct BGRAFrame {
        Bytes data; // premultiplied BGRA, top row first, width × 4 per row
        int width = 0;
        int height = 0;
        std::int64_t nonZeroColorByteCount = 0;
    };
    // Writes a PNG of the Flycast window at the path, or throws (FlycastHostBridgeError::screenshotFailed).
    using Capture = std::function<void(const std::filesystem::path&)>;

    FlycastScreenshotFrameWriter(std::filesystem::path sharedMemoryDirectory, Capture capture);

    // False, writing nothing, when the screenshot is black; capture, decode and write failures are thrown.
    bool tryWriteScreenshotFallbackFrame();
    std::uint64_t screenshotFallbackFrameIndex() const { return frameIndex_; }

    // Decodes a PNG with libpng; throws screenshotFailed("Unable to decode screenshot at <path>.").
    static BGRAFrame makeBGRAFrameData(const std::filesystem::path& screenshot);
    // The one-line metadata the writer publishes for a frame.
    static std::string metadataLine(int width, int height, std::uint64_t frameIndex, std::int64_t nonZeroBytes);

private:
    std::filesystem::path directory_;
    Capture capture_;
    std::uint64_t frameIndex_ = 0;
};

} // namespace vestari
