/*
 * Keeps a file of fixed size mapped for writing and shared with a reader in another process.
 * Writers call lock(), fill the mapping, then call unlock(); both can throw, either because the
 * lock is not to be had or because the file was shortened. A fault guard covers the mapping
 * throughout, and lock() repairs the mapping after a fault before the next write.
 */
#include "flycast/MappedInputFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOperations.h"
#include "platform/MappedFileFaultGuard.h"

namespace vestari {

namespace {

[[noreturn]] void throwSystem(const char* op, const std::filesystem::path& path, int error) {
    throw FileOperationError(op, path, std::strerror(error ? error : EIO));
}

} // namespace

MappedInputFile::MappedInputFile(std::filesystem::path url, std::size_t size) : url_(std::move(url)), size_(size) {
    FileOperations::real().createDirectories(url_.parent_path());
    fileDescriptor_ = ::open(url_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fileDescriptor_ < 0) throwSystem("open", url_, errno);
    // The file must reach its full size before it is mapped, since touching pages beyond its end
    // raises a bus error.
    if (::ftruncate(fileDescriptor_, off_t(size_)) != 0) {
        // Saved before close can overwrite errno. The close is done by hand because a constructor
        // that throws never runs the destructor.
        const int error = errno;
        ::close(fileDescriptor_);
        throwSystem("ftruncate", url_, error);
    }
    void* mapping = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fileDescriptor_, 0);
    if (mapping == MAP_FAILED) {
        const int error = errno;
        ::close(fileDescriptor_);
        throwSystem("mmap", url_, error);
    }
    mapping_ = static_cast<std::uint8_t*>(mapping);
    // Installed before the first touch, so even the clearing below is covered.
    guard_ = std::make_unique<MappedFileFaultGuard>(mapping_, size_, MappedFileFaultGuard::Access::readWrite);
    std::memset(mapping_, 0, size_);
}

MappedInputFile::~MappedInputFile() {
    // The guard goes first, so it never watches addresses that have already been unmapped.
    guard_.reset();
    if (mapping_) ::munmap(mapping_, size_);
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

void MappedInputFile::lock() {
    // Bounded wait for the reader's lock: about 2 ms in 100 µs steps.
    int attempts = 0;
    while (::flock(fileDescriptor_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // An interrupted call counts as an attempt too. Twenty failures are each followed by a
        // pause and the twenty-first throws; any other error throws at once.
        if ((error != EWOULDBLOCK && error != EINTR) || ++attempts > 20) throwSystem("flock", url_, error);
        const timespec pause{0, 100'000};
        ::nanosleep(&pause, nullptr);
    }
    struct stat info {};
    if (::fstat(fileDescriptor_, &info) != 0) {
        const int error = errno;
        ::flock(fileDescriptor_, LOCK_UN);
        throwSystem("fstat", url_, error);
    }
    // Checked while the lock is held. Each failure from here on releases the lock itself, because
    // a caller whose lock() threw will not call unlock().
    if (info.st_size < off_t(size_)) {
        ::flock(fileDescriptor_, LOCK_UN);
        failWrite("the file holds " + std::to_string(info.st_size) + " of its " + std::to_string(size_) + " bytes");
    }
    if (guard_->faulted()) {
        // A write was lost while the file was short; the guard put private pages over ours. The file is whole
        // again: map it afresh at the same place.
        guard_.reset();
        // Mapping at the same address keeps mapping_ and pointers derived from it valid.
        void* mapping = ::mmap(mapping_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fileDescriptor_, 0);
        guard_ = std::make_unique<MappedFileFaultGuard>(mapping_, size_, MappedFileFaultGuard::Access::readWrite);
        if (mapping == MAP_FAILED) {
            const int error = errno;
            ::flock(fileDescriptor_, LOCK_UN);
            throwSystem("mmap", url_, error);
        }
    }
}

void MappedInputFile::unlock() {
    ::flock(fileDescriptor_, LOCK_UN);
    // The lock is already released when this throws, so a failed write does not leave the reader
    // shut out.
    if (guard_->faulted()) failWrite("the file was shortened during the write");
}

void MappedInputFile::failWrite(const std::string& reason) { throw FileOperationError("write", url_, reason); }

// Only schedules the write-back and returns without waiting for the disk.
void MappedInputFile::flushAsynchronously() { ::msync(mapping_, size_, MS_ASYNC); }

} // namespace vestari
