/*
 * Builds pixel storages over shared memory, each holding an owner that keeps the bytes alive. File
 * and descriptor input meet in mapOwnedDescriptor, which checks the size, maps the pixels and
 * hands the mapping on as owner; byte buffers skip that step. Both ways end in make, the one place
 * where a storage is constructed.
 */
#include "support/SharedPixelStorage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOperations.h"

namespace vestari {

// Defined only in this file, so other code cannot create one and has to go through the factories,
// although the constructor is public.
struct SharedPixelStorage::Token {};

namespace {

// One read-only shared mapping and the descriptor behind it; unmapped and closed with its last holder.
struct MappedRegion {
    int fd = -1;
    void* mapping = nullptr;
    std::size_t byteCount = 0;
    // Copes with a half-built region: a failed size check or mapping leaves mapping null, and then
    // only the descriptor is closed.
    ~MappedRegion() {
        if (mapping) munmap(mapping, byteCount);
        if (fd >= 0) close(fd);
    }
};

std::shared_ptr<const SharedPixelStorage> mapOwnedDescriptor(int fd, const std::string& what, std::string transportName,
                                                             std::int64_t width, std::int64_t height,
                                                             std::int64_t bytesPerRow,
                                                             SharedPixelStorage::PixelCountScope scope) {
    auto region = std::make_shared<MappedRegion>();
    // The region owns the descriptor from here on, so each throw below closes it.
    region->fd = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0) throw FileOperationError("mapFile", what, std::strerror(errno));
    // Refuse a file shorter than the picture before mapping it: touching pages past its end would fault.
    require_frame_pixel_geometry(width, height, bytesPerRow, info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size));
    const auto needed = static_cast<std::size_t>(bytesPerRow) * static_cast<std::size_t>(height);
    // mmap rejects a length of zero, so an empty picture gets no mapping and an empty span.
    // Otherwise the length covers whole rows with their padding: 16 bytes per row and 2 rows map
    // 32 bytes.
    if (needed > 0) {
        void* mapping = mmap(nullptr, needed, PROT_READ, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) throw FileOperationError("mapFile", what, std::strerror(errno));
        // Stored only after the check, because MAP_FAILED is not null and the destructor would try
        // to unmap it.
        region->mapping = mapping;
        region->byteCount = needed;
    }
    // Taken before region is moved away below. The move hands over the pointer, not the memory, so
    // the span stays valid.
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(region->mapping), region->byteCount);
    return SharedPixelStorage::make(std::move(transportName), width, height, bytesPerRow, bytes, std::move(region), scope);
}

} // namespace

SharedPixelStorage::SharedPixelStorage(const Token&, std::string transportName, std::int64_t width, std::int64_t height,
                                       std::int64_t bytesPerRow, std::span<const std::uint8_t> bytes,
                                       std::shared_ptr<const void> owner, PixelCountScope scope)
    : FlycastTextureFrameStorage(width, height, bytesPerRow, bytes),
      transportName_(std::move(transportName)),
      owner_(std::move(owner)),
      scope_(scope) {}

std::shared_ptr<const SharedPixelStorage> SharedPixelStorage::make(std::string transportName, std::int64_t width,
                                                                   std::int64_t height, std::int64_t bytesPerRow,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::shared_ptr<const void> owner,
                                                                   PixelCountScope scope) {
    // make_shared constructs from outside the class, which is why the constructor is public and
    // asks for a Token.
    return std::make_shared<const SharedPixelStorage>(Token{}, std::move(transportName), width, height, bytesPerRow,
                                                      bytes, std::move(owner), scope);
}

std::shared_ptr<const SharedPixelStorage> SharedPixelStorage::fromBytes(std::string transportName, std::int64_t width,
                                                                        std::int64_t height, std::int64_t bytesPerRow,
                                                                        SharedBytes bytes, PixelCountScope scope) {
    std::span<const std::uint8_t> view;
    // A null buffer leaves the view empty, and the geometry then decides whether that is enough
    // bytes. The view is read before bytes is moved into the owner.
    if (bytes) view = std::span<const std::uint8_t>(bytes->data(), bytes->size());
    return make(std::move(transportName), width, height, bytesPerRow, view, std::move(bytes), scope);
}

std::shared_ptr<const SharedPixelStorage> SharedPixelStorage::mapFile(const std::filesystem::path& path,
                                                                      std::string transportName, std::int64_t width,
                                                                      std::int64_t height, std::int64_t bytesPerRow,
                                                                      PixelCountScope scope) {
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileOperationError("mapFile", path, std::strerror(errno));
    return mapOwnedDescriptor(fd, path.string(), std::move(transportName), width, height, bytesPerRow, scope);
}

std::shared_ptr<const SharedPixelStorage> SharedPixelStorage::mapDescriptor(int fileDescriptor, std::string transportName,
                                                                            std::int64_t width, std::int64_t height,
                                                                            std::int64_t bytesPerRow,
                                                                            PixelCountScope scope) {
    // The duplicate is what the region closes later, so the caller's descriptor stays open and may
    // be closed independently. The mapping still refers to the same open file.
    int fd = fcntl(fileDescriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw FileOperationError("mapFile", "fd:" + std::to_string(fileDescriptor), std::strerror(errno));
    // Errors have no path to show here, so they carry the caller's descriptor number instead, such
    // as "fd:7".
    return mapOwnedDescriptor(fd, "fd:" + std::to_string(fileDescriptor), std::move(transportName), width, height,
                              bytesPerRow, scope);
}

std::int64_t SharedPixelStorage::nonZeroColorPixelCount() const {
    // Row scope leaves the count to the base class. The walk below ignores the width: a 16-byte
    // row is always four steps, so nonzero padding adds to the count.
    if (scope_ == PixelCountScope::rows) return FlycastTextureFrameStorage::nonZeroColorPixelCount();
    return withUnsafeBytes([](std::span<const std::uint8_t> b) { return countNonZeroColorPixelsInMemory(b); });
}

} // namespace vestari
