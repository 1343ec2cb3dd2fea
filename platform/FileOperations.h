#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Error.h"

namespace vestari {

class FileOperationError : public Error {
public:
    FileOperationError(std::string op, std::filesystem::path path, std::string reason);
    std::string description() const override; // "<operation> failed for <path>: <reason>"
    const std::string& operation() const { return operation_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::string operation_;
    std::filesystem::path path_;
    std::string reason_;
};

// A new file written piece by piece. Every write is checked: a failure throws FileOperationError with the
// system's reason ("No space left on device"). Destroyed unfinished, it closes the file and leaves it as it is.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // All of data at offset; what lies between writes reads as zeros (a hole).
    virtual void write(std::uint64_t offset, const void* data, std::size_t size) = 0;
    // Gives the file this length (a hole at its end reads as zeros) and closes it.
    virtual void finish(std::uint64_t size) = 0;
};

// The seam every store goes through, so tests can inject failures (CI runs as root: chmod can't fake them).
class FileOperations {
public:
    virtual ~FileOperations() = default;
    virtual bool fileExists(const std::filesystem::path&) const; // follows links
    virtual bool isDirectory(const std::filesystem::path&) const;
    virtual std::uint64_t fileSize(const std::filesystem::path&) const; // throws
    virtual Bytes readFile(const std::filesystem::path&) const;         // throws
    virtual Bytes readRange(const std::filesystem::path&, std::uint64_t offset, std::size_t count) const; // short read ok
    virtual void writeFileAtomically(const std::filesystem::path&, const Bytes&); // temp in same folder, fsync, rename
    virtual void createDirectories(const std::filesystem::path&);
    virtual void removeItem(const std::filesystem::path&); // file or folder tree; missing = error
    virtual void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void linkItem(const std::filesystem::path& from, const std::filesystem::path& to); // hard link
    virtual std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path&) const; // sorted
    // As writeFileAtomically, but the file gets exactly this mode (e.g. 0600 for private settings), never
    // visible with a wider one. Fault injection treats it as "writeFileAtomically".
    virtual void writeFileAtomicallyWithMode(const std::filesystem::path&, const Bytes&, unsigned mode);
    // A read-only descriptor for mapping the file; the caller closes it. Throws.
    virtual int openForMapping(const std::filesystem::path&) const;
    // A file that did not exist, with mode (under the umask); never made through a link. Throws.
    virtual std::unique_ptr<FileWriter> createFile(const std::filesystem::path&, unsigned mode);
    static FileOperations& real();
};

// A fresh name beside `target` of the form remove_abandoned_temporary_files knows, with this process as its
// writer: what is built under it and then renamed into place is swept away if the process dies first.
std::filesystem::path temporary_file_path(const std::filesystem::path& target);

// Removes from `folder` (not below it) the temporary files that atomic writes killed before their rename left,
// only those whose writing process is gone; returns how many.
std::size_t remove_abandoned_temporary_files(const std::filesystem::path& folder);

// Wraps another FileOperations; fails chosen operations on chosen paths.
class FaultInjectingFileOperations : public FileOperations {
public:
    explicit FaultInjectingFileOperations(FileOperations& inner = FileOperations::real());

    // operation = method name, e.g. "writeFileAtomically"; no path = any path.
    void failNext(std::string operation, std::optional<std::filesystem::path> path = {}, int times = 1);
    void failAlways(std::string operation, std::optional<std::filesystem::path> path = {});
    void clearFaults();
    std::size_t callCount(std::string_view operation) const;
    // A disk with this many bytes left: past them, writes fail as on a full disk ("No space left on device").
    // A file written piece by piece (createFile) keeps what fitted; an atomic write or a copy writes nothing.
    // No value: as much room as the disk below has.
    void limitSpace(std::optional<std::uint64_t> bytes);

    bool fileExists(const std::filesystem::path&) const override;
    bool isDirectory(const std::filesystem::path&) const override;
    std::uint64_t fileSize(const std::filesystem::path&) const override;
    Bytes readFile(const std::filesystem::path&) const override;
    Bytes readRange(const std::filesystem::path&, std::uint64_t offset, std::size_t count) const override;
    void writeFileAtomically(const std::filesystem::path&, const Bytes&) override;
    void writeFileAtomicallyWithMode(const std::filesystem::path&, const Bytes&, unsigned mode) override;
    void createDirectories(const std::filesystem::path&) override;
    void removeItem(const std::filesystem::path&) override;
    void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void linkItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path&) const override;
    int openForMapping(const std::filesystem::path&) const override;
    std::unique_ptr<FileWriter> createFile(const std::filesystem::path&, unsigned mode) override;

private:
    class LimitedWriter;
    // Takes up to `bytes` of the space left; returns how many it got (all of them when there is no limit).
    std::uint64_t claimSpace(std::uint64_t bytes);
    void claimWholly(std::string_view operation, const std::filesystem::path& path, std::uint64_t bytes);
    struct Fault {
        std::string operation;
        std::optional<std::filesystem::path> path;
        int remaining; // < 0 = always
    };
    // Counts the call; throws FileOperationError when a fault matches (any of the given paths).
    void check(std::string_view operation, const std::filesystem::path& path,
               const std::filesystem::path* second = nullptr) const;

    FileOperations& inner_;
    mutable std::mutex mutex_;
    mutable std::vector<Fault> faults_;
    mutable std::map<std::string, std::size_t, std::less<>> calls_;
    std::optional<std::uint64_t> spaceLeft_;
};

} // namespace vestari
