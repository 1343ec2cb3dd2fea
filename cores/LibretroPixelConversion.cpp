/*
 * Turns video frames from libretro's three pixel layouts into tightly packed RGBA bytes, rotates
 * such frames by quarter turns, copies them, and mixes stereo samples down to mono. A frame is
 * converted row by row through a format switch. Each row converter runs the widest kernel first
 * and passes its position x on, so the narrower loops continue where the wider one stopped. Every
 * path has to give the same bytes for the same pixel, because one row may pass through all of
 * them. The only shared state is the CPU flag, set at start-up.
 */
#include "cores/LibretroPixelConversion.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESTARI_PIXELS_X86 1
#endif

namespace vestari {

// Stops a big-endian build, where storing the words built below would put alpha first in memory
// and red last.
static_assert(std::endian::native == std::endian::little, "pixel words are read in little-endian order");

// Pixels are built as one little-endian word (R in the low byte, alpha on top). A row goes
// through AVX2 where the CPU has it, then SSE2 (part of every x86-64 CPU) eight pixels at a time;
// the scalar loops take the rest of the row and other CPUs.

namespace {

// Example: 0x00112233 swaps to 0x33221100, shifts to 0x00332211 and becomes 0xFF332211, stored as
// the bytes 11 22 33 FF. The shift drops the unused X byte, whatever it held.
inline std::uint32_t rgba_from_xrgb8888(std::uint32_t w) {
    // XXRRGGBB -> BBGGRRXX -> 00BBGGRR: bytes R, G, B in memory order.
    return (__builtin_bswap32(w) >> 8) | 0xFF000000u;
}

// Refills the low bits with the top ones so that the full range is reached: 31 gives 248 | 7 =
// 255, where a plain shift would stop at 248. 16 gives 128 | 4 = 132.
inline std::uint32_t expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
// The same for six bits: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
inline std::uint32_t expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }

// Red needs no mask because p holds only 16 bits. Example: 0xF800 has red 31 and nothing else,
// giving 0xFF0000FF, which is the bytes FF 00 00 FF.
inline std::uint32_t rgba_from_rgb565(std::uint32_t p) {
    return expand5(p >> 11) | (expand6((p >> 5) & 63u) << 8) | (expand5(p & 31u) << 16) | 0xFF000000u;
}

// Here red is masked too, since bit 15 is unused and may be set; without the mask it would spill
// into the result.
inline std::uint32_t rgba_from_0rgb1555(std::uint32_t p) {
    return expand5((p >> 10) & 31u) | (expand5((p >> 5) & 31u) << 8) | (expand5(p & 31u) << 16) | 0xFF000000u;
}

#if defined(__SSE2__)
// Eight 16-bit R, G, B lanes (each 0...255) to eight RGBA words.
inline void store_rgba16(__m128i r, __m128i g, __m128i b, std::uint8_t* out) {
    // Each lane now holds R in its low byte and G in its high byte, and ba holds B and 0xFF
    // likewise. Interleaving the 16-bit lanes then gives R G B A in memory, pixels 0-3 from the
    // low half and 4-7 from the high half.
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i ba = _mm_or_si128(b, _mm_set1_epi16(static_cast<short>(0xFF00)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

// Lanes must already be reduced to 0...31; higher bits would leak into the neighbouring colour
// when the lanes are combined.
inline __m128i expand5x8(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); }
#endif

} // namespace

#if defined(VESTARI_PIXELS_X86)
// AVX2 kernels, chosen at run time on CPUs that have it; each converts whole blocks and returns
// how many pixels it did.
namespace {

__attribute__((target("avx2"))) std::size_t xrgb8888_avx2(const std::uint8_t* source, std::uint8_t* rgba,
                                                          std::size_t width) {
    // Per pixel B G R X -> R G B, alpha ORed in.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    // ORing 0xFF over the X byte makes each pixel opaque regardless of what the core left there.
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t x = 0;
    // Stops before a block that would read or write past the row; the returned x is a multiple of
    // 16 and the caller converts the rest.
    for (; x + 16 <= width; x += 16) {
        for (std::size_t half = 0; half < 16; half += 8) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + (x + half) * 4));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + (x + half) * 4),
                                _mm256_or_si256(_mm256_shuffle_epi8(w, order), alpha));
        }
    }
    return x;
}

__attribute__((target("avx2"))) inline __m256i expand5x16(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi16(v, 3), _mm256_srli_epi16(v, 2));
}

// Sixteen 16-bit R, G, B lanes to sixteen RGBA words; the unpacks work per 128-bit lane, so the
// halves are put back in pixel order.
__attribute__((target("avx2"))) inline void store_rgba16x16(__m256i r, __m256i g, __m256i b, std::uint8_t* out) {
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    const __m256i ba = _mm256_or_si256(b, _mm256_set1_epi16(static_cast<short>(0xFF00)));
    const __m256i lo = _mm256_unpacklo_epi16(rg, ba); // pixels 0-3, 8-11
    const __m256i hi = _mm256_unpackhi_epi16(rg, ba); // pixels 4-7, 12-15
    // Selector 0x20 joins the low lanes of lo and hi, pixels 0-3 and 4-7; 0x31 joins the high
    // lanes, pixels 8-11 and 12-15. Storing lo and hi directly would swap the middle two groups of
    // four.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"))) std::size_t rgb565_avx2(const std::uint8_t* source, std::uint8_t* rgba,
                                                        std::size_t width) {
    const __m256i five = _mm256_set1_epi16(31);
    const __m256i six = _mm256_set1_epi16(63);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x * 2));
        const __m256i g6 = _mm256_and_si256(_mm256_srli_epi16(p, 5), six);
        const __m256i g = _mm256_or_si256(_mm256_slli_epi16(g6, 2), _mm256_srli_epi16(g6, 4));
        // The logical shift by 11 leaves just the five red bits, so only blue needs the mask;
        // green was masked to six bits above.
        store_rgba16x16(expand5x16(_mm256_srli_epi16(p, 11)), g, expand5x16(_mm256_and_si256(p, five)), rgba + x * 4);
    }
    return x;
}

__attribute__((target("avx2"))) std::size_t rgb1555_avx2(const std::uint8_t* source, std::uint8_t* rgba,
                                                         std::size_t width) {
    const __m256i five = _mm256_set1_epi16(31);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x * 2));
        // All three fields are masked: the shift by 10 still carries the unused top bit next to
        // red.
        store_rgba16x16(expand5x16(_mm256_and_si256(_mm256_srli_epi16(p, 10), five)),
                        expand5x16(_mm256_and_si256(_mm256_srli_epi16(p, 5), five)),
                        expand5x16(_mm256_and_si256(p, five)), rgba + x * 4);
    }
    return x;
}

// Asked once during static initialization, so a row pays only for testing a bool. The AVX2 kernels
// must stay behind this test, as their instructions fault on a CPU without them.
const bool kHasAVX2 = __builtin_cpu_supports("avx2");

} // namespace
#endif

// Example for 29 pixels with AVX2 present: 16 go through it, the next 8 through SSE2 and the last
// 5 through the scalar loop. Reads width * 4 bytes and writes as many.
void convert_xrgb8888_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    std::size_t x = 0;
#if defined(VESTARI_PIXELS_X86)
    if (kHasAVX2) x = xrgb8888_avx2(source, rgba, width);
#endif
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0x000000FF);
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 8 <= width; x += 8) {
        for (std::size_t half = 0; half < 8; half += 4) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (x + half) * 4));
            // Red moves down from bits 16-23 and blue up from bits 0-7, while green already sits
            // in bits 8-15 and is only masked. This gives the same word as the byte swap in the
            // scalar helper.
            const __m128i r = _mm_and_si128(_mm_srli_epi32(w, 16), low);
            const __m128i b = _mm_slli_epi32(_mm_and_si128(w, low), 16);
            const __m128i out = _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(w, green), alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + (x + half) * 4), out);
        }
    }
#endif
    for (; x < width; ++x) {
        std::uint32_t w;
        // memcpy reads the word without needing source to be aligned, and the vector loops use
        // unaligned loads for the same reason.
        std::memcpy(&w, source + x * 4, 4);
        const std::uint32_t out = rgba_from_xrgb8888(w);
        std::memcpy(rgba + x * 4, &out, 4);
    }
}

// Reads width * 2 bytes and writes width * 4. The buffers must not overlap: the output grows twice
// as fast as the input and would overwrite pixels not yet read.
void convert_rgb565_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    std::size_t x = 0;
#if defined(VESTARI_PIXELS_X86)
    if (kHasAVX2) x = rgb565_avx2(source, rgba, width);
#endif
#if defined(__SSE2__)
    const __m128i five = _mm_set1_epi16(31);
    const __m128i six = _mm_set1_epi16(63);
    for (; x + 8 <= width; x += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x * 2));
        const __m128i g6 = _mm_and_si128(_mm_srli_epi16(p, 5), six);
        // Six-bit expansion as in expand6(), on eight lanes; green is the one field that can't use
        // expand5x8().
        const __m128i g = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
        store_rgba16(expand5x8(_mm_srli_epi16(p, 11)), g, expand5x8(_mm_and_si128(p, five)), rgba + x * 4);
    }
#endif
    for (; x < width; ++x) {
        std::uint16_t p;
        std::memcpy(&p, source + x * 2, 2);
        const std::uint32_t out = rgba_from_rgb565(p);
        std::memcpy(rgba + x * 4, &out, 4);
    }
}

// Same steps and buffer sizes as the RGB565 row, but with five bits of green starting at bit 5 and
// red starting at bit 10.
void convert_0rgb1555_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    std::size_t x = 0;
#if defined(VESTARI_PIXELS_X86)
    if (kHasAVX2) x = rgb1555_avx2(source, rgba, width);
#endif
#if defined(__SSE2__)
    const __m128i five = _mm_set1_epi16(31);
    for (; x + 8 <= width; x += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x * 2));
        store_rgba16(expand5x8(_mm_and_si128(_mm_srli_epi16(p, 10), five)),
                     expand5x8(_mm_and_si128(_mm_srli_epi16(p, 5), five)), expand5x8(_mm_and_si128(p, five)),
                     rgba + x * 4);
    }
#endif
    for (; x < width; ++x) {
        std::uint16_t p;
        std::memcpy(&p, source + x * 2, 2);
        const std::uint32_t out = rgba_from_0rgb1555(p);
        std::memcpy(rgba + x * 4, &out, 4);
    }
}

void convert_libretro_row(int format, const std::uint8_t* source, std::uint8_t* rgba, std::size_t width) {
    switch (format) {
    case kLibretroPixelRGB565: convert_rgb565_row(source, rgba, width); break;
    case kLibretroPixel0RGB1555: convert_0rgb1555_row(source, rgba, width); break;
    // Every value other than the two 16-bit formats is read as four bytes per pixel, so a new
    // 16-bit format needs its own case or rows would be read at twice their length.
    default: convert_xrgb8888_row(source, rgba, width); break;
    }
}

// pitch is the distance in bytes between source rows and may exceed the pixels' own size; the
// padding is skipped and the result has none. Example: 240 x 160 in RGB565 with a pitch of 512
// reads row 1 at byte 512, writes it at byte 960 and returns 153600 bytes. A zero width or height
// gives an empty result.
Bytes convert_libretro_frame(int format, const void* data, unsigned width, unsigned height, std::size_t pitch) {
    Bytes out(static_cast<std::size_t>(width) * height * 4);
    const auto* base = static_cast<const std::uint8_t*>(data);
    for (unsigned y = 0; y < height; ++y) {
        // The casts come before the multiplication so that the offsets are computed in size_t and
        // not in unsigned.
        convert_libretro_row(format, base + static_cast<std::size_t>(y) * pitch,
                             out.data() + static_cast<std::size_t>(y) * width * 4, width);
    }
    return out;
}

namespace {

using Pixel = std::uint32_t __attribute__((may_alias));

// Output (ox, oy) of a quarter turn counter-clockwise (clockwise = false) or clockwise.
inline std::size_t turned_index(bool clockwise, std::size_t x, std::size_t y, std::size_t width, std::size_t height) {
    // The output is height pixels wide, hence the factor height. In a 3 x 2 frame the top right
    // pixel (2, 0) goes to index 0 counter-clockwise, the top left, and to 2 * 2 + 1 = 5
    // clockwise, the bottom right.
    return clockwise ? x * height + (height - 1 - y) : (width - 1 - x) * height + y;
}

#if VESTARI_PIXELS_X86
// Bands of 16 source rows: each 4 x 4 block is transposed in registers, and each output row gets
// 16 neighbouring pixels (a whole cache line) at once. Needs width % 4 == 0 and height % 16 == 0.
void turn_quarter_banded(const Pixel* src, Pixel* dst, std::size_t width, std::size_t height, bool clockwise) {
    for (std::size_t y = 0; y < height; y += 16) {
        for (std::size_t x = 0; x < width; x += 4) {
            // The next band's lines are fetched while this one is turned: the source is read column-wise.
            if (x % 16 == 0 && y + 16 < height) {
                for (std::size_t k = 0; k < 16; ++k)
                    _mm_prefetch(reinterpret_cast<const char*>(src + (y + 16 + k) * width + x), _MM_HINT_T0);
            }
            // And the output lines a few columns on, so their writes find them in the cache.
            if (x + 16 < width) {
                // width is a multiple of 4, so x + 16 < width leaves at least 20 columns from x
                // on. That keeps width - 17 - x - j from dropping below zero for j up to 3.
                for (std::size_t j = 0; j < 4; ++j) {
                    const Pixel* line = clockwise ? dst + (x + 16 + j) * height + (height - 16 - y)
                                                  : dst + (width - 17 - x - j) * height + y;
                    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
                }
            }
            // The whole 16 x 4 block is gathered before anything is stored, so that each output
            // line is written in one go.
            __m128i out[4][4]; // [column j of the block][group k of 4 rows]
            for (std::size_t k = 0; k < 4; ++k) {
                const Pixel* row = src + (y + 4 * k) * width + x;
                __m128 r0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
                __m128 r1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + width)));
                __m128 r2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * width)));
                __m128 r3 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * width)));
                // Before this r0...r3 are four source rows; afterwards register j holds column x +
                // j of those rows, top to bottom, which is a run of four neighbours in the output.
                // The float casts only change the type, not the bits.
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                const __m128 columns[4] = {r0, r1, r2, r3};
                for (std::size_t j = 0; j < 4; ++j) {
                    const __m128i c = _mm_castps_si128(columns[j]);
                    // Clockwise, the lower source rows come first in an output line, so the four
                    // pixels are reversed here.
                    out[j][k] = clockwise ? _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 1, 2, 3)) : c;
                }
            }
            for (std::size_t j = 0; j < 4; ++j) {
                // Clockwise, rows y ... y + 15 end at column height - 1 - y; anticlockwise they start at y.
                Pixel* line = clockwise ? dst + (x + j) * height + (height - 16 - y) : dst + (width - 1 - x - j) * height + y;
                // Clockwise, the groups are reversed as well as their contents. Group 0 lands at
                // line + 12 with row y as its last pixel, at column height - 16 - y + 15 = height
                // - 1 - y, which matches turned_index().
                for (std::size_t k = 0; k < 4; ++k)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4 * (clockwise ? 3 - k : k)), out[j][k]);
            }
        }
    }
}
#endif

void turn_quarter(const Pixel* src, Pixel* dst, std::size_t width, std::size_t height, bool clockwise) {
#if VESTARI_PIXELS_X86
    // A 320 x 240 frame takes this path, as 240 is 15 * 16. A 320 x 200 frame does not, because
    // 200 leaves a remainder of 8, and goes through the tiles.
    if (width % 4 == 0 && height % 16 == 0) return turn_quarter_banded(src, dst, width, height, clockwise);
#endif
    // In tiles, so that the column-wise side stays in the cache.
    constexpr std::size_t tile = 32;
    for (std::size_t ty = 0; ty < height; ty += tile) {
        // The last tile is cut at the frame's edge: with a height of 200 it covers rows 192 to
        // 199.
        const std::size_t ye = std::min(ty + tile, height);
        for (std::size_t tx = 0; tx < width; tx += tile) {
            const std::size_t xe = std::min(tx + tile, width);
            for (std::size_t y = ty; y < ye; ++y)
                for (std::size_t x = tx; x < xe; ++x) dst[turned_index(clockwise, x, y, width, height)] = src[y * width + x];
        }
    }
}

} // namespace

// Turns are counted counter-clockwise and taken modulo 4, so 5 acts as 1. After an odd number the
// output is height pixels wide and width high, which the caller has to allow for. source and out
// must be different objects, since pixels are written while others are still to be read.
void rotate_rgba_frame(const Bytes& source, std::size_t width, std::size_t height, unsigned quarterTurns, Bytes& out) {
    const std::size_t count = width * height;
    out.resize(count * 4);
    // Checked after the resize, so out has the frame's size even when source is too short and no
    // pixels are written.
    if (source.size() < count * 4 || count == 0) return;
    const auto* src = reinterpret_cast<const Pixel*>(source.data());
    auto* dst = reinterpret_cast<Pixel*>(out.data());
    switch (quarterTurns % 4) {
    case 0: std::memcpy(dst, src, count * 4); break;
    case 1: turn_quarter(src, dst, width, height, false); break; // (x, y) -> column y, row width - 1 - x
    case 2:
        // A half turn is the pixel order reversed: in a 3 x 2 frame index 0, the top left, goes to
        // index 5, the bottom right.
        for (std::size_t i = 0; i < count; ++i) dst[count - 1 - i] = src[i];
        break;
    case 3: turn_quarter(src, dst, width, height, true); break; // (x, y) -> column height - 1 - y, row x
    }
}

#if defined(VESTARI_PIXELS_X86)
namespace {

__attribute__((target("avx2"))) std::size_t copy_avx2(std::uint8_t* destination, const std::uint8_t* source,
                                                     std::size_t size) {
    std::size_t i = 0;
    // Four registers are loaded before any is stored, 128 bytes a round. What is left, at most 127
    // bytes, is for the caller to copy.
    for (; i + 128 <= size; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 96), d);
    }
    return i;
}

} // namespace
#endif

// The ranges must not overlap, as memcpy requires. Example for 200 bytes with AVX2: 128 in the
// first loop, 64 through SSE2 and the last 8 by memcpy. Without AVX2, SSE2 copies 192.
void copy_frame_bytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t size) {
    std::size_t i = 0;
#if defined(VESTARI_PIXELS_X86)
    if (kHasAVX2) i = copy_avx2(destination, source, size);
#endif
#if defined(__SSE2__)
    for (; i + 64 <= size; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 48), d);
    }
#endif
    if (i < size) std::memcpy(destination + i, source + i, size - i);
}

// The average of both channels on a scale of -1 to 1: 16384 and 0 give 0.25, and -32768 twice
// gives exactly -1. Halving after the sum keeps two loud channels within range.
float mix_stereo_sample(std::int16_t left, std::int16_t right) {
    float m = (static_cast<float>(left) / 32768.0f + static_cast<float>(right) / 32768.0f) * 0.5f;
    if (m < -1.0f) m = -1.0f;
    if (m > 1.0f) m = 1.0f;
    return m;
}

// frames counts left and right pairs, so stereo must hold 2 * frames samples. Samples already in
// out stay in front of the new ones.
void append_mono_mixdown(const std::int16_t* stereo, std::size_t frames, std::vector<float>& out) {
    const std::size_t start = out.size();
    out.resize(start + frames);
    // Taken after the resize, which may move the vector's storage.
    float* mono = out.data() + start;
    std::size_t i = 0;
#if defined(__SSE2__)
    // The same operations as mix_stereo_sample(), four frames at a time: x / 32768 is exactly x × 2^-15, and
    // the sum of two such values never is NaN, so min/max clamp as the comparisons do.
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    for (; i + 4 <= frames; i += 4) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stereo + 2 * i)); // l0 r0 ... l3 r3
        // On a little-endian CPU the left sample is the low half of each 32-bit lane. Shifting it
        // up and arithmetically back extends its sign, while the right sample needs only the shift
        // down. Example: left -1 and right 2 form 0x0002FFFF; the first gives 0xFFFF0000 and then
        // -1, the second gives 2.
        const __m128i left = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i right = _mm_srai_epi32(pairs, 16);
        const __m128 l = _mm_mul_ps(_mm_cvtepi32_ps(left), scale);
        const __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(right), scale);
        const __m128 m = _mm_mul_ps(_mm_add_ps(l, r), half);
        _mm_storeu_ps(mono + i, _mm_min_ps(_mm_max_ps(m, low), high));
    }
#endif
    // With SSE2 this takes the last zero to three frames, otherwise all of them. For 10 frames the
    // vector loop does 8 and this one does 2.
    for (; i < frames; ++i) {
        // The same sum as mix_stereo_sample(), in a loop the compiler can keep in registers.
        float m = (static_cast<float>(stereo[2 * i]) / 32768.0f + static_cast<float>(stereo[2 * i + 1]) / 32768.0f) * 0.5f;
        mono[i] = m < -1.0f ? -1.0f : (m > 1.0f ? 1.0f : m);
    }
}

} // namespace vestari
