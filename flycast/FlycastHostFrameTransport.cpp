/*
 * Creates zero-filled or fresh buffers for BGRA frames, either as a file to be mapped or as a
 * shared surface, and describes each in a descriptor. Both makers first refuse sizes below one and
 * then sizes whose byte count overflows, before they create anything. Lower-level errors are
 * turned into the transport's own error type, so callers handle one kind. No pixels are written
 * here.
 */
#include "flycast/FlycastHostFrameTransport.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOperations.h"
#include "platform/SharedSurface.h"

namespace vestari {

namespace flycast_host_frame_transport_kind {
// The return after the switch is reached only by a value that is none of the enumerators.
std::string_view rawValue(FlycastHostFrameTransportKind kind) {
    switch (kind) {
    case FlycastHostFrameTransportKind::ioSurface: return "ioSurface";
    case FlycastHostFrameTransportKind::sharedMemory: return "sharedMemory";
    case FlycastHostFrameTransportKind::screenshot: return "screenshot";
    }
    return "sharedMemory";
}
// Compares with the names from rawValue, so each name is spelled in one place. The match is exact:
// "iosurface" gives no value. A new kind must be added to this list as well.
std::optional<FlycastHostFrameTransportKind> fromRawValue(std::string_view raw) {
    for (auto kind : {FlycastHostFrameTransportKind::ioSurface, FlycastHostFrameTransportKind::sharedMemory,
                      FlycastHostFrameTransportKind::screenshot})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}
} // namespace flycast_host_frame_transport_kind

// Only the creation failure carries a message of its own; the other two kinds have fixed texts.
std::string FlycastHostFrameTransportError::description() const {
    switch (kind_) {
    case Kind::sharedMemoryCreationFailed: return "Shared-memory frame transport failed: " + message_;
    case Kind::invalidDimensions: return "Flycast frame transport dimensions must be positive.";
    case Kind::sharedSurfaceUnavailable: return "IOSurface frame transport is unavailable.";
    }
    return message_;
}

namespace {
// width × 4 × height, none when it does not fit a signed 64-bit integer.
std::optional<std::int64_t> frameBytes(std::int64_t width, std::int64_t height, std::int64_t* stride) {
    // 640 × 480 gives a row of 2560 bytes and a total of 1228800. The stride is written only when
    // both products fit.
    std::int64_t row = 0, total = 0;
    if (__builtin_mul_overflow(width, std::int64_t(4), &row) || __builtin_mul_overflow(row, height, &total))
        return std::nullopt;
    *stride = row;
    return total;
}
} // namespace

FlycastHostFrameDescriptor FlycastHostFrameTransport::makeSharedMemoryFrame(std::int64_t width, std::int64_t height,
                                                                           const std::filesystem::path& directory) {
    // Must come before the multiplication: two negative sizes would give a positive byte count.
    if (width < 1 || height < 1) throw FlycastHostFrameTransportError::invalidDimensions();
    std::int64_t stride = 0;
    auto size = frameBytes(width, height, &stride);
    if (!size) throw FlycastHostFrameTransportError::sharedMemoryCreationFailed("frame size does not fit in 64 bits");
    const auto file = directory / "flycast-frame-bgra8.raw";
    try {
        FileOperations::real().createDirectories(directory);
    } catch (const Error& e) {
        throw FlycastHostFrameTransportError::sharedMemoryCreationFailed(e.description());
    }
    // A new file beside the old one, renamed over it: a storage that mapped the old file keeps its bytes
    // (shrinking it in place would cut the pages from under that mapping).
    std::string aside = (directory / ".flycast-frame-bgra8.raw.XXXXXX").string();
    // mkostemp writes the real name over the X characters in the string, and the rename and the
    // unlink below rely on that. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) throw FlycastHostFrameTransportError::sharedMemoryCreationFailed("Could not create " + file.string() + ".");
    // Takes the error number as an argument because close and unlink may change errno before the
    // message is made. It always throws, so nothing after a call to it runs.
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(aside.c_str());
        throw FlycastHostFrameTransportError::sharedMemoryCreationFailed(std::strerror(error));
    };
    // mkostemp creates the file for its owner alone; 0644 lets other users read it, whatever the
    // umask. Growing the file from zero length fills it with zero bytes.
    if (::fchmod(fd, 0644) != 0 || ::ftruncate(fd, off_t(*size)) != 0) fail(errno);
    // Comes last, so the final name never shows a file that is still without its full size. Both
    // names lie in one folder, which lets the rename replace the old file in one step.
    if (::rename(aside.c_str(), file.c_str()) != 0) fail(errno);
    ::close(fd);
    FlycastHostFrameDescriptor d;
    d.kind = FlycastHostFrameTransportKind::sharedMemory;
    d.width = width;
    d.height = height;
    d.bytesPerRow = stride;
    d.byteCount = *size;
    d.sharedMemoryURL = file;
    return d;
}

FlycastHostSharedSurfaceFrameHandle FlycastHostFrameTransport::makeSharedSurfaceFrame(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) throw FlycastHostFrameTransportError::invalidDimensions();
    std::int64_t stride = 0;
    // Serves only as a range check here; the computed stride is not used, as the surface has its
    // own.
    if (!frameBytes(width, height, &stride)) throw FlycastHostFrameTransportError::sharedSurfaceUnavailable();
    std::shared_ptr<SharedSurface> surface;
    try {
        surface = SharedSurface::create(width, height);
    } catch (const Error&) {
        throw FlycastHostFrameTransportError::sharedSurfaceUnavailable();
    }
    FlycastHostFrameDescriptor d;
    d.kind = FlycastHostFrameTransportKind::ioSurface;
    d.width = width;
    d.height = height;
    d.bytesPerRow = surface->bytesPerRow();
    d.byteCount = std::int64_t(surface->allocationSize());
    d.sharedSurfaceID = surface->identifier();
    // The surface moves into the handle together with its description, so the identifier stays
    // backed by a live surface while the handle exists.
    return FlycastHostSharedSurfaceFrameHandle(std::move(surface), std::move(d));
}

} // namespace vestari
