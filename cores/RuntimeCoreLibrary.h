#pragma once
#include <filesystem>
#include <string>

#include "cores/LibretroCoreLibrary.h"

namespace vestari {

// A libretro core file opened at run time (dlopen, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) whose
// entry points are bound by their plain names. Unlike the linked cores' loader it can be closed and
// opened again, and the NP2kai table lacks three entry points. Closing drops the handle but the file
// stays mapped, so opening it again finds its globals as they were left: the bridge resets the core
// with retro_deinit/retro_init around every close and open.
class RuntimeCoreLibrary {
public:
    enum class EntryTable { full19, np2kai16 };

    RuntimeCoreLibrary() = default;
    ~RuntimeCoreLibrary() { close(); }
    RuntimeCoreLibrary(const RuntimeCoreLibrary&) = delete;
    RuntimeCoreLibrary& operator=(const RuntimeCoreLibrary&) = delete;

    // "<name>_libretro.so" in the first cores folder that has it; when none has it, the path in
    // the last folder looked at, so that opening it yields the loader's own complaint.
    static std::filesystem::path locate(const std::string& name);

    // Opens and binds every entry point of the table. Returns whether all were found; a missing
    // one leaves the file open (isOpen) and nothing bound is to be called.
    bool open(const std::filesystem::path& path, EntryTable table);
    void close();

    bool isOpen() const { return handle_ != nullptr; }
    bool isBound() const { return bound_; }
    const LibretroAPI& api() const { return api_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    bool bound_ = false;
    LibretroAPI api_;
};

// The dynamic loader's last error, kept process-wide: set by every failed open of a runtime core,
// forgotten once read, as the loader itself forgets it. Loads run on worker threads other than
// the one that opened the core, so the thread-local text of dlerror() would be lost.
std::string take_runtime_loader_error(); // "unknown loader error" when there is none

} // namespace vestari
