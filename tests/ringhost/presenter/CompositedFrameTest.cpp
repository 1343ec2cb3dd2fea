/*
 * Checks that the 3D wrapper forwards its calls and that tile layers and the 3D picture are
 * stacked in the right order. One test watches a recording renderer; the fixture's tests draw into
 * a 496 by 384 context and read pixels back. In the full frame the tile renderer passes its bottom
 * layers through a process-wide hook, the stub draws its triangle, and the presenter blends the
 * top surface over both. The fixture installs the hook last and removes it first.
 */
#include <fstream>
#include <string>
#include <vector>

#include "ringhost/CompositedRender3D.h"
#include "ringhost/gl/GlContext.h"
#include "ringhost/render2d/TileMemory.h"
#include "support/TestSupport.h"

namespace vestari::testing {
namespace {

// Records what the wrapper forwards.
class Recording3D : public IRender3D {
public:
    void RenderFrame() override { calls += "render "; }
    void BeginFrame() override { calls += "begin "; }
    void EndFrame() override { calls += "end "; }
    void UploadTextures(unsigned level, unsigned, unsigned, unsigned, unsigned) override {
        calls += "textures" + std::to_string(level) + " ";
    }
    void AttachMemory(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                      const std::uint16_t*) override {
        calls += "memory ";
    }
    void SetStepping(int stepping) override { calls += "stepping" + std::to_string(stepping) + " "; }
    int Init(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) override { return 0; }
    void SetSunClamp(bool) override { calls += "sun "; }
    void SetSignedShade(bool) override { calls += "shade "; }
    // The half makes a forwarded value differ from the 0.0 that a wrapper without a renderer
    // returns: layer 1 gives 1.5.
    float GetLosValue(int layer) override { return float(layer) + 0.5f; }
    std::string calls;
};

TEST(CompositedRender3DTest, ForwardsToTheRendererOrDoesNothing) {
    // With no renderer behind it the wrapper must survive the calls, report failure from Init as 1
    // and answer 0 for the line of sight.
    CompositedRender3D empty(nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.Init(0, 0, 496, 384, 496, 384), 1);
    EXPECT_EQ(empty.GetLosValue(2), 0.0f);
    empty.RenderFrame();
    empty.BeginFrame();

    Recording3D real;
    CompositedRender3D wrapper(&real, nullptr, nullptr);
    EXPECT_EQ(wrapper.Init(0, 0, 496, 384, 496, 384), 0);
    wrapper.BeginFrame();
    wrapper.UploadTextures(3, 0, 0, 8, 8);
    wrapper.AttachMemory(nullptr, nullptr, nullptr, nullptr, nullptr);
    wrapper.SetStepping(0x21);
    wrapper.SetSunClamp(true);
    wrapper.SetSignedShade(false);
    wrapper.RenderFrame();
    wrapper.EndFrame();
    EXPECT_EQ(wrapper.GetLosValue(1), 1.5f);
    // Init and GetLosValue leave no mark, so the string starts at BeginFrame. The stepping is
    // written in decimal: 0x21 is 33.
    EXPECT_EQ(real.calls, "begin textures3 memory stepping33 sun shade render end ");

    GlesStubRender3D stub;
    EXPECT_EQ(stub.Init(0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(stub.GetLosValue(0), 0.0f);
}

class CompositedFrameTest : public GlContextTest {
protected:
    void SetUp() override {
        open(496, 384);
        ASSERT_TRUE(presenter.Init());
        presenter.Resize(496, 384);
        g_presenter = &presenter;
        CRender2D::SetTileBlitHook(CompositedTileBlit);
    }
    void TearDown() override {
        // The hook goes first so that no tile draw can reach a presenter that is being shut down.
        // The presenter is shut down before the base class takes the context away.
        CRender2D::SetTileBlitHook({});
        g_presenter = nullptr;
        presenter.Shutdown();
        GlContextTest::TearDown();
    }
    GlesPresenter presenter;
};

TEST_F(CompositedFrameTest, BottomStubTriangleAndBlendedTopInTheCapture) {
    ConfigTree config;
    CRender2D render2D(config);
    render2D.Init(0, 0, 496, 384, 496, 384);
    TileMemory memory;
    memory.attach(render2D);
    // Bottom: layer 0 opaque green everywhere. Top: layer 2 red at alpha 128 on x 256 and up.
    memory.setFourBit(0, true);
    memory.fillLayer(0, 0x0010);
    // The pattern's nibbles are all 1, so name 0x0010 selects palette entry 0x10 + 1 = 0x11. The
    // top layer does the same with 0x0020 and entry 0x21.
    memory.setPattern4AllLines(0x0010, 0x11111111);
    memory.palette0[0x11] = palette_colour(255, 0, 255, 0);
    memory.enable(0);
    memory.setFourBit(2, true);
    memory.setOnTop(2, true);
    memory.fillLayer(2, 0x0020);
    memory.setPattern4AllLines(0x0020, 0x11111111);
    memory.palette1[0x21] = palette_colour(128, 255, 0, 0);
    for (unsigned y = 0; y < 384; ++y) {
        // A mask bit spans 32 pixels, leftmost first: the eight clear bits of 0x00FF hide the
        // layer up to x 256.
        memory.setMask(y, 2, 0x00FF);
    }
    memory.enable(2);

    GlesStubRender3D stub;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The core's order: 2D pre-render and bottom (through the hook), the 3D frame, 2D top,
    // then the top layers blended over everything.
    stub.BeginFrame();
    ASSERT_TRUE(stub.Ready());
    render2D.PreRenderFrame();
    render2D.RenderFrameBottom();
    stub.RenderFrame();
    render2D.RenderFrameTop();
    presenter.UpdateFrameARGB(render2D.TopSurface().data(), 496, 384);
    presenter.Render(true);

    TempDir dir;
    const std::string path = (dir.path() / "frame.ppm").string();
    char error[256] = {};
    std::uint32_t count = 0;
    ASSERT_TRUE(CompleteSurfacelessEGLFrame(context, path.c_str(), &count, nullptr, nullptr, error, sizeof error)) << error;
    EXPECT_EQ(count, 496u * 384u);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string header = "P6\n496 384\n255\n";
    // Must hold before the lambda below indexes the bytes, since it checks no bounds: 15 header
    // bytes and 571392 of pixels.
    ASSERT_EQ(bytes.size(), header.size() + 496u * 384u * 3u);
    const auto at = [&](int x, int y) {
        const std::size_t i = header.size() + (std::size_t(y) * 496 + x) * 3;
        return Rgba{std::uint8_t(bytes[i]), std::uint8_t(bytes[i + 1]), std::uint8_t(bytes[i + 2])};
    };
    EXPECT_EQ(at(8, 8), (Rgba{38, 51, 115}));     // the stub's triangle, top left
    EXPECT_EQ(at(2, 2), (Rgba{0, 255, 0}));
    EXPECT_EQ(at(100, 200), (Rgba{0, 255, 0}));   // bottom layer alone
    EXPECT_EQ(at(495, 383), at(300, 100));        // the top layer covers its part evenly
    const Rgba blended = at(300, 100);
    // Red at alpha 128 over green: 255 * 128 / 255 = 128 red, and 127 of green remains. The
    // tolerance of 1 allows for rounding.
    EXPECT_NEAR(blended[0], 128, 1);
    EXPECT_NEAR(blended[1], 127, 1);
    EXPECT_EQ(blended[2], 0);
}

TEST_F(CompositedFrameTest, WrapperLaysTheTwoDFrameBeforeTheScene) {
    ConfigTree config;
    CRender2D render2D(config);
    render2D.Init(0, 0, 0, 0, 0, 0); // an opaque black output frame
    GlesStubRender3D stub;
    CompositedRender3D wrapper(&stub, &render2D, &presenter);
    // White is in neither picture, so black at (200, 200) proves the 2D frame was drawn, and the
    // triangle at (8, 8) proves it was drawn first.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    wrapper.RenderFrame();
    const auto pixels = frame();
    EXPECT_EQ(pixelAt(pixels, 8, 8), (Rgba{38, 51, 115, 255}));
    EXPECT_EQ(pixelAt(pixels, 200, 200), (Rgba{0, 0, 0, 255}));
}

} // namespace
} // namespace vestari::testing
