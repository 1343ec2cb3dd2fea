#include <cstring>

#include "ringhost/RinghostTestSupport.h"
#include "ringhost/gl/GlContext.h"
#include "standin3d/StandInNew3D.h"

namespace vestari::testing {
namespace {

FVertex vertex(float x, float y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255, float u = 0.5f,
               float v = 0.5f) {
    FVertex out{};
    out.pos[0] = x;
    out.pos[1] = y;
    // With w at 1 and z left at 0, positions of -1 and 1 reach exactly the edges of the target.
    // The default texture coordinates are the middle of the texture.
    out.pos[3] = 1;
    out.texcoords[0] = u;
    out.texcoords[1] = v;
    out.color[0] = r;
    out.color[1] = g;
    out.color[2] = b;
    out.color[3] = a;
    return out;
}

// Two triangles covering the whole target.
std::vector<FVertex> screen_quad(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {vertex(-1, -1, r, g, b), vertex(1, -1, r, g, b), vertex(-1, 1, r, g, b),
            vertex(1, -1, r, g, b),  vertex(1, 1, r, g, b),  vertex(-1, 1, r, g, b)};
}

class New3DOptionsTest : public GlContextTest {
protected:
    void SetUp() override {
        open(4, 4);
        // The shader loader throws if this key is absent, as the last test shows, so it must be
        // set before any renderer is built.
        config.set("QuadRendering", false);
    }
    std::unique_ptr<StandInNew3D> renderer() {
        auto r = std::make_unique<StandInNew3D>(config);
        r->SetStepping(0x21);
        EXPECT_EQ(r->Init(0, 0, 496, 384, 496, 384), 0);
        return r;
    }
    // Reads one vertex back from GL, so it shows what was really uploaded and not what the
    // renderer's own vector holds. If mapping fails, the result is an all-zero vertex.
    FVertex uploadedAt(const StandInNew3D& r, std::size_t vertexIndex) {
        glBindBuffer(GL_ARRAY_BUFFER, r.vertexBuffer());
        const void* p = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(vertexIndex * sizeof(FVertex)), sizeof(FVertex),
                                         GL_MAP_READ_BIT);
        FVertex out{};
        if (p != nullptr) {
            std::memcpy(&out, p, sizeof out);
        }
        glUnmapBuffer(GL_ARRAY_BUFFER);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return out;
    }
    GLuint texel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const std::uint8_t bytes[4] = {r, g, b, a};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
        // GL's default minifying filter expects mipmaps, and a texture with a single level would
        // be incomplete and not sample its colour.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(texture);
        return texture;
    }
    void TearDown() override {
        // The textures go before the base class's TearDown, while the context they belong to still
        // exists.
        glDeleteTextures(GLsizei(textures.size()), textures.data());
        GlContextTest::TearDown();
    }
    Rgba drawQuad(StandInNew3D& r, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        // The blue background tells the outcomes apart: if the quad is discarded, the sampled
        // pixel keeps blue at 255.
        fill(0, 0, 4, 4, 0, 0, 255);
        r.ramVertices = screen_quad(red, green, blue);
        // A mesh is a first vertex and a count. Indices run over the whole buffer, with the RAM
        // region after the ROM vertices, so this one covers the six vertices just set.
        r.ramMeshes = {{kMaxROMVertices, 6}};
        r.RenderFrame();
        return pixelAt(frame(), 1, 1);
    }

    ConfigTree config;
    std::vector<GLuint> textures;
};

TEST_F(New3DOptionsTest, RamVerticesClampToTheirRegionWarningOncePerRenderer) {
    SDLLogCapture log;
    const std::string warning = "New3D: RAM vertex buffer overflow (size=150001, max=150000). Clamping.";
    auto first = renderer();
    struct Frame {
        std::size_t vertices;
        std::size_t kept;
        std::size_t warnings; // so far
    };
    // Exactly 150,000 vertices fit and log nothing. One more is cut off with a warning, and the
    // same overflow in the next frame is cut off silently.
    for (Frame f : {Frame{150000, 150000, 0}, {150001, 150000, 1}, {150001, 150000, 1}}) {
        first->ramVertices.assign(f.vertices, vertex(0, 0, 1, 2, 3));
        // Marks the last vertex that may survive. Finding its 0.25 in the GL buffer afterwards
        // shows that the clamp drops the end and that the region's offset is right.
        first->ramVertices[149999] = vertex(0.25f, 0, 9, 9, 9);
        first->RenderFrame();
        EXPECT_EQ(first->ramVertices.size(), f.kept) << f.vertices;
        EXPECT_EQ(first->uploadedRam, f.kept);
        EXPECT_EQ(log.count(warning), f.warnings) << f.vertices;
    }
    EXPECT_EQ(uploadedAt(*first, kMaxROMVertices + 149999).pos[0], 0.25f);
    // The warning is remembered per renderer, so a new one logs it again and the total becomes 2.
    auto second = renderer();
    second->ramVertices.assign(150001, vertex(0, 0, 1, 2, 3));
    second->RenderFrame();
    EXPECT_EQ(log.count(warning), 2u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    config.set("AndroidClampRamVerts", false);
    auto unclamped = renderer();
    unclamped->ramVertices.assign(150001, vertex(0, 0, 1, 2, 3));
    unclamped->RenderFrame();
    // With the option off the vector keeps its extra vertex and no warning is logged; the next
    // test shows that the upload is limited all the same.
    EXPECT_EQ(unclamped->ramVertices.size(), 150001u);
    EXPECT_FALSE(unclamped->clamp().Warned());
    EXPECT_EQ(log.count(warning), 2u);
}

// Meshes past what was uploaded used to be drawn: stale vertices after a clamp, and reads
// past the 36,400,000-byte buffer with the clamp off.
TEST_F(New3DOptionsTest, RamMeshesPastTheUploadAreSkipped) {
    for (bool clampOn : {true, false}) {
        config.set("AndroidClampRamVerts", clampOn);
        auto r = renderer();
        r->ramVertices.assign(150010, vertex(0, 0, 1, 2, 3));
        r->ramMeshes = {{kMaxROMVertices, 3},                   // inside
                        {kMaxROMVertices + 149997, 3},          // the last three uploaded
                        {kMaxROMVertices + 149998, 3},          // one past the region
                        {kMaxROMVertices + 150005, 5}};         // wholly past it
        r->RenderFrame();
        EXPECT_EQ(r->uploadedRam, 150000u) << clampOn;
        // A mesh is drawn only if it ends within the upload: 149,997 + 3 = 150,000 fits, 149,998 +
        // 3 does not. A mesh that is partly outside is skipped whole, not shortened.
        EXPECT_EQ(r->drawnMeshes, 2u) << clampOn;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << clampOn;
    }
    // The difference of 8,400,000 bytes is the RAM region, 56 bytes for each of 150,000 vertices.
    EXPECT_EQ(kVertexBufferBytes, 36400000u);
    EXPECT_EQ(kRAMVertexByteOffset, 28000000u);
}

TEST_F(New3DOptionsTest, SimplePairIsTextureTimesColour) {
    config.set("AndroidSimpleShader", true);
    auto r = renderer();
    // GL gives -1 for a uniform the program does not use, which shows that the simple pair was
    // loaded.
    EXPECT_EQ(r->shader().Uniform("fogIntensity"), -1);
    EXPECT_NE(r->shader().Uniform("tex1"), -1);
    EXPECT_NE(r->shader().Uniform("translatorMap"), -1);
    r->state.textureEnabled = 1;
    r->state.textureAlpha = 1;
    r->state.texture = texel(255, 128, 255, 255);
    const Rgba lit = drawQuad(*r, 128, 255, 64);
    // Each channel is texture times colour over 255: 255 x 128 / 255 = 128, 128 x 255 / 255 = 128,
    // and 255 x 64 / 255 = 64.
    EXPECT_NEAR(lit[0], 128, 1);
    EXPECT_NEAR(lit[1], 128, 1);
    EXPECT_NEAR(lit[2], 64, 1);

    r->state.alphaTest = 1;
    struct Case {
        std::uint8_t alpha;
        bool drawn;
    };
    // The cut lies between 31 / 255, about 0.122, and 32 / 255, about 0.125. The texel's alpha
    // decides this even with textureAlpha at 0.
    for (Case c : {Case{31, false}, {32, true}}) {
        r->state.texture = texel(255, 255, 255, c.alpha);
        r->state.textureAlpha = 0;
        const Rgba p = drawQuad(*r, 200, 0, 0);
        EXPECT_EQ(p[2] == 255, !c.drawn) << int(c.alpha); // the blue clear shows where discarded
    }
}

TEST_F(New3DOptionsTest, TranslatorMapScalesColoursInBothPairs) {
    for (bool simple : {true, false}) {
        config.set("AndroidSimpleShader", simple);
        auto r = renderer();
        r->state.translatorMap = 1;
        // The colours are small so that nothing saturates: at a scale of 16 the largest, 8,
        // becomes 128, and at 8 it becomes 64.
        const Rgba p = drawQuad(*r, 8, 4, 2);
        const int scale = simple ? 16 : 8; // the stand-in's own pair lights at half
        EXPECT_NEAR(p[0], 8 * scale, 1) << simple;
        EXPECT_NEAR(p[1], 4 * scale, 1) << simple;
        EXPECT_NEAR(p[2], 2 * scale, 1) << simple;
    }
}

TEST_F(New3DOptionsTest, LoadShaderNeedsQuadRenderingAndAlwaysSucceeds) {
    ConfigTree bare;
    R3DShader missing(bare, StandInNew3D::kNormalVertex, StandInNew3D::kNormalFragment);
    // An empty config has no QuadRendering key, and loading throws instead of assuming a default.
    EXPECT_THROW(missing.LoadShader(), ConfigKeyMissingError);
    R3DShader broken(config, "not a shader", "nor this");
    // Source that does not compile is still reported as success, so a caller cannot tell from the
    // return value. The uniform location of -1 is what gives it away.
    EXPECT_TRUE(broken.LoadShader());
    EXPECT_EQ(broken.Uniform(0), -1);
    // Uniforms are looked up by their place in this table, so its first and last names are pinned.
    EXPECT_STREQ(R3DShader::kUniformNames[0], "tex1");
    EXPECT_STREQ(R3DShader::kUniformNames[R3DShader::kUniformCount - 1], "discardAlpha");
}

} // namespace
} // namespace vestari::testing
