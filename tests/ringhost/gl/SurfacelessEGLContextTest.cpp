/*
 * Draws known rectangles in a real GL context and checks the pixels by each way out: a direct RGBA
 * copy, a shared memory frame and image files. Row order is the main concern: the copy and the
 * files start with the top row, while the shared frame keeps GL's bottom-up rows and stores blue
 * first. Tests on the fixture must call open() before they draw, and the base class destroys the
 * context afterwards. The renderer check works on plain strings and needs no context.
 */
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ringhost/gl/GlContext.h"
#include "support/TestSupport.h"

namespace vestari::testing {
namespace {

TEST(SurfacelessEGLRendererCheck, AcceptsGlesThreeOrNewer) {
    struct Case {
        const char* version;
        const char* renderer;
        bool ok;
        const char* message;
    };
    // The version must name OpenGL ES with a major number of at least 3, so desktop 4.6 is refused
    // despite its higher number. The message quotes the renderer even when the version is the
    // reason for refusal, and a null renderer is printed as <null>.
    for (Case c : {Case{"OpenGL ES 3.2 Mesa 22.3.6", "llvmpipe (LLVM 15.0.6, 256 bits)", true, ""},
                   {"OpenGL ES 3.0 Vendor", "SomeGPU", true, ""},
                   {"OpenGL ES 4.0", "Future", true, ""},
                   {"OpenGL ES 2.0 Mesa 22.3.6", "llvmpipe", false, "unexpected GL renderer: llvmpipe"},
                   {"4.6 (Core Profile) Mesa 22.3.6", "llvmpipe", false, "unexpected GL renderer: llvmpipe"},
                   {nullptr, nullptr, false, "unexpected GL renderer: <null>"}}) {
        char error[128] = {};
        EXPECT_EQ(CheckSurfacelessEGLRenderer(c.version, c.renderer, error, sizeof error), c.ok) << c.version;
        EXPECT_STREQ(error, c.message);
    }
    // Eleven bytes hold the ten letters of "unexpected" and the terminating zero, so the cut
    // message must still end properly.
    char small[11] = {};
    EXPECT_FALSE(CheckSurfacelessEGLRenderer("OpenGL ES 2.0", "x", small, sizeof small));
    EXPECT_STREQ(small, "unexpected"); // cut to the buffer
}

class SurfacelessEGLContextTest : public GlContextTest {};

TEST_F(SurfacelessEGLContextTest, CreatesAGlesThreeContextOnMesa) {
    open(16, 8);
    EXPECT_FALSE(SurfacelessEGLRenderer(context).empty());
    EXPECT_EQ(SurfacelessEGLRenderer(nullptr), "");
    EXPECT_EQ(eglGetCurrentContext(), context->context);
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 3);
    // Releasing only detaches the context from the thread. It stays alive, so it can be made
    // current again below.
    ReleaseSurfacelessEGLContextCurrent(context);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    char error[64] = {};
    EXPECT_TRUE(MakeSurfacelessEGLContextCurrent(context, error, sizeof error)) << error;
    EXPECT_FALSE(SurfacelessEGLHasSharedSurface(context));
    // Off iOS this fails with a fixed message, and the context itself remains usable.
    EXPECT_FALSE(AttachRegisteredSurfacelessEGLLayer(context, error, sizeof error));
    EXPECT_STREQ(error, "CALayer presentation is only available on iOS");
}

TEST_F(SurfacelessEGLContextTest, FrameCopyIsTopRowFirstAndChecksItsDestination) {
    open(8, 4);
    // The helper turns top-based rows into GL's: red gets scissor row 4 - 0 - 2 = 2 and blue row
    // 0. A copy that kept GL's order would therefore show blue at the top left.
    fill(0, 0, 8, 2, 255, 0, 0);
    fill(0, 2, 8, 2, 0, 0, 255);
    std::vector<std::uint8_t> pixels(8 * 4 * 4);
    char error[64] = {};
    ASSERT_TRUE(CopySurfacelessEGLFrameRGBA(context, pixels.data(), pixels.size(), error, sizeof error)) << error;
    EXPECT_EQ(pixelAt(pixels, 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(pixels, 7, 1), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(pixels, 0, 3), (Rgba{0, 0, 255, 255}));

    struct Case {
        std::uint8_t* destination;
        std::size_t size;
        const char* message;
    };
    // The frame needs 8 * 4 * 4 = 128 bytes, so 127 is the largest size that must be refused.
    for (Case c : {Case{pixels.data(), pixels.size() - 1, "frame destination is too small"},
                   {nullptr, pixels.size(), "missing EGL context or frame destination"}}) {
        // Cleared for each row, so a message left by the previous call cannot satisfy the
        // comparison.
        error[0] = '\0';
        EXPECT_FALSE(CopySurfacelessEGLFrameRGBA(context, c.destination, c.size, error, sizeof error));
        EXPECT_STREQ(error, c.message);
    }
}

TEST_F(SurfacelessEGLContextTest, CompletedFrameLandsInTheSharedFrame) {
    open(8, 4);
    fill(0, 0, 8, 4, 0, 0, 0);
    fill(0, 0, 1, 1, 10, 20, 30, 40); // top-left
    // The starting values 99 and -1 are not valid results, so the checks below show that the call
    // really wrote its outputs.
    std::uint32_t count = 99;
    double waitMs = -1, gpuMs = -1;
    char error[128] = {};
    ASSERT_TRUE(CompleteSurfacelessEGLFrame(context, nullptr, &count, &waitMs, &gpuMs, error, sizeof error)) << error;
    EXPECT_EQ(count, 0u); // no capture, no count
    EXPECT_GE(waitMs, 0.0);
    // llvmpipe has GL_EXT_disjoint_timer_query: the read-back is timed, every frame anew.
    EXPECT_GT(gpuMs, 0.0);
    // Reset so that the first frame's time cannot pass for the second's. This call also shows that
    // the count may be null.
    gpuMs = 0;
    ASSERT_TRUE(CompleteSurfacelessEGLFrame(context, nullptr, nullptr, &waitMs, &gpuMs, error, sizeof error)) << error;
    EXPECT_GT(gpuMs, 0.0);
    // GL's rows: the top-left pixel is in the last row, as BGRA; another mapping sees it too.
    const int fd = GetMemfdFrameHandoffFrameFd(context->handoff);
    ASSERT_GE(fd, 0);
    // Mapping the descriptor separately shows that the pixels are in shared memory and not just in
    // the context's own view.
    void* mapped = mmap(nullptr, 8 * 4 * 4, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // Three rows of 8 pixels at 4 bytes each are skipped, 96 bytes, to reach the last row.
    const auto* bytes = static_cast<const std::uint8_t*>(mapped) + 3 * 8 * 4;
    EXPECT_EQ((Rgba{bytes[0], bytes[1], bytes[2], bytes[3]}), (Rgba{30, 20, 10, 40}));
    munmap(mapped, 8 * 4 * 4);
    EXPECT_FALSE(CompleteSurfacelessEGLFrame(nullptr, nullptr, nullptr, nullptr, nullptr, error, sizeof error));
    EXPECT_STREQ(error, "missing EGL context");
}

TEST_F(SurfacelessEGLContextTest, CaptureCountsNonBlackPixels) {
    open(6, 5);
    TempDir dir;
    struct Case {
        std::uint8_t red; // of the only coloured pixel; 0 for an all-black frame
        std::uint32_t count;
    };
    // Red 2 counts and red 1 does not, so the black test leaves a margin of one level instead of
    // comparing with zero.
    for (Case c : {Case{0, 0}, {2, 1}, {1, 0}, {255, 1}}) {
        fill(0, 0, 6, 5, 0, 0, 0);
        fill(4, 1, 1, 1, c.red, 0, 0);
        std::uint32_t count = 99;
        char error[256] = {};
        // Passing a path is what turns the capture on; without one the count is reported as 0. All
        // rows write to the same file.
        const std::string path = (dir.path() / "frame.ppm").string();
        ASSERT_TRUE(CompleteSurfacelessEGLFrame(context, path.c_str(), &count, nullptr, nullptr, error, sizeof error))
            << error;
        EXPECT_EQ(count, c.count) << "red " << int(c.red);
    }
    // The centre sample and the metrics themselves.
    fill(0, 0, 6, 5, 0, 0, 0);
    fill(3, 5 - 1 - 2, 1, 1, 7, 8, 9, 10); // GL row 2 (integer half of 5) from the bottom, column 3
    MemfdFrameHandoffMetrics metrics;
    char error[128] = {};
    // Metrics are requested here without a path, so they do not depend on an image being written.
    ASSERT_TRUE(CompleteMemfdFrameHandoff(context->handoff, true, nullptr, &metrics, error, sizeof error)) << error;
    EXPECT_EQ(metrics.sampleValid, 1);
    // The sample comes back in red, green, blue, alpha order, although the shared frame stores
    // blue first.
    EXPECT_EQ((Rgba{metrics.sampleRed, metrics.sampleGreen, metrics.sampleBlue, metrics.sampleAlpha}),
              (Rgba{7, 8, 9, 10}));
    EXPECT_EQ(metrics.nonBlackCount, 1u);
    EXPECT_FALSE(CompleteMemfdFrameHandoff(nullptr, true, nullptr, &metrics, error, sizeof error));
    EXPECT_STREQ(error, "invalid Metal handoff state");
}

TEST_F(SurfacelessEGLContextTest, CapturesRawOrPpmUpright) {
    open(5, 3);
    TempDir dir;
    // Blue covers the whole frame first and red then replaces the top row; the other order would
    // wipe out the red.
    fill(0, 0, 5, 3, 0, 0, 255);
    fill(0, 0, 5, 1, 255, 0, 0); // top row red
    const std::string header = "P6\n5 3\n255\n";
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t firstPixel;
        std::size_t pixelBytes;
    };
    // The extension picks the format. Only .rgba gives raw pixels, 5 * 3 * 4 = 60 bytes with no
    // header; .ppm and a name without extension both give the 11-byte header and 45 bytes of RGB,
    // 56 in all.
    for (Case c : {Case{"frame.rgba", 5 * 3 * 4, 0, 4}, {"frame.ppm", header.size() + 5 * 3 * 3, header.size(), 3},
                   {"frame", header.size() + 5 * 3 * 3, header.size(), 3}}) {
        const std::string path = (dir.path() / c.name).string();
        char error[256] = {};
        ASSERT_TRUE(CompleteSurfacelessEGLFrame(context, path.c_str(), nullptr, nullptr, nullptr, error, sizeof error))
            << error;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), c.size) << c.name;
        // A first pixel at offset 0 marks the raw row, which has no header to compare.
        if (c.firstPixel != 0) {
            EXPECT_EQ(bytes.substr(0, header.size()), header);
        }
        // Where char is signed, byte 255 reads as -1, so the cast is needed before comparing.
        EXPECT_EQ(std::uint8_t(bytes[c.firstPixel]), 255) << c.name; // red, top row first
        EXPECT_EQ(std::uint8_t(bytes[c.firstPixel + 2]), 0) << c.name;
        // The last pixel starts at 60 - 4 = 56 in the raw file and at 56 - 3 = 53 in a PPM; its
        // blue byte is two further on in both.
        const std::size_t last = bytes.size() - c.pixelBytes;
        EXPECT_EQ(std::uint8_t(bytes[last + 2]), 255) << c.name; // blue, bottom row last
    }
    char error[256] = {};
    // The parent directory is never created, so opening the file fails. The message carries the
    // whole path, which is why the buffer is larger than in other tests.
    const std::string bad = (dir.path() / "missing" / "frame.ppm").string();
    EXPECT_FALSE(CompleteSurfacelessEGLFrame(context, bad.c_str(), nullptr, nullptr, nullptr, error, sizeof error));
    EXPECT_EQ(std::string(error), "cannot write diagnostic image: " + bad);
}

} // namespace
} // namespace vestari::testing
