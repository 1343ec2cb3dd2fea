/*
 * Caps the RAM vertex list at its region of the vertex buffer, uploads it, and builds the 3D
 * shader program from either the renderer's sources or a simple unlit pair. Apply shortens the
 * list first and UploadRamVertices then copies it. The count that returns is what RamMeshUploaded
 * needs to decide whether a mesh can be drawn. LoadShader needs a current GL context and fills the
 * uniform table that both Uniform lookups read.
 */
#include "ringhost/New3DOptions.h"

#include <EGL/egl.h>

#include <cstdio>
#include <cstring>

#include "ringhost/LinkLog.h"

namespace vestari {

void RamVertexClamp::Apply(const ConfigTree& config, std::vector<FVertex>& ramVertices) {
    const bool clamp = config.has("AndroidClampRamVerts") ? config.boolean("AndroidClampRamVerts") : true;
    // A list of exactly 150000 vertices still fits and passes untouched.
    if (!clamp || ramVertices.size() <= kMaxRAMVertices) {
        return;
    }
    if (!warned_) {
        ErrorLog("New3D: RAM vertex buffer overflow (size=%zu, max=%d). Clamping.", ramVertices.size(),
                 int(kMaxRAMVertices));
        // Only the message is limited to once per object; the resize below runs for each oversized
        // list.
        warned_ = true;
    }
    ramVertices.resize(kMaxRAMVertices);
}

// Needs the vertex buffer bound to GL_ARRAY_BUFFER. A list of 160000 gives count 150000, so
// 8,400,000 bytes go in at offset 28,000,000 and end exactly at the buffer's 36,400,000.
std::size_t UploadRamVertices(const std::vector<FVertex>& ramVertices) {
    // With the clamp off a longer list still must not run past the buffer.
    const std::size_t count = RamVerticesUploaded(ramVertices.size());
    if (count > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(kRAMVertexByteOffset), GLsizeiptr(count * sizeof(FVertex)),
                        ramVertices.data());
    }
    return count;
}

// The position here is the index taken by Uniform(int), so reordering changes what callers set.
// The list must fill all 34 entries, since Uniform(const char*) passes each one to strcmp.
const char* const R3DShader::kUniformNames[kUniformCount] = {
    "tex1",           "tex2",         "textureEnabled",  "microTexture",   "textureAlpha",    "alphaTest",
    "microTextureScale", "baseTexSize", "textureInverted", "textureWrapMode", "fogIntensity",  "fogDensity",
    "fogStart",       "fogColour",    "fogAttenuation",  "fogAmbient",     "lighting",        "lightEnabled",
    "sunClamp",       "intensityClamp", "shininess",     "specularValue",  "specularEnabled", "fixedShading",
    "translatorMap",  "spotEllipse",  "spotRange",       "spotColor",      "spotFogColor",    "modelScale",
    "projMat",        "modelMat",     "hardwareStep",    "discardAlpha"};

// Attribute locations 0 to 5 must agree with the caller's vertex setup. fsKeep gives the normals
// and fixed shade a use in a shader that does no lighting.
const char* const R3DShader::kSimpleVertex = R"(#version 300 es
precision highp float;
precision highp int;
layout(location = 0) in vec4 inVertex;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec4 inColour;
layout(location = 4) in vec3 inFaceNormal;
layout(location = 5) in float inFixedShade;
uniform float modelScale;
uniform mat4 modelMat;
uniform mat4 projMat;
uniform bool translatorMap;
out vec2 fsTexCoord;
out vec4 fsColor;
out float fsAlpha;
out vec3 fsKeep;
void main() {
    vec4 colour = inColour;
    if (translatorMap) {
        colour.rgb *= 16.0;
    }
    fsTexCoord = inTexCoord;
    fsColor = colour;
    fsAlpha = colour.a;
    fsKeep = inNormal + inFaceNormal + vec3(inFixedShade);
    gl_Position = projMat * modelMat * inVertex;
}
)";

// Without a texture tex stays at 1.0, so the alpha test passes. With one, a texel alpha of 0.1 is
// below 32/255 (about 0.125) and is discarded. fsKeep is multiplied by zero and adds no colour.
const char* const R3DShader::kSimpleFragment = R"(#version 300 es
precision mediump float;
uniform sampler2D tex1;
uniform int textureEnabled;
uniform int textureAlpha;
uniform int alphaTest;
uniform int discardAlpha;
in vec2 fsTexCoord;
in vec4 fsColor;
in float fsAlpha;
in vec3 fsKeep;
out vec4 outColor;
void main() {
    vec4 colour = fsColor;
    vec4 tex = vec4(1.0);
    if (textureEnabled != 0) {
        tex = texture(tex1, fsTexCoord);
        if (textureAlpha != 0) {
            colour *= tex;
        } else {
            colour.rgb *= tex.rgb;
        }
    }
    colour.rgb += fsKeep * 0.0;
    if (alphaTest != 0 && tex.a < 32.0 / 255.0) {
        discard;
    }
    if (discardAlpha != 0 && colour.a < 0.99) {
        discard;
    }
    outColor = colour;
}
)";

namespace {

void print_log(const char* log) {
    if (log[0] != '\0') {
        std::printf("%s\n", log);
    }
}

} // namespace

R3DShader::~R3DShader() {
    // The renderer's context may be gone already; GL names die with it.
    if (program_ != 0 && eglGetCurrentContext() != EGL_NO_CONTEXT) {
        // Shaders still attached are only marked here and go when the program is deleted.
        glDeleteShader(vertexShader_);
        glDeleteShader(fragmentShader_);
        glDeleteProgram(program_);
    }
}

bool R3DShader::LoadShader(const char*, const char*) {
    config_.boolean("QuadRendering"); // read and ignored; a missing key is the configuration's error
    const bool simple = config_.has("AndroidSimpleShader") && config_.boolean("AndroidSimpleShader");
    const char* vertex = simple ? kSimpleVertex : normalVertex_;
    const char* fragment = simple ? kSimpleFragment : normalFragment_;

    program_ = glCreateProgram();
    vertexShader_ = glCreateShader(GL_VERTEX_SHADER);
    fragmentShader_ = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vertexShader_, 1, &vertex, nullptr);
    glShaderSource(fragmentShader_, 1, &fragment, nullptr);
    for (GLuint shader : {vertexShader_, fragmentShader_}) {
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[4096] = {};
            // The buffer starts zeroed, so if GL writes no log print_log sees an empty string and
            // prints nothing.
            glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
            print_log(log);
        }
    }
    glAttachShader(program_, vertexShader_);
    glAttachShader(program_, fragmentShader_);
    glLinkProgram(program_);
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[4096] = {};
        glGetProgramInfoLog(program_, sizeof log - 1, nullptr, log);
        print_log(log);
    }
    for (int i = 0; i < kUniformCount; ++i) {
        // A name the linked program doesn't use gets -1, which glUniform calls silently ignore, so
        // one table serves both shader pairs.
        uniforms_[i] = glGetUniformLocation(program_, kUniformNames[i]);
    }
    return true;
}

// Returns -1 both for a name outside the table and for one the program doesn't use.
GLint R3DShader::Uniform(const char* name) const {
    for (int i = 0; i < kUniformCount; ++i) {
        if (std::strcmp(kUniformNames[i], name) == 0) {
            return uniforms_[i];
        }
    }
    return -1;
}

} // namespace vestari
