#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "library/model/FlycastTextureFrameStorage.h"

namespace vestari {

class FileOperations;

// A frame file mapped read-only and shared, shown without a copy. It stays bound to the file it opened. The
// writer in the other process may shrink that file: every use first checks the descriptor's size, and a
// shrink during a walk fails the walk (mappedFrameUnavailable) instead of killing the program.
class FlycastMappedFrameStorage final : public FlycastTextureFrameStorage {
public:
    // Throws FlycastSharedMemoryFrameReaderError::missingFrameFile (unopenable) or mappedFrameUnavailable.
    static std::shared_ptr<FlycastMappedFrameStorage> make(const std::filesystem::path& url, std::int64_t width,
                                                           std::int64_t height, std::int64_t bytesPerRow,
                                                           std::int64_t byteCount, FileOperations& files);

    std::string_view transportName() const override { return "mmap-metal-direct"; }
    const std::filesystem::path& url() const { return url_; }

    // The descriptor's file still holds every mapped byte and no access has hit a lost page.
    bool isAvailable() const;
    // The same, given the size a stat of the bound file has just shown (one system call fewer per frame).
    bool isAvailable(std::int64_t boundFileSize) const;
    // The path still names the very file this storage mapped (a writer that publishes by rename replaces it).
    bool isBoundTo(const std::filesystem::path& path) const;
    bool isBoundTo(std::uint64_t device, std::uint64_t inode) const;

    // Both walk the whole mapping in 4-byte steps, row padding included.
    std::uint64_t checksum() const override;
    std::int64_t nonZeroColorPixelCount() const override;
    // Null also when the file shrank during the refresh (what reached the texture is not the frame).
    std::shared_ptr<FrameTexture> makeTexture(FrameTextureMaker& device) const override;

    struct Region;
    struct Token {};
    FlycastMappedFrameStorage(Token, std::filesystem::path url, std::int64_t width, std::int64_t height,
                              std::int64_t bytesPerRow, std::shared_ptr<Region> region);
    // The mapping's keep-alive, for a consumer that must outlive the storage.
    std::shared_ptr<const void> keepAlive() const { return region_; }

protected:
    void beginAccess() const override; // throws mappedFrameUnavailable when the file is short
    // A texture over mapped memory takes rows only a multiple of 256 bytes apart.
    bool texturesAcceptRowStride(std::int64_t bytesPerRow) const override { return bytesPerRow % 256 == 0; }

private:
    void requireIntact() const;

    std::filesystem::path url_;
    std::shared_ptr<Region> region_;
};

// A session's cache of mapped storages by pixel-file path, filled by the frame reader under the lock.
class FlycastMappedFramePool {
public:
    std::mutex lock;
    std::map<std::string, std::shared_ptr<FlycastMappedFrameStorage>> storageByPath;

    // What a session does when it stops.
    void removeAll() {
        std::lock_guard<std::mutex> guard(lock);
        storageByPath.clear();
    }
};

} // namespace vestari
