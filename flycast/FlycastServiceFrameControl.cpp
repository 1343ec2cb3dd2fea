/*
 * Creates the control file, maps it and reads the newest announced frame from it without a lock.
 * The constructor zeroes the file and then publishes its header. Both snapshot calls go through
 * read, which loads the fields between two loads of a sequence word and returns them only when
 * that word was even and did not change. The guard over the mapping flags an access to a lost
 * page, and read checks that flag before it returns any fields.
 */
#include "flycast/FlycastServiceFrameControl.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/MappedFileFaultGuard.h"

namespace vestari {

namespace {

constexpr std::uint8_t magic[4] = {'F', 'X', 'M', 'V'};

[[noreturn]] void posixFailure(const char* op, const std::filesystem::path& url) {
    // Taken first, because building the message can change errno; a zero becomes EIO, so the error
    // never carries 0.
    const int error = errno ? errno : EIO;
    throw DomainError("POSIX", error, std::string(op) + " failed for " + url.string() + ": " + std::strerror(error));
}

// The offset must suit T's alignment, as in read: 8 and 16 for 64-bit words, 0, 4 and 24 to 36 for
// 32-bit ones.
template <class T>
T load(const std::uint8_t* base, std::size_t offset, std::memory_order order) {
    // The other process writes these words while we read them: only atomic loads are defined.
    return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<std::uint8_t*>(base) + offset)).load(order);
}

} // namespace

FlycastServiceFrameControl::FlycastServiceFrameControl(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) posixFailure("open", url);
    // The file is empty after O_TRUNC, and touching a mapped page beyond its end would raise
    // SIGBUS, so it gets its length first.
    if (::ftruncate(fd, off_t(byteCount)) != 0) {
        // close may overwrite errno, which posixFailure reads.
        const int e = errno;
        ::close(fd);
        errno = e;
        posixFailure("ftruncate", url);
    }
    void* map = ::mmap(nullptr, byteCount, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        errno = e;
        posixFailure("mmap", url);
    }
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        const int e = errno;
        ::munmap(map, byteCount);
        ::close(fd);
        errno = e;
        posixFailure("dup", url);
    }
    transferFileHandle_ = IpcDescriptor(copy);
    fileDescriptor_ = fd;
    mapping_ = static_cast<std::uint8_t*>(map);
    std::memset(mapping_, 0, byteCount);
    // Magic and version go out in one 8-byte store after the zeroing, so the header never appears
    // half written. Sequence 0 with frame index 0 then reads as no frame yet.
    std::uint64_t head = 0;
    const std::uint32_t version = 1;
    std::memcpy(&head, magic, 4);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&head) + 4, &version, 4);
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(mapping_)).store(head, std::memory_order_release);
    // From here on only read: a shortened file reads as zeros.
    guard_ = std::make_unique<MappedFileFaultGuard>(mapping_, byteCount);
}

FlycastServiceFrameControl::~FlycastServiceFrameControl() {
    // The guard watches the mapped range, so it goes before the range is unmapped.
    guard_.reset();
    if (mapping_) ::munmap(mapping_, byteCount);
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

template <class BetweenLoads>
std::optional<FlycastServiceFrameControl::Snapshot> FlycastServiceFrameControl::read(BetweenLoads&& betweenLoads) const noexcept {
    const std::uint8_t* m = mapping_;
    if (guard_->faulted()) return std::nullopt;
    std::uint32_t word = load<std::uint32_t>(m, 0, std::memory_order_relaxed);
    if (std::memcmp(&word, magic, 4) != 0 || load<std::uint32_t>(m, 4, std::memory_order_relaxed) != 1)
        return std::nullopt;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        // If this gives 6 and the writer moves the sequence on to 8 meanwhile, the second load
        // differs and the fields, perhaps mixed from two frames, are dropped.
        const auto first = load<std::uint64_t>(m, 8, std::memory_order_acquire);
        if (first & 1) {
            betweenLoads(attempt);
            continue;
        }
        Snapshot s;
        s.frameIndex = load<std::uint64_t>(m, 16, std::memory_order_relaxed);
        s.bufferIndex = load<std::uint32_t>(m, 24, std::memory_order_relaxed);
        s.width = load<std::uint32_t>(m, 28, std::memory_order_relaxed);
        s.height = load<std::uint32_t>(m, 32, std::memory_order_relaxed);
        s.isVerticallyFlipped = load<std::uint32_t>(m, 36, std::memory_order_relaxed) != 0;
        betweenLoads(attempt);
        // Keeps the relaxed field loads from moving past the second sequence load.
        std::atomic_thread_fence(std::memory_order_acquire);
        const auto second = load<std::uint64_t>(m, 8, std::memory_order_acquire);
        if (guard_->faulted()) return std::nullopt; // the zeros of a lost page are no frame
        if (second == first && s.frameIndex != 0) return s;
    }
    return std::nullopt;
}

// A cut to 32 bytes leaves the page mapped, so reads past the end raise no fault and the guard
// stays silent; only the size from fstat shows it.
bool FlycastServiceFrameControl::isShortened() const {
    struct stat info {};
    return guard_->faulted() || ::fstat(fileDescriptor_, &info) != 0 || info.st_size < off_t(byteCount);
}

std::optional<FlycastServiceFrameControl::Snapshot> FlycastServiceFrameControl::snapshot() const noexcept {
    return read([](int) {});
}

std::optional<FlycastServiceFrameControl::Snapshot> FlycastServiceFrameControl::snapshot(
    const std::function<void(int)>& betweenLoads) const {
    return read(betweenLoads);
}

} // namespace vestari
