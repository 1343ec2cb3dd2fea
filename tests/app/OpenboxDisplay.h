#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestari::testing {

// openbox managing the test's X display while this lives, so that full-screen requests are answered: a server
// of the test's own (DISPLAY points at it meanwhile) in a process of one test, the display the process's one
// application draws on in a process of several. Kept apart from Qt's headers: Xlib's macros clash with them.
class OpenboxDisplay {
public:
    OpenboxDisplay(); // throws when Xvfb or openbox is missing (tools/install-deps)
    // Always on a server of its own, with a screen of that size ("800x600"); DISPLAY points at it meanwhile.
    explicit OpenboxDisplay(const std::string& screen);
    ~OpenboxDisplay();
    // True once openbox owns the window-manager selection.
    bool ready() const { return ready_; }
    // The middle of the close button on the title bar openbox gave the client window, on the screen: the last
    // button of its default title layout. None while the window has no title bar (full screen).
    static std::optional<std::pair<int, int>> closeButtonCentre(std::uint64_t client);

private:
    void start(bool ownServer, const std::string& screen);
    struct Parts;
    std::unique_ptr<Parts> parts_;
    bool ready_ = false;
};

// What the window manager says of a client window (its id, QWidget::winId()), each read over a connection of
// its own.
enum class WMState { none = -1, withdrawn = 0, normal = 1, iconic = 3 };
WMState wm_state(std::uint64_t window); // WM_STATE
std::vector<std::string> net_wm_state(std::uint64_t window); // the atoms' names in _NET_WM_STATE
std::uint64_t active_window(); // _NET_ACTIVE_WINDOW of the root, 0 when none
// Asks the window manager to minimise the window, as its title bar's button does (WM_CHANGE_STATE).
bool iconify(std::uint64_t window);
// Asks the window manager to maximise the window, as its title bar's button does (_NET_WM_STATE).
bool request_maximised(std::uint64_t window);

// A rectangle on the X screen.
struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(const ScreenBox& other) const {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width && other.y + other.height <= y + height;
    }
};
// The client window with the frame the window manager puts around it (_NET_FRAME_EXTENTS), where X has it.
std::optional<ScreenBox> framed_geometry(std::uint64_t window);
// The part of the screen the window manager leaves windows (_NET_WORKAREA), else the whole screen.
ScreenBox work_area();
// The least size the client asks the window manager for (WM_NORMAL_HINTS), none when it asks none.
std::optional<std::pair<int, int>> requested_minimum(std::uint64_t window);
// Returns once the window manager has handled everything sent to it before: it answers a frame-extents request.
bool window_manager_round_trip();

} // namespace vestari::testing
