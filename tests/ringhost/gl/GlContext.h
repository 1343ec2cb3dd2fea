#pragma once
// A Mesa surfaceless GL ES 3 context for the GL tests; its absence fails the test.
#define GL_GLEXT_PROTOTYPES 1
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ringhost/SurfacelessEGLContext.h"

namespace vestari::testing {

class GlContextTest : public ::testing::Test {
protected:
    void open(int width, int height) {
        // Mesa unloads its driver at eglTerminate, taking the roots of what it still holds with
        // it; kept loaded, the leak checker sees those blocks as reachable, as they are.
        KeepEGLDriverLoaded();
        char error[256] = {};
        context = CreateSurfacelessEGLContext(width, height, error, sizeof error);
        ASSERT_NE(context, nullptr) << error;
    }
    void TearDown() override { DestroySurfacelessEGLContext(context); }

    // Clears a rectangle given from the top-left corner, in bytes per channel.
    void fill(int x, int yFromTop, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, context->height - yFromTop - h, w, h);
        glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    // The whole frame, top row first, RGBA.
    std::vector<std::uint8_t> frame() {
        std::vector<std::uint8_t> pixels(std::size_t(context->width) * context->height * 4);
        char error[256] = {};
        EXPECT_TRUE(CopySurfacelessEGLFrameRGBA(context, pixels.data(), pixels.size(), error, sizeof error)) << error;
        return pixels;
    }
    std::vector<std::uint8_t> pixelAt(const std::vector<std::uint8_t>& pixels, int x, int y) const {
        const std::size_t at = (std::size_t(y) * context->width + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }

    SurfacelessEGLContext* context = nullptr;
};

using Rgba = std::vector<std::uint8_t>;

} // namespace vestari::testing
