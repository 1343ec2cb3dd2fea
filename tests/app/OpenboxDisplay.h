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
    ~OpenboxDisplay();
    // True once openbox owns the window-manager selection.
    bool ready() const { return ready_; }
    // The middle of the close button on the title bar openbox gave the client window, on the screen: the last
    // button of its default title layout. None while the window has no title bar (full screen).
    static std::optional<std::pair<int, int>> closeButtonCentre(std::uint64_t client);

private:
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

} // namespace vestari::testing
