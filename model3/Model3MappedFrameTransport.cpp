#include "model3/Model3MappedFrameTransport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/MappedFileFaultGuard.h"

namespace vestari {

namespace {

constexpr std::size_t offWidth = 8, offHeight = 12, offRowBytes = 16, offFrameBytes = 20, offFrameCount = 24,
                      offNewestBuffer = 32, offInputWord = 36, offSequence = 40, offSteering = 48,
                      offAccelerator = 50, offBrake = 52, offRacingFlag = 54;

std::uint32_t load_u32(const std::uint8_t* base, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, base + offset, 4);
    return v;
}

} // namespace

std::string Model3MappedFrameError::description() const {
    switch (kind_) {
    case Kind::unavailable: return "Model 3 shared frame is not available at " + text_ + ".";
    case Kind::invalidHeader: return "Invalid Model 3 shared frame: " + text_;
    case Kind::unstableFrame: return "Model 3 shared frame changed while being copied.";
    }
    return text_;
}

void Model3MappedFrameTransport::close() {
    if (address_) ::munmap(address_, mappedSize_);
    if (descriptor_ >= 0) ::close(descriptor_);
    address_ = nullptr;
    descriptor_ = -1;
    mappedSize_ = 0;
    checkedFrameCount_.reset();
    cutUnderAWrite_ = false;
}

void Model3MappedFrameTransport::connectIfNeeded() {
    if (address_) return;
    const int fd = ::open(url_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw Model3MappedFrameError::unavailable(url_.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(headerSize)) {
        ::close(fd);
        throw Model3MappedFrameError::unavailable(url_.string());
    }
    void* base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        throw Model3MappedFrameError::unavailable(url_.string());
    }
    descriptor_ = fd;
    address_ = base;
    mappedSize_ = static_cast<std::size_t>(st.st_size);
}

void Model3MappedFrameTransport::dropAndThrowTooSmall() {
    close();
    throw Model3MappedFrameError::invalidHeader("mapping is smaller than its frame buffers");
}

std::shared_ptr<Bytes> Model3MappedFrameTransport::spareBuffer(std::size_t size) {
    // The session keeps the last frame and the screen the one before: a few buffers go round.
    constexpr std::size_t kept = 4;
    for (auto& buffer : buffers_) {
        if (buffer.use_count() == 1) {
            buffer->resize(size);
            return buffer;
        }
    }
    auto buffer = std::make_shared<Bytes>(size);
    if (buffers_.size() < kept) buffers_.push_back(buffer);
    return buffer;
}

std::optional<Model3MappedFrame> Model3MappedFrameTransport::read(std::optional<std::uint64_t> last) {
    connectIfNeeded();
    if (cutUnderAWrite_) dropAndThrowTooSmall();
    // The writer may shrink the file at any moment, also after the size check below: a page lost
    // under the copy then reads as zeros instead of raising SIGBUS, and the read is refused.
    MappedFileFaultGuard guard(address_, mappedSize_);
    std::optional<Model3MappedFrame> frame;
    try {
        frame = readMapped(last);
    } catch (const Model3MappedFrameError&) {
        if (guard.faulted()) dropAndThrowTooSmall();
        throw;
    }
    if (guard.faulted()) dropAndThrowTooSmall();
    return frame;
}

std::optional<Model3MappedFrame> Model3MappedFrameTransport::readMapped(std::optional<std::uint64_t> last) {
    const auto* base = static_cast<const std::uint8_t*>(address_);
    const std::uint8_t magic[4] = {'V', '3', 'M', 'M'};
    if (std::memcmp(base, magic, 4) != 0 || load_u32(base, 4) != 1) {
        throw Model3MappedFrameError::invalidHeader("magic or version mismatch");
    }
    // The header comes from another process: all sizes in 64 bits so nothing wraps.
    const std::uint64_t width = load_u32(base, offWidth), height = load_u32(base, offHeight);
    const std::uint64_t rowBytes = load_u32(base, offRowBytes), frameBytes = load_u32(base, offFrameBytes);
    if (width == 0 || height == 0 || rowBytes != width * 4) throw Model3MappedFrameError::invalidHeader("invalid dimensions");
    if (frameBytes != height * rowBytes) throw Model3MappedFrameError::invalidHeader("invalid dimensions");
    if (static_cast<std::uint64_t>(mappedSize_) < 2 * frameBytes + headerSize) dropAndThrowTooSmall();

    std::atomic_ref<std::uint64_t> sequence(*field<std::uint64_t>(offSequence));
    std::atomic_ref<std::uint64_t> frameCount(*field<std::uint64_t>(offFrameCount));
    std::atomic_ref<std::uint32_t> newestBuffer(*field<std::uint32_t>(offNewestBuffer));
    std::shared_ptr<Bytes> copy;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint64_t s1 = sequence.load(std::memory_order_acquire);
        if (s1 % 2 == 1) {
            if (last) return std::nullopt;
        } else {
            const std::uint64_t n = frameCount.load(std::memory_order_acquire);
            const std::uint32_t b = newestBuffer.load(std::memory_order_acquire);
            if (n == 0 || b > 1) throw Model3MappedFrameError::unavailable(url_.string());
            if (last && n == *last) return std::nullopt;
            // Count and buffer belong together only while no publication has begun since s1.
            if (sequence.load(std::memory_order_acquire) == s1) {
                if (checkedFrameCount_ != n) {
                    // A writer that truncated the file would fault our copy: check before touching it.
                    struct stat st {};
                    if (::fstat(descriptor_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < mappedSize_) {
                        dropAndThrowTooSmall();
                    }
                    checkedFrameCount_ = n;
                }
                if (!copy) copy = spareBuffer(static_cast<std::size_t>(frameBytes));
                std::memcpy(copy->data(), base + headerSize + b * frameBytes, static_cast<std::size_t>(frameBytes));
                std::atomic_thread_fence(std::memory_order_acquire);
                // Deliberately looser than "the sequence is still s1": the writer fills the buffer
                // that is not the newest, so the next publication (s1 + 1 to s1 + 2) goes to the
                // other buffer and only the one after it rewrites this one. A copy finished before
                // that one began is whole, and a writer that never pauses still lets frames through;
                // the strict test would refuse nearly every frame of a writer at full rate.
                if (sequence.load(std::memory_order_acquire) - s1 <= 2) {
                    Model3MappedFrame frame;
                    frame.width = static_cast<int>(width);
                    frame.height = static_cast<int>(height);
                    frame.pixels = std::move(copy);
                    frame.frameIndex = n;
                    return frame;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    throw Model3MappedFrameError::unstableFrame();
}

std::uint16_t Model3MappedFrameTransport::steeringValue(float value) {
    if (!(value >= -1.0f)) return 0; // below -1 or not a number
    return static_cast<std::uint16_t>(std::lround((std::min(value, 1.0f) + 1.0) * 127.5));
}

std::uint16_t Model3MappedFrameTransport::pedalValue(float value) {
    if (!(value >= 0.0f)) return 0;
    return static_cast<std::uint16_t>(std::lround(std::min(value, 1.0f) * 255.0));
}

template <class Write>
void Model3MappedFrameTransport::writeInput(Write write) {
    try {
        connectIfNeeded();
    } catch (const Model3MappedFrameError&) {
        return;
    }
    if (cutUnderAWrite_) return;
    // The runtime may cut the file at any moment (it truncates before it sizes the file afresh).
    MappedFileFaultGuard guard(address_, mappedSize_, MappedFileFaultGuard::Access::readWrite);
    write();
    if (guard.faulted()) cutUnderAWrite_ = true;
}

void Model3MappedFrameTransport::setInputState(std::uint32_t word, const std::optional<Model3MappedRacingInput>& racing) {
    writeInput([&] {
        std::uint16_t flag = 0;
        if (racing) {
            std::atomic_ref<std::uint16_t>(*field<std::uint16_t>(offSteering))
                .store(steeringValue(racing->steering), std::memory_order_relaxed);
            std::atomic_ref<std::uint16_t>(*field<std::uint16_t>(offAccelerator))
                .store(pedalValue(racing->accelerator), std::memory_order_relaxed);
            std::atomic_ref<std::uint16_t>(*field<std::uint16_t>(offBrake))
                .store(pedalValue(racing->brake), std::memory_order_relaxed);
            flag = 1;
        }
        std::atomic_ref<std::uint16_t>(*field<std::uint16_t>(offRacingFlag)).store(flag, std::memory_order_release);
        std::atomic_ref<std::uint32_t>(*field<std::uint32_t>(offInputWord)).store(word, std::memory_order_release);
    });
}

void Model3MappedFrameTransport::setInputWord(std::uint32_t word) {
    writeInput([&] {
        std::atomic_ref<std::uint32_t>(*field<std::uint32_t>(offInputWord)).store(word, std::memory_order_release);
    });
}

} // namespace vestari
