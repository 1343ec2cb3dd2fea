#pragma once
#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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
    // The two halves of it: a screenshot at the path, decoded (may be called on any thread), and its frame
    // files under the next frame number.
    BGRAFrame captureFrame(const std::filesystem::path& png) const;
    void writeFrame(const BGRAFrame& frame);
    std::filesystem::path screenshotURL() const;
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

// Screenshots taken one after another on a thread of their own while frames come from them, so that a read on
// the window's thread never waits for (or makes) a capture: it takes the newest finished one.
class FlycastScreenshotCaptureWorker {
public:
    explicit FlycastScreenshotCaptureWorker(const FlycastScreenshotFrameWriter& writer);
    ~FlycastScreenshotCaptureWorker(); // ends the thread
    FlycastScreenshotCaptureWorker(const FlycastScreenshotCaptureWorker&) = delete;
    FlycastScreenshotCaptureWorker& operator=(const FlycastScreenshotCaptureWorker&) = delete;

    struct Taken {
        std::optional<FlycastScreenshotFrameWriter::BGRAFrame> frame; // its PNG is now the writer's screenshot
        std::exception_ptr failure; // the newest capture failed (and none has worked since)
    };
    // The newest capture not taken yet, else the failure of the newest one; neither when nothing new finished.
    Taken take();
    bool hasNews() const;

    static constexpr double pauseSeconds = 0.01;

private:
    void run(std::stop_token stop);

    const FlycastScreenshotFrameWriter& writer_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<FlycastScreenshotFrameWriter::BGRAFrame> newest_;
    std::exception_ptr failure_;
    std::jthread thread_;
};

} // namespace vestari
