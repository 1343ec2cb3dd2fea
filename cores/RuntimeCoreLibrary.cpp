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
    if (text) loader_error() = text;
    else loader_error().reset();
}

template <class F>
bool bind(void* handle, const char* name, F& slot) {
    void* symbol = dlsym(handle, name);
    slot = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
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
    dlerror();
    // Kept mapped after close: a core's leaks must still name its file when the checker runs at exit.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        remember_loader_error(dlerror());
        return false;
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
    if (table == EntryTable::full19) all &= bind(handle_, "retro_set_controller_port_device", api_.setControllerPortDevice);
    all &= bind(handle_, "retro_load_game", api_.loadGame);
    all &= bind(handle_, "retro_unload_game", api_.unloadGame);
    all &= bind(handle_, "retro_get_system_av_info", api_.getSystemAVInfo);
    all &= bind(handle_, "retro_serialize_size", api_.serializeSize);
    all &= bind(handle_, "retro_serialize", api_.serialize);
    all &= bind(handle_, "retro_unserialize", api_.unserialize);
    if (table == EntryTable::full19) {
        all &= bind(handle_, "retro_get_memory_data", api_.getMemoryData);
        all &= bind(handle_, "retro_get_memory_size", api_.getMemorySize);
    }
    bound_ = all;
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
