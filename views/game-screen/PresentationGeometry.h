#pragma once
#include <optional>

#include "library/model/ConsoleKind.h"
#include "library/model/DisplayPreferences.h"
#include "views/game-screen/GameScreenGeometry.h"
#include "views/game-screen/GameScreenPreferences.h"

namespace vestari {

// The pure-enjoy cabinet in a W × H window, centred: h = min(W′ / ratio′, H′) × the cabinet scale, w = ratio × h,
// with H′ = max(H − 56, 1), W′ = W − 56 (1 when below 1) and ratio′ at least 0.1. It may exceed the window.
ScreenRect pure_cabinet_rect(double width, double height, double shellAspectRatio, PureCabinetSize size);

// The full-screen picture for a mode in a Vw × Vh viewport, centred; in fill mode it may overhang (and is clipped).
// `frameHeight` is the frame's pixel height, `ratio` the displayed width-to-height ratio.
ScreenRect full_screen_picture_rect(GameFullScreenDisplayMode mode, double ratio, double frameHeight, double viewportWidth,
                                    double viewportHeight);
// Only the height scales by a whole number: k = min(Vh / h, Vw / (r × h)), floored when ≥ 1, else at least 0.1.
ScreenRect integer_scaled_rect(double ratio, double frameHeight, double viewportWidth, double viewportHeight);
// The frame view's drawable height: the Model 2 output resolution's, for Model 2 games only.
std::optional<int> preferred_drawable_height(std::optional<ConsoleKind> console, Model2OutputResolution resolution);

// The floating panel's width for a screen size: 520, 680, 820, 820.
double floating_panel_width(GameScreenSize size);

// A drag of the floating panel: it starts once the pointer moved 10 points from the press, follows the pointer
// while it runs, and adds its translation to the resting offset when it ends.
class FloatingPanelDrag {
public:
    static constexpr double minimumDistance = 10;
    struct Offset {
        double width = 0, height = 0;
        bool operator==(const Offset&) const = default;
    };

    void press(double x, double y);
    // True while a drag runs (the panel then shows offset + dragOffset()).
    bool move(double x, double y);
    // Ends the press; a drag that ran is added to `offset`, width first.
    void release(Offset& offset);
    // The press is gone without a release (grab lost): the panel returns to its resting offset.
    void cancel();
    Offset dragOffset() const { return dragging_ ? translation_ : Offset{}; }
    bool isPressed() const { return pressed_; }
    bool isDragging() const { return dragging_; }

private:
    bool pressed_ = false;
    bool dragging_ = false;
    double startX_ = 0, startY_ = 0;
    Offset translation_;
};

} // namespace vestari
