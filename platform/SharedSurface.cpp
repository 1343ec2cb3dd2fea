/*
 * Creates pixel surfaces in shared memory, or maps one that arrives as a file descriptor. Both
 * routes fill a new object step by step and throw on the first failure, leaving the destructor to
 * release what was already acquired. A created surface is sized, sealed and mapped for writing,
 * while an adopted one is checked against its claimed dimensions and mapped read-only. Size seals
 * keep the memory behind a mapping from being cut away.
 */
#include "platform/SharedSurface.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOperations.h"

namespace vestari {

namespace {

// Relaxed ordering is enough because the counter only has to give distinct numbers; it orders no
// other memory. The numbers are local to this process.
std::atomic<std::uint32_t> nextIdentifier{1};

[[noreturn]] void fail(const char* op, int error) {
    throw FileOperationError(op, "memfd:vestari-surface", std::strerror(error ? error : EIO));
}

// Computes a row of four bytes per pixel rounded up to rowAlignment, and a total rounded up to
// whole pages. With 4096-byte pages a total of 5000 becomes 9095 and then 8192. Each step that
// could overflow returns false before the outputs are written.
bool checkedSize(std::int64_t width, std::int64_t height, std::int64_t* stride, std::size_t* size) {
    if (width < 1 || height < 1) return false;
    std::int64_t row = 0, total = 0;
    if (__builtin_mul_overflow(width, std::int64_t(4), &row)) return false;
    if (__builtin_add_overflow(row, SharedSurface::rowAlignment - 1, &row)) return false;
    row -= row % SharedSurface::rowAlignment;
    if (__builtin_mul_overflow(row, height, &total)) return false;
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    if (__builtin_add_overflow(total, page - 1, &total)) return false;
    total -= total % page;
    *stride = row;
    *size = std::size_t(total);
    return true;
}

} // namespace

std::shared_ptr<SharedSurface> SharedSurface::create(std::int64_t width, std::int64_t height) {
    std::shared_ptr<SharedSurface> s(new SharedSurface());
    if (!checkedSize(width, height, &s->bytesPerRow_, &s->size_)) fail("createSurface", EINVAL);
    s->width_ = width;
    s->height_ = height;
    s->fd_ = ::memfd_create("vestari-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (s->fd_ < 0) fail("memfd_create", errno);
    if (::ftruncate(s->fd_, off_t(s->size_)) != 0) fail("ftruncate", errno);
    // Sealing follows ftruncate because F_SEAL_GROW would refuse the resize. F_SEAL_SEAL then
    // fixes the set of seals.
    if (::fcntl(s->fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) fail("F_ADD_SEALS", errno);
    void* mapping = ::mmap(nullptr, s->size_, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd_, 0);
    if (mapping == MAP_FAILED) fail("mmap", errno);
    s->data_ = static_cast<std::uint8_t*>(mapping);
    s->identifier_ = nextIdentifier.fetch_add(1, std::memory_order_relaxed);
    return s;
}

std::shared_ptr<SharedSurface> SharedSurface::adopt(int fileDescriptor, std::int64_t width, std::int64_t height,
                                                    std::int64_t bytesPerRow) {
    std::shared_ptr<SharedSurface> s(new SharedSurface());
    // Works on its own duplicate, so the caller keeps its descriptor and still has to close it.
    s->fd_ = ::fcntl(fileDescriptor, F_DUPFD_CLOEXEC, 0);
    if (s->fd_ < 0) fail("dup", errno);
    const int seals = ::fcntl(s->fd_, F_GET_SEALS);
    // Without the shrink seal another process could truncate the file after the size check, and
    // reading the lost pages would raise SIGBUS.
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) fail("F_GET_SEALS", EPERM);
    std::int64_t needed = 0;
    if (width < 1 || height < 1 || bytesPerRow < width * 4 || __builtin_mul_overflow(bytesPerRow, height, &needed))
        fail("adoptSurface", EINVAL);
    struct stat info {};
    if (::fstat(s->fd_, &info) != 0) fail("fstat", errno);
    // The file may be larger than needed, as page rounding makes it. The whole file is mapped, and
    // size_ keeps that length for munmap.
    if (info.st_size < needed) fail("adoptSurface", EINVAL);
    s->size_ = std::size_t(info.st_size);
    void* mapping = ::mmap(nullptr, s->size_, PROT_READ, MAP_SHARED, s->fd_, 0);
    if (mapping == MAP_FAILED) fail("mmap", errno);
    s->data_ = static_cast<std::uint8_t*>(mapping);
    s->width_ = width;
    s->height_ = height;
    s->bytesPerRow_ = bytesPerRow;
    s->identifier_ = nextIdentifier.fetch_add(1, std::memory_order_relaxed);
    return s;
}

SharedSurface::~SharedSurface() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
}

} // namespace vestari
