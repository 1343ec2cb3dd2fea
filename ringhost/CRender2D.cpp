#include "ringhost/CRender2D.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VESTARI_RENDER2D_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vestari {

namespace {

CRender2D::TileBlit& tile_blit() {
    static CRender2D::TileBlit hook;
    return hook;
}

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
constexpr std::size_t kScrollTables = 0xF6000;
constexpr std::size_t kLineMasks = 0xF7000;
constexpr std::size_t kNameTables = 0xF8000;
// The widest line of tiles: 63 tiles when the fine scroll is not 0.
constexpr unsigned kLineTiles = CRender2D::kWidth / 8 + 1;
constexpr unsigned kBlocks = 16;
constexpr unsigned kBlockPixels = 32;

// Tile-generator memory is little-endian words; this host is too.
inline std::uint16_t read16(const std::uint8_t* memory, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, memory + offset, sizeof value);
    return value;
}

// x / 255 for every x up to 255 * 255, in 16 bits so that it vectorises.
inline std::uint16_t div255(std::uint16_t x) { return std::uint16_t((x + 1 + (x >> 8)) >> 8); }

// The palettes hold red in the low byte; the surfaces want it in the third.
void to_argb(const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (const std::size_t whole = count & ~std::size_t(3); i < whole; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i swapped = _mm_or_si128(_mm_and_si128(c, keep),
                                             _mm_or_si128(_mm_slli_epi32(_mm_and_si128(c, low), 16),
                                                          _mm_and_si128(_mm_srli_epi32(c, 16), low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), swapped);
    }
#endif
    for (; i < count; ++i) {
        const std::uint32_t c = from[i];
        to[i] = (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
    }
}

// dst = src where src's alpha is not 0.
void alpha_test(const std::uint32_t* src, std::uint32_t* dst, unsigned count) {
    unsigned i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i clear = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, s)));
    }
#endif
    for (; i < count; ++i) {
        dst[i] = (src[i] & 0xFF000000u) ? src[i] : dst[i];
    }
}

// out = top over under, count pixels; under may be null for opaque black, out may be under.
void blend(const std::uint32_t* top, const std::uint32_t* under, std::uint32_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t t = top[i];
        const std::uint32_t f = under ? under[i] : kOpaqueBlack;
        const auto a = std::uint16_t(t >> 24);
        if (a == 0) {
            out[i] = f;
            continue;
        }
        const auto ia = std::uint16_t(255 - a);
        const auto r = div255(std::uint16_t(std::uint16_t((t >> 16) & 0xFF) * a + std::uint16_t((f >> 16) & 0xFF) * ia));
        const auto g = div255(std::uint16_t(std::uint16_t((t >> 8) & 0xFF) * a + std::uint16_t((f >> 8) & 0xFF) * ia));
        const auto b = div255(std::uint16_t(std::uint16_t(t & 0xFF) * a + std::uint16_t(f & 0xFF) * ia));
        out[i] = kOpaqueBlack | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
    }
}

// Eight pixels of one tile line into out, leftmost first.
inline void decode4(const std::uint8_t* pattern, const std::uint32_t* colours, std::uint32_t* out) {
    // The word's highest nibble is the leftmost pixel: bytes 3, 2, 1, 0, high nibble first.
    for (int b = 0; b < 4; ++b) {
        const unsigned byte = pattern[3 - b];
        out[2 * b] = colours[byte >> 4];
        out[2 * b + 1] = colours[byte & 0xF];
    }
}

inline void decode8(const std::uint8_t* pattern, const std::uint32_t* colours, std::uint32_t* out) {
    for (int p = 0; p < 4; ++p) {
        out[p] = colours[pattern[3 - p]];
        out[p + 4] = colours[pattern[7 - p]];
    }
}

// One run of tiles of a line: tile i (from `first` up to `end`) of the line goes to line + 8i.
struct TileRun {
    const std::uint8_t* vram;
    const std::uint8_t* row; // the name-table row
    unsigned firstColumn;
    unsigned fineY;
    const std::uint32_t* palette;
};

inline std::uint32_t tile_entry(const TileRun& run, unsigned i) {
    return read16(run.row, 2 * (((run.firstColumn + i) & 63) ^ 1));
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Pattern bytes of a tile line: 4-bit tiles one word, 8-bit tiles two.
inline const std::uint8_t* pattern4(const TileRun& run, std::uint32_t t) {
    return run.vram + (std::size_t((t & 0x3FFF) * 2 + (t >> 15)) * 8 + run.fineY) * 4;
}
inline const std::uint8_t* pattern8(const TileRun& run, std::uint32_t t) {
    return run.vram + (std::size_t(t & 0x3FFF) * 16 + run.fineY * 2) * 4;
}

#ifdef VESTARI_RENDER2D_AVX2
__attribute__((target("avx2"))) void swap_red_blue_avx2(std::uint32_t* pixels, std::size_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10,
                                           9, 8, 11, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(pixels + i);
        _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), order));
    }
    to_argb(pixels + i, pixels + i, count - i);
}

__attribute__((target("avx2"))) void alpha_test_avx2(const std::uint32_t* src, std::uint32_t* dst, unsigned count) {
    unsigned i = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i clear = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(s, d, clear));
    }
    alpha_test(src + i, dst + i, count - i);
}

// Two pixels per 128-bit lane as 16-bit lanes: (t * a + f * (255 - a)) / 255 per channel.
__attribute__((target("avx2"))) inline __m256i blend_lanes_avx2(__m256i t, __m256i f) {
    // Each pixel's alpha byte into all four of its 16-bit lanes.
    const __m256i alphas = _mm256_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1, 6, -1, 6, -1, 6,
                                            -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1);
    const __m256i a = _mm256_shuffle_epi8(t, alphas);
    const __m256i x =
        _mm256_add_epi16(_mm256_mullo_epi16(t, a), _mm256_mullo_epi16(f, _mm256_sub_epi16(_mm256_set1_epi16(255), a)));
    // x / 255 exactly for x up to 255 * 255: (x * 0x8081) >> 23.
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(short(0x8081))), 7);
}

__attribute__((target("avx2"))) void blend_avx2(const std::uint32_t* top, const std::uint32_t* under, std::uint32_t* out,
                                                std::size_t count) {
    std::size_t i = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(int(kOpaqueBlack));
    for (; i + 8 <= count; i += 8) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
        const __m256i f = under ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i)) : opaque;
        const __m256i lo = blend_lanes_avx2(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(f, zero));
        const __m256i hi = blend_lanes_avx2(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(f, zero));
        const __m256i blended = _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
        const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(t, 24), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(blended, f, transparent));
    }
    blend(top + i, under ? under + i : nullptr, out + i, count - i);
}

// A 4-bit tile's 16 colours sit in two registers: each pixel picks from both and keeps the one its
// value's bit 3 names, red and blue exchanged on the way.
__attribute__((target("avx2"))) void decode4_run_avx2(const std::uint8_t* const* patterns,
                                                      const std::uint32_t* const* colours, unsigned first, unsigned end,
                                                      std::uint32_t* line) {
    const __m256i shifts = _mm256_setr_epi32(28, 24, 20, 16, 12, 8, 4, 0);
    const __m256i nibble = _mm256_set1_epi32(0xF);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10,
                                           9, 8, 11, 14, 13, 12, 15);
    for (unsigned i = first; i < end; ++i) {
        const __m256i word = _mm256_set1_epi32(int(load32(patterns[i])));
        const __m256i index = _mm256_and_si256(_mm256_srlv_epi32(word, shifts), nibble);
        const __m256i low = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours[i])), index);
        const __m256i high =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours[i] + 8)), index);
        const __m256i pixels = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(index, seven));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i * 8), _mm256_shuffle_epi8(pixels, order));
    }
}

const bool kHasAVX2 = __builtin_cpu_supports("avx2");
#endif


void swap_red_blue(std::uint32_t* pixels, std::size_t count) {
#ifdef VESTARI_RENDER2D_AVX2
    if (kHasAVX2) {
        swap_red_blue_avx2(pixels, count);
        return;
    }
#endif
    to_argb(pixels, pixels, count);
}

// Tiles first to end of a line into line + 8 * tile, as ARGB.
void decode_run(const TileRun& run, bool fourBit, unsigned first, unsigned end, std::uint32_t* line) {
    // Pattern lines lie anywhere in video memory: ask for all of the run's first, so the misses overlap.
    const std::uint8_t* patterns[kLineTiles];
    const std::uint32_t* colours[kLineTiles];
    for (unsigned i = first; i < end; ++i) {
        const std::uint32_t t = tile_entry(run, i);
        patterns[i] = fourBit ? pattern4(run, t) : pattern8(run, t);
        colours[i] = run.palette + (t & (fourBit ? 0x7FF0 : 0x7F00));
        __builtin_prefetch(patterns[i]);
    }
    if (fourBit) {
#ifdef VESTARI_RENDER2D_AVX2
        if (kHasAVX2) {
            decode4_run_avx2(patterns, colours, first, end, line);
            return;
        }
#endif
        for (unsigned i = first; i < end; ++i) {
            decode4(patterns[i], colours[i], line + i * 8);
        }
    } else {
        for (unsigned i = first; i < end; ++i) {
            decode8(patterns[i], colours[i], line + i * 8);
        }
    }
    // Swapped here in cache rather than the whole palette each frame, or each pixel as it is looked up.
    swap_red_blue(line + first * 8, (end - first) * 8);
}

void test_alpha(const std::uint32_t* src, std::uint32_t* dst, unsigned count) {
#ifdef VESTARI_RENDER2D_AVX2
    if (kHasAVX2) {
        alpha_test_avx2(src, dst, count);
        return;
    }
#endif
    alpha_test(src, dst, count);
}

void blend_over(const std::uint32_t* top, const std::uint32_t* under, std::uint32_t* out, std::size_t count) {
#ifdef VESTARI_RENDER2D_AVX2
    if (kHasAVX2) {
        blend_avx2(top, under, out, count);
        return;
    }
#endif
    blend(top, under, out, count);
}

} // namespace

CRender2D::CRender2D(const ConfigTree& config) : config_(config) {}

bool CRender2D::Init(unsigned, unsigned, unsigned width, unsigned height, unsigned, unsigned) {
    width_ = width == 0 ? kWidth : width;
    height_ = height == 0 ? kHeight : height;
    if (width_ != kWidth || height_ != kHeight) {
        width_ = kWidth;
        height_ = kHeight;
    }
    top_.assign(std::size_t(kWidth) * kHeight, 0);
    bottom_.assign(std::size_t(width_) * height_, 0);
    frame_.assign(std::size_t(width_) * height_, kOpaqueBlack);
    black_.assign(std::size_t(width_) * height_, kOpaqueBlack);
    composite_.assign(std::size_t(width_) * height_, kOpaqueBlack);
    shown_ = &frame_;
    compositeOver_ = nullptr;
    return true;
}

void CRender2D::AttachRegisters(const std::uint32_t* registers) { registers_ = registers; }

void CRender2D::AttachPalette(const std::uint32_t* const palettes[2]) {
    palette_[0] = palettes[0];
    palette_[1] = palettes[1];
}

void CRender2D::AttachVRAM(const std::uint8_t* memory) { vram_ = memory; }

void CRender2D::SetTileBlitHook(TileBlit hook) { tile_blit() = std::move(hook); }

void CRender2D::PreRenderFrame() {
    if (frame_.empty()) {
        return;
    }
    DrawTilemaps(bottom_.data(), top_.data());
}

void CRender2D::RenderFrameBottom() {
    if (frame_.empty()) {
        return;
    }
    // The frame is the bottom surface itself (or black) until the top goes over it: no copy.
    shown_ = bottomDrawn_ ? &bottom_ : &black_;
    if (tile_blit() && bottomDrawn_) {
        tile_blit()(bottom_.data(), width_, height_, false);
    }
}

void CRender2D::RenderFrameTop() {
    if (frame_.empty()) {
        return;
    }
    CompositeTopOntoFrame();
}

void CRender2D::DrawTilemaps(std::uint32_t* bottom, std::uint32_t* top) {
    if (registers_ == nullptr || vram_ == nullptr || palette_[0] == nullptr || palette_[1] == nullptr) {
        return;
    }
    const std::uint32_t layerControl = registers_[0x20 / 4];
    LayerPass passes[4];
    unsigned count = 0;
    bool drewTop = false;
    bool drewBottom = false;
    for (int layer = 3; layer >= 0; --layer) {
        if ((registers_[0x60 / 4 + layer] & 0x80000000u) == 0) {
            continue;
        }
        const bool onTop = (layerControl >> (8 + layer)) & 1;
        bool& drew = onTop ? drewTop : drewBottom;
        passes[count++] = {unsigned(layer), ((layerControl >> (12 + layer)) & 1) != 0, drew, onTop ? top : bottom};
        drew = true;
    }
    // Line by line through every layer, so that a later layer tests against a line still in cache,
    // and the top over the bottom (what the top step shows) while both lines are.
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned i = 0; i < count; ++i) {
            DrawLayerLine(passes[i], y);
        }
        if (drewTop) {
            const std::size_t at = std::size_t(y) * kWidth;
            blend_over(top + at, drewBottom ? bottom + at : nullptr, composite_.data() + at, kWidth);
        }
    }
    topDrawn_ = drewTop;
    bottomDrawn_ = drewBottom;
    compositeOver_ = drewTop ? (drewBottom ? &bottom_ : &black_) : nullptr;
}

void CRender2D::DrawLayerLine(const LayerPass& pass, unsigned y) {
    const unsigned layer = pass.layer;
    const std::uint32_t control = registers_[0x60 / 4 + layer];
    std::uint32_t* dst = pass.surface + std::size_t(y) * kWidth;
    const unsigned mask = (read16(vram_, kLineMasks + 4 * y + (layer < 2 ? 2 : 0)) ^ ((layer & 1) ? 0xFFFFu : 0u)) & 0xFFFFu;
    if (mask == 0) {
        // Nothing of this layer shows on the line: an opaque layer leaves it clear.
        if (!pass.alphaTest) {
            std::memset(dst, 0, kWidth * sizeof(std::uint32_t));
        }
        return;
    }
    const unsigned scroll = (control & 0x8000u) ? read16(vram_, kScrollTables + layer * 0x400 + 2 * y) : (control & 0xFFFFu);
    const unsigned fineX = scroll & 7;
    const unsigned v = y + ((control >> 16) & 0x1FF);
    const TileRun run{vram_, vram_ + kNameTables + layer * 0x2000 + ((v / 8) & 63) * 128, (scroll >> 3) & 63, v & 7,
                      palette_[layer / 2]};

    // One line of whole tiles from the first tile's pixel 0; surface pixel x is line pixel x + fine x.
    alignas(16) std::uint32_t line[kLineTiles * 8];
    const unsigned lastTile = fineX == 0 ? kLineTiles - 2 : kLineTiles - 1;
    // Visible 32-pixel blocks come in runs; each run's tiles are decoded once, then copied or tested.
    unsigned block = 0;
    while (block < kBlocks) {
        if (((mask >> (15 - block)) & 1) == 0) {
            if (!pass.alphaTest) {
                unsigned end = block;
                while (end < kBlocks && ((mask >> (15 - end)) & 1) == 0) {
                    ++end;
                }
                const unsigned x0 = block * kBlockPixels;
                const unsigned x1 = std::min(end * kBlockPixels, kWidth);
                std::memset(dst + x0, 0, (x1 - x0) * sizeof(std::uint32_t));
                block = end;
            } else {
                ++block;
            }
            continue;
        }
        unsigned end = block;
        while (end < kBlocks && ((mask >> (15 - end)) & 1) != 0) {
            ++end;
        }
        const unsigned x0 = block * kBlockPixels;
        const unsigned x1 = std::min(end * kBlockPixels, kWidth);
        const unsigned firstTile = (x0 + fineX) >> 3;
        const unsigned endTile = std::min((x1 - 1 + fineX) >> 3, lastTile) + 1;
        decode_run(run, pass.fourBit, firstTile, endTile, line);
        if (pass.alphaTest) {
            test_alpha(line + fineX + x0, dst + x0, x1 - x0);
        } else {
            std::memcpy(dst + x0, line + fineX + x0, (x1 - x0) * sizeof(std::uint32_t));
        }
        block = end;
    }
}

void CRender2D::CompositeTopOntoFrame() {
    if (!topDrawn_) {
        return;
    }
    if (compositeOver_ != nullptr && shown_ == compositeOver_) {
        // The frame is what the pre-render composited over: its result stands.
        shown_ = &composite_;
        compositeOver_ = nullptr;
        return;
    }
    // Over black, the bottom surface or an earlier composite; frame_ may be the source itself.
    const std::uint32_t* under = shown_ == &black_ ? nullptr : shown_->data();
    blend_over(top_.data(), under, frame_.data(), std::min(frame_.size(), top_.size()));
    shown_ = &frame_;
}

} // namespace vestari
