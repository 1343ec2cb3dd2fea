#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// <fixtures>/fakecore-runtime/<folder>/<name>_libretro.so
inline std::filesystem::path fake_runtime_path(const std::string& folder, const std::string& name) {
    return std::filesystem::path(VESTARI_FIXTURES_DIR) / "fakecore-runtime" / folder / (name + "_libretro.so");
}

// The scripting side of one fake runtime core file; opening the bridge's path gives the same copy.
class FakeRuntime {
public:
    explicit FakeRuntime(const std::filesystem::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(std::string("cannot open fake runtime: ") + dlerror());
        bind("fakert_reset", reset);
        bind("fakert_set_load_result", setLoadResult);
        bind("fakert_set_av_info", setAVInfo);
        bind("fakert_set_frame", setFrame);
        bind("fakert_set_frame_kind", setFrameKind);
        bind("fakert_set_audio", setAudio);
        bind("fakert_set_disk_control", setDiskControl);
        bind("fakert_set_disk_results", setDiskResults);
        bind("fakert_set_serialize", setSerialize);
        bind("fakert_count", count);
        bind("fakert_last_path", lastPath);
        bind("fakert_last_data", lastData);
        bind("fakert_last_size", lastSize);
        bind("fakert_image", image);
        bind("fakert_disk_log", diskLog);
        bind("fakert_disk_log_count", diskLogCount);
        bind("fakert_save_ram", saveRAM);
        bind("fakert_environment", environment);
        bind("fakert_input_state", inputState);
        bind("fakert_video", video);
        bind("fakert_add_option", addOption);
        bind("fakert_declare_options", declareOptions);
        bind("fakert_options_answer", optionsAnswer);
        bind("fakert_add_variable_query", addVariableQuery);
        bind("fakert_variable_value", variableValue);
        bind("fakert_variable_answer", variableAnswer);
        reset();
    }
    ~FakeRuntime() {
        if (handle_) dlclose(handle_);
    }
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    Bytes loadedData() {
        const std::uint8_t* data = lastData();
        return data ? Bytes(data, data + lastSize()) : Bytes{};
    }
    std::vector<int> diskCalls() {
        std::vector<int> calls;
        for (int i = 0; i < diskLogCount(); ++i) calls.push_back(diskLog(i));
        return calls;
    }
    // GET_VARIABLE as the core asks it: the value, or none when the answer is false.
    std::optional<std::string> variable(const char* key);
    // Declares every key of `table` in `form`, each offering the table's value beside a default of
    // its own, so an answer of the table's value shows it came from the table.
    template <class Table>
    int declareTable(const Table& table, unsigned form) {
        for (const auto& [key, value] : table) addOption(key, "fake-default", (std::string(value) + "|fake-default").c_str());
        return declareOptions(form);
    }

    void (*reset)() = nullptr;
    void (*setLoadResult)(bool) = nullptr;
    void (*setAVInfo)(unsigned, unsigned, double, double) = nullptr;
    void (*setFrame)(const void*, unsigned, unsigned, std::size_t) = nullptr;
    void (*setFrameKind)(int) = nullptr;
    void (*setAudio)(const std::int16_t*, std::size_t) = nullptr;
    void (*setDiskControl)(int, unsigned) = nullptr;
    void (*setDiskResults)(bool, bool, int, bool) = nullptr;
    void (*setSerialize)(std::size_t, bool) = nullptr;
    int (*count)(const char*) = nullptr;
    const char* (*lastPath)() = nullptr;
    const std::uint8_t* (*lastData)() = nullptr;
    std::size_t (*lastSize)() = nullptr;
    const char* (*image)(unsigned) = nullptr;
    int (*diskLog)(int) = nullptr;
    int (*diskLogCount)() = nullptr;
    std::uint8_t* (*saveRAM)() = nullptr;
    bool (*environment)(unsigned, void*) = nullptr;
    std::int16_t (*inputState)(unsigned, unsigned, unsigned, unsigned) = nullptr;
    void (*video)(const void*, unsigned, unsigned, std::size_t) = nullptr;
    void (*addOption)(const char* key, const char* defaultValue, const char* values) = nullptr; // values "a|b"
    int (*declareOptions)(unsigned form) = nullptr; // the host's answer to the declaration
    int (*optionsAnswer)() = nullptr;
    void (*addVariableQuery)(const char* key) = nullptr; // asked during the next load
    const char* (*variableValue)(std::size_t) = nullptr;
    int (*variableAnswer)(std::size_t) = nullptr;

private:
    template <class F>
    void bind(const char* name, F& slot) {
        slot = reinterpret_cast<F>(dlsym(handle_, name));
        if (!slot) throw std::runtime_error(std::string("fake runtime lacks ") + name);
    }
    void* handle_;
};

// Every test keeps its folders in a temporary home, with the storage root overridden to
// <home>/Root and the cores folder of the fixtures searched first.
class RuntimeHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static const std::filesystem::path& home();
    static std::filesystem::path storageRoot() { return home() / "Root"; }
    // The folder the store and the bridges use when no root is given.
    static std::filesystem::path defaultRoot() { return home() / ".local/share" / "Vestari"; }

private:
    std::unique_ptr<ScopedHome> home_;
    std::unique_ptr<ScopedEnv> root_;
};

// The DomainError a call throws (fails the test when it throws none or another type).
inline DomainError domain_error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const DomainError& e) {
        return e;
    }
    ADD_FAILURE() << "no DomainError thrown";
    return DomainError("", 0, "");
}

} // namespace vestari::testing
