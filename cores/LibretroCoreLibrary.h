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
// "<name>_libretro.so was not found in the cores folders (<each folder looked in>)".
std::string libretro_core_not_found(const std::string& name);

// The core's battery memory (RETRO_MEMORY_SAVE_RAM): a copy of it, empty when the core has none; and
// loading bytes into it, cut to the area's size.
Bytes copy_libretro_save_ram(const LibretroAPI& api);
void load_libretro_save_ram(const LibretroAPI& api, const Bytes& data);

// Which entry points a core file must have: all nineteen; all but the memory pair, which is bound
// when present; or the NP2kai sixteen (no controller-port device, no memory pair).
enum class LibretroEntryTable { full19, memoryOptional, np2kai16 };

// One core file, opened with dlopen and bound by the plain libretro names. A core that stays for the
// process is opened RTLD_NODELETE, so its own allocations stay attributable to its file when the leak
// checker runs at exit. A core opened without it is unmapped by close() once nobody else holds it,
// so opening it again starts from its initial globals.
class LibretroCoreLibrary {
public:
    LibretroCoreLibrary() = default;
    ~LibretroCoreLibrary() { close(); }
    LibretroCoreLibrary(const LibretroCoreLibrary&) = delete;
    LibretroCoreLibrary& operator=(const LibretroCoreLibrary&) = delete;

    // "<name>_libretro.so" in the first cores folder that has it; when none has it, the path in
    // the last folder looked at, so that opening it yields the loader's own complaint.
    static std::filesystem::path locate(const std::string& name);

    // Opens and binds every entry point of the table. Returns whether all were found; a missing
    // one leaves the file open (isOpen) and nothing bound to be called.
    bool open(const std::filesystem::path& path, LibretroEntryTable table, bool keepMapped);
    // The core by name from the search folders; none there is kept as the reason, nothing opened.
    bool openNamed(const std::string& name, LibretroEntryTable table, bool keepMapped);
    void close();

    bool isOpen() const { return handle_ != nullptr; }
    bool isBound() const { return bound_; }
    // Why the core can't be used: the loader's text, "missing required libretro symbols", or that
    // no search folder has it.
    const std::string& unavailableReason() const { return reason_; }
    const LibretroAPI& api() const { return api_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    bool bound_ = false;
    std::string reason_;
    LibretroAPI api_;
};

// The dynamic loader's last error, kept process-wide: set by every failed open of a core file,
// forgotten once read, as the loader itself forgets it. Loads run on worker threads other than
// the one that opened the core, so the thread-local text of dlerror() would be lost.
std::string take_runtime_loader_error(); // "unknown loader error" when there is none

} // namespace vestari
