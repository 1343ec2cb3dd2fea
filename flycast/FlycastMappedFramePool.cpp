/*
 * Maps a frame's pixel file read-only and serves it as frame storage tied to the opened file, not
 * to its path. make checks and maps the file, then keeps descriptor, mapping, file identity and
 * fault guard together in one Region, which the storage shares with holders of keepAlive. Since
 * another process can shrink the file at any moment, the pixel walks test size and guard both
 * before and after reading.
 */
#include "flycast/FlycastMappedFramePool.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "platform/FileOperations.h"
#include "platform/MappedFileFaultGuard.h"

namespace vestari {

// The descriptor stays open although the mapping no longer needs it: fstat on it gives the mapped
// file's size even after the path was replaced. It also keeps the inode in use, so its number
// cannot pass to a new file and mislead isBoundTo.
struct FlycastMappedFrameStorage::Region {
    int fd = -1;
    void* mapping = nullptr;
    std::size_t byteCount = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::unique_ptr<MappedFileFaultGuard> guard;
    ~Region() {
        // The guard goes first, while its address range is still mapped; after munmap that range
        // may be given to something else.
        guard.reset();
        if (mapping) ::munmap(mapping, byteCount);
        if (fd >= 0) ::close(fd);
    }
};

std::shared_ptr<FlycastMappedFrameStorage> FlycastMappedFrameStorage::make(const std::filesystem::path& url,
                                                                           std::int64_t width, std::int64_t height,
                                                                           std::int64_t bytesPerRow,
                                                                           std::int64_t byteCount,
                                                                           FileOperations& files) {
    // Filled step by step, so a throw further down lets ~Region release just what was obtained so
    // far.
    auto region = std::make_shared<Region>();
    try {
        region->fd = files.openForMapping(url);
    } catch (const Error&) {
        throw FlycastSharedMemoryFrameReaderError::missingFrameFile(url.string());
    }
    struct stat info {};
    // Map only a file that holds the whole frame now: pages past its end would fault.
    if (byteCount < 1 || ::fstat(region->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < byteCount)
        throw FlycastSharedMemoryFrameReaderError::mappedFrameUnavailable(url.string());
    void* mapping = ::mmap(nullptr, std::size_t(byteCount), PROT_READ, MAP_SHARED, region->fd, 0);
    if (mapping == MAP_FAILED) throw FlycastSharedMemoryFrameReaderError::mappedFrameUnavailable(url.string());
    // Stored only after the MAP_FAILED test: that value is not null, so ~Region would pass it to
    // munmap.
    region->mapping = mapping;
    region->byteCount = std::size_t(byteCount);
    region->device = info.st_dev;
    region->inode = info.st_ino;
    region->guard = std::make_unique<MappedFileFaultGuard>(mapping, region->byteCount);
    return std::make_shared<FlycastMappedFrameStorage>(Token{}, url, width, height, bytesPerRow, std::move(region));
}

// The base is initialised before the members, so the span is read from region before region_ takes
// it over.
FlycastMappedFrameStorage::FlycastMappedFrameStorage(Token, std::filesystem::path url, std::int64_t width,
                                                     std::int64_t height, std::int64_t bytesPerRow,
                                                     std::shared_ptr<Region> region)
    : FlycastTextureFrameStorage(width, height, bytesPerRow,
                               std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(region->mapping),
                                                             region->byteCount)),
      url_(std::move(url)),
      region_(std::move(region)) {}

bool FlycastMappedFrameStorage::isAvailable() const {
    struct stat info {};
    return ::fstat(region_->fd, &info) == 0 && isAvailable(info.st_size);
}

// A longer file passes, a shorter one does not: with 1228800 bytes mapped, a size of 1228799 is
// refused.
bool FlycastMappedFrameStorage::isAvailable(std::int64_t boundFileSize) const {
    return !region_->guard->faulted() && boundFileSize >= std::int64_t(region_->byteCount);
}

bool FlycastMappedFrameStorage::isBoundTo(const std::filesystem::path& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && isBoundTo(info.st_dev, info.st_ino);
}

// Inode numbers are unique only within one filesystem, so the device must match too.
bool FlycastMappedFrameStorage::isBoundTo(std::uint64_t device, std::uint64_t inode) const {
    return device == std::uint64_t(region_->device) && inode == std::uint64_t(region_->inode);
}

void FlycastMappedFrameStorage::requireIntact() const {
    if (!isAvailable()) throw FlycastSharedMemoryFrameReaderError::mappedFrameUnavailable(url_.string());
}

void FlycastMappedFrameStorage::beginAccess() const { requireIntact(); }

std::shared_ptr<FrameTexture> FlycastMappedFrameStorage::makeTexture(FrameTextureMaker& device) const {
    auto texture = FlycastTextureFrameStorage::makeTexture(device);
    // Checked after the base call, because the file may have shrunk while its pixels were being
    // read.
    return texture && isAvailable() ? texture : nullptr;
}

std::uint64_t FlycastMappedFrameStorage::checksum() const {
    requireIntact();
    const std::uint64_t sum = fnv1a64(bytes());
    requireIntact(); // shrunk during the walk: what was read is not the frame
    return sum;
}

std::int64_t FlycastMappedFrameStorage::nonZeroColorPixelCount() const {
    requireIntact();
    const std::int64_t count = countNonZeroColorPixelsInMemory(bytes());
    requireIntact();
    return count;
}

} // namespace vestari
