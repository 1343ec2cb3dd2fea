#pragma once
// The off-screen GL ES 3 context of the runtime: on this platform Mesa's surfaceless EGL with
// a pbuffer of the frame size. Each frame completes through a hand-off into a shared-memory
// frame (memfd, BGRA rows of width x 4 bytes, GL's row order) that another process can map.
#include <EGL/egl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vestari {

struct MemfdFrameHandoff;

struct SurfacelessEGLContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLConfig config = nullptr;
    MemfdFrameHandoff* handoff = nullptr;
    std::string renderer;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct MemfdFrameHandoffMetrics {
    double waitMs = 0;
    double gpuMs = 0;
    std::uint8_t sampleValid = 0;
    std::uint8_t sampleRed = 0;
    std::uint8_t sampleGreen = 0;
    std::uint8_t sampleBlue = 0;
    std::uint8_t sampleAlpha = 0;
    std::uint8_t coverageValid = 0;
    std::uint32_t nonBlackCount = 0;
};

SurfacelessEGLContext* CreateSurfacelessEGLContext(int width, int height, char* errorBuffer, std::size_t errorSize);
bool MakeSurfacelessEGLContextCurrent(SurfacelessEGLContext* context, char* errorBuffer, std::size_t errorSize);
void ReleaseSurfacelessEGLContextCurrent(SurfacelessEGLContext* context);
bool CopySurfacelessEGLFrameRGBA(SurfacelessEGLContext* context, std::uint8_t* destination, std::size_t destinationSize,
                             char* errorBuffer, std::size_t errorSize);
// The frame as GL reads it, bottom row first (the mapping's order), straight into the destination.
bool ReadSurfacelessEGLFrameBottomUp(SurfacelessEGLContext* context, std::uint8_t* destination, std::size_t destinationSize,
                                 char* errorBuffer, std::size_t errorSize);
bool CompleteSurfacelessEGLFrame(SurfacelessEGLContext* context, const char* capturePath, std::uint32_t* nonBlackCount,
                             double* waitMs, double* gpuMs, char* errorBuffer, std::size_t errorSize);
std::string SurfacelessEGLRenderer(const SurfacelessEGLContext* context);
void DestroySurfacelessEGLContext(SurfacelessEGLContext* context);
// Keeps Mesa's EGL driver loaded for the rest of the process: every context ends with
// eglTerminate, and a runtime started again would otherwise reload the driver each time (and
// the driver's unload drops the roots of what it still holds).
void KeepEGLDriverLoaded();

// OpenGL ES 3.0 or newer; otherwise "unexpected GL renderer: " and the renderer text.
bool CheckSurfacelessEGLRenderer(const char* version, const char* renderer, char* errorBuffer, std::size_t errorSize);

// Window and layer presentation belong to other platforms.
void RegisterSurfacelessEGLLayer(void* layer);
bool AttachSurfacelessEGLLayer(SurfacelessEGLContext* context, void* layer, char* errorBuffer, std::size_t errorSize);
bool AttachRegisteredSurfacelessEGLLayer(SurfacelessEGLContext* context, char* errorBuffer, std::size_t errorSize);
bool SurfacelessEGLHasWindowSurface(const SurfacelessEGLContext* context);
bool SurfacelessEGLHasSharedSurface(const SurfacelessEGLContext* context);
void* SurfacelessEGLSharedSurface(const SurfacelessEGLContext* context);

MemfdFrameHandoff* CreateMemfdFrameHandoff(EGLDisplay display, EGLConfig config, int width, int height, char* errorBuffer,
                                 std::size_t errorSize);
EGLSurface GetMemfdFrameHandoffSurface(const MemfdFrameHandoff* handoff);
// The shared frame's descriptor and bytes (width x 4 x height, BGRA, bottom row first).
int GetMemfdFrameHandoffFrameFd(const MemfdFrameHandoff* handoff);
const std::uint8_t* GetMemfdFrameHandoffFrame(const MemfdFrameHandoff* handoff);
bool CompleteMemfdFrameHandoff(MemfdFrameHandoff* handoff, bool diagnostics, const char* imagePath, MemfdFrameHandoffMetrics* metrics,
                          char* errorBuffer, std::size_t errorSize);
void DestroyMemfdFrameHandoff(MemfdFrameHandoff* handoff);

} // namespace vestari
