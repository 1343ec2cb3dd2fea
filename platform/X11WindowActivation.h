#pragma once
#include <sys/types.h>

#include <optional>
#include <utility>

namespace vestari {

// The windows of another process, found on the X display by their _NET_WM_PID, are brought to the front:
// the window manager is asked through _NET_ACTIVE_WINDOW and each window is raised as well, for a display
// where no window manager answers. False when there is no display or the process has no window.
bool activate_process_windows(pid_t pid);

// The default screen's size in pixels; none without a display.
std::optional<std::pair<int, int>> x11_main_screen_size();

} // namespace vestari
