/*
 * Records what the runtime service reports and turns its newest announced frame into a read
 * result. The setters write under mutex_ and broadcast, so a session blocked in waitUntil wakes at
 * once. A surface ring is checked and mapped before the lock is taken, then stored whole together
 * with its sizes. latestSharedSurfaceFrame joins that ring with the frame-control snapshot and
 * gives out a frame only where the two agree. A refused ring or a shortened control file becomes
 * the connection error, which the session throws.
 */
#include "flycast/FlycastServiceClientReceiver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/SharedSurface.h"

namespace vestari {

namespace {

// The surface can hold the announced frame and can never change its size under our mapping.
bool surfaceHolds(int fd, std::int64_t height, std::int64_t bytesPerRow) {
    // F_GET_SEALS fails on an ordinary disk file, which is refused here. Both seals must be set:
    // after a shrink, touching the cut-off pages of our mapping would raise SIGBUS.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A surface 480 rows high with 2560 bytes per row needs 1,228,800 bytes; a larger file passes
    // too.
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(bytesPerRow, height, &needed)) return false;
    return info.st_size >= needed;
}

} // namespace

FlycastServiceClientReceiver::FlycastServiceClientReceiver(std::shared_ptr<FlycastServiceFrameControl> frameControl)
    : frameControl_(std::move(frameControl)) {}

void FlycastServiceClientReceiver::flycastServiceDidStart(std::int32_t processIdentifier) {
    std::lock_guard lock(mutex_);
    processIdentifier_ = processIdentifier;
    condition_.notify_all();
}

void FlycastServiceClientReceiver::flycastServiceDidExit(std::int32_t status) {
    std::lock_guard lock(mutex_);
    terminationStatus_ = status;
    condition_.notify_all();
}

void FlycastServiceClientReceiver::flycastServiceDidFailVideo(const std::string& message) {
    setConnectionError(FlycastHostBridgeError::processLaunchFailed("Flycast XPC video failed: " + message));
}

void FlycastServiceClientReceiver::flycastServiceDidPrepareSurfaceRing(std::vector<IpcDescriptor> surfaces,
                                                                   std::uint64_t width, std::uint64_t height,
                                                                   std::uint64_t bytesPerRow) {
    std::vector<std::shared_ptr<FlycastSharedSurfaceFrameStorage>> ring;
    bool valid = true;
    // With sides up to 16384, 4 × width is at most 65536, so the products cannot overflow. A width
    // of 640 needs at least 2560 bytes per row; more is taken as padding.
    if (!surfaces.empty()) {
        // A ring is only as good as its smallest surface: each is checked before any is mapped.
        valid = width >= 1 && height >= 1 && width <= std::uint64_t(maxSurfaceSide) &&
                height <= std::uint64_t(maxSurfaceSide) && bytesPerRow >= 4 * width &&
                bytesPerRow <= std::uint64_t(4 * maxSurfaceSide);
        // Once valid is false the call is skipped, so the casts to signed only see sizes within
        // the limits.
        for (const IpcDescriptor& surface : surfaces)
            valid = valid && surfaceHolds(surface.get(), std::int64_t(height), std::int64_t(bytesPerRow));
        if (valid) {
            try {
                for (const IpcDescriptor& surface : surfaces)
                    ring.push_back(std::make_shared<FlycastSharedSurfaceFrameStorage>(
                        SharedSurface::adopt(surface.get(), std::int64_t(width), std::int64_t(height),
                                             std::int64_t(bytesPerRow)),
                        std::int64_t(width), std::int64_t(height), std::int64_t(bytesPerRow), transportName));
            } catch (const Error&) {
                // One surface that fails to map refuses the whole ring; those already mapped go
                // with the local vector, and the stored ring stays as it was.
                valid = false;
            }
        }
    }
    surfaces.clear(); // our copies; the mapped surfaces hold their own
    if (!valid) {
        setConnectionError(FlycastHostBridgeError::processLaunchFailed("Flycast XPC video failed: invalid surface ring"));
        return;
    }
    // Ring and sizes change under one lock, or a reader could match a frame against the new sizes
    // and the old surfaces.
    std::lock_guard lock(mutex_);
    // An empty ring is stored unchecked: sizes above the signed range are held at its top.
    surfaceWidth_ = std::int64_t(std::min<std::uint64_t>(width, INT64_MAX));
    surfaceHeight_ = std::int64_t(std::min<std::uint64_t>(height, INT64_MAX));
    surfaceBytesPerRow_ = std::int64_t(std::min<std::uint64_t>(bytesPerRow, INT64_MAX));
    surfaceStorageRing_ = std::move(ring);
    condition_.notify_all();
}

bool FlycastServiceClientReceiver::frameControlIsWhole() {
    if (!frameControl_->isShortened()) return true;
    setConnectionError(FlycastHostBridgeError::processLaunchFailed("Flycast XPC frame-control file was shortened."));
    return false;
}

std::optional<FlycastSharedMemoryFrameReadResult> FlycastServiceClientReceiver::latestSharedSurfaceFrame() {
    // This has to run before mutex_ is taken: on a shortened file it calls setConnectionError,
    // which locks the same non-recursive mutex.
    if (!frameControlIsWhole()) return std::nullopt;
    const auto snapshot = frameControl_->snapshot();
    if (!snapshot) return std::nullopt;
    std::lock_guard lock(mutex_);
    // The announced frame may belong to a ring that is not stored here. An empty ring fails the
    // index test at once, so sizes held at INT64_MAX never reach the multiplication by 4.
    if (snapshot->bufferIndex >= std::int64_t(surfaceStorageRing_.size()) || snapshot->width != surfaceWidth_ ||
        surfaceWidth_ < 1 || snapshot->height != surfaceHeight_ || surfaceHeight_ < 1 ||
        surfaceBytesPerRow_ < 4 * surfaceWidth_)
        return std::nullopt;
    FlycastSharedMemoryFrameReadResult result;
    const std::int64_t byteCount = surfaceBytesPerRow_ * surfaceHeight_;
    result.descriptor.kind = FlycastHostFrameTransportKind::ioSurface;
    result.descriptor.width = surfaceWidth_;
    result.descriptor.height = surfaceHeight_;
    result.descriptor.pixelFormat = "BGRA8";
    result.descriptor.bytesPerRow = surfaceBytesPerRow_;
    result.descriptor.byteCount = byteCount;
    auto& m = result.metadata;
    m.width = surfaceWidth_;
    m.height = surfaceHeight_;
    m.bytesPerRow = surfaceBytesPerRow_;
    m.byteCount = byteCount;
    m.pixelFormat = "BGRA8";
    m.source = transportName;
    m.frameIndex = snapshot->frameIndex;
    m.bufferIndex = snapshot->bufferIndex;
    m.isVerticallyFlipped = snapshot->isVerticallyFlipped;
    // Shared ownership keeps this storage alive for the holder of the result even when a new ring
    // replaces the stored one.
    result.mappedStorage = surfaceStorageRing_[std::size_t(snapshot->bufferIndex)];
    result.nonZeroByteCount = 1; // the surface's bytes are not looked at
    return result;
}

void FlycastServiceClientReceiver::setConnectionError(FlycastHostBridgeError error) {
    std::lock_guard lock(mutex_);
    connectionError_ = std::move(error);
    condition_.notify_all();
}

// Returns a copy, so the caller can throw it without holding the lock.
std::optional<FlycastHostBridgeError> FlycastServiceClientReceiver::connectionError() {
    std::lock_guard lock(mutex_);
    return connectionError_;
}

std::optional<std::int32_t> FlycastServiceClientReceiver::terminationStatus() {
    std::lock_guard lock(mutex_);
    return terminationStatus_;
}

std::optional<std::int32_t> FlycastServiceClientReceiver::processIdentifier() {
    std::lock_guard lock(mutex_);
    return processIdentifier_;
}

std::size_t FlycastServiceClientReceiver::surfaceCount() {
    std::lock_guard lock(mutex_);
    return surfaceStorageRing_.size();
}

} // namespace vestari
