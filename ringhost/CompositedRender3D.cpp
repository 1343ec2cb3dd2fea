/*
 * Draws a frame in two passes: the 2D renderer's pixels go through the presenter, then the wrapped
 * 3D renderer draws on top. Other calls are forwarded to that 3D renderer and fall back to doing
 * nothing, or to a fixed result, when it is null. A second renderer can fill the same slot with a
 * plain triangle, building its GL objects on first use. The tile-blit hook is a free function, so
 * it reaches its presenter through a global pointer.
 */
#include "ringhost/CompositedRender3D.h"

namespace vestari {

GlesPresenter* g_presenter = nullptr;

void CompositedTileBlit(const std::uint32_t* pixels, unsigned width, unsigned height, bool blend) {
    if (width == 0 || height == 0 || pixels == nullptr || g_presenter == nullptr) {
        return;
    }
    // The pixels must be uploaded before Render, which takes no image of its own.
    g_presenter->UpdateFrameARGB(pixels, int(width), int(height));
    g_presenter->Render(blend);
}

void CompositedRender3D::RenderFrame() {
    // An empty 2D frame skips only this pass, so the 3D scene below is still drawn.
    if (presenter_ != nullptr && render2D_ != nullptr && !render2D_->Frame().empty()) {
        presenter_->UpdateFrameARGB(render2D_->Frame().data(), int(render2D_->Width()), int(render2D_->Height()));
        presenter_->Render(false);
    }
    if (render3D_ != nullptr) {
        render3D_->RenderFrame();
    }
}

void CompositedRender3D::BeginFrame() {
    if (render3D_ != nullptr) {
        render3D_->BeginFrame();
    }
}

void CompositedRender3D::EndFrame() {
    if (render3D_ != nullptr) {
        render3D_->EndFrame();
    }
}

void CompositedRender3D::UploadTextures(unsigned level, unsigned x, unsigned y, unsigned width, unsigned height) {
    if (render3D_ != nullptr) {
        render3D_->UploadTextures(level, x, y, width, height);
    }
}

void CompositedRender3D::AttachMemory(const std::uint32_t* cullingRAMLo, const std::uint32_t* cullingRAMHi,
                                      const std::uint32_t* polyRAM, const std::uint32_t* vrom,
                                      const std::uint16_t* textureRAM) {
    if (render3D_ != nullptr) {
        render3D_->AttachMemory(cullingRAMLo, cullingRAMHi, polyRAM, vrom, textureRAM);
    }
}

void CompositedRender3D::SetStepping(int stepping) {
    if (render3D_ != nullptr) {
        render3D_->SetStepping(stepping);
    }
}

int CompositedRender3D::Init(unsigned xOffset, unsigned yOffset, unsigned xRes, unsigned yRes, unsigned totalXRes,
                             unsigned totalYRes) {
    // Without a renderer this returns 1, the same value the stub's Init gives.
    return render3D_ != nullptr ? render3D_->Init(xOffset, yOffset, xRes, yRes, totalXRes, totalYRes) : 1;
}

void CompositedRender3D::SetSunClamp(bool enable) {
    if (render3D_ != nullptr) {
        render3D_->SetSunClamp(enable);
    }
}

void CompositedRender3D::SetSignedShade(bool enable) {
    if (render3D_ != nullptr) {
        render3D_->SetSignedShade(enable);
    }
}

float CompositedRender3D::GetLosValue(int layer) { return render3D_ != nullptr ? render3D_->GetLosValue(layer) : 0; }

namespace {

const char* const kStubVertex = R"(#version 300 es
layout(location = 0) in vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
)";

const char* const kStubFragment = R"(#version 300 es
precision mediump float;
out vec4 fragColor;
void main() { fragColor = vec4(0.15, 0.2, 0.45, 1.0); }
)";

} // namespace

void GlesStubRender3D::BeginFrame() {
    if (ready_) {
        return;
    }
    program_ = BuildGlesProgram("GlesStubRender3D", kStubVertex, kStubFragment);
    if (program_ == 0) {
        return; // tried again next frame
    }
    // Clip-space x, y pairs: each short side is 0.28 of a 2-unit range, so 14% of the viewport.
    const float triangle[] = {-0.98f, 0.98f, -0.7f, 0.98f, -0.98f, 0.7f};
    glGenVertexArrays(1, &vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Stride 0 means tightly packed pairs. The vertex array records the buffer bound now, so
    // unbinding it afterwards does not affect drawing.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Set last, so later calls return early instead of creating the objects again.
    ready_ = true;
}

void GlesStubRender3D::RenderFrame() {
    // Covers a caller that skips BeginFrame; if the program still fails to build, nothing is
    // drawn.
    if (!ready_) {
        BeginFrame();
    }
    if (!ready_) {
        return;
    }
    // Keeps earlier depth contents from hiding the triangle and earlier blend settings from mixing
    // its colour.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glUseProgram(program_);
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
}

} // namespace vestari
