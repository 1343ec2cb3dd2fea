#pragma once
#include <GLES3/gl3.h>

#include <cstdint>

#include "ringhost/CRender2D.h"
#include "ringhost/GlesPresenter.h"
#include "ringhost/IRender3D.h"

namespace vestari {

// The runtime's presenter, for the tile-blit hook; set while the runtime runs.
extern GlesPresenter* g_presenter;

// Hands a 2D surface to the runtime's presenter (the 2D renderer's tile-blit hook).
void CompositedTileBlit(const std::uint32_t* pixels, unsigned width, unsigned height, bool blend);

// The 3D renderer the core sees: the 2D bottom layers through the presenter, then the scene.
class CompositedRender3D : public IRender3D {
public:
    CompositedRender3D(IRender3D* render3D, CRender2D* render2D, GlesPresenter* presenter)
        : render3D_(render3D), render2D_(render2D), presenter_(presenter) {}

    void RenderFrame() override;
    void BeginFrame() override;
    void EndFrame() override;
    void UploadTextures(unsigned level, unsigned x, unsigned y, unsigned width, unsigned height) override;
    void AttachMemory(const std::uint32_t* cullingRAMLo, const std::uint32_t* cullingRAMHi,
                      const std::uint32_t* polyRAM, const std::uint32_t* vrom,
                      const std::uint16_t* textureRAM) override;
    void SetStepping(int stepping) override;
    int Init(unsigned xOffset, unsigned yOffset, unsigned xRes, unsigned yRes, unsigned totalXRes,
             unsigned totalYRes) override;
    void SetSunClamp(bool enable) override;
    void SetSignedShade(bool enable) override;
    float GetLosValue(int layer) override;

private:
    IRender3D* render3D_;
    CRender2D* render2D_;
    GlesPresenter* presenter_;
};

// Stands in for the 3D renderer until it is installed: a small dark-blue triangle top left.
class GlesStubRender3D : public IRender3D {
public:
    ~GlesStubRender3D() override = default;
    void RenderFrame() override;
    void BeginFrame() override;
    void EndFrame() override {}
    void UploadTextures(unsigned, unsigned, unsigned, unsigned, unsigned) override {}
    void AttachMemory(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                      const std::uint16_t*) override {}
    void SetStepping(int) override {}
    int Init(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) override { return 1; }
    void SetSunClamp(bool) override {}
    void SetSignedShade(bool) override {}
    float GetLosValue(int) override { return 0; }
    bool Ready() const { return ready_; }

private:
    bool ready_ = false;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    GLuint vertexBuffer_ = 0;
};

} // namespace vestari
