/*
 * Works out the numbers the presenter draws with: quad corners, drawable size, aspect ratio,
 * fitted rectangle, and whether a pixel buffer is long enough. The functions keep no state, so
 * they can be called in any order and from any thread.
 */
#include "views/game-screen/FrameGeometry.h"

#include <cmath>

namespace vestari {

std::array<float, 16> FrameQuad::vertexData() const {
    static constexpr float positions[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    std::array<float, 16> out{};
    for (int i = 0; i < 4; ++i) {
        out[i * 4 + 0] = positions[i][0];
        out[i * 4 + 1] = positions[i][1];
        out[i * 4 + 2] = texCoords[i].u;
        out[i * 4 + 3] = texCoords[i].v;
    }
    return out;
}

FrameQuad frame_quad(bool verticallyFlipped, EmulatorFrameDisplayRotation rotation) {
    const bool ccw = rotation == EmulatorFrameDisplayRotation::counterclockwise;
    // Upright, the bottom-left corner takes v = 1, the frame's last row. Turned counter-clockwise
    // it takes (0, 0), so the frame's first row runs up the left side.
    if (!verticallyFlipped && !ccw) return {{{{0, 1}, {1, 1}, {0, 0}, {1, 0}}}};
    if (!verticallyFlipped && ccw) return {{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}}};
    if (verticallyFlipped && !ccw) return {{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}};
    return {{{{0, 1}, {0, 0}, {1, 1}, {1, 0}}}};
}

std::optional<FramePixelSize> preferred_drawable_size(int preferredHeight, double viewWidth, double viewHeight) {
    // Written as a negation so that NaN is refused too.
    if (!(viewWidth > 0) || !(viewHeight > 0)) return std::nullopt;
    const int height = preferredHeight < 1 ? 1 : preferredHeight;
    // A preferred height of 400 in an 800 × 600 view gives 533 × 400.
    const double width = std::round(viewWidth * height / viewHeight);
    return FramePixelSize{width < 1 ? 1 : static_cast<int>(width), height};
}

FrameSamplerFilter frame_sampler_filter(PCFXDisplayStyle style) {
    return style == PCFXDisplayStyle::sharp ? FrameSamplerFilter::nearest : FrameSamplerFilter::linear;
}

bool frame_upload_fits(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint64_t byteCount,
                       int bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel < 1) return false;
    // The first test keeps the product from overflowing at up to 4 bytes a pixel.
    if (width > (INT64_MAX / 4) || bytesPerRow < width * bytesPerPixel) return false;
    // Divides rather than multiplies, so the product below can't wrap round to a small number.
    if (bytesPerRow > 0 && static_cast<std::uint64_t>(height) > UINT64_MAX / static_cast<std::uint64_t>(bytesPerRow))
        return false;
    // 320 × 240 pixels with 1280 bytes per row need 307200 bytes.
    return byteCount >= static_cast<std::uint64_t>(bytesPerRow) * static_cast<std::uint64_t>(height);
}

double frame_display_aspect_ratio(const EmulatorFrame& frame) {
    double ratio = 4.0 / 3.0;
    if (frame.displayAspectRatio && *frame.displayAspectRatio > 0 && std::isfinite(*frame.displayAspectRatio))
        ratio = *frame.displayAspectRatio;
    else if (frame.width() > 0 && frame.height() > 0)
        ratio = static_cast<double>(frame.width()) / frame.height();
    if (frame.displayRotation == EmulatorFrameDisplayRotation::counterclockwise) ratio = 1.0 / ratio;
    return ratio;
}

FrameRect fitted_frame_rect(double containerWidth, double containerHeight, double aspectRatio) {
    if (!(containerWidth > 0) || !(containerHeight > 0) || !(aspectRatio > 0)) return {};
    double width = containerWidth;
    double height = width / aspectRatio;
    // In 800 × 400 at 4:3 the full width would need a height of 600, so the height becomes 400 and
    // the width 533, with 133 free on each side.
    if (height > containerHeight) {
        height = containerHeight;
        width = height * aspectRatio;
    }
    return {(containerWidth - width) / 2, (containerHeight - height) / 2, width, height};
}

} // namespace vestari
