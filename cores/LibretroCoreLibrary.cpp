/*
 * Finds a libretro core on disk, loads it with dlopen and fills a table of function pointers that
 * callers use to drive it. A name is turned into a path by walking the search folders in order;
 * open() then loads that path, binds the symbols the chosen table asks for, and keeps either the
 * bound table or a reason for the failure. The override folders and the last loader error are
 * process-wide, each behind its own mutex. Two helpers at the end move battery memory in and out
 * through a bound table.
 */
#include "cores/LibretroCoreLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <libretro-common/libretro.h>

#include "platform/Log.h"
#include "platform/Process.h"

namespace vestari {

namespace {

const std::filesystem::path kDebianCoreFolder = "/usr/lib/x86_64-linux-gnu/libretro";

// A function-local static is built on first use, so the search functions also work when called
// during static initialization.
std::mutex& override_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::filesystem::path>& override_directories() {
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

// The slot is written even when the symbol is missing, so it then holds null rather than an older
// pointer.
template <class F>
bool bind(void* handle, const char* name, F& slot) {
    void* symbol = dlsym(handle, name);
    slot = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

std::mutex& loader_error_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& loader_error() {
    static std::optional<std::string> text;
    return text;
}

// A null text clears the stored error, so an older failure is not reported in place of this one.
void remember_loader_error(const char* text) {
    std::lock_guard<std::mutex> lock(loader_error_mutex());
    if (text) loader_error() = text;
    else loader_error().reset();
}

} // namespace

// Reading empties the store: a second call with no failed open in between returns "unknown loader
// error".
std::string take_runtime_loader_error() {
    std::lock_guard<std::mutex> lock(loader_error_mutex());
    std::string text = loader_error().value_or("unknown loader error");
    loader_error().reset();
    return text;
}

std::vector<std::filesystem::path> libretro_core_search_directories() {
    std::vector<std::filesystem::path> dirs;
    {
        // The lock covers only the copy; the rest works on a private list.
        std::lock_guard<std::mutex> lock(override_mutex());
        dirs = override_directories();
    }
    std::error_code ec;
    const auto exeDir = executable_directory();
    if (!exeDir.empty()) dirs.push_back(exeDir / "cores");
    dirs.push_back(kDebianCoreFolder);
    return dirs;
}

// Replaces the earlier override rather than adding to it; an empty list leaves only the standard
// folders.
void set_libretro_core_search_override(std::vector<std::filesystem::path> directories) {
    std::lock_guard<std::mutex> lock(override_mutex());
    override_directories() = std::move(directories);
}

std::optional<std::filesystem::path> find_libretro_core(const std::string& name) {
    const std::string file = name + "_libretro.so";
    for (const auto& dir : libretro_core_search_directories()) {
        std::error_code ec;
        const auto candidate = dir / file;
        // The error_code overload returns false for a missing or unreadable folder instead of
        // throwing, so the search moves on to the next one.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string libretro_core_not_found(const std::string& name) {
    std::string folders;
    for (const auto& dir : libretro_core_search_directories()) folders += (folders.empty() ? "" : ", ") + dir.string();
    return name + "_libretro.so was not found in the cores folders (" + folders + ")";
}

std::filesystem::path LibretroCoreLibrary::locate(const std::string& name) {
    if (auto found = find_libretro_core(name)) return *found;
    const auto dirs = libretro_core_search_directories();
    const std::string file = name + "_libretro.so";
    // The Debian folder is always added last, so that is the folder named when the core is
    // nowhere.
    return dirs.empty() ? std::filesystem::path(file) : dirs.back() / file;
}

namespace {

// RTLD_LOCAL: each core keeps its symbols to itself. The loader's text is cleared first, so dlerror()
// right after a null result tells why.
void* open_core_file(const std::filesystem::path& path, bool keepMapped) {
    dlerror();
    // RTLD_NOW resolves every symbol during the load, so a core with an unresolved function fails
    // here and not in the middle of a game.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
}

// Uses &= rather than && so that a missing symbol does not stop the later ones from being looked
// up. Slots the table leaves out keep their null value.
bool bind_entry_points(void* handle, LibretroAPI& api, LibretroEntryTable table) {
    bool all = true;
    all &= bind(handle, "retro_set_environment", api.setEnvironment);
    all &= bind(handle, "retro_set_video_refresh", api.setVideoRefresh);
    all &= bind(handle, "retro_set_audio_sample", api.setAudioSample);
    all &= bind(handle, "retro_set_audio_sample_batch", api.setAudioSampleBatch);
    all &= bind(handle, "retro_set_input_poll", api.setInputPoll);
    all &= bind(handle, "retro_set_input_state", api.setInputState);
    all &= bind(handle, "retro_init", api.init);
    all &= bind(handle, "retro_deinit", api.deinit);
    all &= bind(handle, "retro_reset", api.reset);
    all &= bind(handle, "retro_run", api.run);
    if (table != LibretroEntryTable::np2kai16)
        all &= bind(handle, "retro_set_controller_port_device", api.setControllerPortDevice);
    all &= bind(handle, "retro_load_game", api.loadGame);
    all &= bind(handle, "retro_unload_game", api.unloadGame);
    all &= bind(handle, "retro_get_system_av_info", api.getSystemAVInfo);
    all &= bind(handle, "retro_serialize_size", api.serializeSize);
    all &= bind(handle, "retro_serialize", api.serialize);
    all &= bind(handle, "retro_unserialize", api.unserialize);
    if (table == LibretroEntryTable::np2kai16) return all;
    // Both are looked up even when the first is missing.
    const bool memory = bind(handle, "retro_get_memory_data", api.getMemoryData) &
                        bind(handle, "retro_get_memory_size", api.getMemorySize);
    // Half a pair is useless, since a pointer without a size can't be copied. Clearing both lets
    // the save memory helpers treat the core as having none.
    if (!memory) api.getMemoryData = nullptr, api.getMemorySize = nullptr;
    return table == LibretroEntryTable::memoryOptional ? all : all && memory;
}

} // namespace

bool LibretroCoreLibrary::open(const std::filesystem::path& path, LibretroEntryTable table, bool keepMapped) {
    // Drops any earlier core first, so one object holds at most one handle and stale entry points
    // can't outlive it.
    close();
    path_ = path;
    reason_.clear();
    handle_ = open_core_file(path, keepMapped);
    if (!handle_) {
        // dlerror() forgets its text once read, so the result is kept and used for both the reason
        // and the process-wide copy.
        const char* text = dlerror();
        reason_ = text ? text : "unknown loader error";
        remember_loader_error(text);
        return false;
    }
    bound_ = bind_entry_points(handle_, api_, table);
    if (!bound_) {
        // Some slots may have been filled before the failure; resetting the table leaves no
        // half-bound API. The handle stays until close().
        api_ = LibretroAPI{};
        reason_ = "missing required libretro symbols";
    }
    // Run-time cores come and go with their games: say which file each one was.
    if (!keepMapped)
        log_line("cores", "runtime",
                 std::string(bound_ ? "opened " : "opened without every libretro entry point: ") + path.string());
    return bound_;
}

bool LibretroCoreLibrary::openNamed(const std::string& name, LibretroEntryTable table, bool keepMapped) {
    if (auto path = find_libretro_core(name)) return open(*path, table, keepMapped);
    close();
    reason_ = libretro_core_not_found(name);
    return false;
}

// May be called repeatedly, as a null handle is skipped. It does not call the core's deinit, so
// the caller does that beforehand, and pointers copied from api() must not be used afterwards. The
// path and reason are kept for reading.
void LibretroCoreLibrary::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    bound_ = false;
    api_ = LibretroAPI{};
}

// Returns an owned copy, which stays valid after the core is closed.
Bytes copy_libretro_save_ram(const LibretroAPI& api) {
    if (!api.getMemoryData || !api.getMemorySize) return {};
    void* area = api.getMemoryData(RETRO_MEMORY_SAVE_RAM);
    const std::size_t size = api.getMemorySize(RETRO_MEMORY_SAVE_RAM);
    if (!area || size == 0) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(area);
    return Bytes(bytes, bytes + size);
}

void load_libretro_save_ram(const LibretroAPI& api, const Bytes& data) {
    if (data.empty() || !api.getMemoryData || !api.getMemorySize) return;
    void* area = api.getMemoryData(RETRO_MEMORY_SAVE_RAM);
    const std::size_t size = api.getMemorySize(RETRO_MEMORY_SAVE_RAM);
    if (!area || size == 0) return;
    // Copies the shorter of the two lengths: 32768 bytes offered to an 8192-byte area write 8192,
    // while 512 bytes leave the other 7680 as the core had them.
    std::memcpy(area, data.data(), std::min(size, data.size()));
}

} // namespace vestari
