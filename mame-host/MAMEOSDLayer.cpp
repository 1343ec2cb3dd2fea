/*
 * Implements file, folder, environment and memory services on POSIX calls. Opening a file yields
 * an object that owns the descriptor and closes it when destroyed; its reads and writes carry
 * their own offsets, so no file position is shared between calls. File failures come back as error
 * conditions built from errno, while folder and stat lookups answer with null. Directory reads and
 * osd_stat both build their entries through make_entry.
 */
#include "mame-host/MAMEOSDLayer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vestari::mame {

namespace {
// Must be called right after the failing call, before anything else can change errno.
std::error_condition fromErrno() { return std::error_condition(errno, std::generic_category()); }
// Both the alignment and the rounding unit of the memory blocks below.
constexpr std::size_t kPage = 16384;
} // namespace

vestari_osd_file::~vestari_osd_file() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_condition vestari_osd_file::read(void* buffer, std::uint64_t offset, std::uint32_t length,
                                            std::uint32_t& actual) {
    actual = 0;
    // Fewer bytes than asked is still success, as at the end of the file, where actual becomes 0.
    // Callers must look at actual as well as the error.
    const ssize_t n = ::pread(fd_, buffer, length, off_t(offset));
    if (n < 0) return fromErrno();
    actual = std::uint32_t(n);
    return {};
}

std::error_condition vestari_osd_file::write(const void* buffer, std::uint64_t offset, std::uint32_t length,
                                             std::uint32_t& actual) {
    actual = 0;
    const ssize_t n = ::pwrite(fd_, buffer, length, off_t(offset));
    if (n < 0) return fromErrno();
    actual = std::uint32_t(n);
    return {};
}

std::error_condition vestari_osd_file::truncate(std::uint64_t offset) {
    if (::ftruncate(fd_, off_t(offset)) != 0) return fromErrno();
    return {};
}

// Makes the folders above the last slash, outermost first: for "a/b/c.bin" it makes "a", then
// "a/b", and leaves the file itself to the caller. A path without a slash needs no folder and
// succeeds.
bool create_directories_for_file(const std::string& path) {
    const auto last = path.rfind('/');
    if (last == std::string::npos) return true;
    const std::string folders = path.substr(0, last);
    std::string built = !path.empty() && path[0] == '/' ? "/" : "";
    // An absolute path already has its leading slash in built, so the scan starts behind it.
    std::size_t at = built.empty() ? 0 : 1;
    while (at <= folders.size()) {
        std::size_t next = folders.find('/', at);
        if (next == std::string::npos) next = folders.size();
        const std::string component = folders.substr(at, next - at);
        at = next + 1;
        // Doubled slashes give empty components, which name no folder.
        if (component.empty()) continue;
        if (!built.empty() && built.back() != '/') built += '/';
        built += component;
        // A folder that already exists counts as success, so repeated calls for the same path
        // work.
        if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::error_condition osd_file_open(const std::string& path, std::uint32_t flags, std::unique_ptr<vestari_osd_file>& file,
                                   std::uint64_t& size) {
    file.reset();
    size = 0;
    int mode;
    const bool r = flags & OPEN_FLAG_READ, w = flags & OPEN_FLAG_WRITE;
    if (r && w) mode = O_RDWR;
    else if (w) mode = O_WRONLY;
    else if (r) mode = O_RDONLY;
    else return std::errc::invalid_argument;
    // Creating also empties a file that already exists when it is opened for writing.
    if (flags & OPEN_FLAG_CREATE) mode |= O_CREAT | O_TRUNC;
    // The path flag has an effect only together with the create flag.
    if ((flags & OPEN_FLAG_CREATE) && (flags & OPEN_FLAG_CREATE_PATHS) && !create_directories_for_file(path))
        return fromErrno();
    // The descriptor is not inherited by programs started through exec, and the process umask
    // narrows the 0666 permissions.
    const int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
    if (fd < 0) return fromErrno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The error is saved before close, which may overwrite errno.
        const auto error = fromErrno();
        ::close(fd);
        return error;
    }
    // No object owns the descriptor yet, so a failed allocation has to be seen here, as null
    // instead of an exception, to close it by hand.
    auto* made = new (std::nothrow) vestari_osd_file(fd);
    if (!made) {
        ::close(fd);
        return std::errc::not_enough_memory;
    }
    file.reset(made);
    size = std::uint64_t(st.st_size);
    return {};
}

std::error_condition osd_file_openpty() { return std::errc::not_supported; }
std::error_condition osd_file_remove(const std::string&) { return std::errc::operation_not_permitted; }

// Uses stat, so a symbolic link is described by its target. Without a name the entry carries the
// whole path, as osd_stat wants; directory reads pass the bare name.
std::unique_ptr<osd_directory_entry> make_entry(const std::string& path, const char* name) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    auto entry = std::make_unique<osd_directory_entry>();
    entry->name = name ? name : path;
    entry->type = S_ISREG(st.st_mode)   ? osd_directory_entry::entry_type::file
                  : S_ISDIR(st.st_mode) ? osd_directory_entry::entry_type::dir
                                        : osd_directory_entry::entry_type::other;
    entry->size = std::uint64_t(st.st_size);
    entry->last_modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    return entry;
}

std::unique_ptr<vestari_directory> vestari_directory::open(const std::string& path) {
    DIR* handle = ::opendir(path.c_str());
    if (!handle) return nullptr;
    return std::unique_ptr<vestari_directory>(new (std::nothrow) vestari_directory(path, handle));
}

vestari_directory::~vestari_directory() {
    if (handle_) ::closedir(static_cast<DIR*>(handle_));
}

const osd_directory_entry* vestari_directory::read() {
    if (!handle_) return nullptr;
    for (;;) {
        dirent* raw = ::readdir(static_cast<DIR*>(handle_));
        if (!raw) return nullptr;
        // The folder itself and its parent are not reported as entries.
        if (!std::strcmp(raw->d_name, ".") || !std::strcmp(raw->d_name, "..")) continue;
        std::string full = path_;
        if (!full.empty() && full.back() != '/') full += '/';
        full += raw->d_name;
        // Replaces the entry of the previous read, which ends the life of the pointer returned
        // then.
        current_ = make_entry(full, raw->d_name);
        return current_.get();
    }
}

const char* osd_getenv(const char* name) { return std::getenv(name); }
int osd_getpid() { return int(::getpid()); }
std::size_t osd_get_cache_line_size() { return 64; }
std::string osd_get_clipboard_text() { return {}; }
bool osd_is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::error_condition osd_get_full_path(std::string& dst, const std::string& path) {
    try {
        // The path is copied as given; running out of memory during the copy becomes an error
        // code, not an exception.
        dst = path;
    } catch (const std::bad_alloc&) {
        return std::errc::not_enough_memory;
    }
    return {};
}

std::string osd_subst_env(const std::string& text) { return text; }

// Takes one byte as one character and reports one byte consumed. The cast through unsigned char
// keeps byte 0xE9 at 233 where plain char is signed.
int osd_uchar_from_osdchar(char32_t* out, const char* text, std::size_t) {
    *out = char32_t(static_cast<unsigned char>(*text));
    return 1;
}

std::unique_ptr<osd_directory_entry> osd_stat(const std::string& path) { return make_entry(path, nullptr); }

void* virtual_memory_do_alloc(const std::vector<std::size_t>& blocks, std::size_t& size, std::size_t& pageSize) {
    pageSize = kPage;
    std::size_t total = 0;
    // Each block is rounded up to whole pages: sizes 1 and 20000 become 16384 and 32768, 49152 in
    // total. The sum is thus a multiple of the alignment, as aligned_alloc expects.
    for (std::size_t block : blocks) total += (block + kPage - 1) / kPage * kPage;
    if (total == 0) return nullptr;
    void* memory = std::aligned_alloc(kPage, total);
    if (!memory) {
        size = 0;
        pageSize = 0;
        return nullptr;
    }
    // aligned_alloc leaves the contents undefined, so the zeroing has to be done here.
    std::memset(memory, 0, total);
    size = total;
    return memory;
}

void virtual_memory_do_free(void* start, std::size_t) { std::free(start); }

// Changes no protection; it only answers whether the request can be met. Access 3 is accepted,
// while 4 or 7 contains the execute bit and is refused.
bool virtual_memory_do_set_access(void*, std::size_t, unsigned access) { return (access & kMemoryAccessExecute) == 0; }

} // namespace vestari::mame
