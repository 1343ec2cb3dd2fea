#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace vestari {

// The libretro entry points a bridge drives, bound by their plain libretro names.
struct LibretroAPI {
    void (*setEnvironment)(bool (*)(unsigned, void*)) = nullptr;
    void (*setVideoRefresh)(void (*)(const void*, unsigned, unsigned, std::size_t)) = nullptr;
    void (*setAudioSample)(void (*)(std::int16_t, std::int16_t)) = nullptr;
    void (*setAudioSampleBatch)(std::size_t (*)(const std::int16_t*, std::size_t)) = nullptr;
    void (*setInputPoll)(void (*)()) = nullptr;
    void (*setInputState)(std::int16_t (*)(unsigned, unsigned, unsigned, unsigned)) = nullptr;
    void (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*reset)() = nullptr;
    void (*run)() = nullptr;
    void (*setControllerPortDevice)(unsigned, unsigned) = nullptr;
    bool (*loadGame)(const void* gameInfo) = nullptr; // const retro_game_info*
    void (*unloadGame)() = nullptr;
    void (*getSystemAVInfo)(void* info) = nullptr;    // retro_system_av_info*
    std::size_t (*serializeSize)() = nullptr;
    bool (*serialize)(void*, std::size_t) = nullptr;
    bool (*unserialize)(const void*, std::size_t) = nullptr;
    void* (*getMemoryData)(unsigned) = nullptr;
    std::size_t (*getMemorySize)(unsigned) = nullptr;
};

// Where core files are looked for: the "cores" folder beside the executable, then Debian's
// libretro folder. Tests may put folders of their own in front.
std::vector<std::filesystem::path> libretro_core_search_directories();
void set_libretro_core_search_override(std::vector<std::filesystem::path> directories);
// "<name>_libretro.so" in the first search folder that has it; none when no folder has it.
std::optional<std::filesystem::path> find_libretro_core(const std::string& name);

// The pieces both core loaders (this one and the run-time one) are built from.
// Opens a core file with the flags every core gets: RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE. The loader's
// text is cleared first, so dlerror() right after a null result tells why.
void* open_libretro_core_file(const std::filesystem::path& path);
// Binds the entry points of `api` by their plain names, "retro_set_controller_port_device" only when
// asked; the memory entry points are left to bind_libretro_memory_entry_points. Every name is looked
// up; returns whether all were found.
bool bind_libretro_entry_points(void* handle, LibretroAPI& api, bool withControllerPortDevice);
// "retro_get_memory_data" and "retro_get_memory_size"; returns whether both were found.
bool bind_libretro_memory_entry_points(void* handle, LibretroAPI& api);

// The core's battery memory (RETRO_MEMORY_SAVE_RAM): a copy of it, empty when the core has none; and
// loading bytes into it, cut to the area's size.
Bytes copy_libretro_save_ram(const LibretroAPI& api);
void load_libretro_save_ram(const LibretroAPI& api, const Bytes& data);

// One opened core file (dlopen, RTLD_NOW | RTLD_LOCAL: each core keeps its symbols to itself).
// The file stays mapped for the life of the process (RTLD_NODELETE): each bridge class keeps one
// process-wide instance anyway, and a core's own allocations stay attributable to its file when the
// leak checker runs at exit.
class LibretroCoreLibrary {
public:
    // Opens `path`; failures are kept and reported through isReady()/unavailableReason().
    explicit LibretroCoreLibrary(const std::filesystem::path& path, bool needsMemoryEntryPoints);
    // Looks the core up by name in the search folders.
    static LibretroCoreLibrary openNamed(const std::string& name, bool needsMemoryEntryPoints);
    ~LibretroCoreLibrary();
    LibretroCoreLibrary(LibretroCoreLibrary&& other) noexcept;
    LibretroCoreLibrary& operator=(LibretroCoreLibrary&&) = delete;
    LibretroCoreLibrary(const LibretroCoreLibrary&) = delete;
    LibretroCoreLibrary& operator=(const LibretroCoreLibrary&) = delete;

    bool isReady() const { return ready_; }
    // Why the core can't be used: the loader's text, or "missing required libretro symbols".
    const std::string& unavailableReason() const { return reason_; }
    const LibretroAPI& api() const { return api_; }
    const std::filesystem::path& path() const { return path_; }

private:
    LibretroCoreLibrary() = default;
    void open(const std::filesystem::path& path, bool needsMemoryEntryPoints);

    std::filesystem::path path_;
    void* handle_ = nullptr;
    bool ready_ = false;
    std::string reason_;
    LibretroAPI api_;
};

} // namespace vestari
