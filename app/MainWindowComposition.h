#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "library/model/ConsoleKind.h"
#include "library/model/EmulatorStatus.h"

namespace vestari {

// What the main window shows, decided afresh from the session and the window's state on every update.
struct MainWindowInputs {
    std::optional<ConsoleKind> selectedPlatform; // present exactly while a game is selected
    EmulatorStatus status;
    bool hasLoadingState = false;
    bool hasPC98DiskMessage = false;
    bool isFullScreenPlayerPresented = false;
    bool isPureEnjoyMode = false;
    bool isScreenFloating = false;
};

enum class MainWindowContent { fullScreenPlayer, pureEnjoy, workspace, libraryBrowser };

// The layers from the bottom up: main content (with the background art behind the workspace), the floating game
// screen, the loading overlay, the load-failure overlay and the PC-98 disk banner.
struct MainWindowLayers {
    MainWindowContent content = MainWindowContent::libraryBrowser;
    bool showsBackgroundArt = false;
    bool showsFloatingPanel = false;
    bool showsLoadingOverlay = false;
    bool showsFailureOverlay = false; // only without a selected game
    std::string failureMessage;
    bool showsPC98DiskHUD = false;
};

MainWindowLayers main_window_layers(const MainWindowInputs& inputs);

// What a change of the running state leads to (changes only, never the value found at installation).
struct RunningStateReaction {
    bool focusesGameInput = true;        // both directions
    bool entersFullScreenPlayer = false; // running, the platform allows it and the player is not shown yet
};
// modelThreeNativeDisplay: VESTARI_MODEL3_NATIVE_DISPLAY is exactly "1".
RunningStateReaction running_state_reaction(bool running, std::optional<ConsoleKind> selectedPlatform,
                                            bool isFullScreenPlayerPresented, bool modelThreeNativeDisplay);
bool model3_native_display_enabled(); // reads the variable

// What a change of one persisted display setting does to the selected game.
enum class DisplaySettingReaction { none, reset, resetAndResume };
DisplaySettingReaction display_setting_reaction(std::string_view settingKey, std::optional<ConsoleKind> selectedPlatform);

// The keyboard bridge hands Escape to the game instead of leaving full screen only for PC-98 games.
inline bool forwards_escape_to_game(std::optional<ConsoleKind> platform) { return platform == ConsoleKind::pc98; }
// Mouse motion reaches the core only while a selected PC-98 game holds the capture and a core exists.
inline bool forwards_pc98_mouse(bool captured, std::optional<ConsoleKind> platform, bool hasCore) {
    return captured && platform == ConsoleKind::pc98 && hasCore;
}

// Reports changes of an observed value after its first (installation) value.
template <class T> class ChangeReaction {
public:
    // True when the value differs from the last one seen; the first call only records it.
    bool update(const T& value) {
        if (!seen_) {
            seen_ = true;
            last_ = value;
            return false;
        }
        if (value == last_) return false;
        last_ = value;
        return true;
    }

private:
    bool seen_ = false;
    T last_{};
};

} // namespace vestari
