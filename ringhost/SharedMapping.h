#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vestari {

// Byte offsets of the shared-state mapping's header.
namespace shared_mapping_offsets {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kVersion = 4;
inline constexpr std::size_t kWidth = 8;
inline constexpr std::size_t kHeight = 12;
inline constexpr std::size_t kRowBytes = 16;
inline constexpr std::size_t kFrameBytes = 20;
inline constexpr std::size_t kFrameCount = 24;
inline constexpr std::size_t kNewestBuffer = 32;
inline constexpr std::size_t kInputWord = 36;
inline constexpr std::size_t kWriteSequence = 40;
inline constexpr std::size_t kRacingSteering = 48;
inline constexpr std::size_t kRacingAccelerator = 50;
inline constexpr std::size_t kRacingBrake = 52;
inline constexpr std::size_t kRacingValid = 54;
inline constexpr std::size_t kHeaderBytes = 64;
} // namespace shared_mapping_offsets

struct RacingInputValues {
    bool valid = false;
    float steering = 0;    // -1..1
    float accelerator = 0; // 0..1
    float brake = 0;       // 0..1
};

// The writer side of "model3-shared-state.mmap": a header and two frame buffers; frames go
// in bottom row first under a sequence counter that is odd while a frame is written.
class SharedMapping {
public:
    SharedMapping() = default;
    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Creates or truncates the file (never through a link, only a regular file) and writes the
    // header. False with errno set on failure.
    bool Open(const char* path, std::uint32_t width, std::uint32_t height);
    // `pixels`: height rows of width x 4 bytes, top row first.
    void Publish(const std::uint8_t* pixels);
    // `pixels`: the rows bottom first, as GL reads them back and the buffers keep them: one copy.
    void PublishBottomUp(const std::uint8_t* pixels);
    RacingInputValues RacingInput() const;
    // The application's input word (acquire).
    std::uint32_t InputWord() const;

    std::uint8_t* Address() const { return address_ == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(address_); }
    std::uint64_t Length() const { return length_; }

private:
    // The buffer the frame goes into, under an odd sequence until CommitFrame.
    std::uint8_t* BeginFrame();
    void CommitFrame();

    int fd_ = -1;
    void* address_ = MAP_FAILED;
    std::uint64_t length_ = 0;
    std::uint64_t frameBytes_ = 0;
    std::uint64_t rowBytes_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t target_ = 0;
};

} // namespace vestari
