/*
 * Lets a test script a fake libretro core and read back what a bridge did to it. A FakeCore opens
 * the shared library, binds its exported functions to pointers, and passes scripted frames, sound
 * and options through them; the records come back the same way. The script lives in the library
 * and not in the object, so tests reset it before relying on its counts. A separate GoogleTest
 * environment owns the temporary home whose path the static helpers hand out.
 */
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// For example, folder "bridges" and name "mgba" give fakecore/bridges/mgba_libretro.so under the
// fixtures directory.
inline std::filesystem::path fake_core_path(const std::string& folder, const std::string& name) {
    return std::filesystem::path(VESTARI_FIXTURES_DIR) / "fakecore" / folder / (name + "_libretro.so");
}

// Builds the path in Debian's directory for 64-bit x86 libraries without looking whether the file
// exists; the tests ask the bridge's isAvailable() for that.
inline std::filesystem::path debian_core_path(const std::string& name) {
    return std::filesystem::path("/usr/lib/x86_64-linux-gnu/libretro") / (name + "_libretro.so");
}

// The scripting side of one fake core file. Opening the same path as the bridge gives the same
// loaded copy, so the script and the records are the ones the bridge's core sees.
class FakeCore {
public:
    // RTLD_NOW resolves the library's undefined functions at once, so a broken build fails here
    // and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for
    // libraries loaded later, which matters as the cores export the same libretro names.
    explicit FakeCore(const std::filesystem::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(std::string("cannot open fake core: ") + dlerror());
        // Each name has to match an export of the library exactly. A missing one throws, so a
        // FakeCore that was constructed has no null entry point among these.
        bind("fakecore_reset", reset);
        bind("fakecore_set_load_result", setLoadResult);
        bind("fakecore_set_av_info", setAVInfo);
        bind("fakecore_set_pixel_format_request", setPixelFormatRequest);
        bind("fakecore_pixel_format_answer", pixelFormatAnswer);
        bind("fakecore_set_frame", setFrame);
        bind("fakecore_set_frame_kind", setFrameKind);
        bind("fakecore_set_audio", setAudio);
        bind("fakecore_add_variable_query", addVariableQuery);
        bind("fakecore_variable_value", variableValue);
        bind("fakecore_variable_answer", variableAnswer);
        bind("fakecore_set_callbacks_during_load", setCallbacksDuringLoad);
        bind("fakecore_load_system_directory", loadSystemDirectory);
        bind("fakecore_set_save_ram_size", setSaveRAMSize);
        bind("fakecore_save_ram", saveRAM);
        bind("fakecore_set_serialize_size", setSerializeSize);
        bind("fakecore_set_unserialize_result", setUnserializeResult);
        bind("fakecore_count", count);
        bind("fakecore_last_path", lastPath);
        bind("fakecore_last_data", lastData);
        bind("fakecore_last_size", lastSize);
        bind("fakecore_last_data_null", lastDataNull);
        bind("fakecore_device_call_count", deviceCallCount);
        bind("fakecore_device_call", deviceCall);
        bind("fakecore_last_input_word", lastInputWord);
        bind("fakecore_last_unserialize_size", lastUnserializeSize);
        bind("fakecore_environment", environment);
        bind("fakecore_input_state", inputState);
        bind("fakecore_video", video);
        bind("fakecore_audio_batch", audioBatch);
        bind("fakecore_add_option", addOption);
        bind("fakecore_declare_options", declareOptions);
        bind("fakecore_options_answer", optionsAnswer);
    }
    ~FakeCore() {
        // Gives back one reference; the library stays loaded while another handle to it, such as a
        // bridge's, is still open.
        if (handle_) dlclose(handle_);
    }
    // A copy would hold the same handle and close it a second time.
    FakeCore(const FakeCore&) = delete;
    FakeCore& operator=(const FakeCore&) = delete;

    // A scripted frame of 32-bit words (XRGB8888) or 16-bit words (RGB565), rows `pitch` bytes apart.
    void frame32(const std::vector<std::uint32_t>& pixels, unsigned width, unsigned height, std::size_t pitch) {
        // The source rows are packed and the buffer's rows are pitch bytes apart, so pitch must be
        // at least width * 4 and pixels must hold width * height words. With width 2 and pitch 12,
        // each row gets 8 bytes of picture and 4 bytes of 0xEE, which would show up in the result
        // if a reader ignored the pitch.
        std::vector<std::uint8_t> buffer(pitch * height, 0xEE);
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(buffer.data() + y * pitch, pixels.data() + y * width, width * 4);
        setFrame(buffer.data(), width, height, pitch);
    }
    // Works as frame32 does with two bytes a pixel: width 3 and pitch 8 leave 6 bytes of picture
    // and 2 of filler in each row.
    void frame16(const std::vector<std::uint16_t>& pixels, unsigned width, unsigned height, std::size_t pitch) {
        std::vector<std::uint8_t> buffer(pitch * height, 0xEE);
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(buffer.data() + y * pitch, pixels.data() + y * width, width * 2);
        setFrame(buffer.data(), width, height, pitch);
    }
    // The samples are interleaved left and right, and the library is given the number of pairs:
    // four values make two frames. An odd last value is left out by the division.
    void audio(const std::vector<std::int16_t>& stereo, int mode = 0) { setAudio(stereo.data(), stereo.size() / 2, mode); }
    // Collects the recorded calls as (port, device) pairs in index order, so back() is the latest
    // one.
    std::vector<std::pair<unsigned, unsigned>> deviceCalls() {
        std::vector<std::pair<unsigned, unsigned>> calls;
        for (std::size_t i = 0; i < deviceCallCount(); ++i) {
            unsigned port = 0;
            // The device is the return value and the port comes back through the pointer.
            unsigned device = deviceCall(i, &port);
            calls.emplace_back(port, device);
        }
        return calls;
    }
    Bytes loadedData() {
        const std::uint8_t* data = lastData();
        // A null pointer and a zero size both give empty Bytes; lastDataNull tells the two apart.
        return data ? Bytes(data, data + lastSize()) : Bytes{};
    }
    // Declares every key of `table` in `form`, each offering the table's value beside a default of
    // its own, so an answer of the table's value shows it came from the table.
    template <class Table>
    int declareTable(const Table& table, unsigned form) {
        // A table value of "on" is offered as "on|fake-default" with "fake-default" as the
        // default.
        for (const auto& [key, value] : table) addOption(key, "fake-default", (std::string(value) + "|fake-default").c_str());
        return declareOptions(form);
    }

    // These pointers are null until the constructor binds them. Their types must agree with the
    // library's functions, because neither the compiler nor dlsym can compare the two.
    void (*reset)() = nullptr;
    void (*setLoadResult)(bool) = nullptr;
    void (*setAVInfo)(unsigned, unsigned, double, double) = nullptr;
    void (*setPixelFormatRequest)(int) = nullptr;
    int (*pixelFormatAnswer)() = nullptr;
    void (*setFrame)(const void*, unsigned, unsigned, std::size_t) = nullptr;
    void (*setFrameKind)(int) = nullptr;
    void (*setAudio)(const std::int16_t*, std::size_t, int) = nullptr;
    void (*addVariableQuery)(const char*) = nullptr;
    const char* (*variableValue)(std::size_t) = nullptr;
    int (*variableAnswer)(std::size_t) = nullptr;
    void (*setCallbacksDuringLoad)(bool) = nullptr;
    const char* (*loadSystemDirectory)() = nullptr;
    void (*setSaveRAMSize)(std::size_t) = nullptr;
    std::uint8_t* (*saveRAM)() = nullptr;
    void (*setSerializeSize)(std::size_t) = nullptr;
    void (*setUnserializeResult)(bool) = nullptr;
    int (*count)(const char*) = nullptr;
    const char* (*lastPath)() = nullptr;
    const std::uint8_t* (*lastData)() = nullptr;
    std::size_t (*lastSize)() = nullptr;
    bool (*lastDataNull)() = nullptr;
    std::size_t (*deviceCallCount)() = nullptr;
    // Writes the port of the call at this index through the second argument.
    unsigned (*deviceCall)(std::size_t, unsigned*) = nullptr;
    std::int16_t (*lastInputWord)() = nullptr;
    std::size_t (*lastUnserializeSize)() = nullptr;
    bool (*environment)(unsigned, void*) = nullptr;
    std::int16_t (*inputState)(unsigned, unsigned, unsigned, unsigned) = nullptr;
    void (*video)(const void*, unsigned, unsigned, std::size_t) = nullptr;
    std::size_t (*audioBatch)(const std::int16_t*, std::size_t) = nullptr;
    void (*addOption)(const char* key, const char* defaultValue, const char* values) = nullptr; // values "a|b"
    int (*declareOptions)(unsigned form) = nullptr; // the host's answer to the declaration
    int (*optionsAnswer)() = nullptr;

protected:
    // Scripts of one bridge class bind their own entry points the same way.
    template <class F>
    void bind(const char* name, F& slot) {
        // F is deduced from the slot, so the untyped address takes whatever signature the member
        // declares.
        slot = reinterpret_cast<F>(dlsym(handle_, name));
        if (!slot) throw std::runtime_error(std::string("fake core lacks ") + name);
    }

private:
    // One dlopen reference, held from construction to destruction.
    void* handle_;
};

// Every test of this suite keeps the support folders in a temporary home.
class LibretroHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    // Destroys the ScopedHome after the last test; the path kept for home() is not cleared.
    void TearDown() override { home_.reset(); }
    // Static, so tests can ask for the path without the instance GoogleTest holds. It is empty
    // until SetUp has run.
    static const std::filesystem::path& home();
    // <temporary home>/.local/share/Vestari
    static std::filesystem::path vestariFolder() { return home() / ".local/share" / "Vestari"; }

private:
    std::unique_ptr<ScopedHome> home_;
};

} // namespace vestari::testing
