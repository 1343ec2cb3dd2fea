#include "cores/LibretroPixelConversion.h"

#include <cstring>

namespace vestari {

namespace {

inline std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

void convert_xrgb8888_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        // Little-endian word: B, G, R, X in memory.
        rgba[0] = source[2];
        rgba[1] = source[1];
        rgba[2] = source[0];
        rgba[3] = 255;
        source += 4;
        rgba += 4;
    }
}

void convert_rgb565_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned p = read16(source);
        const unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        rgba[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
        rgba[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
        rgba[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
        rgba[3] = 255;
        source += 2;
        rgba += 4;
    }
}

void convert_0rgb1555_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned p = read16(source);
        const unsigned r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
        rgba[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
        rgba[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
        rgba[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
        rgba[3] = 255;
        source += 2;
        rgba += 4;
    }
}

void convert_libretro_row(int format, const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    switch (format) {
    case kLibretroPixelRGB565: convert_rgb565_row(source, rgba, width); break;
    case kLibretroPixel0RGB1555: convert_0rgb1555_row(source, rgba, width); break;
    default: convert_xrgb8888_row(source, rgba, width); break;
    }
}

Bytes convert_libretro_frame(int format, const void* data, unsigned width, unsigned height, std::size_t pitch) {
    Bytes out(static_cast<std::size_t>(width) * height * 4);
    const auto* base = static_cast<const std::uint8_t*>(data);
    for (unsigned y = 0; y < height; ++y) {
        convert_libretro_row(format, base + static_cast<std::size_t>(y) * pitch,
                             out.data() + static_cast<std::size_t>(y) * width * 4, width);
    }
    return out;
}

float mix_stereo_sample(std::int16_t left, std::int16_t right) {
    float m = (static_cast<float>(left) / 32768.0f + static_cast<float>(right) / 32768.0f) * 0.5f;
    if (m < -1.0f) m = -1.0f;
    if (m > 1.0f) m = 1.0f;
    return m;
}

void append_mono_mixdown(const std::int16_t* stereo, std::size_t frames, std::vector<float>& out) {
    out.reserve(out.size() + frames);
    for (std::size_t i = 0; i < frames; ++i) out.push_back(mix_stereo_sample(stereo[2 * i], stereo[2 * i + 1]));
}

} // namespace vestari
