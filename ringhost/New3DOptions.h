#pragma once
// The two changes the runtime makes to the 3D renderer: the RAM vertex clamp over the
// renderer's vertex-buffer layout, and the simple unlit shader pair.
#include <GLES3/gl3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ringhost/ConfigTree.h"

namespace vestari {

struct FVertex {
    float pos[4];
    float normal[3];
    float texcoords[2];
    std::uint8_t color[4];
    float faceNormal[3];
    float fixedShade;
};
static_assert(sizeof(FVertex) == 56, "the vertex buffer layout counts 56 bytes a vertex");

constexpr std::size_t kMaxROMVertices = 500000;
constexpr std::size_t kMaxRAMVertices = 150000;
constexpr std::size_t kVertexBufferBytes = (kMaxROMVertices + kMaxRAMVertices) * sizeof(FVertex); // 36,400,000
constexpr std::size_t kRAMVertexByteOffset = kMaxROMVertices * sizeof(FVertex);                   // 28,000,000

// Per renderer object: warns once, then clamps silently.
class RamVertexClamp {
public:
    // Cuts the frame's RAM list to its region when "AndroidClampRamVerts" (true when absent) is on.
    void Apply(const ConfigTree& config, std::vector<FVertex>& ramVertices);
    bool Warned() const { return warned_; }

private:
    bool warned_ = false;
};

// How many RAM vertices the buffer's RAM region takes from a list of `count`.
inline std::size_t RamVerticesUploaded(std::size_t count) { return count < kMaxRAMVertices ? count : kMaxRAMVertices; }

// A RAM mesh (first vertex counted from the buffer's start) is drawn only when all its
// vertices were uploaded; the others would read stale data or past the buffer.
inline bool RamMeshUploaded(std::size_t firstVertex, std::size_t vertexCount, std::size_t uploaded) {
    return firstVertex >= kMaxROMVertices && firstVertex - kMaxROMVertices + vertexCount <= uploaded;
}

// Uploads the RAM list into the bound array buffer at the RAM region; returns the vertices uploaded.
std::size_t UploadRamVertices(const std::vector<FVertex>& ramVertices);

// The renderer's shader program.
class R3DShader {
public:
    static constexpr int kUniformCount = 34;
    static const char* const kUniformNames[kUniformCount];

    // The renderer's own pair, used unless "AndroidSimpleShader" is on.
    R3DShader(const ConfigTree& config, const char* normalVertex, const char* normalFragment)
        : config_(config), normalVertex_(normalVertex), normalFragment_(normalFragment) {}
    ~R3DShader();

    // Both sources are ignored (the renderer passes none); always true.
    bool LoadShader(const char* vertexSource = nullptr, const char* fragmentSource = nullptr);

    GLuint Program() const { return program_; }
    GLint Uniform(int index) const { return uniforms_[index]; }
    GLint Uniform(const char* name) const;

    static const char* const kSimpleVertex;
    static const char* const kSimpleFragment;

private:
    const ConfigTree& config_;
    const char* normalVertex_;
    const char* normalFragment_;
    GLuint program_ = 0;
    GLuint vertexShader_ = 0;
    GLuint fragmentShader_ = 0;
    GLint uniforms_[kUniformCount] = {};
};

} // namespace vestari
