/*
 * Opens a core with the dynamic loader, binds its functions and keeps the text of a failed open
 * for whichever thread asks later. open() first closes what was held, and ends with either a full
 * function table or a cleared one. The error text is shared by the process under one mutex, while
 * the handle and table belong to the object and have no lock.
 */
#include "cores/RuntimeCoreLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "platform/Log.h"

namespace vestari {

namespace {

std::mutex& loader_error_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& loader_error() {
    static std::optional<std::string> text;
    return text;
}

void remember_loader_error(const char* text) {
    std::lock_guard<std::mutex> lock(loader_error_mutex());
    // A null text clears the slot, so an older failure is not reported for this one.
    if (text) loader_error() = text;
    else loader_error().reset();
}

} // namespace

std::string take_runtime_loader_error() {
    std::lock_guard<std::mutex> lock(loader_error_mutex());
    std::string text = loader_error().value_or("unknown loader error");
    loader_error().reset();
    return text;
}

std::filesystem::path RuntimeCoreLibrary::locate(const std::string& name) {
    if (auto found = find_libretro_core(name)) return *found;
    const auto dirs = libretro_core_search_directories();
    const std::string file = name + "_libretro.so";
    return dirs.empty() ? std::filesystem::path(file) : dirs.back() / file;
}

bool RuntimeCoreLibrary::open(const std::filesystem::path& path, EntryTable table) {
    close();
    path_ = path;
    // Kept mapped after close: a core's leaks must still name its file when the checker runs at exit.
    handle_ = open_libretro_core_file(path);
    if (!handle_) {
        remember_loader_error(dlerror());
        return false;
    }
    const bool full = table == EntryTable::full19;
    bool all = bind_libretro_entry_points(handle_, api_, full);
    // The memory functions are looked up even when an earlier one was missing.
    if (full) all &= bind_libretro_memory_entry_points(handle_, api_);
    bound_ = all;
    // A half-filled table is wiped but the handle stays, which lets callers tell a missing symbol
    // from a file that did not open.
    if (!all) api_ = LibretroAPI{};
    log_line("cores", "runtime",
             std::string(all ? "opened " : "opened without every libretro entry point: ") + path.string());
    return all;
}

void RuntimeCoreLibrary::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    bound_ = false;
    api_ = LibretroAPI{};
}

} // namespace vestari
