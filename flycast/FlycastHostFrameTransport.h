/*
 * Describes a frame buffer in plain values that can be copied and compared, whichever way it is
 * shared. The transport's makers fill the descriptor; for a surface they return a handle that also
 * keeps the memory alive, while a frame file stays on disk by itself.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace vestari {

// A declaration is enough, as this header holds the surface only through shared_ptr.
class SharedSurface;

enum class FlycastHostFrameTransportKind { ioSurface, sharedMemory, screenshot };

namespace flycast_host_frame_transport_kind {
std::string_view rawValue(FlycastHostFrameTransportKind kind); // "ioSurface", "sharedMemory", "screenshot"
// No value for a text that is none of the three names.
std::optional<FlycastHostFrameTransportKind> fromRawValue(std::string_view raw);
} // namespace flycast_host_frame_transport_kind

// One frame buffer: a frame file or a shared surface.
struct FlycastHostFrameDescriptor {
    FlycastHostFrameTransportKind kind = FlycastHostFrameTransportKind::sharedMemory;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string pixelFormat = "BGRA8";
    // For a frame file this is width × 4; a surface reports its own stride, so readers should step
    // by this field and not by the width.
    std::int64_t bytesPerRow = 0;
    std::int64_t byteCount = 0;
    // Set for a surface only; a frame file has the path below instead.
    std::optional<std::uint32_t> sharedSurfaceID;
    std::optional<std::filesystem::path> sharedMemoryURL;

    // Compares the ID and the path too, so two surfaces of equal size but with different
    // identifiers are not equal.
    bool operator==(const FlycastHostFrameDescriptor&) const = default;
};

class FlycastHostFrameTransportError : public Error {
public:
    enum class Kind { sharedMemoryCreationFailed, invalidDimensions, sharedSurfaceUnavailable };
    static FlycastHostFrameTransportError sharedMemoryCreationFailed(std::string message) {
        return {Kind::sharedMemoryCreationFailed, std::move(message)};
    }
    static FlycastHostFrameTransportError invalidDimensions() { return {Kind::invalidDimensions, {}}; }
    static FlycastHostFrameTransportError sharedSurfaceUnavailable() { return {Kind::sharedSurfaceUnavailable, {}}; }

    Kind kind() const { return kind_; }
    std::string description() const override;

private:
    // Private, so errors are made only through the named functions above, which pair each kind
    // with its message.
    FlycastHostFrameTransportError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

// Owns a prepared shared surface for the life of the handle.
class FlycastHostSharedSurfaceFrameHandle {
public:
    FlycastHostSharedSurfaceFrameHandle(std::shared_ptr<SharedSurface> surface, FlycastHostFrameDescriptor descriptor)
        : descriptor_(std::move(descriptor)), surface_(std::move(surface)) {}
    const FlycastHostFrameDescriptor& descriptor() const { return descriptor_; }
    // A copy of this pointer keeps the surface alive beyond the handle.
    const std::shared_ptr<SharedSurface>& surface() const { return surface_; }

private:
    FlycastHostFrameDescriptor descriptor_;
    std::shared_ptr<SharedSurface> surface_;
};

// Prepares empty BGRA frame buffers.
struct FlycastHostFrameTransport {
    // "flycast-frame-bgra8.raw" in the folder, width × 4 × height zero bytes.
    static FlycastHostFrameDescriptor makeSharedMemoryFrame(std::int64_t width, std::int64_t height,
                                                            const std::filesystem::path& directory);
    // A sealed shared-memory surface; its own stride and allocation size are reported.
    static FlycastHostSharedSurfaceFrameHandle makeSharedSurfaceFrame(std::int64_t width, std::int64_t height);
};

} // namespace vestari
