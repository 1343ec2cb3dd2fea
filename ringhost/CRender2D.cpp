#include "ringhost/CRender2D.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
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

// Tile-generator memory is little-endian words; this host is too.
inline std::uint16_t read16(const std::uint8_t* memory, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, memory + offset, sizeof value);
    return value;
}

inline std::uint32_t read32(const std::uint8_t* memory, std::size_t wordIndex) {
    std::uint32_t value;
    std::memcpy(&value, memory + wordIndex * 4, sizeof value);
    return value;
}

// The palettes hold red in the low byte; the surfaces want it in the third.
inline std::uint32_t to_argb(std::uint32_t colour) {
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// x / 255 for every x up to 255 * 255, in 16 bits so that it vectorises.
inline std::uint16_t div255(std::uint16_t x) { return std::uint16_t((x + 1 + (x >> 8)) >> 8); }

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
    return true;
}

void CRender2D::AttachRegisters(const std::uint32_t* registers) { registers_ = registers; }

void CRender2D::AttachPalette(const std::uint32_t* const palettes[2]) {
    palette_[0] = palettes[0];
    palette_[1] = palettes[1];
}

void CRender2D::AttachVRAM(const std::uint8_t* memory) { vram_ = memory; }

void CRender2D::SetAndroidTileBlit(TileBlit hook) { tile_blit() = std::move(hook); }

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
    if (bottomDrawn_) {
        std::copy(bottom_.begin(), bottom_.end(), frame_.begin());
    } else {
        std::fill(frame_.begin(), frame_.end(), kOpaqueBlack);
    }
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
    // One swap per palette entry instead of one per decoded pixel.
    for (unsigned p = 0; p < 2; ++p) {
        argbPalette_[p].resize(kPaletteEntries);
        const std::uint32_t* from = palette_[p];
        std::uint32_t* to = argbPalette_[p].data();
        for (std::size_t i = 0; i < kPaletteEntries; ++i) {
            to[i] = to_argb(from[i]);
        }
    }
    const std::uint32_t layerControl = registers_[0x20 / 4];
    bool drewTop = false;
    bool drewBottom = false;
    for (int layer = 3; layer >= 0; --layer) {
        if ((registers_[0x60 / 4 + layer] & 0x80000000u) == 0) {
            continue;
        }
        const bool onTop = (layerControl >> (8 + layer)) & 1;
        const bool fourBit = (layerControl >> (12 + layer)) & 1;
        bool& drew = onTop ? drewTop : drewBottom;
        DrawLayer(onTop ? top : bottom, unsigned(layer), fourBit, drew);
        drew = true;
    }
    topDrawn_ = drewTop;
    bottomDrawn_ = drewBottom;
}

void CRender2D::DrawLayer(std::uint32_t* surface, unsigned layer, bool fourBit, bool alphaTest) {
    const std::uint32_t control = registers_[0x60 / 4 + layer];
    const bool lineScroll = (control & 0x8000u) != 0;
    const unsigned verticalScroll = (control >> 16) & 0x1FF;
    const std::uint32_t* palette = argbPalette_[layer / 2].data();
    const std::size_t scrollTable = kScrollTables + layer * 0x400;
    const std::size_t nameTable = kNameTables + layer * 0x2000;
    const std::size_t maskOffset = layer < 2 ? 2 : 0;
    const std::uint16_t maskInvert = (layer & 1) ? 0xFFFF : 0;

    // One line of whole tiles, from the first tile's pixel 0.
    std::uint32_t line[kLineTiles * 8];
    for (unsigned y = 0; y < kHeight; ++y) {
        const unsigned scroll = lineScroll ? read16(vram_, scrollTable + 2 * y) : (control & 0xFFFFu);
        const unsigned fineX = scroll & 7;
        const unsigned firstColumn = (scroll >> 3) & 63;
        const unsigned v = y + verticalScroll;
        const std::size_t row = nameTable + ((v / 8) & 63) * 128;
        const unsigned fineY = v & 7;
        const unsigned tiles = fineX == 0 ? kLineTiles - 1 : kLineTiles;
        const unsigned mask = (read16(vram_, kLineMasks + 4 * y + maskOffset) ^ maskInvert) & 0xFFFFu;
        std::uint32_t* dst = surface + std::size_t(y) * kWidth;
        if (mask == 0) {
            // Nothing of this layer shows on the line: an opaque layer leaves it clear.
            if (!alphaTest) {
                std::memset(dst, 0, kWidth * sizeof(std::uint32_t));
            }
            continue;
        }

        // Only the tiles under visible 32-pixel blocks are decoded, each once.
        auto decode = [&](unsigned i) {
            std::uint32_t* out = line + i * 8;
            const unsigned column = (firstColumn + i) & 63;
            const std::uint32_t t = read16(vram_, row + 2 * (column ^ 1));
            if (fourBit) {
                const std::uint32_t pattern = read32(vram_, ((t & 0x3FFF) * 2 + (t >> 15)) * 8 + fineY);
                const std::uint32_t* colours = palette + (t & 0x7FF0);
                for (int p = 0; p < 8; ++p) {
                    out[p] = colours[(pattern >> (28 - 4 * p)) & 0xF];
                }
            } else {
                const std::size_t word = (t & 0x3FFF) * 16 + fineY * 2;
                const std::uint32_t* colours = palette + (t & 0x7F00);
                const std::uint32_t left = read32(vram_, word);
                const std::uint32_t right = read32(vram_, word + 1);
                for (int p = 0; p < 4; ++p) {
                    out[p] = colours[(left >> (24 - 8 * p)) & 0xFF];
                    out[p + 4] = colours[(right >> (24 - 8 * p)) & 0xFF];
                }
            }
        };
        int decodedUpTo = -1;
        for (unsigned block = 0; block < 16; ++block) {
            if (((mask >> (15 - block)) & 1) == 0) {
                continue;
            }
            const unsigned x0 = block * 32;
            const unsigned last = std::min(x0 + 32, kWidth) - 1;
            const int firstTile = std::max(int((x0 + fineX) >> 3), decodedUpTo + 1);
            const int lastTile = int(std::min((last + fineX) >> 3, tiles - 1));
            for (int i = firstTile; i <= lastTile; ++i) {
                decode(unsigned(i));
            }
            decodedUpTo = std::max(decodedUpTo, lastTile);
        }

        // Pixel x of the surface is pixel x + fine x of the line; masks cover 32 pixels a bit.
        const std::uint32_t* src = line + fineX;
        for (unsigned block = 0; block < 16; ++block) {
            const unsigned x0 = block * 32;
            const unsigned n = std::min(x0 + 32, kWidth) - x0;
            const bool visible = (mask >> (15 - block)) & 1;
            if (!alphaTest) {
                if (visible) {
                    std::memcpy(dst + x0, src + x0, n * sizeof(std::uint32_t));
                } else {
                    std::memset(dst + x0, 0, n * sizeof(std::uint32_t));
                }
            } else if (visible) {
                for (unsigned x = x0; x < x0 + n; ++x) {
                    const std::uint32_t colour = src[x];
                    dst[x] = (colour & 0xFF000000u) ? colour : dst[x];
                }
            }
        }
    }
}

void CRender2D::CompositeTopOntoFrame() {
    if (!topDrawn_) {
        return;
    }
    const std::size_t count = std::min(frame_.size(), top_.size());
    const std::uint32_t* top = top_.data();
    std::uint32_t* frame = frame_.data();
    std::size_t i = 0;
#ifdef __SSE2__
    // Four pixels at a time in 16-bit lanes; alpha 255 blends to the top pixel itself.
    const __m128i zero = _mm_setzero_si128();
    const __m128i all255 = _mm_set1_epi16(255);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    const auto blend2 = [&](__m128i t, __m128i f) {
        // t, f: two pixels as 16-bit B, G, R, A lanes.
        __m128i a = _mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i ia = _mm_sub_epi16(all255, a);
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(t, a), _mm_mullo_epi16(f, ia));
        x = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
        return x;
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
        const __m128i lo = blend2(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(f, zero));
        const __m128i hi = blend2(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(f, zero));
        const __m128i blended = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
        const __m128i transparent = _mm_cmpeq_epi32(_mm_srli_epi32(t, 24), zero);
        const __m128i result = _mm_or_si128(_mm_and_si128(transparent, f), _mm_andnot_si128(transparent, blended));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + i), result);
    }
#endif
    for (; i < count; ++i) {
        const std::uint32_t t = top[i];
        const std::uint32_t f = frame[i];
        const auto a = std::uint16_t(t >> 24);
        if (a == 0) {
            continue;
        }
        const auto ia = std::uint16_t(255 - a);
        const auto r = div255(std::uint16_t(std::uint16_t((t >> 16) & 0xFF) * a + std::uint16_t((f >> 16) & 0xFF) * ia));
        const auto g = div255(std::uint16_t(std::uint16_t((t >> 8) & 0xFF) * a + std::uint16_t((f >> 8) & 0xFF) * ia));
        const auto b = div255(std::uint16_t(std::uint16_t(t & 0xFF) * a + std::uint16_t(f & 0xFF) * ia));
        frame[i] = 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
    }
}

} // namespace vestari
