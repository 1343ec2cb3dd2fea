/*
 * Builds a small GL ES 3 program and uses it to show a CPU-side pixel buffer as a four-vertex
 * strip. Init makes the GL objects, Resize and UpdateFrameARGB supply the two sizes from which the
 * quad is computed, and Render draws with whatever was uploaded last. The methods share GL object
 * names in which 0 means absent, and several of them test for that before they work. The calls
 * need the same current GL context, Shutdown included.
 */
#include "ringhost/GlesPresenter.h"

#include <SDL.h>

#include <algorithm>
#include <string>

namespace vestari {

namespace {

const char* const kVertexSource = R"(#version 300 es
precision highp float;
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
out vec2 vUv;
void main() {
    vUv = aUv;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";

const char* const kFragmentSource = R"(#version 300 es
precision mediump float;
precision lowp sampler2D;
in vec2 vUv;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
    fragColor = texture(uTex, vUv);
}
)";

// Shader sources may start with a byte-order mark or blank lines; "#version" must come first.
const char* skip_leading(const char* source) {
    // The tests stop at the first mismatch, so a string shorter than three bytes is not read past
    // its terminator.
    if (static_cast<unsigned char>(source[0]) == 0xEF && static_cast<unsigned char>(source[1]) == 0xBB &&
        static_cast<unsigned char>(source[2]) == 0xBF) {
        source += 3;
    }
    while (*source == ' ' || *source == '\t' || *source == '\r' || *source == '\n') {
        ++source;
    }
    return source;
}

// Returns 0 on failure, after logging under the owner's name, and leaves no shader object behind.
// On success the caller owns the shader.
GLuint compile(const char* owner, GLenum type, const char* source) {
    if (source == nullptr) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s: null shader source", owner);
        return 0;
    }
    const char* text = skip_leading(source);
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s: glCreateShader(%u) failed (err=0x%x)", owner, type,
                     glGetError());
        return 0;
    }
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s: shader compile failed (%s):\n%s", owner,
                     type == GL_VERTEX_SHADER ? "VS" : "FS", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

GLuint BuildGlesProgram(const char* owner, const char* vertexSource, const char* fragmentSource) {
    const GLuint vs = compile(owner, GL_VERTEX_SHADER, vertexSource);
    if (vs == 0) {
        return 0;
    }
    const GLuint fs = compile(owner, GL_FRAGMENT_SHADER, fragmentSource);
    if (fs == 0) {
        // The vertex shader is already compiled at this point and would leak if only the fragment
        // shader failed.
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it. GL frees it together with the program, so no
    // later cleanup has to know the shaders.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s: program link failed:\n%s", owner, log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Returns false when the program could not be built. The texture is created in either case, so
// uploads still work then, while Render returns early because program_ is 0.
bool GlesPresenter::Init() {
    program_ = BuildGlesProgram("GlesPresenter", kVertexSource, kFragmentSource);
    if (program_ != 0) {
        texLocation_ = glGetUniformLocation(program_, "uTex");
        glGenVertexArrays(1, &vertexArray_);
        glGenBuffers(1, &vertexBuffer_);
        glBindVertexArray(vertexArray_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        // Reserves the 64 bytes of quad_ without content. UpdateQuadVerts later fills them with
        // glBufferSubData, which needs storage of this size to exist.
        glBufferData(GL_ARRAY_BUFFER, sizeof quad_, nullptr, GL_DYNAMIC_DRAW);
        glEnableVertexAttribArray(0);
        // Each vertex is four floats, 16 bytes: the position at offset 0 and the texture
        // coordinate at offset 8. The vertex array remembers the buffer bound here, so Render
        // binds only the vertex array.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // The texture has a single level. GL's default minifying filter expects mipmaps and would
    // leave it incomplete, so the filter has to be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return program_ != 0;
}

void GlesPresenter::Resize(int width, int height) {
    // A size of 0 or less becomes 1, which keeps the divisions in UpdateQuadVerts away from zero.
    viewportWidth_ = width < 2 ? 1 : width;
    viewportHeight_ = height < 2 ? 1 : height;
    UpdateQuadVerts();
}

void GlesPresenter::UpdateQuadVerts() {
    // Resize and the first frame can come in either order. The quad is computed once both sizes
    // are known.
    if (viewportWidth_ <= 0 || viewportHeight_ <= 0 || frameWidth_ <= 0 || frameHeight_ <= 0) {
        return;
    }
    // The smaller ratio makes the whole frame fit. A 496x384 frame in a 1920x1080 viewport gives
    // min(2.8125, 3.87) = 2.8125, so h is 2.0, the full clip-space height, and w is 2 * 2.8125 *
    // 496 / 1920 = 1.453, leaving bars at the left and right.
    const float fit = std::min(float(viewportHeight_) / float(frameHeight_), float(viewportWidth_) / float(frameWidth_));
    const float w = stretch_ ? 2.0f : 2.0f * fit * float(frameWidth_) / float(viewportWidth_);
    const float h = stretch_ ? 2.0f : 2.0f * fit * float(frameHeight_) / float(viewportHeight_);
    // Strip order: bottom left, bottom right, top left, top right. The lower corners take v = 1
    // because the first row of pixels is the top of the picture.
    const float quad[16] = {-w / 2, -h / 2, 0, 1, w / 2, -h / 2, 1, 1, -w / 2, h / 2, 0, 0, w / 2, h / 2, 1, 0};
    std::copy(quad, quad + 16, quad_);
    if (vertexBuffer_ != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad_, quad_);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
}

void GlesPresenter::UpdateFrameARGB(const std::uint32_t* pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0 || texture_ == 0) {
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Texture storage is made anew only when the frame size changes. Other frames overwrite it in
    // place.
    if (width != frameWidth_ || height != frameHeight_) {
        frameWidth_ = width;
        frameHeight_ = height;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        UpdateQuadVerts();
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    // The buffer only grows, so alternating frame sizes do not reallocate it each time.
    staging_.resize(std::max(staging_.size(), count * 4));
    std::uint8_t* out = staging_.data();
    for (std::size_t i = 0; i < count; ++i) {
        // Reorders ARGB words into the R, G, B, A bytes GL expects: 0x80FF4020 becomes FF 40 20
        // 80. Shifting instead of copying memory keeps this independent of byte order.
        const std::uint32_t p = pixels[i];
        *out++ = std::uint8_t(p >> 16);
        *out++ = std::uint8_t(p >> 8);
        *out++ = std::uint8_t(p);
        *out++ = std::uint8_t(p >> 24);
    }
    // Rows are packed without padding. If other code had left an alignment of 8, rows of an odd
    // width would be read from the wrong offsets.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlesPresenter::Render(bool blend) {
    if (program_ == 0 || vertexArray_ == 0 || texture_ == 0 || viewportWidth_ <= 0 || viewportHeight_ <= 0) {
        return;
    }
    glViewport(0, 0, viewportWidth_, viewportHeight_);
    // Other drawing in the same context may have left these tests on, and they could discard the
    // quad. The earlier state is not restored afterwards.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    if (blend) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // Expects colours not premultiplied by alpha: an alpha of 0.25 gives a quarter of the
        // frame and three quarters of what is already there.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // glUniform1i acts on the program in use, so it has to follow glUseProgram.
    glUniform1i(texLocation_, 0);
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// Resetting the names to 0 makes a second call harmless and lets Init run again. Clearing the
// frame size matters too: the next upload then allocates storage for the new texture instead of
// writing into one that has none.
void GlesPresenter::Shutdown() {
    if (texture_ != 0) {
        glDeleteTextures(1, &texture_);
    }
    if (vertexBuffer_ != 0) {
        glDeleteBuffers(1, &vertexBuffer_);
    }
    if (vertexArray_ != 0) {
        glDeleteVertexArrays(1, &vertexArray_);
    }
    if (program_ != 0) {
        glDeleteProgram(program_);
    }
    texture_ = vertexBuffer_ = vertexArray_ = program_ = 0;
    texLocation_ = -1;
    // Swapping with an empty vector releases the memory, which clear() would keep as capacity.
    std::vector<std::uint8_t>().swap(staging_);
    viewportWidth_ = viewportHeight_ = frameWidth_ = frameHeight_ = 0;
}

} // namespace vestari
