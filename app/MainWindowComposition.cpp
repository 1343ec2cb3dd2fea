/*
 * Turns the window's inputs and settings into plain decision values: which layers to show, how to
 * react to a started game or a changed display setting, and where the window opens. The functions
 * keep no state and touch no widget. Only one of them reads the environment; the running-state
 * reaction takes that answer as a flag instead of looking it up itself. For the opening, the size
 * is settled first, then the frame margins are added and the whole frame is moved into the area.
 */
#include "app/MainWindowComposition.h"

#include "app/EmulatorAppSettings.h"
#include "platform/Environment.h"

#include <tuple>

namespace vestari {

MainWindowLayers main_window_layers(const MainWindowInputs& in) {
    MainWindowLayers layers;
    const bool selected = in.selectedPlatform.has_value();
    // The full-screen player wins when both presentation flags are set. Both need a selected game,
    // so a flag left on without one still ends in the library browser.
    if (in.isFullScreenPlayerPresented && selected) layers.content = MainWindowContent::fullScreenPlayer;
    else if (in.isPureEnjoyMode && selected) layers.content = MainWindowContent::pureEnjoy;
    else layers.content = selected ? MainWindowContent::workspace : MainWindowContent::libraryBrowser;
    layers.showsBackgroundArt = layers.content == MainWindowContent::workspace;
    // Tests the mode flag, not the chosen content, so a floating screen keeps its panel while the
    // full-screen player is shown.
    layers.showsFloatingPanel = !in.isPureEnjoyMode && in.isScreenFloating && selected;
    layers.showsLoadingOverlay = in.hasLoadingState;
    layers.showsFailureOverlay = !selected && in.status.kind() == EmulatorStatus::Kind::failed;
    if (layers.showsFailureOverlay) layers.failureMessage = in.status.text();
    layers.showsPC98DiskHUD = in.hasPC98DiskMessage;
    return layers;
}

bool model3_native_display_enabled() { return env_flag_is_one("VESTARI_MODEL3_NATIVE_DISPLAY"); }

RunningStateReaction running_state_reaction(bool running, std::optional<ConsoleKind> platform,
                                            bool isFullScreenPlayerPresented, bool modelThreeNativeDisplay) {
    RunningStateReaction reaction;
    if (!running) return reaction;
    // Model 3 is held back only with its native display on; otherwise it goes full screen like the
    // other platforms.
    if ((platform == ConsoleKind::model3 && modelThreeNativeDisplay) || platform == ConsoleKind::dos) return reaction;
    reaction.entersFullScreenPlayer = !isFullScreenPlayerPresented;
    return reaction;
}

DisplaySettingReaction display_setting_reaction(std::string_view key, std::optional<ConsoleKind> platform) {
    using Keys = EmulatorAppSettings::Keys;
    if (!platform) return DisplaySettingReaction::none;
    const ConsoleKind p = *platform;
    if (key == Keys::model3NativeResolution)
        return p == ConsoleKind::model3 ? DisplaySettingReaction::reset : DisplaySettingReaction::none;
    bool applies = false;
    if (key == Keys::flycastRenderScale) applies = p == ConsoleKind::dreamcast || console_kind::isFlycastArcade(p);
    else if (key == Keys::flycastNaomi2Renderer) applies = p == ConsoleKind::naomi2;
    else if (key == Keys::ppssppDisplayScale) applies = p == ConsoleKind::psp;
    else if (key == Keys::dolphinDisplayScale) applies = p == ConsoleKind::gameCube;
    return applies ? DisplaySettingReaction::resetAndResume : DisplaySettingReaction::none;
}

WindowOpening window_opening(std::pair<int, int> design, const std::optional<StoredWindowFrame>& stored,
                             const WindowBox& area, const WindowFrameMargins& frame) {
    WindowOpening opening;
    // A stored size with a zero or negative side falls back to the design size, while the stored
    // place and maximised flag still apply below.
    const auto wanted = stored && stored->width > 0 && stored->height > 0 ? std::pair{stored->width, stored->height} : design;
    std::tie(opening.width, opening.height) = bounded_size(wanted, window_room(area, frame));
    if (stored) {
        // With a 1920 × 1080 area at 0, 0 and margins of 1 left, right and bottom and 30 on top,
        // an 800 × 600 inside stored at 1800, 100 has an 802 × 631 frame and moves to 1118, 100.
        const WindowBox placed = fitted_into({stored->x, stored->y, opening.width + frame.left + frame.right,
                                              opening.height + frame.top + frame.bottom},
                                             area);
        opening.position = std::pair{placed.x, placed.y};
        opening.maximized = stored->maximized;
    }
    return opening;
}

WindowBox fitted_into(const WindowBox& frame, const WindowBox& area) {
    WindowBox fitted = frame;
    fitted.width = std::min(frame.width, area.width);
    fitted.height = std::min(frame.height, area.height);
    // Needs the shrunk size: a frame wider than the area would put the upper bound below the lower
    // one, which std::clamp does not allow.
    fitted.x = std::clamp(frame.x, area.x, area.x + area.width - fitted.width);
    fitted.y = std::clamp(frame.y, area.y, area.y + area.height - fitted.height);
    return fitted;
}

} // namespace vestari
