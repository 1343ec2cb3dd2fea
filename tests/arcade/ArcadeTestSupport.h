#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cores/libretro/LibretroTestSupport.h"

namespace vestari::testing {

// The fake libretro core scripted as FBNeo: the common script plus log lines, rotations and the
// content folder it was handed.
class FBNeoFakeCore : public FakeCore {
public:
    explicit FBNeoFakeCore(const std::filesystem::path& path) : FakeCore(path) {
        bind("fakecore_add_load_log", addLoadLog);
        bind("fakecore_set_run_log", setRunLog);
        bind("fakecore_set_rotation_request", setRotationRequest);
        bind("fakecore_set_run_rotation_request", setRunRotationRequest);
        bind("fakecore_load_content_directory", loadContentDirectory);
        bind("fakecore_load_content_answer", loadContentAnswer);
    }

    // A line logged with the format "%s" during the load.
    void log(int level, const std::string& text) { addLoadLog(level, "%s", text.c_str(), 0); }

    void (*addLoadLog)(int, const char*, const char*, int) = nullptr;
    void (*setRunLog)(int, const char*) = nullptr;
    void (*setRotationRequest)(long long) = nullptr;
    void (*setRunRotationRequest)(long long) = nullptr;
    const char* (*loadContentDirectory)() = nullptr;
    int (*loadContentAnswer)() = nullptr;
};

inline std::filesystem::path fbneo_fake_path() { return fake_core_path("bridges", "fbneo"); }

// A 384 x 224 XRGB8888 picture whose four corners differ and whose every pixel says where it is.
inline std::uint32_t pattern_pixel(unsigned x, unsigned y) { return 0xFF000000u | (x << 12) | y; }
inline std::vector<std::uint32_t> pattern_frame(unsigned width, unsigned height) {
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = pattern_pixel(x, y);
    return pixels;
}
// The RGBA bytes the bridge makes of one pattern pixel.
inline std::uint32_t rgba_of(std::uint32_t xrgb) {
    const std::uint8_t r = (xrgb >> 16) & 0xFF, g = (xrgb >> 8) & 0xFF, b = xrgb & 0xFF;
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | 0xFF000000u;
}
inline std::uint32_t pixel_at(const Bytes& rgba, std::size_t width, std::size_t x, std::size_t y) {
    const std::uint8_t* p = rgba.data() + (y * width + x) * 4;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace vestari::testing
