#include "cores/LibretroCoreLibrary.h"

#include <dlfcn.h>

#include <mutex>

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

void LibretroCoreLibrary::open(const std::filesystem::path& path, bool needsMemoryEntryPoints) {
    path_ = path;
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char* text = dlerror();
        reason_ = text ? text : "unknown loader error";
        return;
    }
    bool all = true;
    all &= bind(handle_, "retro_set_environment", api_.setEnvironment);
    all &= bind(handle_, "retro_set_video_refresh", api_.setVideoRefresh);
    all &= bind(handle_, "retro_set_audio_sample", api_.setAudioSample);
    all &= bind(handle_, "retro_set_audio_sample_batch", api_.setAudioSampleBatch);
    all &= bind(handle_, "retro_set_input_poll", api_.setInputPoll);
    all &= bind(handle_, "retro_set_input_state", api_.setInputState);
    all &= bind(handle_, "retro_init", api_.init);
    all &= bind(handle_, "retro_deinit", api_.deinit);
    all &= bind(handle_, "retro_reset", api_.reset);
    all &= bind(handle_, "retro_run", api_.run);
    all &= bind(handle_, "retro_set_controller_port_device", api_.setControllerPortDevice);
    all &= bind(handle_, "retro_load_game", api_.loadGame);
    all &= bind(handle_, "retro_unload_game", api_.unloadGame);
    all &= bind(handle_, "retro_get_system_av_info", api_.getSystemAVInfo);
    all &= bind(handle_, "retro_serialize_size", api_.serializeSize);
    all &= bind(handle_, "retro_serialize", api_.serialize);
    all &= bind(handle_, "retro_unserialize", api_.unserialize);
    const bool memory = bind(handle_, "retro_get_memory_data", api_.getMemoryData) &
                        bind(handle_, "retro_get_memory_size", api_.getMemorySize);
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

} // namespace vestari
