#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "library/model/FlycastTextureFrameStorage.h"
#include "platform/Bytes.h"

namespace vestari {

// A pixel storage over memory that some owner keeps alive: a shared byte buffer, a read-only shared mapping
// of a file or descriptor, or any region whose keep-alive object the caller hands in. The owner is released
// with the last holder of the storage (the pool, a frame, the view's current frame).
class SharedPixelStorage final : public FlycastTextureFrameStorage {
public:
    // Whether nonZeroColorPixelCount() looks only at the pixels of each row or walks the whole memory in
    // 4-byte steps (mapped frame files count their row padding that way).
    enum class PixelCountScope { rows, wholeMemory };

    // bytes must stay valid while owner lives. Throws InvalidFramePixelsError when they are too short.
    static std::shared_ptr<const SharedPixelStorage> make(std::string transportName, std::int64_t width,
                                                          std::int64_t height, std::int64_t bytesPerRow,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::shared_ptr<const void> owner,
                                                          PixelCountScope scope = PixelCountScope::rows);

    static std::shared_ptr<const SharedPixelStorage> fromBytes(std::string transportName, std::int64_t width,
                                                               std::int64_t height, std::int64_t bytesPerRow,
                                                               SharedBytes bytes,
                                                               PixelCountScope scope = PixelCountScope::rows);

    // Maps bytesPerRow × height bytes from offset 0 of the file, read-only and shared. A file shorter than that
    // is refused (InvalidFramePixelsError) before mapping, so no read can fault past its end; an unopenable file
    // or a failed mapping throws FileOperationError. The storage stays bound to the file it opened.
    static std::shared_ptr<const SharedPixelStorage> mapFile(const std::filesystem::path& path,
                                                             std::string transportName, std::int64_t width,
                                                             std::int64_t height, std::int64_t bytesPerRow,
                                                             PixelCountScope scope = PixelCountScope::wholeMemory);

    // The same over a descriptor (e.g. a memfd handed over a socket); the descriptor is duplicated, the
    // caller keeps its own.
    static std::shared_ptr<const SharedPixelStorage> mapDescriptor(int fileDescriptor, std::string transportName,
                                                                   std::int64_t width, std::int64_t height,
                                                                   std::int64_t bytesPerRow,
                                                                   PixelCountScope scope = PixelCountScope::wholeMemory);

    std::string_view transportName() const override { return transportName_; }
    std::int64_t nonZeroColorPixelCount() const override;
    // The keep-alive object of the memory, for a consumer that must outlive the storage (a GPU buffer).
    const std::shared_ptr<const void>& owner() const { return owner_; }

    struct Token; // restricts construction to the factories
    SharedPixelStorage(const Token&, std::string transportName, std::int64_t width, std::int64_t height,
                       std::int64_t bytesPerRow, std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                       PixelCountScope scope);

private:
    std::string transportName_;
    std::shared_ptr<const void> owner_;
    PixelCountScope scope_;
};

} // namespace vestari
