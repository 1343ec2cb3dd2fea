// The software 2D tilemaps of a full frame: four enabled layers (two bottom, two top, 4-bit
// and 8-bit, line scroll), the bottom copy and the top composite at 496 x 384.
// Target: at most 1 ms per frame on one core.
#include <benchmark/benchmark.h>

#include <random>

#include <GLES3/gl3.h>

#include "ringhost/SurfacelessEGLContext.h"
#include "ringhost/render2d/TileMemory.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

void fill(TileMemory& memory) {
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 0xF6000; ++i) {
        memory.vram[i] = std::uint8_t(random());
    }
    for (unsigned layer = 0; layer < 4; ++layer) {
        for (unsigned row = 0; row < 64; ++row) {
            for (unsigned column = 0; column < 64; ++column) {
                memory.setTile(layer, row, column, std::uint16_t(random()));
            }
        }
        for (unsigned y = 0; y < 384; ++y) {
            memory.setLineScroll(layer, y, std::uint16_t(y * 3 + layer));
        }
    }
    for (auto* palette : {&memory.palette0, &memory.palette1}) {
        for (auto& colour : *palette) {
            colour = random(); // alphas of every value: blends and alpha tests both run
        }
    }
    for (unsigned y = 0; y < 384; ++y) {
        memory.setMask(y, 0, 0xF0F0);
        memory.setMask(y, 2, 0x0FF0);
    }
    memory.setOnTop(2, true);
    memory.setOnTop(3, true);
    memory.setFourBit(0, true);
    memory.setFourBit(2, true);
    memory.enable(0, 0x8000);
    memory.enable(1, 5 | (17u << 16));
    memory.enable(2, 0x8000 | (3u << 16));
    memory.enable(3, 11);
}

void BM_CRender2DFrame(benchmark::State& state) {
    ConfigTree config;
    CRender2D render(config);
    render.Init(0, 0, 496, 384, 496, 384);
    TileMemory memory;
    fill(memory);
    memory.attach(render);
    for (auto _ : state) {
        render.BeginFrame();
        render.PreRenderFrame();
        render.RenderFrameBottom();
        render.RenderFrameTop();
        render.EndFrame();
        benchmark::DoNotOptimize(render.Frame().data());
    }
    state.counters["target_ms"] = 1.0;
}
BENCHMARK(BM_CRender2DFrame)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Beside it, for reference: one frame read back top row first under Mesa's llvmpipe.
void BM_CopySurfacelessEGLFrameRGBA(benchmark::State& state) {
    char error[256] = {};
    SurfacelessEGLContext* context = CreateSurfacelessEGLContext(496, 384, error, sizeof error);
    if (context == nullptr) {
        state.SkipWithError(error);
        return;
    }
    std::vector<std::uint8_t> frame(496 * 384 * 4);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        CopySurfacelessEGLFrameRGBA(context, frame.data(), frame.size(), error, sizeof error);
        benchmark::DoNotOptimize(frame.data());
    }
    DestroySurfacelessEGLContext(context);
}
BENCHMARK(BM_CopySurfacelessEGLFrameRGBA)->Unit(benchmark::kMillisecond);

} // namespace
