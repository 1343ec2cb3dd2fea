#include "ringhost/SharedMapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vestari {

namespace {

using namespace shared_mapping_offsets;

template <typename T> std::atomic_ref<T> field(void* base, std::size_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + offset));
}

void put32(std::uint8_t* base, std::size_t offset, std::uint32_t value) { std::memcpy(base + offset, &value, 4); }

// The frame is for the reader in the other process and is never read back here: streaming stores skip
// loading each destination line first, which is a third of a plain copy's cost at this size. They are
// weakly ordered; CommitFrame fences them before the frame is announced.
void copy_out(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if ((reinterpret_cast<std::uintptr_t>(to) & 15) == 0) {
        for (; done + 64 <= bytes; done += 64) {
            const auto* in = reinterpret_cast<const __m128i*>(from + done);
            auto* out = reinterpret_cast<__m128i*>(to + done);
            const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
            const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
            _mm_stream_si128(out + 3, d);
        }
    }
#endif
    if (done < bytes) std::memcpy(to + done, from + done, bytes - done);
}

} // namespace

SharedMapping::~SharedMapping() {
    if (address_ != MAP_FAILED) {
        munmap(address_, length_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SharedMapping::Open(const char* path, std::uint32_t width, std::uint32_t height) {
    rowBytes_ = std::uint64_t(width) * 4;
    frameBytes_ = rowBytes_ * height;
    length_ = frameBytes_ * 2 + kHeaderBytes;
    height_ = height;
    // The path comes from the environment: never follow a link, never truncate what is not a
    // plain file (a FIFO or device would block or be damaged), and keep the descriptor out of children.
    fd_ = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Owner read and write only, also for a file left over from an earlier run.
    if (fchmod(fd_, 0600) != 0 || ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(length_)) != 0) {
        return false;
    }
    // Faulted in now, not page by page during the first frames.
    address_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
    if (address_ == MAP_FAILED) {
        return false;
    }
    auto* base = static_cast<std::uint8_t*>(address_);
    std::memset(base + 16, 0, kHeaderBytes - 16);
    std::memcpy(base + kMagic, "V3MM", 4);
    put32(base, kVersion, 1);
    put32(base, kWidth, width);
    put32(base, kHeight, height);
    put32(base, kRowBytes, static_cast<std::uint32_t>(rowBytes_));
    put32(base, kFrameBytes, static_cast<std::uint32_t>(frameBytes_));
    return true;
}

void SharedMapping::Publish(const std::uint8_t* pixels) {
    if (address_ == MAP_FAILED || pixels == nullptr) {
        return;
    }
    std::uint8_t* buffer = BeginFrame();
    for (std::uint32_t i = 0; i < height_; ++i) {
        copy_out(buffer + (height_ - 1 - i) * rowBytes_, pixels + i * rowBytes_, rowBytes_);
    }
    CommitFrame();
}

void SharedMapping::PublishBottomUp(const std::uint8_t* pixels) {
    if (address_ == MAP_FAILED || pixels == nullptr) {
        return;
    }
    copy_out(BeginFrame(), pixels, frameBytes_);
    CommitFrame();
}

std::uint8_t* SharedMapping::BeginFrame() {
    target_ = field<std::uint32_t>(address_, kNewestBuffer).load(std::memory_order_acquire) == 0 ? 1 : 0;
    field<std::uint64_t>(address_, kWriteSequence).fetch_add(1, std::memory_order_release);
    // On weakly ordered CPUs the frame bytes must not become visible before the odd count.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return static_cast<std::uint8_t*>(address_) + kHeaderBytes + target_ * frameBytes_;
}

void SharedMapping::CommitFrame() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
    field<std::uint32_t>(address_, kNewestBuffer).store(target_, std::memory_order_release);
    field<std::uint64_t>(address_, kFrameCount).fetch_add(1, std::memory_order_release);
    field<std::uint64_t>(address_, kWriteSequence).fetch_add(1, std::memory_order_release);
}

RacingInputValues SharedMapping::RacingInput() const {
    RacingInputValues values;
    if (address_ == MAP_FAILED || field<std::uint16_t>(address_, kRacingValid).load(std::memory_order_acquire) == 0) {
        return values;
    }
    values.valid = true;
    values.steering =
        static_cast<float>(field<std::uint16_t>(address_, kRacingSteering).load(std::memory_order_acquire) / 127.5 - 1.0);
    values.accelerator =
        static_cast<float>(field<std::uint16_t>(address_, kRacingAccelerator).load(std::memory_order_acquire) / 255.0);
    values.brake = static_cast<float>(field<std::uint16_t>(address_, kRacingBrake).load(std::memory_order_acquire) / 255.0);
    return values;
}

std::uint32_t SharedMapping::InputWord() const {
    if (address_ == MAP_FAILED) {
        return 0;
    }
    return field<std::uint32_t>(address_, kInputWord).load(std::memory_order_acquire);
}

} // namespace vestari
