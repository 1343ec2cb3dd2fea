#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "ringhost/ConfigTree.h"

namespace vestari {

// The tile generator's four 2D layers drawn in software into a bottom surface (behind the
// 3D scene) and a top surface (in front of it), ARGB, 496 x 384.
class CRender2D {
public:
    // (pixels, width, height, blend); set by the host to send the bottom surface to GL.
    using TileBlit = std::function<void(const std::uint32_t*, unsigned, unsigned, bool)>;

    static constexpr unsigned kWidth = 496;
    static constexpr unsigned kHeight = 384;
    static constexpr std::size_t kVRAMBytes = 0x100000;
    static constexpr std::size_t kPaletteEntries = 32768;

    explicit CRender2D(const ConfigTree& config);
    CRender2D(const CRender2D&) = delete;
    CRender2D& operator=(const CRender2D&) = delete;

    bool Init(unsigned xOffset, unsigned yOffset, unsigned width, unsigned height, unsigned totalWidth,
              unsigned totalHeight);
    void AttachRegisters(const std::uint32_t* registers);
    // Two palettes of kPaletteEntries colours each, red in the low byte.
    void AttachPalette(const std::uint32_t* const palettes[2]);
    // kVRAMBytes of video memory.
    void AttachVRAM(const std::uint8_t* memory);

    void BeginFrame() {}
    void PreRenderFrame();
    void RenderFrameBottom();
    void RenderFrameTop();
    void EndFrame() {}

    static void SetTileBlitHook(TileBlit hook);

    unsigned Width() const { return width_; }
    unsigned Height() const { return height_; }
    // The output frame: the bottom surface (or black) after the bottom step, the composite after the top.
    const std::vector<std::uint32_t>& Frame() const { return *shown_; }
    const std::vector<std::uint32_t>& TopSurface() const { return top_; }
    const std::vector<std::uint32_t>& BottomSurface() const { return bottom_; }
    bool TopDrawn() const { return topDrawn_; }
    bool BottomDrawn() const { return bottomDrawn_; }

private:
    struct LayerPass {
        unsigned layer;
        bool fourBit;
        bool alphaTest;
        std::uint32_t* surface;
    };
    void DrawTilemaps(std::uint32_t* bottom, std::uint32_t* top);
    void DrawLayerLine(const LayerPass& pass, unsigned y);
    void CompositeTopOntoFrame();

    [[maybe_unused]] const ConfigTree& config_;
    const std::uint8_t* vram_ = nullptr;
    const std::uint32_t* palette_[2] = {nullptr, nullptr};
    const std::uint32_t* registers_ = nullptr;
    unsigned width_ = kWidth;
    unsigned height_ = kHeight;
    std::vector<std::uint32_t> top_;
    std::vector<std::uint32_t> bottom_;
    std::vector<std::uint32_t> frame_;
    std::vector<std::uint32_t> black_;
    // The top over the bottom (or black) as the pre-render made it, and what it lies over.
    std::vector<std::uint32_t> composite_;
    const std::vector<std::uint32_t>* compositeOver_ = nullptr;
    const std::vector<std::uint32_t>* shown_ = &frame_;
    bool topDrawn_ = false;
    bool bottomDrawn_ = false;
};

} // namespace vestari
