#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulatorFrame.h"

namespace vestari {

// The plain maths of the game picture: which texture corner goes to which screen corner, the drawable size,
// the shown aspect ratio and the upload checks. No GPU needed.

struct FrameTexCoord {
    float u = 0;
    float v = 0; // v = 0 is the texture's first row, which is the frame's first row of pixels
    bool operator==(const FrameTexCoord&) const = default;
};

// One textured quad drawn as a triangle strip: bottom-left, bottom-right, top-left, top-right.
struct FrameQuad {
    std::array<FrameTexCoord, 4> texCoords;
    // 16 floats: per vertex clip-space x, y, then u, v (64 bytes).
    std::array<float, 16> vertexData() const;
    bool operator==(const FrameQuad&) const = default;
};

FrameQuad frame_quad(bool verticallyFlipped, EmulatorFrameDisplayRotation rotation);

struct FramePixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const FramePixelSize&) const = default;
};

// The fixed drawable of a preferred height h in a view of the given size: h' = max(h, 1) tall and
// max(round(width × h' / height), 1) wide. None while the view has no positive size (the drawable keeps
// its size then).
std::optional<FramePixelSize> preferred_drawable_size(int preferredHeight, double viewWidth, double viewHeight);

enum class FrameSamplerFilter { nearest, linear };
FrameSamplerFilter frame_sampler_filter(PCFXDisplayStyle style);

// The upload reads bytesPerRow × height bytes of which each row holds width × bytesPerPixel; refuse anything
// shorter.
bool frame_upload_fits(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint64_t byteCount,
                       int bytesPerPixel = 4);

// Width-to-height ratio the picture is shown at: the frame's own ratio when it has a positive one, else
// width ÷ height; a counter-clockwise picture stands on its side, so the ratio is inverted. 4:3 for an
// empty frame.
double frame_display_aspect_ratio(const EmulatorFrame& frame);

struct FrameRect {
    double x = 0, y = 0, width = 0, height = 0;
};
// The largest rectangle of the aspect ratio centred in the container.
FrameRect fitted_frame_rect(double containerWidth, double containerHeight, double aspectRatio);

} // namespace vestari
