#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flycast/FlycastHostSessionRequest.h"
#include "flycast/FlycastSharedSurfaceFrameStorage.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "flycast/FlycastServiceFrameControl.h"
#include "platform/IpcConnection.h"

namespace vestari {

// What the runtime service reports to the session: Flycast's start and exit, a video failure, the ring of
// surfaces it renders into. Every record is written under one lock and broadcast; the session's waits and
// reads take it back. The newest announced frame becomes a read result pointing into its surface.
class FlycastServiceClientReceiver {
public:
    static constexpr std::int64_t maxSurfaceSide = 16384;
    static constexpr const char* transportName = "xpc-iosurface";

    explicit FlycastServiceClientReceiver(std::shared_ptr<FlycastServiceFrameControl> frameControl);

    void flycastServiceDidStart(std::int32_t processIdentifier);
    void flycastServiceDidExit(std::int32_t status);
    void flycastServiceDidFailVideo(const std::string& message);
    // Every descriptor must be a memfd sealed against shrinking and growing that holds bytesPerRow × height
    // bytes, with bytesPerRow ≥ 4 × width and every size within 16384 pixels; otherwise the ring is refused
    // as a video failure and the descriptors are closed.
    void flycastServiceDidPrepareSurfaceRing(std::vector<IpcDescriptor> surfaces, std::uint64_t width,
                                             std::uint64_t height, std::uint64_t bytesPerRow);

    // The newest surface frame, without a copy; none before a matching ring and frame exist, and none once
    // the frame-control file was shortened.
    std::optional<FlycastSharedMemoryFrameReadResult> latestSharedSurfaceFrame();
    // False, with the connection error recorded, once the service shortened the frame-control file.
    bool frameControlIsWhole();

    // The connection's handlers record through this; a later error replaces an earlier one.
    void setConnectionError(FlycastHostBridgeError error);
    std::optional<FlycastHostBridgeError> connectionError();
    std::optional<std::int32_t> terminationStatus();
    std::optional<std::int32_t> processIdentifier();
    std::size_t surfaceCount();
    const std::shared_ptr<FlycastServiceFrameControl>& frameControl() const { return frameControl_; }

    // Waits until pred() holds (checked under the lock) or the deadline passes, waking at least every poll.
    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll) {
        std::unique_lock lock(mutex_);
        while (!pred()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            condition_.wait_until(lock, std::min(now + poll, deadline));
        }
        return true;
    }
    // For predicates of waitUntil: read under the lock it holds.
    bool hasTerminationStatusLocked() const { return terminationStatus_.has_value(); }
    bool hasConnectionErrorLocked() const { return connectionError_.has_value(); }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    const std::shared_ptr<FlycastServiceFrameControl> frameControl_;
    std::optional<std::int32_t> processIdentifier_;
    std::optional<std::int32_t> terminationStatus_;
    std::optional<FlycastHostBridgeError> connectionError_;
    std::vector<std::shared_ptr<FlycastSharedSurfaceFrameStorage>> surfaceStorageRing_;
    std::int64_t surfaceWidth_ = 0;
    std::int64_t surfaceHeight_ = 0;
    std::int64_t surfaceBytesPerRow_ = 0;
};

} // namespace vestari
