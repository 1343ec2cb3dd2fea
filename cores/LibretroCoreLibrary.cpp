#include "cores/LibretroCoreLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <libretro-common/libretro.h>

#include "platform/Process.h"

namespace vestari {

namespace {

const std::filesystem::path kDebianCoreFolder = "/usr/lib/x86_64-linux-gnu/libretro";

std::mutex& override_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::filesystem::path>& override_directories() {
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

template <class F>
bool bind(void* handle, const char* name, F& slot) {
    void* symbol = dlsym(handle, name);
    slot = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

} // namespace

std::vector<std::filesystem::path> libretro_core_search_directories() {
    std::vector<std::filesystem::path> dirs;
    {
        std::lock_guard<std::mutex> lock(override_mutex());
        dirs = override_directories();
    }
    std::error_code ec;
    const auto exeDir = executable_directory();
    if (!exeDir.empty()) dirs.push_back(exeDir / "cores");
    dirs.push_back(kDebianCoreFolder);
    return dirs;
}

void set_libretro_core_search_override(std::vector<std::filesystem::path> directories) {
    std::lock_guard<std::mutex> lock(override_mutex());
    override_directories() = std::move(directories);
}

std::optional<std::filesystem::path> find_libretro_core(const std::string& name) {
    const std::string file = name + "_libretro.so";
    for (const auto& dir : libretro_core_search_directories()) {
        std::error_code ec;
        const auto candidate = dir / file;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

LibretroCoreLibrary::LibretroCoreLibrary(const std::filesystem::path& path, bool needsMemoryEntryPoints) {
    open(path, needsMemoryEntryPoints);
}

LibretroCoreLibrary LibretroCoreLibrary::openNamed(const std::string& name, bool needsMemoryEntryPoints) {
    if (auto path = find_libretro_core(name)) return LibretroCoreLibrary(*path, needsMemoryEntryPoints);
    LibretroCoreLibrary missing;
    missing.reason_ = name + "_libretro.so was not found in the cores folders";
    return missing;
}

LibretroCoreLibrary::LibretroCoreLibrary(LibretroCoreLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), ready_(other.ready_), reason_(std::move(other.reason_)),
      api_(other.api_) {
    other.handle_ = nullptr;
    other.ready_ = false;
}

LibretroCoreLibrary::~LibretroCoreLibrary() {
    // Only drops our reference: RTLD_NODELETE keeps the file mapped.
    if (handle_) dlclose(handle_);
}

void* open_libretro_core_file(const std::filesystem::path& path) {
    dlerror();
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

bool bind_libretro_entry_points(void* handle, LibretroAPI& api, bool withControllerPortDevice) {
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
    if (withControllerPortDevice)
        all &= bind(handle, "retro_set_controller_port_device", api.setControllerPortDevice);
    all &= bind(handle, "retro_load_game", api.loadGame);
    all &= bind(handle, "retro_unload_game", api.unloadGame);
    all &= bind(handle, "retro_get_system_av_info", api.getSystemAVInfo);
    all &= bind(handle, "retro_serialize_size", api.serializeSize);
    all &= bind(handle, "retro_serialize", api.serialize);
    all &= bind(handle, "retro_unserialize", api.unserialize);
    return all;
}

bool bind_libretro_memory_entry_points(void* handle, LibretroAPI& api) {
    // Both are looked up even when the first is missing.
    return bind(handle, "retro_get_memory_data", api.getMemoryData) &
           bind(handle, "retro_get_memory_size", api.getMemorySize);
}

void LibretroCoreLibrary::open(const std::filesystem::path& path, bool needsMemoryEntryPoints) {
    path_ = path;
    handle_ = open_libretro_core_file(path);
    if (!handle_) {
        const char* text = dlerror();
        reason_ = text ? text : "unknown loader error";
        return;
    }
    bool all = bind_libretro_entry_points(handle_, api_, true);
    const bool memory = bind_libretro_memory_entry_points(handle_, api_);
    if (needsMemoryEntryPoints) all &= memory;
    if (!memory) {
        api_.getMemoryData = nullptr;
        api_.getMemorySize = nullptr;
    }
    if (!all) {
        reason_ = "missing required libretro symbols";
        return;
    }
    ready_ = true;
}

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
    std::memcpy(area, data.data(), std::min(size, data.size()));
}

} // namespace vestari
