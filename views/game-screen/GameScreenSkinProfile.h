#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "views/game-screen/GameScreenPreferences.h"

namespace vestari {

// A rectangle in fractions of the shell's width and height.
struct UnitRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UnitRect&) const = default;
};

// The fixed geometry of one skin: where the picture sits in its shell image and how the shell is drawn.
struct GameScreenSkinProfile {
    std::string label;
    std::optional<std::string> imageName; // none: drawn as vector shapes
    UnitRect screenRect;
    double screenCornerRadius = 0;
    double shellAspectRatio = 1;
    double screenPadding = 0;
    bool drawsScreenOverImage = false;
    bool hasScanlineOverlay = false;
    double pureEnjoyScale = 1;
    bool usesFullBleedPureEnjoy = false;
    bool usesSoftScreenMask = false;

    static const GameScreenSkinProfile& of(GameScreenSkin skin);
};

// Picker labels of the presentation settings.
std::string_view label(GameScreenSize size);
std::string_view label(GameScreenSkin skin);
std::string_view label(GameScreenMaskMode mode);
std::string_view label(PureCabinetSize size);
std::string_view label(GameFullScreenDisplayMode mode);
std::string_view label(BackgroundArtMode mode);
// Multiplies the fitted cabinet height in the pure-enjoy view.
double pure_cabinet_scale(PureCabinetSize size);

} // namespace vestari
