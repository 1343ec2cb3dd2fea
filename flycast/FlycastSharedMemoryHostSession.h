#pragma once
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

    FlycastSharedMemoryFrameReadResult readFrame() override;
    // None while frames come from screenshots: only a read takes the next one, so the number on disk says
    // nothing about a newer picture in the window.
    std::optional<std::uint64_t> latestFrameIndex() override;
    bool usesScreenshotFallback() const { return usesScreenshotFallback_; }
    std::uint64_t screenshotFallbackFrameIndex() const { return screenshotWriter_.screenshotFallbackFrameIndex(); }

private:
    void waitForFirstFrame() override;
    void afterStop() override { usesScreenshotFallback_ = false; }
    bool sharedMemoryFrameIsReady() const;
    bool waitForScreenshotFallbackFrame();
    bool tryWriteScreenshotFallbackFrame() { return screenshotWriter_.tryWriteScreenshotFallbackFrame(); }

    FlycastScreenshotFrameWriter screenshotWriter_;
    bool usesScreenshotFallback_ = false;
};

// Flycast as an external helper: the same launch with nine entries of its own, ready at the first readable
// non-black frame, a longer stop.
class FlycastExternalSharedMemoryHelperSession final : public FlycastProcessFrameSession {
public:
    explicit FlycastExternalSharedMemoryHelperSession(FlycastHostSessionRequest request);
    ~FlycastExternalSharedMemoryHelperSession() override;

    FlycastSharedMemoryFrameReadResult readFrame() override;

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
