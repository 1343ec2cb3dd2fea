#pragma once
#include <cstdint>

namespace vestari {

// The core's 3D renderer as the core drives it. Init returns 0 on success and 1 on failure,
// as the core counts results.
class IRender3D {
public:
    virtual ~IRender3D() = default;
    virtual void RenderFrame() = 0;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void UploadTextures(unsigned level, unsigned x, unsigned y, unsigned width, unsigned height) = 0;
    virtual void AttachMemory(const std::uint32_t* cullingRAMLo, const std::uint32_t* cullingRAMHi,
                              const std::uint32_t* polyRAM, const std::uint32_t* vrom,
                              const std::uint16_t* textureRAM) = 0;
    virtual void SetStepping(int stepping) = 0;
    virtual int Init(unsigned xOffset, unsigned yOffset, unsigned xRes, unsigned yRes, unsigned totalXRes,
                     unsigned totalYRes) = 0;
    virtual void SetSunClamp(bool enable) = 0;
    virtual void SetSignedShade(bool enable) = 0;
    virtual float GetLosValue(int layer) = 0;
};

} // namespace vestari
