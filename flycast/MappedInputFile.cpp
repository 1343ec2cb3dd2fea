#include "flycast/MappedInputFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/FileOperations.h"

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
    if (::ftruncate(fileDescriptor_, off_t(size_)) != 0) {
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
    std::memset(mapping_, 0, size_);
}

MappedInputFile::~MappedInputFile() {
    if (mapping_) ::munmap(mapping_, size_);
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

void MappedInputFile::lock() {
    // Bounded wait for the reader's lock: about 2 ms in 100 µs steps.
    int attempts = 0;
    while (::flock(fileDescriptor_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || ++attempts > 20) throwSystem("flock", url_, error);
        const timespec pause{0, 100'000};
        ::nanosleep(&pause, nullptr);
    }
}

void MappedInputFile::unlock() { ::flock(fileDescriptor_, LOCK_UN); }

void MappedInputFile::flushAsynchronously() { ::msync(mapping_, size_, MS_ASYNC); }

} // namespace vestari
