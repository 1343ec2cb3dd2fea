/*
 * Works out where the parts of the game screen go, as plain arithmetic without drawing or stored
 * state. game_screen_layout() limits the offered width, fits the shell into it, places the screen
 * box in the shell and fits the picture into the box. Each inner rectangle is relative to the one
 * around it, so a position in the offered area needs the outer offsets added.
 */
#include "views/game-screen/GameScreenGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vestari {

double emulationDisplayAspectRatio(std::optional<ConsoleKind> console, const EmulatorFrame& frame) {
    if (frame.displayAspectRatio && std::isfinite(*frame.displayAspectRatio) && *frame.displayAspectRatio > 0) {
        return *frame.displayAspectRatio;
    }
    // A side of 0 counts as 1, so an empty frame gives a ratio of 1 instead of a division by zero.
    const double w = std::max(frame.width(), 1);
    const double h = std::max(frame.height(), 1);
    if (!console) return w / h;
    switch (*console) {
    case ConsoleKind::gameGear:
    case ConsoleKind::gb:
    case ConsoleKind::gbc: return 10.0 / 9.0;
    case ConsoleKind::gba: return 1.5;
    case ConsoleKind::nds: return 2.0 / 3.0;
    case ConsoleKind::pc98: return 1.6;
    case ConsoleKind::psp: return 30.0 / 17.0;
    // The frame's shape picks the orientation: 320 × 240 gives 4:3, 224 × 288 gives 3:4, and a
    // square frame counts as landscape.
    case ConsoleKind::mame: return w >= h ? 4.0 / 3.0 : 3.0 / 4.0;
    case ConsoleKind::threeDS: return 5.0 / 6.0;
    case ConsoleKind::virtualBoy: return 12.0 / 7.0;
    default: return 4.0 / 3.0;
    }
}

bool uses_live_frame_store(std::optional<ConsoleKind> console) {
    if (!console) return false;
    switch (*console) {
    case ConsoleKind::dreamcast:
    case ConsoleKind::psp:
    case ConsoleKind::gameCube:
    case ConsoleKind::model3: return true;
    default: return console_kind::isFlycastArcade(*console);
    }
}

// For 800 × 600, a radius of 20 gives 56 and a radius of 5 gives the floor of 30. The 0.36 cap
// wins on small screens, 21.6 for 60 × 60, and keeps shades at neighbouring corners from meeting.
double ScreenCornerShade::side(double width, double height) const {
    return std::min(0.36 * std::min(width, height), std::max(2.8 * radius, 30.0));
}

double ScreenCornerShade::unitX() const {
    return corner == Corner::topTrailing || corner == Corner::bottomTrailing ? 1 : 0;
}

double ScreenCornerShade::unitY() const {
    return corner == Corner::bottomLeading || corner == Corner::bottomTrailing ? 1 : 0;
}

// With 800 × 600, radius 20 and the bottom trailing corner, the side is 56 and the centre (772,
// 572), so the square starts at (744, 544) and ends exactly at the corner.
ScreenRect ScreenCornerShade::square(double width, double height) const {
    const double s = side(width, height);
    const double cx = unitX() == 0 ? s / 2 : width - s / 2;
    const double cy = unitY() == 0 ? s / 2 : height - s / 2;
    return {cx - s / 2, cy - s / 2, s, s};
}

std::optional<double> game_screen_width_limit(GameScreenSize size) {
    switch (size) {
    case GameScreenSize::compact: return 520;
    case GameScreenSize::standard: return 720;
    case GameScreenSize::large: return 940;
    case GameScreenSize::fill: return std::nullopt;
    }
    // Reached only by a value outside the enum, which is treated as having no limit.
    return std::nullopt;
}

double game_screen_shell_aspect_ratio(const GameScreenInputs& inputs, const EmulatorFrame& frame) {
    if (inputs.presentation.kind == GameScreenPresentation::Kind::fullScreen) {
        return emulationDisplayAspectRatio(inputs.console, frame);
    }
    return GameScreenSkinProfile::of(inputs.skin).shellAspectRatio;
}

double game_screen_padding(const GameScreenInputs& inputs) {
    if (inputs.presentation.kind == GameScreenPresentation::Kind::fullScreen) return 0;
    return GameScreenSkinProfile::of(inputs.skin).screenPadding;
}

std::string frame_debug_text(GameScreenSkin skin) {
    const auto& r = GameScreenSkinProfile::of(skin).screenRect;
    char text[96];
    std::snprintf(text, sizeof text, "x %.3f y %.3f w %.3f h %.3f", r.x, r.y, r.width, r.height);
    return text;
}

// A height below 1 is not divided by, so a collapsed box gives its width as the ratio. The floor
// of 0.1 keeps the result positive; fit_rect() would take 0 as a request to fill.
double image_screen_box_ratio(double width, double height) {
    const double a = height >= 1 ? width / height : width;
    return std::max(a, 0.1);
}

ScreenRect fit_rect(double width, double height, double aspectRatio) {
    width = std::max(width, 0.0);
    height = std::max(height, 0.0);
    // Written as a negation so that NaN is caught along with zero and negative ratios.
    if (!(aspectRatio > 0) || !std::isfinite(aspectRatio)) return {0, 0, width, height};
    // Tries the full width first and falls back to the full height when that is too tall. 1000 ×
    // 600 at 1.5 would need a height of 666.7, so it becomes 900 × 600 at x 50.
    double w = width, h = width / aspectRatio;
    if (h > height) {
        h = height;
        w = height * aspectRatio;
    }
    return {(width - w) / 2, (height - h) / 2, w, h};
}

GameScreenLayout game_screen_layout(const GameScreenInputs& inputs, const EmulatorFrame& frame, double offeredWidth,
                                    double offeredHeight) {
    const auto& profile = GameScreenSkinProfile::of(inputs.skin);
    GameScreenLayout layout;

    // The shell: width-limited, at its ratio, centred in everything offered.
    const double limit = game_screen_width_limit(inputs.size).value_or(offeredWidth);
    const double areaWidth = std::min(std::max(offeredWidth, 0.0), limit);
    const bool stretched =
        inputs.presentation.kind == GameScreenPresentation::Kind::fullScreen && inputs.presentation.stretchesPicture;
    // A ratio of 0 fills the area.
    ScreenRect shell = fit_rect(areaWidth, offeredHeight, stretched ? 0 : game_screen_shell_aspect_ratio(inputs, frame));
    // fit_rect() centred the shell in the limited width only; this adds half of what the limit
    // left over. With 1000 offered and a limit of 720 that is 140.
    shell.x += (std::max(offeredWidth, 0.0) - areaWidth) / 2;
    layout.shell = shell;

    const bool soft = inputs.screenMaskMode == GameScreenMaskMode::soft;
    layout.imageName = profile.imageName;
    layout.hasScanlineOverlay = profile.hasScanlineOverlay;
    layout.drawsScreenOverImage = profile.drawsScreenOverImage;
    layout.showsScreenFrame = inputs.showsScreenFrame;
    layout.frameDebugText = frame_debug_text(inputs.skin);

    if (profile.imageName) {
        const auto& r = profile.screenRect;
        // The profile's rectangle is in fractions of the shell, so the box scales with the
        // artwork. In a shell 800 wide, x 0.1 and width 0.5 give a box 400 wide starting at 80.
        const double W = shell.width * r.width, H = shell.height * r.height;
        const double cx = shell.width * (r.x + r.width * 0.5), cy = shell.height * (r.y + r.height * 0.5);
        layout.screen = {cx - W / 2, cy - H / 2, W, H};
        layout.pictureAspectRatio = image_screen_box_ratio(W, H);
        // A profile with a soft mask gets either a hard corner clip over black, or in soft mode
        // the soft edge without black behind it, with a radius of at least 6. A profile without
        // one gets the black backing and neither radius.
        if (profile.usesSoftScreenMask && !soft) {
            layout.showsBacking = true;
            layout.clipRadius = profile.screenCornerRadius;
        } else {
            layout.showsBacking = !(profile.usesSoftScreenMask && soft);
        }
        if (profile.usesSoftScreenMask && soft) layout.softMaskRadius = std::max(profile.screenCornerRadius, 6.0);
    } else {
        const double inset = game_screen_padding(inputs);
        layout.screen = {inset, inset, std::max(shell.width - 2 * inset, 0.0), std::max(shell.height - 2 * inset, 0.0)};
        // Stretch takes the box's own ratio so that the picture fills it. A box without height
        // can't give a ratio and uses the platform's.
        layout.pictureAspectRatio = stretched && layout.screen.height > 0 ? layout.screen.width / layout.screen.height
                                                                           : emulationDisplayAspectRatio(inputs.console, frame);
        layout.showsBacking = true;
        // The outline is drawn over shape-drawn screens only when the skin has no image, which is always here.
    }
    layout.picture = fit_rect(layout.screen.width, layout.screen.height, layout.pictureAspectRatio);

    const auto kind = inputs.status.kind();
    layout.showsControllerIcon = kind == EmulatorStatus::Kind::idle;
    layout.showsErrorPanel = kind == EmulatorStatus::Kind::failed;
    // The strip needs both a diagnostic text and one of these four consoles; the status plays no
    // part.
    if (inputs.console && frame.diagnosticText) {
        switch (*inputs.console) {
        case ConsoleKind::naomi2:
        case ConsoleKind::mame:
        case ConsoleKind::model3:
        case ConsoleKind::threeDS: layout.showsDiagnosticStrip = true; break;
        default: break;
        }
    }
    return layout;
}

} // namespace vestari
