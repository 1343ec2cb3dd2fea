#pragma once
#include <functional>
#include <optional>

#include "app/EmulatorAppViewState.h"
#include "library/model/ROMItem.h"

namespace vestari {

class EmulatorAppSettings;

// How the application shows itself around a game in the player: the values of the design's presentation
// options (auto-hide Dock 1, auto-hide menu bar 4). Linux has no Dock; auto-hiding the menu bar hides the
// window's own menu bar.
struct PresentationOptions {
    static constexpr unsigned autoHideDock = 1;
    static constexpr unsigned autoHideMenuBar = 4;
    unsigned bits = 0;
    bool operator==(const PresentationOptions&) const = default;
};

// The window the player takes to full screen: the active window, else the first top-level one.
class FullScreenWindowPort {
public:
    virtual ~FullScreenWindowPort() = default;
    virtual bool hasWindow() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual void toggleFullScreen() = 0;
};

// The full-screen player's flags and the presentation options around it. The window is toggled one turn
// of the main loop after the flags change; its own reports of entering and leaving full screen complete
// each cycle. Main thread only.
class FullScreenPlayer {
public:
    struct Hooks {
        // Runs the task after the current turn of the main loop.
        std::function<void(std::function<void()>)> defer;
        std::function<void(PresentationOptions)> applyPresentationOptions;
        std::function<void()> changed;
    };
    FullScreenPlayer(EmulatorAppViewState& state, EmulatorAppSettings& settings, FullScreenWindowPort& window, Hooks hooks);

    // Not for DOS or 32X games, nor for Model 3 games while VESTARI_MODEL3_NATIVE_DISPLAY is "1".
    void enterFullScreenPlayer(const std::optional<ROMItem>& selected);
    // Leaves native full screen; the player's flag is the caller's.
    void exitNativeFullScreenKeepingPlayer();
    // The window's reports (and the content going away, which counts as leaving).
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();

    PresentationOptions presentationOptions() const { return options_; }
    const std::optional<PresentationOptions>& savedOptions() const { return saved_; }
    static bool usesNativeModel3Display();

private:
    void setOptions(PresentationOptions options);
    void addPlayerOptions();
    void restore();

    EmulatorAppViewState& state_;
    EmulatorAppSettings& settings_;
    FullScreenWindowPort& window_;
    Hooks hooks_;
    PresentationOptions options_;
    std::optional<PresentationOptions> saved_;
};

} // namespace vestari
