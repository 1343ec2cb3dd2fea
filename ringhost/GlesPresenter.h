#pragma once
#include <GLES3/gl3.h>

#include <cstdint>
#include <vector>

namespace vestari {

// Draws an ARGB surface as one textured quad into the current framebuffer, aspect-fitted
// (or stretched), opaque or alpha-blended.
class GlesPresenter {
public:
    bool Init();
    void Resize(int width, int height);
    void UpdateFrameARGB(const std::uint32_t* pixels, int width, int height);
    void Render(bool blend);
    void Shutdown();

    void SetStretch(bool stretch) { stretch_ = stretch; }
    int ViewportWidth() const { return viewportWidth_; }
    int ViewportHeight() const { return viewportHeight_; }
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    GLuint Texture() const { return texture_; }
    const float* QuadVertices() const { return quad_; }

private:
    void UpdateQuadVerts();

    std::int32_t viewportWidth_ = 0;
    std::int32_t viewportHeight_ = 0;
    std::int32_t frameWidth_ = 0;
    std::int32_t frameHeight_ = 0;
    bool stretch_ = false;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    GLuint vertexBuffer_ = 0;
    GLuint texture_ = 0;
    GLint texLocation_ = -1;
    float quad_[16] = {};
    std::vector<std::uint8_t> staging_;
};

// Compiles and links a GLSL ES pair, logging failures under `owner` ("GlesPresenter: ...").
GLuint BuildGlesProgram(const char* owner, const char* vertexSource, const char* fragmentSource);

} // namespace vestari
