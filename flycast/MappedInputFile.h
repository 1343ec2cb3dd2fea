#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vestari {

// An input hand-off file that this process writes and an emulator in another process reads: created 0600
// (never truncated on opening), sized, mapped shared and zeroed. Writers publish under an exclusive advisory
// lock whose wait is bounded, so a reader that holds its lock cannot stall the frame loop.
class MappedInputFile {
public:
    // Creates the folder with its parents. Throws FileOperationError naming the failed step.
    MappedInputFile(std::filesystem::path url, std::size_t size);
    ~MappedInputFile();
    MappedInputFile(const MappedInputFile&) = delete;
    MappedInputFile& operator=(const MappedInputFile&) = delete;

    // About 2 ms of tries; throws FileOperationError("flock") and takes nothing when the reader keeps it.
    void lock();
    void unlock();
    // Schedules the mapped bytes for writing back; never waits for the disk.
    void flushAsynchronously();

    std::uint8_t* bytes() const { return mapping_; }
    std::size_t size() const { return size_; }
    const std::filesystem::path& url() const { return url_; }
    int fileDescriptor() const { return fileDescriptor_; }

private:
    std::filesystem::path url_;
    std::size_t size_;
    int fileDescriptor_ = -1;
    std::uint8_t* mapping_ = nullptr;
};

} // namespace vestari
