/*
 * Moves a game into and out of the full-screen player by keeping three things in step: the
 * view-state flags, the window's own full-screen state and the presentation options. Entering sets
 * flags and options at once and toggles the window in a deferred task. Leaving puts the options
 * back when the window reports it, or directly if there is nothing to toggle. The options saved at
 * the first change mark an open cycle, and restoring them closes it.
 */
#include "app/FullScreenPlayer.h"

#include <cstdlib>
#include <cstring>

#include "app/EmulatorAppSettings.h"

namespace vestari {

FullScreenPlayer::FullScreenPlayer(EmulatorAppViewState& state, EmulatorAppSettings& settings,
                                   FullScreenWindowPort& window, Hooks hooks)
    : state_(state), settings_(settings), window_(window), hooks_(std::move(hooks)) {}

bool FullScreenPlayer::usesNativeModel3Display() {
    const char* value = std::getenv("VESTARI_MODEL3_NATIVE_DISPLAY");
    return value && std::strcmp(value, "1") == 0;
}

void FullScreenPlayer::setOptions(PresentationOptions options) {
    options_ = options;
    if (hooks_.applyPresentationOptions) hooks_.applyPresentationOptions(options_);
}

void FullScreenPlayer::addPlayerOptions() {
    // The options from before the cycle's first change are kept, however often the player comes up.
    if (!saved_) saved_ = options_;
    // Adds to whatever is set already: 0 becomes 0 | 1 | 4 = 5, and a second call leaves 5
    // unchanged.
    setOptions({options_.bits | PresentationOptions::autoHideDock | PresentationOptions::autoHideMenuBar});
}

void FullScreenPlayer::restore() {
    if (!saved_) return;
    const PresentationOptions before = *saved_;
    // Emptied so that a repeated restore does nothing and the next cycle saves its options afresh.
    saved_.reset();
    setOptions(before);
}

void FullScreenPlayer::enterFullScreenPlayer(const std::optional<ROMItem>& selected) {
    if (!selected) return;
    const ConsoleKind console = selected->console;
    if (console == ConsoleKind::dos || console == ConsoleKind::sega32X) return;
    if (console == ConsoleKind::model3 && usesNativeModel3Display()) return;
    settings_.setScreenFloating(false);
    settings_.setPureEnjoyMode(false);
    state_.isFullScreenPlayerPresented = true;
    state_.isNativeGameFullScreen = true;
    addPlayerOptions();
    if (hooks_.changed) hooks_.changed();
    hooks_.defer([this] {
        // With no window, no report of leaving would come to end the cycle, so the native flag and
        // options are undone here; the player itself stays presented. A window already in full
        // screen is left alone, since toggling would take it out.
        if (!window_.hasWindow()) {
            state_.isNativeGameFullScreen = false;
            restore();
        } else if (!window_.isFullScreen()) {
            window_.toggleFullScreen();
        }
        if (hooks_.changed) hooks_.changed();
    });
}

void FullScreenPlayer::exitNativeFullScreenKeepingPlayer() {
    hooks_.defer([this] {
        if (window_.hasWindow() && window_.isFullScreen()) {
            // The window's report of leaving ends the cycle.
            window_.toggleFullScreen();
            return;
        }
        state_.isNativeGameFullScreen = false;
        restore();
        if (hooks_.changed) hooks_.changed();
    });
}

void FullScreenPlayer::windowDidEnterFullScreen() {
    if (!state_.isFullScreenPlayerPresented) return;
    state_.isNativeGameFullScreen = true;
    addPlayerOptions();
    if (hooks_.changed) hooks_.changed();
}

// Runs whether or not the player is presented, because the caller may have cleared that flag
// before the window finished leaving.
void FullScreenPlayer::windowDidExitFullScreen() {
    state_.isNativeGameFullScreen = false;
    restore();
    if (hooks_.changed) hooks_.changed();
}

} // namespace vestari
