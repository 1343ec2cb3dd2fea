#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vestari {

// A BGRA pixel surface in a sealed memfd that another process can map through its descriptor: rows padded to
// 64 bytes, the size rounded up to a page, and sealed against shrinking and growing so no mapping of it can
// ever fault past its end.
class SharedSurface {
public:
    static constexpr std::int64_t rowAlignment = 64;

    // Throws FileOperationError when the memfd cannot be made, sized, sealed or mapped.
    static std::shared_ptr<SharedSurface> create(std::int64_t width, std::int64_t height);
    // Maps a surface received from another process (descriptor duplicated). Refused unless the descriptor is
    // sealed against shrinking and holds bytesPerRow × height bytes.
    static std::shared_ptr<SharedSurface> adopt(int fileDescriptor, std::int64_t width, std::int64_t height,
                                                std::int64_t bytesPerRow);
    ~SharedSurface();
    SharedSurface(const SharedSurface&) = delete;
    SharedSurface& operator=(const SharedSurface&) = delete;

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::int64_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t allocationSize() const { return size_; }
    // Process-wide identifier, from 1 upward.
    std::uint32_t identifier() const { return identifier_; }
    int fileDescriptor() const { return fd_; }
    std::uint8_t* data() const { return data_; }

private:
    SharedSurface() = default;
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::int64_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
    std::uint32_t identifier_ = 0;
};

} // namespace vestari
