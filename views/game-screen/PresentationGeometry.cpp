/*
 * Computes where the game picture, the cabinet and the floating panel go. The rectangle functions
 * work out a size first and then centre it in the window or viewport, so a size larger than the
 * space gives a negative origin. FloatingPanelDrag runs from press through move to release or
 * cancel, and holds its translation apart from the resting offset until the release.
 */
#include "views/game-screen/PresentationGeometry.h"

#include <algorithm>
#include <cmath>

#include "views/game-screen/GameScreenSkinProfile.h"

namespace vestari {

namespace {
ScreenRect centred(double w, double h, double width, double height) { return {(width - w) / 2, (height - h) / 2, w, h}; }
} // namespace

ScreenRect pure_cabinet_rect(double width, double height, double shellAspectRatio, PureCabinetSize size) {
    const double h2 = std::max(height - 56, 1.0);
    // For example, an 856 × 656 window leaves 800 × 600; at ratio 2 the height is min(800 / 2,
    // 600) = 400 before the cabinet scale.
    double w2 = width - 56;
    if (w2 < 1) w2 = 1;
    const double ratio = shellAspectRatio <= 0.1 ? 0.1 : shellAspectRatio;
    const double h = std::min(w2 / ratio, h2) * pure_cabinet_scale(size);
    return centred(shellAspectRatio * h, h, width, height);
}

ScreenRect integer_scaled_rect(double ratio, double frameHeight, double viewportWidth, double viewportHeight) {
    const double h = frameHeight < 1 ? 1 : frameHeight;
    double k = std::min(viewportHeight / h, viewportWidth / (ratio * h));
    // Flooring a scale below 1 would give 0 and no picture. For example, ratio 4/3 and 240 rows in
    // 1000 × 800 give min(3.33, 3.125), floored to 3: 960 × 720 at (20, 40).
    k = k >= 1 ? std::floor(k) : std::max(k, 0.1);
    return centred(ratio * h * k, h * k, viewportWidth, viewportHeight);
}

ScreenRect full_screen_picture_rect(GameFullScreenDisplayMode mode, double ratio, double frameHeight, double viewportWidth,
                                    double viewportHeight) {
    switch (mode) {
    case GameFullScreenDisplayMode::fit: return fit_rect(viewportWidth, viewportHeight, ratio);
    case GameFullScreenDisplayMode::fill: {
        // A ratio that is not positive falls back to the viewport's own. For example, 4/3 in 1600
        // × 900 gives w = max(1600, 1200) = 1600 and height 1200, so y is -150.
        const double r = ratio > 0 ? ratio : viewportWidth / std::max(viewportHeight, 1.0);
        // Covering: the larger of the two fitted scales.
        const double w = std::max(viewportWidth, viewportHeight * r);
        return centred(w, w / r, viewportWidth, viewportHeight);
    }
    case GameFullScreenDisplayMode::stretch: return {0, 0, viewportWidth, viewportHeight};
    case GameFullScreenDisplayMode::integer: return integer_scaled_rect(ratio, frameHeight, viewportWidth, viewportHeight);
    }
    return {};
}

std::optional<int> preferred_drawable_height(std::optional<ConsoleKind> console, Model2OutputResolution resolution) {
    // An empty console also differs from model2 and ends here.
    if (console != ConsoleKind::model2) return std::nullopt;
    switch (resolution) {
    case Model2OutputResolution::fullHD: return 1080;
    case Model2OutputResolution::quadHD: return 1440;
    case Model2OutputResolution::ultraHD: return 2160;
    }
    return std::nullopt;
}

double floating_panel_width(GameScreenSize size) {
    switch (size) {
    case GameScreenSize::compact: return 520;
    case GameScreenSize::standard: return 680;
    case GameScreenSize::large:
    case GameScreenSize::fill: return 820;
    }
    return 680;
}

void FloatingPanelDrag::press(double x, double y) {
    pressed_ = true;
    dragging_ = false;
    startX_ = x;
    startY_ = y;
    translation_ = {};
}

bool FloatingPanelDrag::move(double x, double y) {
    if (!pressed_) return false;
    const Offset t{x - startX_, y - startY_};
    // A move of (6, 8) is exactly 10 long and starts the drag with the whole translation. Once
    // started, the drag goes on even when the pointer comes back within 10 points.
    if (!dragging_ && std::hypot(t.width, t.height) >= minimumDistance) dragging_ = true;
    if (dragging_) translation_ = t;
    return dragging_;
}

void FloatingPanelDrag::release(Offset& offset) {
    // A press that never became a drag leaves the offset alone. The cancel() below clears the
    // translation, so it is not counted twice on top of the new offset.
    if (dragging_) {
        offset.width += translation_.width;
        offset.height += translation_.height;
    }
    cancel();
}

void FloatingPanelDrag::cancel() {
    pressed_ = false;
    dragging_ = false;
    translation_ = {};
}

} // namespace vestari
