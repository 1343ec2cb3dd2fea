/*
 * Does file work through POSIX calls and std::filesystem, and reports failures as
 * FileOperationError with the operation, the path and a reason. Replacing a file goes through a
 * temporary file beside the target that is renamed over it; the process id in its name lets later
 * writes and folder sweeps clear what dead writers left. New files can also be filled piece by
 * piece through a FileWriter. The fault-injecting variant wraps another FileOperations: a call is
 * counted and checked for a planned failure, some calls are charged against a space limit, and
 * then the inner object does the work. One mutex guards its faults, counts and remaining space.
 */
#include "platform/FileOperations.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace vestari {

namespace fs = std::filesystem;

FileOperationError::FileOperationError(std::string op, fs::path path, std::string reason)
    : Error(), operation_(std::move(op)), path_(std::move(path)), reason_(std::move(reason)) {}

std::string FileOperationError::description() const {
    return operation_ + " failed for \"" + path_.string() + "\": " + reason_;
}

namespace {

std::string errno_text(int code) { return std::strerror(code); }

// The code arrives by value, so errno is captured at the call, before building the message can
// change it.
[[noreturn]] void fail(const char* op, const fs::path& path, int code) {
    throw FileOperationError(op, path, errno_text(code));
}

[[noreturn]] void fail(const char* op, const fs::path& path, const std::error_code& ec) {
    throw FileOperationError(op, path, ec.message());
}

// Sole owner of a descriptor, closed on scope exit, including when fail throws. Copying is
// disabled because two owners would close the same number twice, and by then it could belong to
// another file.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Used as close(release()) where the result of close matters: the member is already -1, so the
    // destructor does not close again even when close reports an error.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

int open_for_reading(const char* op, const fs::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(op, path, errno);
    struct stat info {};
    // Opening a folder read-only succeeds, so it is refused here with a clear EISDIR rather than
    // at the first read. No owner holds the descriptor yet, hence the close by hand.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        fail(op, path, EISDIR);
    }
    return fd;
}

// Reads up to count bytes at offset; fewer only at end of file.
std::size_t read_at(const char* op, const fs::path& path, int fd, std::uint8_t* out, std::size_t count,
                    std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        // The position is passed in and moves on by what was read, so a short read continues where
        // it stopped and the descriptor's own offset is left alone.
        ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(op, path, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A write may take less than asked. With 10 bytes of which the first call takes 4, the second
// starts at byte 4 and asks for the remaining 6.
void write_all(const char* op, const fs::path& path, int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(op, path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// A rename is recorded in the folder, so the folder has to be flushed as well for the new name to
// survive a power loss. A bare file name has an empty parent, which stands for the working folder.
void fsync_directory(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return; // best effort: the rename itself has happened
    ::fsync(fd);
    ::close(fd);
}

// A write killed before its rename leaves its temporary file, ".<name>.tmp-<pid>-<suffix>". The name carries the
// writer's process id, so a sweep removes those whose writer is gone, and never one still being written.
std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + ".tmp-"; }
// Both the maker and the parser of temporary names use this length. After a change, files left
// with the old length would no longer be recognised and swept.
constexpr std::size_t kSuffixLength = 10;

// One generator per thread needs no lock. The index runs over 36 characters, the terminating zero
// left out, and temporary_writer accepts exactly this set, so the two must change together.
std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (std::size_t i = 0; i < kSuffixLength; ++i) s += alphabet[generator() % (sizeof(alphabet) - 1)];
    return s;
}

// The writer of a temporary file of ours, or none when the name is not one.
std::optional<pid_t> temporary_writer(const std::string& name, std::size_t prefixSize) {
    // For ".save.tmp-123-abcdefghij" the prefix has 10 characters and the dash is at 13; the name
    // has 24 characters, so 24 - 13 - 1 = 10 remain for the suffix and the writer is 123.
    const std::size_t dash = name.find('-', prefixSize);
    if (dash == std::string::npos || dash == prefixSize || name.size() - dash - 1 != kSuffixLength) return std::nullopt;
    const std::string digits = name.substr(prefixSize, dash - prefixSize);
    // At most nine digits, so the largest value, 999999999, fits a 32-bit pid_t and stol cannot
    // throw for range.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return std::nullopt;
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", dash + 1) != std::string::npos)
        return std::nullopt;
    const pid_t writer = static_cast<pid_t>(std::stol(digits));
    // Zero must not get through: kill(0, ...) addresses the caller's whole process group, not one
    // process.
    if (writer <= 0) return std::nullopt;
    return writer;
}

// Removes the temporaries of dead writers in `folder`: of the one target `prefix` names, or of any target.
std::size_t remove_abandoned_temporaries_in(const fs::path& folder, const std::string& prefix) {
    static const std::string marker = ".tmp-";
    std::size_t removed = 0;
    std::error_code ec;
    // An empty folder means the working folder. A folder that cannot be opened or read further
    // ends the loop quietly, and the count so far is returned.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::size_t prefixSize = 0;
        if (!prefix.empty()) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            prefixSize = prefix.size();
        } else {
            // ".<target>.tmp-": the target's own name may hold ".tmp-" too, the writer's is the last one.
            const std::size_t at = name.rfind(marker);
            // At least one character must stand between the leading dot and the marker. In
            // ".a.tmp-b.tmp-123-abcdefghij" the last marker is at 8, so the process id is looked
            // for from 13 on.
            if (name.size() < 2 || name.front() != '.' || at == std::string::npos || at < 2) continue;
            prefixSize = at + marker.size();
        }
        const auto writer = temporary_writer(name, prefixSize);
        // Our own process is alive by definition, and another of its threads may be writing this
        // very file.
        if (!writer || *writer == ::getpid()) continue;
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it is
        // gone; EPERM means it runs under another user, so its file stays. If the id has since
        // been taken by a new process, the file also stays until a later sweep.
        if (::kill(*writer, 0) != 0 && errno == ESRCH && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

void remove_abandoned_temporaries(const fs::path& path) {
    remove_abandoned_temporaries_in(path.parent_path(), temporary_prefix(path));
}

// The umask, read once at load time from /proc/self/status: asking umask() for it means setting it, and two
// threads doing so at once can leave it at 000 for every file made afterwards. The library may be loaded
// after threads started, so it is changed only where /proc cannot be read.
mode_t read_process_umask() {
    // The "e" in the mode closes the file on exec, so a child started meanwhile does not inherit
    // it. The line's value is octal: "Umask: 0022" is read as 022.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    // There is no call that only reads the umask, so it is set to a harmless value and put back at
    // once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Fixed when the library loads; a later change of the umask by the process is not seen by atomic
// writes.
const mode_t process_umask = read_process_umask();

// Temp file in the same folder, fsync, rename over the target, fsync the folder. mode < 0 keeps the target's
// mode when it exists (else 0644 under the umask).
void write_atomically(const fs::path& path, const Bytes& bytes, int mode) {
    static const char* op = "writeFileAtomically";
    if (path.filename().empty()) throw FileOperationError(op, path, "The path does not name a file.");
    fs::path folder = path.parent_path();
    mode_t finalMode = 0644;
    // An exact mode is applied as it stands. Otherwise 0644 is narrowed by the umask, as it would
    // be for a newly created file.
    bool exactMode = mode >= 0;
    if (exactMode) {
        finalMode = static_cast<mode_t>(mode);
    } else {
        struct stat info {};
        // Any failure of stat is treated as no existing target; a real problem with the folder
        // then shows when the temporary file is opened.
        if (::stat(path.c_str(), &info) == 0) {
            finalMode = info.st_mode & 07777;
            exactMode = true;
        }
    }

    // Clearing out leftovers of this same target first keeps repeated interrupted writes from
    // piling up files beside it.
    remove_abandoned_temporaries(path);
    fs::path temp;
    int raw = -1;
    // O_EXCL makes a name already in use an error, so a new suffix is drawn and tried. Only EEXIST
    // and EINTR are worth another round; anything else, such as a missing folder, fails at once.
    for (int attempt = 0; attempt < 20 && raw < 0; ++attempt) {
        temp = folder / (temporary_prefix(path) + std::to_string(::getpid()) + "-" + random_suffix());
        // Created 0600 so the content is never visible more widely than the final file.
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (raw < 0 && errno != EEXIST && errno != EINTR) fail(op, path, errno);
    }
    if (raw < 0) fail(op, path, EEXIST);
    FileDescriptor fd(raw);

    // Until the rename the target is untouched, so on any failure dropping the temporary file is
    // enough to restore the earlier state.
    try {
        write_all(op, path, fd.get(), bytes);
        if (exactMode) {
            if (::fchmod(fd.get(), finalMode) != 0) fail(op, path, errno);
        } else {
            // fchmod ignores the umask, so it is applied by hand: 0644 under a umask of 027
            // becomes 0640.
            if (::fchmod(fd.get(), finalMode & ~process_umask) != 0) fail(op, path, errno);
        }
        // The content must reach the disk before the rename. Otherwise a crash could leave the new
        // name in place with missing data, and the old content gone.
        if (::fsync(fd.get()) != 0) fail(op, path, errno);
        if (::close(fd.release()) != 0) fail(op, path, errno);
        // Both names are in one folder and so normally on one file system, where rename replaces
        // the target in a single step: readers see the old file or the new one, not a mixture.
        if (::rename(temp.c_str(), path.c_str()) != 0) fail(op, path, errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Outside the try block, since the temporary name no longer exists once the rename has
    // succeeded.
    fsync_directory(folder);
}

} // namespace

// An empty prefix selects the sweep over temporaries of any target, where the marker is searched
// for in each name.
std::size_t remove_abandoned_temporary_files(const fs::path& folder) { return remove_abandoned_temporaries_in(folder, {}); }

// Only picks a name and creates nothing; the caller makes the file. The name has the form the
// sweeps recognise, so it is cleared away if this process dies before renaming or removing it.
fs::path temporary_file_path(const fs::path& target) {
    const fs::path folder = target.parent_path();
    for (;;) {
        fs::path candidate = folder / (temporary_prefix(target) + std::to_string(::getpid()) + "-" + random_suffix());
        std::error_code ec;
        // The status of the entry itself is asked for, so a link pointing nowhere still counts as
        // a name in use.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

// Follows links, so a link to nothing is reported as absent. An error, such as a folder that may
// not be searched, also gives false and does not throw.
bool FileOperations::fileExists(const fs::path& path) const {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool FileOperations::isDirectory(const fs::path& path) const {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::uint64_t FileOperations::fileSize(const fs::path& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail("fileSize", path, errno);
    if (S_ISDIR(info.st_mode)) fail("fileSize", path, EISDIR);
    return static_cast<std::uint64_t>(info.st_size);
}

// The caller owns the returned descriptor and must close it. O_NONBLOCK makes no difference to
// regular files.
int FileOperations::openForMapping(const fs::path& path) const {
    // Never waits for a writer: a FIFO put where a file was expected is refused by the caller's fstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail("openForMapping", path, errno);
    return fd;
}

Bytes FileOperations::readFile(const fs::path& path) const {
    static const char* op = "readFile";
    FileDescriptor fd(open_for_reading(op, path));
    struct stat info {};
    std::size_t expected = 0;
    // Files that announce no size, as those under /proc do, or whose size cannot be had, start
    // with a 64 KiB buffer instead.
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) expected = static_cast<std::size_t>(info.st_size);
    // Read straight into a buffer of the announced size; a file that grows meanwhile is read to its end.
    // The spare capacity past the end lets a reader that reads ahead in blocks (simdjson) work in place.
    Bytes out;
    out.reserve((expected > 0 ? expected : 65536) + 64);
    out.resize(expected > 0 ? expected : 65536);
    std::size_t used = 0;
    for (;;) {
        // A file that kept its announced size fills the buffer exactly, and this probe then
        // returns 0, so the usual case ends without enlarging the buffer.
        if (used == out.size()) {
            // Full: look for more with a small read before growing.
            std::uint8_t probe[4096];
            ssize_t n = ::read(fd.get(), probe, sizeof probe);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(op, path, errno);
            }
            if (n == 0) break;
            out.resize(out.size() * 2);
            std::copy(probe, probe + n, out.begin() + static_cast<std::ptrdiff_t>(used));
            used += static_cast<std::size_t>(n);
            continue;
        }
        ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(op, path, errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Cuts the unused tail, which is there when the file shrank or had no announced size.
    out.resize(used);
    return out;
}

Bytes FileOperations::readRange(const fs::path& path, std::uint64_t offset, std::size_t count) const {
    static const char* op = "readRange";
    FileDescriptor fd(open_for_reading(op, path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail(op, path, errno);
    auto size = static_cast<std::uint64_t>(info.st_size);
    // Starting at or past the end is not an error; it gives an empty result.
    if (offset >= size) return {};
    // Don't allocate what the file cannot hold, whatever count asks for.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    Bytes out(count);
    // If the file is cut short between fstat and the read, fewer bytes arrive and the result
    // shrinks to match.
    out.resize(read_at(op, path, fd.get(), out.data(), count, offset));
    return out;
}

void FileOperations::writeFileAtomically(const fs::path& path, const Bytes& bytes) {
    write_atomically(path, bytes, -1);
}

void FileOperations::writeFileAtomicallyWithMode(const fs::path& path, const Bytes& bytes, unsigned mode) {
    // The mask keeps the value non-negative, so it cannot be taken for the -1 that means keeping
    // the target's mode.
    write_atomically(path, bytes, static_cast<int>(mode & 07777));
}

void FileOperations::createDirectories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) fail("createDirectories", path, ec);
    // A folder that already exists is fine. This settles that what stands at the path now really
    // is a folder.
    if (!fs::is_directory(path, ec)) fail("createDirectories", path, ENOTDIR);
}

void FileOperations::removeItem(const fs::path& path) {
    std::error_code ec;
    // remove_all treats a missing path as success, so absence has to be detected here. Looking at
    // the entry itself lets a link to nothing be removed; remove_all deletes the link and not what
    // it points to.
    if (!fs::exists(fs::symlink_status(path, ec))) fail("removeItem", path, ENOENT);
    fs::remove_all(path, ec);
    if (ec) fail("removeItem", path, ec);
}

void FileOperations::moveItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) fail("moveItem", from, ENOENT);
    // rename would silently replace an existing file, so an occupied destination is refused first,
    // a dangling link included.
    if (fs::exists(fs::symlink_status(to, ec))) fail("moveItem", to, EEXIST);
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy, then remove the original.
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        // A partial copy is removed while the original is still whole. The cleanup has its own
        // error code so that the reported reason stays that of the copy.
        if (ec) {
            std::error_code ignored;
            fs::remove_all(to, ignored);
            fail("moveItem", from, ec);
        }
        // Only now is the copy complete. If removing the original fails, the check below reports
        // it and the copy stays.
        fs::remove_all(from, ec);
    }
    if (ec) fail("moveItem", from, ec);
}

namespace {

// Copies in the kernel as cp does (copy_file_range, then sendfile), falling back to plain reads and writes
// where neither works between the two file systems. No fsync: callers that replace a stored file rename it
// into place atomically themselves.
void copy_file_contents(int in, int out, const fs::path& from) {
    // A limit for one call, not for the file: larger files take several rounds, and the loops go
    // on until a call reports 0.
    constexpr std::size_t wholeFile = std::size_t{1} << 30;
    bool kernelCopy = true, sendfileCopy = true;
    while (kernelCopy) {
        ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, wholeFile, 0);
        if (copied == 0) return;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean that this way of copying is not available here, so the next is tried.
        // Others, such as a full disk, would hit the fallbacks too and are reported at once.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
            fail("copyItem", from, errno);
        kernelCopy = false;
    }
    while (sendfileCopy) {
        ssize_t copied = ::sendfile(out, in, nullptr, wholeFile);
        if (copied == 0) return;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) fail("copyItem", from, errno);
        sendfileCopy = false;
    }
    // One mebibyte, on the heap because it would take too much of a thread's stack.
    std::vector<char> buffer(std::size_t{1} << 20);
    while (true) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("copyItem", from, errno);
        if (got == 0) return;
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            // A write that takes nothing without an error would repeat forever, so it is turned
            // into EIO.
            if (wrote <= 0) fail("copyItem", from, wrote < 0 ? errno : EIO);
            done += wrote;
        }
    }
}

// Neither end follows a link in its last component, and O_EXCL refuses an existing destination.
// The mode comes from the opened source, so it belongs to the very file being read; the umask
// still narrows it.
void copy_regular_file(const fs::path& from, const fs::path& to) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) fail("copyItem", from, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) fail("copyItem", from, errno);
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 07777));
    if (out.get() < 0) fail("copyItem", to, errno);
    copy_file_contents(in.get(), out.get(), from);
    // Some file systems report a failed write only at close, so this result is checked rather than
    // left to the destructor.
    if (::close(out.release()) != 0) fail("copyItem", to, errno);
}

// Folders, files and links (copied as links) below from; anything else (devices, FIFOs) is left out as
// std::filesystem::copy leaves it.
void copy_tree(const fs::path& from, const fs::path& to) {
    // Links are examined as links. Following them could copy content from outside the tree, or
    // recurse without end through a link to a parent folder.
    std::error_code ec;
    auto status = fs::symlink_status(from, ec);
    if (ec) fail("copyItem", from, ec);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
        if (ec) fail("copyItem", from, ec);
    } else if (fs::is_directory(status)) {
        fs::create_directory(to, from, ec);
        if (ec) fail("copyItem", to, ec);
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            copy_tree(it->path(), to / it->path().filename());
        // The loop ends on an error as it does at the end of the folder, so one check covers both
        // a failed opening and a failed step. Failures inside a child have already thrown.
        if (ec) fail("copyItem", from, ec);
    } else if (fs::is_regular_file(status)) {
        copy_regular_file(from, to);
    }
}

} // namespace

void FileOperations::copyItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) fail("copyItem", from, ENOENT);
    if (fs::exists(fs::symlink_status(to, ec))) fail("copyItem", to, EEXIST);
    // The destination was found absent above, so whatever is there after a failure is taken to be
    // this call's partial copy and is removed whole.
    try {
        copy_tree(from, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        throw;
    }
}

void FileOperations::linkItem(const fs::path& from, const fs::path& to) {
    // Makes a second name for the same file, with no data copied. It fails when the destination
    // exists or lies on another file system.
    if (::link(from.c_str(), to.c_str()) != 0) fail("linkItem", from, errno);
}

std::vector<fs::path> FileOperations::contentsOfDirectory(const fs::path& path) const {
    std::error_code ec;
    std::vector<fs::path> out;
    fs::directory_iterator it(path, ec);
    if (ec) fail("contentsOfDirectory", path, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) fail("contentsOfDirectory", path, ec);
        out.push_back(it->path());
    }
    // A failed step turns the iterator into the end iterator, which leaves the loop, so the error
    // has to be looked at again here or a cut-off list would pass for a full one.
    if (ec) fail("contentsOfDirectory", path, ec);
    // Entries of one folder share their parent, so comparing the text orders them as path comparison does,
    // at a fraction of its cost on large folders.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return out;
}

namespace {

// Writes pieces at given offsets in whatever order they come. finish closes the descriptor, so it
// must be the last call. Dropping the writer without it closes the descriptor but leaves the file
// on disk.
class DiskFileWriter final : public FileWriter {
public:
    DiskFileWriter(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    void write(std::uint64_t offset, const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A write that takes nothing would never end: the disk has no room for it.
            if (n <= 0) fail("writeFile", path_, n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
    }

    void finish(std::uint64_t size) override {
        // Sets the final length whatever was written: after writes up to byte 4096, finish(1000)
        // cuts the file to 1000 bytes and finish(5000) adds 904 zero bytes.
        if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) fail("writeFile", path_, errno);
        if (::close(fd_.release()) != 0) fail("writeFile", path_, errno);
    }

private:
    fs::path path_;
    FileDescriptor fd_;
};

} // namespace

std::unique_ptr<FileWriter> FileOperations::createFile(const fs::path& path, unsigned mode) {
    int fd;
    // The file must be new: an existing file or link at the path is an error. The umask narrows
    // the mode.
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode & 07777));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("createFile", path, errno);
    return std::make_unique<DiskFileWriter>(path, fd);
}

FileOperations& FileOperations::real() {
    static FileOperations operations;
    return operations;
}

// Fault injection

FaultInjectingFileOperations::FaultInjectingFileOperations(FileOperations& inner) : inner_(inner) {}

void FaultInjectingFileOperations::failNext(std::string operation, std::optional<fs::path> path, int times) {
    // Zero or less plans nothing. A negative count must not get in, since -1 marks a fault that
    // does not run out.
    if (times <= 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.push_back(Fault{std::move(operation), std::move(path), times});
}

void FaultInjectingFileOperations::failAlways(std::string operation, std::optional<fs::path> path) {
    std::lock_guard<std::mutex> guard(mutex_);
    // check counts down only positive values, so -1 stays until clearFaults. Without a path the
    // fault applies to the operation on any path.
    faults_.push_back(Fault{std::move(operation), std::move(path), -1});
}

void FaultInjectingFileOperations::clearFaults() {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.clear();
}

void FaultInjectingFileOperations::limitSpace(std::optional<std::uint64_t> bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An empty value lifts the limit. Otherwise this is the whole allowance from now on; writes
    // reduce it, and removing files does not give it back.
    spaceLeft_ = bytes;
}

std::uint64_t FaultInjectingFileOperations::claimSpace(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!spaceLeft_) return bytes;
    // Grants what is there: with 100 bytes left, a request for 150 gets 100 and leaves 0. The
    // caller has to compare the result with its request.
    const std::uint64_t granted = std::min(bytes, *spaceLeft_);
    *spaceLeft_ -= granted;
    return granted;
}

// All or nothing, unlike claimSpace: a request that does not fit throws and leaves the remaining
// space as it was.
void FaultInjectingFileOperations::claimWholly(std::string_view operation, const fs::path& path, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!spaceLeft_) return;
    if (bytes > *spaceLeft_) throw FileOperationError(std::string(operation), path, errno_text(ENOSPC));
    *spaceLeft_ -= bytes;
}

// Counts each write against the space left, and fails the first that does not fit after writing what does.
class FaultInjectingFileOperations::LimitedWriter final : public FileWriter {
public:
    // Holds a plain reference to its owner, which must therefore outlive the writer.
    LimitedWriter(FaultInjectingFileOperations& owner, fs::path path, std::unique_ptr<FileWriter> inner)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}

    void write(std::uint64_t offset, const void* data, std::size_t size) override {
        owner_.check("writeFile", path_);
        const auto fits = static_cast<std::size_t>(owner_.claimSpace(size));
        // Imitates a disk filling up midway: with 4 bytes left, a write of 10 puts 4 into the file
        // and then throws ENOSPC.
        if (fits > 0) inner_->write(offset, data, fits);
        if (fits < size) throw FileOperationError("writeFile", path_, errno_text(ENOSPC));
    }
    void finish(std::uint64_t size) override {
        // Finishing has an operation name of its own, so a failure can be planned for it apart
        // from the writes.
        owner_.check("finishFile", path_);
        inner_->finish(size);
    }

private:
    FaultInjectingFileOperations& owner_;
    fs::path path_;
    std::unique_ptr<FileWriter> inner_;
};

std::unique_ptr<FileWriter> FaultInjectingFileOperations::createFile(const fs::path& p, unsigned mode) {
    // Runs before the inner call, so a planned failure leaves no file behind.
    check("createFile", p);
    return std::make_unique<LimitedWriter>(*this, p, inner_.createFile(p, mode));
}

std::size_t FaultInjectingFileOperations::callCount(std::string_view operation) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
}

// Counts the call, then throws for the first planned fault that matches, in the order they were
// added. Operations with two paths pass the other one as second, and a fault on either path
// matches.
void FaultInjectingFileOperations::check(std::string_view operation, const fs::path& path,
                                         const fs::path* second) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto counted = calls_.find(operation);
    if (counted == calls_.end()) counted = calls_.emplace(std::string(operation), 0).first;
    // Counted before the faults are looked at, so callCount includes calls that were made to fail.
    ++counted->second;
    auto same = [](const fs::path& a, const fs::path& b) {
        // Compares the text only: "a/./b" equals "a/b", but links are not resolved and a relative
        // path does not equal its absolute form.
        return a.lexically_normal() == b.lexically_normal();
    };
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->operation != operation) continue;
        if (it->path && !same(*it->path, path) && !(second && same(*it->path, *second))) continue;
        // The error names the path the fault was set on, which may be the destination. It is
        // copied before the fault can be erased.
        fs::path failing = (it->path && second && same(*it->path, *second)) ? *second : path;
        // A fault planned for two calls goes from 2 to 1 on the first and is erased on the second,
        // so a third call passes. Erasing invalidates the iterator, which is fine only because the
        // throw follows.
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        throw FileOperationError(std::string(operation), failing, "Injected failure.");
    }
}

bool FaultInjectingFileOperations::fileExists(const fs::path& p) const {
    check("fileExists", p);
    return inner_.fileExists(p);
}
bool FaultInjectingFileOperations::isDirectory(const fs::path& p) const {
    check("isDirectory", p);
    return inner_.isDirectory(p);
}
std::uint64_t FaultInjectingFileOperations::fileSize(const fs::path& p) const {
    check("fileSize", p);
    return inner_.fileSize(p);
}
int FaultInjectingFileOperations::openForMapping(const fs::path& p) const {
    check("openForMapping", p);
    return inner_.openForMapping(p);
}
Bytes FaultInjectingFileOperations::readFile(const fs::path& p) const {
    check("readFile", p);
    return inner_.readFile(p);
}
Bytes FaultInjectingFileOperations::readRange(const fs::path& p, std::uint64_t offset, std::size_t count) const {
    check("readRange", p);
    return inner_.readRange(p, offset, count);
}
void FaultInjectingFileOperations::writeFileAtomically(const fs::path& p, const Bytes& bytes) {
    check("writeFileAtomically", p);
    // Charged after the check, so a planned failure uses no space, and before the inner call, so
    // the target keeps its old content when the new one does not fit. The old file's size is not
    // credited.
    claimWholly("writeFileAtomically", p, bytes.size());
    inner_.writeFileAtomically(p, bytes);
}
void FaultInjectingFileOperations::writeFileAtomicallyWithMode(const fs::path& p, const Bytes& bytes, unsigned mode) {
    // Shares its name with the plain atomic write, so faults and counts cover both forms together.
    check("writeFileAtomically", p);
    claimWholly("writeFileAtomically", p, bytes.size());
    inner_.writeFileAtomicallyWithMode(p, bytes, mode);
}
void FaultInjectingFileOperations::createDirectories(const fs::path& p) {
    check("createDirectories", p);
    inner_.createDirectories(p);
}
void FaultInjectingFileOperations::removeItem(const fs::path& p) {
    check("removeItem", p);
    inner_.removeItem(p);
}
void FaultInjectingFileOperations::moveItem(const fs::path& from, const fs::path& to) {
    check("moveItem", from, &to);
    inner_.moveItem(from, to);
}
void FaultInjectingFileOperations::copyItem(const fs::path& from, const fs::path& to) {
    check("copyItem", from, &to);
    bool limited;
    {
        // The lock is released before the sizes are summed because claimWholly takes the same
        // mutex, which must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(mutex_);
        limited = spaceLeft_.has_value();
    }
    if (limited) {
        std::uint64_t bytes = 0;
        std::error_code ec;
        // A single file is measured here; the iterator below then fails to open it and adds
        // nothing. For a folder the sum starts at 0 and grows in the loop.
        if (fs::is_regular_file(from, ec)) bytes = fs::file_size(from, ec);
        for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) bytes += it->file_size(ec);
        // A folder holding files of 300 and 200 bytes claims 500. With 400 left it throws before
        // anything is copied, naming the destination.
        claimWholly("copyItem", to, bytes);
    }
    inner_.copyItem(from, to);
}
void FaultInjectingFileOperations::linkItem(const fs::path& from, const fs::path& to) {
    check("linkItem", from, &to);
    inner_.linkItem(from, to);
}
std::vector<fs::path> FaultInjectingFileOperations::contentsOfDirectory(const fs::path& p) const {
    check("contentsOfDirectory", p);
    return inner_.contentsOfDirectory(p);
}

} // namespace vestari
