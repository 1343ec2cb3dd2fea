/*
 * Runs Flycast as a child process in two variants that differ in when a start counts as ready. The
 * first accepts non-empty frame and metadata files, and if the process lives but writes none, it
 * switches to window screenshots. A worker then captures them, and each read stores the newest
 * capture in the hand-off files before reading those files as usual. The second variant is ready
 * only once a frame has really been read, and can also gather a run of distinct frames. Their
 * waiting loops poll, checking for cancellation and for an ended process between pauses.
 */
#include "flycast/FlycastSharedMemoryHostSession.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "flycast/FlycastHostFrameCapture.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point after(double seconds) {
    // The cast is needed because the clock counts in whole ticks, while the seconds may be
    // fractional.
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

bool nonEmptyFile(const fs::path& path) {
    // With the error code form a missing file is simply not ready, rather than an exception.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

const char* const blackScreenshot = "Screenshot fallback frame has no non-zero color bytes.";

} // namespace

FlycastSharedMemoryHostSession::FlycastSharedMemoryHostSession(FlycastHostSessionRequest request)
    : FlycastSharedMemoryHostSession(std::move(request), [](const fs::path& destination) {
          FlycastHostFrameCapture::captureWindowScreenshot(destination);
      }) {}

// The request has been moved into the base by the time the writer is built, so the folder is taken
// from the stored request and not from the parameter.
FlycastSharedMemoryHostSession::FlycastSharedMemoryHostSession(FlycastHostSessionRequest request,
                                                               FlycastScreenshotFrameWriter::Capture capture)
    : FlycastProcessFrameSession(std::move(request), {"core", true, 2.0, 0.05}),
      screenshotWriter_(this->request().sharedMemoryDirectory, std::move(capture)) {}

// Must run here and not be left to the base destructor: by then this class's afterStop() could no
// longer be reached, and the worker and writer would already be gone.
FlycastSharedMemoryHostSession::~FlycastSharedMemoryHostSession() { stop(); }

bool FlycastSharedMemoryHostSession::sharedMemoryFrameIsReady() const {
    // Looks at sizes only; whether the metadata decodes or the picture is black shows up at the
    // first read.
    return nonEmptyFile(frameURL()) && nonEmptyFile(metadataURL());
}

void FlycastSharedMemoryHostSession::waitForFirstFrame() {
    const auto deadline = after(request().writerReadySeconds);
    for (;;) {
        throwIfStartCancelled();
        if (SteadyClock::now() >= deadline) {
            // A living process without files earns a second wait, for screenshots. With
            // writerReadySeconds at 3 that is 3 s here and up to 6 s more; at 10 it is 10 and 10.
            // If files turn up meanwhile, the result is false and the session stays on shared
            // memory.
            if (processRunning()) {
                usesScreenshotFallback_ = waitForScreenshotFallbackFrame();
                if (usesScreenshotFallback_) captureWorker_ = std::make_unique<FlycastScreenshotCaptureWorker>(screenshotWriter_);
                return;
            }
            throw FlycastHostBridgeError::writerReadyTimedOut("Timed out waiting for Flycast shared-memory writer at " +
                                                              metadataURL().string() + ".");
        }
        if (sharedMemoryFrameIsReady()) return;
        // Checked after the files, so a process that wrote its frame and then ended still counts
        // as having delivered one.
        if (processPresent() && !processRunning()) throwExitedBeforeFirstFrame();
        if (!pauseUnlessCancelled(0.2)) throw FlycastStartCancelled();
    }
}

bool FlycastSharedMemoryHostSession::waitForScreenshotFallbackFrame() {
    const auto deadline = after(std::max(request().writerReadySeconds, 6.0));
    std::exception_ptr lastError;
    while (SteadyClock::now() < deadline) {
        // Stands outside the try, because the catch-all below would otherwise swallow the
        // cancellation and keep looping.
        throwIfStartCancelled();
        if (sharedMemoryFrameIsReady()) return false;
        try {
            if (tryWriteScreenshotFallbackFrame()) return true;
        } catch (...) {
            // Kept for the final report. A later attempt that merely returns false does not clear
            // it, so an earlier capture failure takes precedence over the black-screenshot
            // message.
            lastError = std::current_exception();
        }
        if (!pauseUnlessCancelled(0.25)) throw FlycastStartCancelled();
    }
    // One last look, since files may have appeared during the final pause.
    if (sharedMemoryFrameIsReady()) return false;
    if (lastError) std::rethrow_exception(lastError);
    throw FlycastHostBridgeError::screenshotFailed(blackScreenshot);
}

std::optional<std::uint64_t> FlycastSharedMemoryHostSession::latestFrameIndex() {
    if (!usesScreenshotFallback_) return FlycastProcessFrameSession::latestFrameIndex();
    // Repeating the old number while a capture is waiting would make that capture look like the
    // frame already read.
    if (!captureWorker_ || captureWorker_->hasNews()) return std::nullopt;
    return screenshotWriter_.screenshotFallbackFrameIndex();
}

FlycastSharedMemoryFrameReadResult FlycastSharedMemoryHostSession::readFrame() {
    if (captureWorker_) {
        auto taken = captureWorker_->take();
        if (taken.failure) std::rethrow_exception(taken.failure);
        // The capture goes through the hand-off files, so the read below treats it like any other
        // frame. With nothing new taken, the files still hold the previous picture and it is read
        // again.
        if (taken.frame) screenshotWriter_.writeFrame(*taken.frame);
    }
    return flycast_frame_session::readFrame(frameURL(), metadataURL(), mappedFramePool_);
}

FlycastExternalSharedMemoryHelperSession::FlycastExternalSharedMemoryHelperSession(FlycastHostSessionRequest request)
    : FlycastProcessFrameSession(std::move(request), {"external-helper", false, 3.0, 0.1}) {}

FlycastExternalSharedMemoryHelperSession::~FlycastExternalSharedMemoryHelperSession() { stop(); }

FlycastSharedMemoryFrameReadResult FlycastExternalSharedMemoryHelperSession::readFrame() {
    return flycast_frame_session::readFrame(frameURL(), metadataURL(), mappedFramePool_);
}

void FlycastExternalSharedMemoryHelperSession::waitForFirstFrame() {
    const auto deadline = after(request().writerReadySeconds);
    std::optional<std::string> lastError;
    while (SteadyClock::now() < deadline) {
        throwIfStartCancelled();
        try {
            // The frame is thrown away: the call only proves that the metadata decodes and the
            // picture is not black. Each failure is remembered as text for the timeout.
            flycast_frame_session::readFrame(frameURL(), metadataURL(), mappedFramePool_);
            return;
        } catch (const std::exception& e) {
            const auto* error = dynamic_cast<const Error*>(&e);
            lastError = error ? error->description() : std::string(e.what());
        }
        if (processPresent() && !processRunning()) throwExitedBeforeFirstFrame();
        if (!pauseUnlessCancelled(0.1)) throw FlycastStartCancelled();
    }
    throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(0, lastError);
}

void FlycastExternalSharedMemoryHelperSession::afterFirstFrame() {
    // The activation hook may be empty, in which case nothing happens.
    if (auto& activate = FlycastApplicationActivation::activateSelf()) activate();
}

// Gathers frames in order of arrival and drops repeated numbers: indices 7, 7, 8 with a minimum of
// 2 return after the 8, with first 7 and last 8. The count is tested only after a frame is added,
// so a minimum of 0 still needs one frame. A zero timeout never reads at all.
FlycastExternalSharedMemoryHelperSession::LiveReadResult FlycastExternalSharedMemoryHelperSession::readLiveFrames(
    int minimumFrameCount, double timeoutSeconds, double pollIntervalSeconds) {
    const auto deadline = after(timeoutSeconds);
    LiveReadResult result;
    std::set<std::uint64_t> seen;
    std::optional<std::string> lastError;
    while (SteadyClock::now() < deadline) {
        try {
            // The null pool makes every gathered frame own its bytes, so later writes to the file
            // cannot alter those already collected.
            auto frame = FlycastSharedMemoryFrameReader::readFrame(frameURL(), metadataURL(), nullptr, true);
            if (seen.insert(frame.metadata.frameIndex).second) {
                result.frames.push_back(std::move(frame));
                if (int(result.frames.size()) >= minimumFrameCount) {
                    result.firstFrameIndex = result.frames.front().metadata.frameIndex;
                    result.lastFrameIndex = result.frames.back().metadata.frameIndex;
                    return result;
                }
            }
        } catch (const Error& e) {
            lastError = e.description();
        }
        pause(pollIntervalSeconds);
    }
    // An ended process explains the shortage better than a timeout, so it is reported first.
    if (processPresent() && !processRunning()) throwExitedBeforeFirstFrame();
    throw FlycastSharedMemoryFrameReaderError::liveReadTimedOut(std::int64_t(result.frames.size()), lastError);
}

} // namespace vestari
