/*
 * Declares the embedder services and answers the trivial ones inline with fixed values. Files and
 * directories are handed out as unique pointers whose destructors release the system handle, so a
 * caller closes them by dropping the object. File operations report through std::error_condition,
 * with sizes and byte counts in reference parameters, whereas directory opening and stat lookups
 * signal failure with null. Memory from virtual_memory_do_alloc must go back through
 * virtual_memory_do_free.
 */
#pragma once
// What MAME leaves to its embedder: application names, files, folders and memory, done the plain
// POSIX way: no UI, no clipboard, no debugger, no executable memory.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vestari::mame {

namespace emulator_info {
inline const char* get_appname() { return "Vestari MAME"; }
inline const char* get_appname_lower() { return "vestari_mame"; }
inline const char* get_configname() { return "vestari_mame"; }
inline const char* get_copyright() { return ""; }
inline const char* get_copyright_info() { return ""; }
inline const char* get_bare_build_version() { return "mame0287-vestari"; }
inline const char* get_build_version() { return "mame0287-vestari"; }
// False here and in frame_hook: the embedder draws no interface of its own and does nothing per
// frame.
inline bool draw_user_interface() { return false; }
inline bool frame_hook() { return false; }
inline bool standalone() { return true; }
} // namespace emulator_info

// MAME's osd_file open flags.
constexpr std::uint32_t OPEN_FLAG_READ = 0x01;
// May be combined with the read flag; opening with neither of the two is an invalid argument.
constexpr std::uint32_t OPEN_FLAG_WRITE = 0x02;
constexpr std::uint32_t OPEN_FLAG_CREATE = 0x04;
// Makes the missing parent folders too, but only alongside OPEN_FLAG_CREATE.
constexpr std::uint32_t OPEN_FLAG_CREATE_PATHS = 0x08;

// Sole owner of an open descriptor. Copying is deleted because two copies would close the same
// descriptor twice.
class vestari_osd_file {
public:
    // Takes over the descriptor, so the caller must not close it afterwards.
    explicit vestari_osd_file(int fd) : fd_(fd) {}
    ~vestari_osd_file();
    vestari_osd_file(const vestari_osd_file&) = delete;
    vestari_osd_file& operator=(const vestari_osd_file&) = delete;
    std::error_condition read(void* buffer, std::uint64_t offset, std::uint32_t length, std::uint32_t& actual);
    std::error_condition write(const void* buffer, std::uint64_t offset, std::uint32_t length, std::uint32_t& actual);
    std::error_condition truncate(std::uint64_t offset);
    // Nothing to do, because write hands its bytes straight to the system and keeps no buffer
    // here. It does not force them to the storage device.
    std::error_condition flush() { return {}; }

private:
    int fd_;
};

// On any failure file is null and size is 0, whatever they held before; an object passed in is
// released first, which closes its descriptor.
std::error_condition osd_file_open(const std::string& path, std::uint32_t flags, std::unique_ptr<vestari_osd_file>& file,
                                   std::uint64_t& size);
std::error_condition osd_file_openpty();
std::error_condition osd_file_remove(const std::string& path);
bool create_directories_for_file(const std::string& path);

struct osd_directory_entry {
    enum class entry_type { file, dir, other };
    std::string name;
    entry_type type = entry_type::other;
    // In bytes, as stat reports it, for folders and other types as well.
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point last_modified;
};
std::unique_ptr<osd_directory_entry> make_entry(const std::string& path, const char* name);

// Walks one folder, one entry per read, until read returns null. The entry belongs to this object
// and lasts until the next read or its destruction, so callers copy what they want to keep.
class vestari_directory {
public:
    static std::unique_ptr<vestari_directory> open(const std::string& path);
    ~vestari_directory();
    const osd_directory_entry* read();

private:
    // Private, so that instances come from open, which has already checked the handle.
    vestari_directory(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    // A DIR pointer, held untyped so that this header needs no dirent.h.
    void* handle_;
    std::unique_ptr<osd_directory_entry> current_;
};

inline void osd_break_into_debugger(const char*) {}
// Reports success without work: executable memory is never granted here, so there are no generated
// instructions to refresh.
inline bool osd_invalidate_instruction_cache(const void*, std::size_t) { return true; }
inline bool osd_get_physical_drive_geometry(const char*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                            std::uint32_t*) {
    return false;
}
inline bool osd_is_valid_filename_char(char32_t) { return true; }
inline bool osd_is_valid_filepath_char(char32_t) { return true; }
// No volumes are offered: the list is empty and any index gives an empty name.
inline std::string osd_get_volume_name(int) { return {}; }
inline std::vector<std::string> osd_get_volume_names() { return {}; }
const char* osd_getenv(const char* name);
int osd_getpid();
std::size_t osd_get_cache_line_size();
std::string osd_get_clipboard_text();
bool osd_is_absolute_path(const std::string& path);
std::error_condition osd_get_full_path(std::string& dst, const std::string& path);
std::string osd_subst_env(const std::string& text);
int osd_uchar_from_osdchar(char32_t* out, const char* text, std::size_t count);
std::unique_ptr<osd_directory_entry> osd_stat(const std::string& path);

// osd::virtual_memory_allocation: plain zeroed heap blocks, never executable.
constexpr unsigned kMemoryAccessExecute = 4;
// Packs all the blocks into one allocation; size receives the rounded total and pageSize the
// rounding unit. Both are 0 if the allocation itself fails.
void* virtual_memory_do_alloc(const std::vector<std::size_t>& blocks, std::size_t& size, std::size_t& pageSize);
void virtual_memory_do_free(void* start, std::size_t size);
// The answer depends on the access bits alone; start and size are not looked at.
bool virtual_memory_do_set_access(void* start, std::size_t size, unsigned access);

} // namespace vestari::mame
