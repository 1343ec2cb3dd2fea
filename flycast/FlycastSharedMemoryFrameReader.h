/*
 * Describes what one read of a Flycast frame hand-off yields and how it can fail. The metadata
 * file is decoded into a plain struct, which a successful read returns next to a descriptor and
 * the pixels. Those pixels come either as owned bytes or as shared mapped storage, so a consumer
 * has to look at which one is filled. Passing a null pool asks for the copied form. Failures share
 * one exception type, told apart by its kind.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "flycast/FlycastHostFrameTransport.h"
#include "flycast/FlycastMappedFramePool.h"
#include "platform/Bytes.h"
#include "platform/Error.h"

namespace vestari {

class FileOperations;

// The decoded metadata file of a frame hand-off pair.
struct FlycastSharedMemoryFrameMetadata {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t byteCount = 0;
    std::string pixelFormat;
    std::optional<std::string> source;
    // Serves as the frame's identity: sessions compare this number to tell a new frame from one
    // already seen.
    std::uint64_t frameIndex = 0;
    std::optional<std::int64_t> bufferIndex;
    std::optional<std::int64_t> nonZeroColorBytes;
    std::optional<bool> isVerticallyFlipped;

    // Missing required keys, wrong types and out-of-range integers throw JsonDecodingError.
    static FlycastSharedMemoryFrameMetadata decode(const Bytes& json);
    // Compares every field, so two readings with the same geometry but different frame numbers are
    // unequal. An absent optional also differs from a present zero: bufferIndex none and
    // bufferIndex 0 do not match.
    bool operator==(const FlycastSharedMemoryFrameMetadata&) const = default;
};

struct FlycastSharedMemoryFrameReadResult {
    FlycastHostFrameDescriptor descriptor;
    FlycastSharedMemoryFrameMetadata metadata;
    Bytes frameData; // packed to width × 4 per row; empty on the mapped way
    // Ownership is shared, so copying a result keeps the same storage alive, whereas copying
    // frameData duplicates the pixels.
    std::shared_ptr<FlycastTextureFrameStorage> mappedStorage; // a mapped frame file or a shared surface
    std::int64_t nonZeroByteCount = 0;
};

class FlycastSharedMemoryFrameReaderError : public Error {
public:
    enum class Kind {
        invalidMetadata,
        missingFrameFile,
        frameSizeMismatch,
        mappedFrameUnavailable,
        liveReadTimedOut,
        blankFrame,
        frameChangedWhileReading,
    };
    static FlycastSharedMemoryFrameReaderError invalidMetadata(std::string message) {
        return {Kind::invalidMetadata, std::move(message)};
    }
    static FlycastSharedMemoryFrameReaderError missingFrameFile(std::string path) {
        return {Kind::missingFrameFile, std::move(path)};
    }
    // Both sizes are kept as numbers and the base text stays empty, so the wording has to be built
    // from the kind and these fields.
    static FlycastSharedMemoryFrameReaderError frameSizeMismatch(std::int64_t expected, std::int64_t actual) {
        FlycastSharedMemoryFrameReaderError e{Kind::frameSizeMismatch, {}};
        e.expected_ = expected;
        e.actual_ = actual;
        return e;
    }
    static FlycastSharedMemoryFrameReaderError mappedFrameUnavailable(std::string path) {
        return {Kind::mappedFrameUnavailable, std::move(path)};
    }
    static FlycastSharedMemoryFrameReaderError liveReadTimedOut(std::int64_t frameCount,
                                                                std::optional<std::string> lastError) {
        // An absent error and an empty one both become empty text here; hasLastError_ is what
        // keeps them apart.
        FlycastSharedMemoryFrameReaderError e{Kind::liveReadTimedOut, lastError.value_or("")};
        // Reuses expected_ for the number of frames gathered before the time ran out, so that
        // field means a byte size for one kind and a frame count for this one.
        e.expected_ = frameCount;
        e.hasLastError_ = lastError.has_value();
        return e;
    }
    static FlycastSharedMemoryFrameReaderError blankFrame() { return {Kind::blankFrame, {}}; }
    static FlycastSharedMemoryFrameReaderError frameChangedWhileReading() { return {Kind::frameChangedWhileReading, {}}; }

    Kind kind() const { return kind_; }
    std::string description() const override;

private:
    // Private, so errors are made through the factories above, which fill the fields belonging to
    // their kind. It must stay non-explicit because several factories return a braced list.
    FlycastSharedMemoryFrameReaderError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
    Kind kind_;
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
    bool hasLastError_ = false;
};

// The one reader of frame hand-off files: mapped through a pool, or copied and checked against a second
// reading of the metadata. Never waits, never retries.
struct FlycastSharedMemoryFrameReader {
    static FlycastSharedMemoryFrameReadResult readFrame(const std::filesystem::path& frameURL,
                                                        const std::filesystem::path& metadataURL,
                                                        FlycastMappedFramePool* mappedFramePool,
                                                        bool requireNonZeroColorBytes);
    static FlycastSharedMemoryFrameReadResult readFrame(const std::filesystem::path& frameURL,
                                                        const std::filesystem::path& metadataURL,
                                                        FlycastMappedFramePool* mappedFramePool,
                                                        bool requireNonZeroColorBytes, FileOperations& files);

    // Non-zero blue, green and red bytes of packed BGRA pixels.
    static std::int64_t countNonZeroColorBytes(std::span<const std::uint8_t> bytes);
};

} // namespace vestari
