#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Where the window stands on its screen, in the screen's logical pixels.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowBox&) const = default;
};
// What the window manager's frame adds around the window's inside.
struct WindowFrameMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The window as the user left it: its frame's top left corner, the size of its inside, maximised or not.
struct StoredWindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool operator==(const StoredWindowFrame&) const = default;
};
// How the window opens: the size of its inside, where its frame goes (none: where the window manager puts it)
// and whether it is maximised.
struct WindowOpening {
    int width = 0, height = 0;
    std::optional<std::pair<int, int>> position;
    bool maximized = false;
};

// The largest inside the frame leaves within the area (never below 1 × 1).
inline std::pair<int, int> window_room(const WindowBox& area, const WindowFrameMargins& frame) {
    return {std::max(1, area.width - frame.left - frame.right), std::max(1, area.height - frame.top - frame.bottom)};
}
// Each side of the wanted size, or of the room when that is smaller.
inline std::pair<int, int> bounded_size(std::pair<int, int> wanted, std::pair<int, int> room) {
    return {std::max(1, std::min(wanted.first, room.first)), std::max(1, std::min(wanted.second, room.second))};
}
// The design size, or the stored one, each bounded by the room of the area; a stored place is moved so that
// the frame lies within the area.
WindowOpening window_opening(std::pair<int, int> design, const std::optional<StoredWindowFrame>& stored,
                             const WindowBox& area, const WindowFrameMargins& frame);
// The frame moved into the area, and shrunk to it where it is larger.
WindowBox fitted_into(const WindowBox& frame, const WindowBox& area);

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
