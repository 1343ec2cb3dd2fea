#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vestari {

class MappedFileFaultGuard;

// An input hand-off file that this process writes and an emulator in another process reads: created 0600
// (never truncated on opening), sized, mapped shared and zeroed. Writers publish under an exclusive advisory
// lock whose wait is bounded, so a reader that holds its lock cannot stall the frame loop. The reader may
// shorten the file: a write then fails with an error instead of killing the program with SIGBUS.
class MappedInputFile {
public:
    // Creates the folder with its parents. Throws FileOperationError naming the failed step.
    MappedInputFile(std::filesystem::path url, std::size_t size);
    ~MappedInputFile();
    MappedInputFile(const MappedInputFile&) = delete;
    MappedInputFile& operator=(const MappedInputFile&) = delete;

    // About 2 ms of tries; throws FileOperationError("flock") and takes nothing when the reader keeps it.
    // Then checks that the file still holds every mapped byte: a shortened file throws FileOperationError
    // ("write") with the lock released; one grown back to its size after a lost write is mapped afresh.
    void lock();
    // Releases the lock; throws FileOperationError("write") when a write since lock() hit a page that the
    // reader had cut off (those bytes never reached the file).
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
    std::unique_ptr<MappedFileFaultGuard> guard_;

    [[noreturn]] void failWrite(const std::string& reason);
};

} // namespace vestari
