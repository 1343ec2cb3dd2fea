/*
 * Holds the fixed drawing data of each skin and the short texts and scale factors that go with the
 * display settings. A skin is looked up through GameScreenSkinProfile::of, which hands out
 * references to profiles built once, and the skin's label is read from that same profile. The
 * other lookups are plain switches with a fallback after them for values outside the enumeration.
 */
#include "views/game-screen/GameScreenSkinProfile.h"

namespace vestari {

// The profiles are function-local statics, built on the first call and kept until the program
// ends, so callers may hold on to the returned reference.
const GameScreenSkinProfile& GameScreenSkinProfile::of(GameScreenSkin skin) {
    using P = GameScreenSkinProfile;
    // Values are positional and follow the field order of the struct: label, image, screen
    // rectangle, corner radius, shell aspect, padding, then the flags with the pure-enjoy scale
    // among them. Reordering the fields would silently change the meaning of neighbours of the
    // same type. The two skins without an image span the whole unit rectangle and rely on padding
    // instead.
    static const P clean{"Clean", std::nullopt, {0, 0, 1, 1}, 8, 16.0 / 9.0, 18, false, false, 1.0, false, false};
    static const P crt{"Pure CRT", std::nullopt, {0, 0, 1, 1}, 8, 4.0 / 3.0, 34, false, true, 1.0, false, false};
    // With an image, padding is 0 and the rectangle alone places the opening: on a shell 1000
    // wide, this one starts at 300 and is 400 wide.
    static const P handheld{"GBA", "GBAHandheldSkin", {0.3, 0.24, 0.4, 0.48}, 8, 16.0 / 9.0, 0, true, false, 1.0,
                            false, true};
    static const P television{"Wood TV", "RetroTVSkin", {0.125, 0.185, 0.625, 0.61}, 18, 1.5, 0, false, true, 1.0,
                              false, true};
    static const P classic{"Classic TV", "ClassicTVSkin", {0.156, 0.177, 0.555, 0.603}, 24, 1.5, 0, false, true, 1.12,
                           false, false};
    static const P plastic{"Plastic TV", "PlasticTVSkin", {0.135, 0.155, 0.595, 0.65}, 20, 4.0 / 3.0, 0, true, true,
                           1.12, false, true};
    static const P arcade{"Candy Cab", "ArcadeCabinetSkin", {0.22, 0.223, 0.561, 0.344}, 10, 2.0 / 3.0, 0, false, true,
                          1.32, true, true};
    static const P sitDown{"Sit-Down", "JapaneseCandyCabSkin", {0.246, 0.232, 0.507, 0.296}, 14, 2.0 / 3.0, 0, false,
                           true, 1.28, true, true};
    static const P upright{"Upright Cab", "UprightArcadeSkin", {0.245, 0.255, 0.51, 0.215}, 12, 0.72, 0, true, true,
                           1.32, true, true};
    switch (skin) {
    case GameScreenSkin::clean: return clean;
    case GameScreenSkin::crt: return crt;
    case GameScreenSkin::handheld: return handheld;
    case GameScreenSkin::television: return television;
    case GameScreenSkin::classicTelevision: return classic;
    case GameScreenSkin::plasticTelevision: return plastic;
    case GameScreenSkin::arcade: return arcade;
    case GameScreenSkin::japaneseCandyCab: return sitDown;
    case GameScreenSkin::uprightArcade: return upright;
    }
    // No default label above, so a compiler can warn about an enumerator that was left out; a
    // value outside the enumeration gets the clean profile.
    return clean;
}

std::string_view label(GameScreenSize size) {
    switch (size) {
    case GameScreenSize::compact: return "Compact";
    case GameScreenSize::standard: return "Std";
    case GameScreenSize::large: return "Large";
    case GameScreenSize::fill: return "Fill";
    }
    return {};
}

// The view points into the label string of a static profile. It would dangle if of() returned a
// copy.
std::string_view label(GameScreenSkin skin) { return GameScreenSkinProfile::of(skin).label; }

std::string_view label(GameScreenMaskMode mode) { return mode == GameScreenMaskMode::soft ? "Soft" : "Clip"; }

std::string_view label(PureCabinetSize size) {
    switch (size) {
    case PureCabinetSize::small: return "Pure S";
    case PureCabinetSize::medium: return "Pure M";
    case PureCabinetSize::large: return "Pure L";
    case PureCabinetSize::real: return "Real";
    }
    return {};
}

std::string_view label(GameFullScreenDisplayMode mode) {
    switch (mode) {
    case GameFullScreenDisplayMode::fit: return "Fit";
    case GameFullScreenDisplayMode::fill: return "Fill";
    case GameFullScreenDisplayMode::stretch: return "Stretch";
    case GameFullScreenDisplayMode::integer: return "Integer";
    }
    return {};
}

std::string_view label(BackgroundArtMode mode) {
    switch (mode) {
    case BackgroundArtMode::off: return "Off";
    case BackgroundArtMode::light: return "Light";
    case BackgroundArtMode::full: return "Full";
    }
    return {};
}

// For a fitted height of 500 the results are 290, 370, 440 and 560: real is the one size that
// exceeds the fit.
double pure_cabinet_scale(PureCabinetSize size) {
    switch (size) {
    case PureCabinetSize::small: return 0.58;
    case PureCabinetSize::medium: return 0.74;
    case PureCabinetSize::large: return 0.88;
    case PureCabinetSize::real: return 1.12;
    }
    // A factor of 1 leaves the fitted height as it is.
    return 1;
}

} // namespace vestari
