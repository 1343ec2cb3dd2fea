#pragma once
#include <algorithm>
#include <memory>

#include "flycast/FlycastProcessFrameSession.h"
#include "flycast/FlycastScreenshotFrameWriter.h"

namespace vestari {

// Flycast as a child process writing frame files; when it runs but writes none, screenshots of its window
// become the frames.
class FlycastSharedMemoryHostSession final : public FlycastProcessFrameSession {
public:
    explicit FlycastSharedMemoryHostSession(FlycastHostSessionRequest request);
    // The same with another capture (the default is the X11 window capture).
    FlycastSharedMemoryHostSession(FlycastHostSessionRequest request, FlycastScreenshotFrameWriter::Capture capture);
    ~FlycastSharedMemoryHostSession() override;

    // While frames come from screenshots: the newest one finished off the caller's thread becomes the next frame
    // (none finished since: the last one again); the failure of the newest capture is thrown.
    FlycastSharedMemoryFrameReadResult readFrame() override;
    // While frames come from screenshots: the last frame's number until a newer capture (or a failed one) is
    // there, then none.
    std::optional<std::uint64_t> latestFrameIndex() override;
    // The writer's wait, then the screenshot wait.
    double firstFrameWaitSeconds() const override {
        return request().writerReadySeconds + std::max(request().writerReadySeconds, 6.0);
    }
    bool usesScreenshotFallback() const { return usesScreenshotFallback_; }
    std::uint64_t screenshotFallbackFrameIndex() const { return screenshotWriter_.screenshotFallbackFrameIndex(); }

private:
    void waitForFirstFrame() override;
    void afterStop() override {
        captureWorker_.reset();
        usesScreenshotFallback_ = false;
    }
    bool sharedMemoryFrameIsReady() const;
    bool waitForScreenshotFallbackFrame();
    bool tryWriteScreenshotFallbackFrame() { return screenshotWriter_.tryWriteScreenshotFallbackFrame(); }

    FlycastScreenshotFrameWriter screenshotWriter_;
    std::unique_ptr<FlycastScreenshotCaptureWorker> captureWorker_; // while frames come from screenshots
    bool usesScreenshotFallback_ = false;
};

// Flycast as an external helper: the same launch with nine entries of its own, ready at the first readable
// non-black frame, a longer stop.
class FlycastExternalSharedMemoryHelperSession final : public FlycastProcessFrameSession {
public:
    explicit FlycastExternalSharedMemoryHelperSession(FlycastHostSessionRequest request);
    ~FlycastExternalSharedMemoryHelperSession() override;

    FlycastSharedMemoryFrameReadResult readFrame() override;
    double firstFrameWaitSeconds() const override { return request().writerReadySeconds; }

    struct LiveReadResult {
        std::vector<FlycastSharedMemoryFrameReadResult> frames;
        std::uint64_t firstFrameIndex = 0;
        std::uint64_t lastFrameIndex = 0;
    };
    // Distinct frames by number, each read by copying; throws liveReadTimedOut (or the exit) when too few came.
    LiveReadResult readLiveFrames(int minimumFrameCount, double timeoutSeconds, double pollIntervalSeconds);

private:
    void waitForFirstFrame() override;
    void afterFirstFrame() override;
};

} // namespace vestari
