#include "cores/LibretroPixelConversion.h"

#include <bit>
#include <cstring>

namespace vestari {

static_assert(std::endian::native == std::endian::little, "pixel words are read in little-endian order");

// Pixels are built as one little-endian word (R in the low byte, alpha on top).
void convert_xrgb8888_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t w;
        std::memcpy(&w, source + x * 4, 4);
        // XXRRGGBB -> BBGGRRXX -> 00BBGGRR: bytes R, G, B in memory order.
        const std::uint32_t out = (__builtin_bswap32(w) >> 8) | 0xFF000000u;
        std::memcpy(rgba + x * 4, &out, 4);
    }
}

namespace {

// RGB565's expanded channels split cleanly by source byte: R and the top of G come from the high
// byte, B and the rest of G from the low byte, so a pixel is the OR of two small table entries.
struct RGB565Tables {
    std::uint32_t high[256];
    std::uint32_t low[256];
    RGB565Tables() {
        for (std::uint32_t v = 0; v < 256; ++v) {
            const std::uint32_t r = v >> 3, gTop = v & 7u;
            high[v] = ((r << 3) | (r >> 2)) | (((gTop << 5) | (gTop >> 1)) << 8) | 0xFF000000u;
            const std::uint32_t gLow = v >> 5, b = v & 31u;
            low[v] = ((gLow << 2) << 8) | (((b << 3) | (b >> 2)) << 16);
        }
    }
};

const RGB565Tables& rgb565_tables() {
    static const RGB565Tables tables;
    return tables;
}

} // namespace

void convert_rgb565_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    const RGB565Tables& t = rgb565_tables();
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t out = t.low[source[2 * x]] | t.high[source[2 * x + 1]];
        std::memcpy(rgba + x * 4, &out, 4);
    }
}

void convert_0rgb1555_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint16_t p;
        std::memcpy(&p, source + x * 2, 2);
        const std::uint32_t r = (p >> 10) & 31u, g = (p >> 5) & 31u, b = p & 31u;
        const std::uint32_t out = ((r << 3) | (r >> 2)) | (((g << 3) | (g >> 2)) << 8) |
                                  (((b << 3) | (b >> 2)) << 16) | 0xFF000000u;
        std::memcpy(rgba + x * 4, &out, 4);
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
