#pragma once
#include <optional>
#include <string>

#include "views/game-screen/GameScreenPreferences.h"
#include "library/model/ConsoleKind.h"
#include "library/model/EmulatorFrame.h"
#include "library/model/EmulatorStatus.h"
#include "views/game-screen/GameScreenSkinProfile.h"

namespace vestari {

// The width-to-height ratio a platform's picture is shown at: the frame's own positive finite ratio, else the
// platform's, else (no platform) the frame's size with each side at least 1.
double emulationDisplayAspectRatio(std::optional<ConsoleKind> console, const EmulatorFrame& frame);

// The runtimes whose picture the frame view reads from the live frame store with display-synchronised
// presentation (their observable frame changes only with the frame's structure).
bool uses_live_frame_store(std::optional<ConsoleKind> console);

struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
    double centerX() const { return x + width / 2; }
    double centerY() const { return y + height / 2; }
};

// One shaded corner of a soft-masked screen: a radial gradient in a square of side s at the corner.
struct ScreenCornerShade {
    enum class Corner { topLeading, topTrailing, bottomLeading, bottomTrailing };
    Corner corner = Corner::topLeading;
    double radius = 0;

    static constexpr double innerOpacity = 0.16;
    static constexpr double middleOpacity = 0.05;
    // s = min(0.36 × min(W, H), max(2.8 × radius, 30)).
    double side(double width, double height) const;
    // The square of side s in the offered W × H, centred s/2 from the corner's two edges.
    ScreenRect square(double width, double height) const;
    // The gradient's centre: the corner's unit point (0 or 1 on each axis).
    double unitX() const;
    double unitY() const;
};

// How the game screen is being shown.
struct GameScreenPresentation {
    enum class Kind { normal, fullScreen, pureEnjoy };
    Kind kind = Kind::normal;
    PureCabinetSize cabinet = PureCabinetSize::medium; // pure-enjoy only
    // Full screen only: the picture is drawn over exactly the area offered, distorted (the player's Stretch).
    bool stretchesPicture = false;
    bool operator==(const GameScreenPresentation&) const = default;
};

// Largest width of the whole game screen; none for fill.
std::optional<double> game_screen_width_limit(GameScreenSize size);

// What the game screen draws where, for one offered size. Everything the view lays out follows from this.
struct GameScreenLayout {
    ScreenRect shell;          // the whole framed screen, centred in the offered area
    ScreenRect screen;         // the screen box inside the shell (shell coordinates)
    ScreenRect picture;        // the frame view inside the screen box (screen-box coordinates)
    double pictureAspectRatio = 4.0 / 3.0;
    bool showsBacking = true;  // black behind the picture
    std::optional<double> clipRadius;     // the picture clipped to this corner radius
    std::optional<double> softMaskRadius; // the soft edge and four corner shades
    bool hasScanlineOverlay = false;
    bool drawsScreenOverImage = false;
    std::optional<std::string> imageName;
    bool showsControllerIcon = false; // idle
    bool showsErrorPanel = false;     // failed
    bool showsDiagnosticStrip = false;
    bool showsScreenFrame = false;
    std::string frameDebugText;
    bool operator==(const GameScreenLayout&) const = default;
};

struct GameScreenInputs {
    std::optional<ConsoleKind> console;
    GameScreenSize size = GameScreenSize::standard;
    GameScreenSkin skin = GameScreenSkin::clean;
    EmulatorStatus status;
    GameScreenPresentation presentation;
    GameScreenMaskMode screenMaskMode = GameScreenMaskMode::soft;
    bool showsScreenFrame = false;
};

// The shell's width-to-height ratio: the picture's own in full screen, else the skin's.
double game_screen_shell_aspect_ratio(const GameScreenInputs& inputs, const EmulatorFrame& frame);
// The inset of the picture inside a shape-drawn shell: none in full screen, else the skin's padding.
double game_screen_padding(const GameScreenInputs& inputs);
// The skin's screen rectangle as "x %.3f y %.3f w %.3f h %.3f".
std::string frame_debug_text(GameScreenSkin skin);
// The ratio an artwork screen box asks of its picture: W / H when H ≥ 1, else W; never below 0.1.
double image_screen_box_ratio(double width, double height);

GameScreenLayout game_screen_layout(const GameScreenInputs& inputs, const EmulatorFrame& frame, double offeredWidth,
                                    double offeredHeight);

// The largest rectangle of the ratio centred in the container (a ratio that is no positive number fills it).
ScreenRect fit_rect(double width, double height, double aspectRatio);

} // namespace vestari
